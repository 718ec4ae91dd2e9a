#!/usr/bin/env python3
"""Fails when a file of src/ or settings/ includes a module above its own.

The build already refuses most such includes (a target reaches only the
headers of what it links); this reads every include of the tree, so a link
added for convenience cannot open a way up unnoticed.
"""
import pathlib
import re
import sys

# Lowest first. The platform knows nothing of zolt; within it a module
# includes only lower ranks. The app's modules may include one another; the
# assembly includes anything.
RANKS = {
    "url": 0,
    "shell": 1,
    "page": 2, "desktop": 2, "net": 2,
    "status_icon": 3,
    "window": 4,
    "settings": 5, "config": 5, "badge": 5, "updates": 5, "tray": 5, "bridge": 5, "links": 5,
    "main": 6,
}
APP = 5
# Headers the build writes, by the module they belong to.
GENERATED = {"build_settings.hpp": "settings", "embedded_hashes.hpp": "settings"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(included: str):
    if included in GENERATED:
        return GENERATED[included]
    head = included.split("/", 1)[0]
    return head if "/" in included and head in RANKS else None


def allowed(own: str, other: str) -> bool:
    if own == other or RANKS[other] < RANKS[own]:
        return True
    return RANKS[own] == APP and RANKS[other] == APP


def main(root: pathlib.Path) -> int:
    faults = []
    files = [p for p in (root / "src").rglob("*") if p.suffix in (".cpp", ".hpp")]
    files += [p for p in (root / "settings").glob("*") if p.suffix in (".cpp", ".hpp")]
    for path in sorted(files):
        own = "settings" if path.parent.name == "settings" else path.relative_to(root / "src").parts[0]
        if own not in RANKS:
            faults.append(f"{path.relative_to(root)}: its folder has no place in the layers")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            other = module_of(included)
            if other and not allowed(own, other):
                faults.append(f"{path.relative_to(root)}: includes {included}, above {own}")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files read, {len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
