#!/usr/bin/env bash
# Runs the page script tests from the repository root, first installing the
# locked test packages when they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/../.."

# npm writes node_modules/.package-lock.json on every install: a lock file
# newer than it means the packages on disk may not be the locked ones.
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

exec node --test tests/js/
