"""Independent fingerprint of a collection folder: SipHash-1-3 with key (0, 0) over the walk.

Usage: fingerprint_reference.py FOLDER        prints the folder's fingerprint
       fingerprint_reference.py - TEXT...    prints the hash of each TEXT, one per line
"""
import os
import stat
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data: bytes) -> int:
    v0 = 0x736F6D6570736575
    v1 = 0x646F72616E646F6D
    v2 = 0x6C7967656E657261
    v3 = 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    n = len(data)
    end = n - n % 8
    for i in range(0, end, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m; rnd(); v0 ^= m
    b = ((n & 0xFF) << 56) | int.from_bytes(data[end:], "little")
    v3 ^= b; rnd(); v0 ^= b
    v2 ^= 0xFF
    rnd(); rnd(); rnd()
    return v0 ^ v1 ^ v2 ^ v3


def u64(n):
    return (n & MASK).to_bytes(8, "little")


def feed_path(out, parts):
    w = 0
    for p in parts:
        out += p
        w = (w + len(p)) & MASK
        w = ((w >> 2) | (w << 62)) & MASK
    out += u64(w)


def walk(root, rel, depth, out):
    d = os.path.join(root, *rel) if rel else root
    try:
        names = sorted(os.listdir(os.fsencode(d)))
    except OSError:
        return
    for name in names:
        p = os.path.join(os.fsencode(d), name)
        try:
            is_dir = stat.S_ISDIR(os.stat(p).st_mode)
        except OSError:
            is_dir = False
        if is_dir:
            if depth < 32 and not name.startswith(b".") and os.path.isfile(os.path.join(p, b"folder.toml")):
                walk(root, rel + [name.decode("utf-8", "replace")], depth + 1, out)
            continue
        if name in (b".env", b".env.example") or name.endswith(b".toml"):
            feed_path(out, [r.encode() for r in rel] + [name])
            try:
                content = open(p, "rb").read()
            except OSError:
                content = b""
            out += u64(len(content))
            out += content


if __name__ == "__main__":
    if sys.argv[1] == "-":
        for text in sys.argv[2:]:
            print(siphash13(text.encode()))
    else:
        buf = bytearray()
        walk(sys.argv[1], [], 0, buf)
        print(siphash13(bytes(buf)))
