"""Writes the launcher's script hash, a CSP source expression, as a C++ header."""
import base64
import hashlib
import sys

source, out = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
with open(out, "w") as f:
    f.write("#pragma once\n#include <string_view>\n")
    f.write(f"inline constexpr std::string_view LAUNCHER_SCRIPT_HASH = \"'sha256-{digest}'\";\n")
