#!/usr/bin/env python3
"""Records the installation kind in a built molvek executable, as packagers do.

usage: stamp-bundle.py EXECUTABLE KIND   (KIND: deb, rpm, appimage, msi, nsis)

The executable carries "MOLVEK-BUNDLE-KIND=" followed by 15 NUL bytes; the kind's name is written
over the NULs in place (same length, nothing moves). An unstamped build reports "dev".
"""
import sys

PREFIX = b"MOLVEK-BUNDLE-KIND="
ROOM = 15
KINDS = {"deb", "rpm", "appimage", "msi", "nsis"}


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[2] not in KINDS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, kind = sys.argv[1], sys.argv[2].encode()
    with open(path, "rb") as f:
        data = f.read()
    marker = PREFIX + b"\0" * ROOM
    if data.count(marker) != 1:
        print(f"{path}: no unstamped installation-kind marker (found {data.count(marker)})", file=sys.stderr)
        return 1
    at = data.index(marker) + len(PREFIX)
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(kind.ljust(ROOM, b"\0"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
