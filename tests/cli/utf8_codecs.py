"""The modes to and from UTF-8 through the program, against Python's codecs
and glibc's iconv: every byte of each set, every character of U+0000-U+FFFF
and a sample above, the pinned look-alikes, the round trip on prose in each
set, the warnings with their counts and offsets, and ill-formed UTF-8 at
every offset across the program's chunk and read boundaries.

usage: utf8_codecs.py PEMBRIX ICONV LOOKALIKES PROSE_DIR WORK_DIR
"""
import codecs
import functools
import os
import subprocess
import sys

pembrix, iconv, lookalikes, prose_dir, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
failures = []

SETS = {  # short name: Python codec, iconv's name, line end
    "dos": ("cp437", "CP437", b"\r\n"),
    "ami": ("latin-1", "LATIN1", b"\n"),
    "mac": ("mac_roman", "MACINTOSH", b"\r"),
}
SET_NAMES = {"dos": "code page 437", "ami": "ISO 8859-1",
             "mac": "Mac OS Roman"}
# Where glibc reads a byte otherwise, pembrix reads it as Python and Apple
# do: the increment sign and the Apple logo.
ICONV_DIFFERS = {("mac", 0xC6), ("mac", 0xF0)}


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(mode, data):
    """The program on data through a file; its output, stderr and status."""
    src, dst = os.path.join(work, "in"), os.path.join(work, "out")
    with open(src, "wb") as f:
        f.write(data)
    r = subprocess.run([pembrix, "/" + mode, src, dst], capture_output=True)
    with open(dst, "rb") as f:
        return f.read(), r.stderr.decode("utf-8", "replace"), r.returncode


# Into UTF-8: every byte but the line-end bytes, which the unit tests take,
# each after an A, which no set's UTF-8 of another byte holds.
every = [b for b in range(256) if b not in (0x0A, 0x0D, 0x41)]
data = b"".join(b"A" + bytes([b]) for b in every)
for name, (codec, iconv_name, _) in SETS.items():
    got, _, status = run(name + "2utf", data)
    ic = subprocess.run([iconv, "-f", iconv_name, "-t", "UTF-8"], input=data,
                        capture_output=True).stdout
    got, ic = got.split(b"A")[1:], ic.split(b"A")[1:]
    check(status == 0 and len(got) == len(every) == len(ic),
          f"{name}2utf: {len(got)} characters, status {status}")
    for b, mine, theirs in zip(every, got, ic):
        want = bytes([b]).decode(codec).encode()
        check(mine == want, f"{name}2utf of {b:#04x}: {mine!r}, Python {want!r}")
        check((mine == theirs) != ((name, b) in ICONV_DIFFERS),
              f"{name}2utf of {b:#04x}: {mine!r}, iconv {theirs!r}")

# The pinned look-alikes: character, then each set's bytes, = or ?.
pinned = {}
with open(lookalikes) as f:
    for line in f:
        if line.startswith("#") or not line.strip():
            continue
        point, *cols = line.split()
        pinned[int(point[2:], 16)] = dict(zip(SETS, cols))


@functools.cache
def expected(name, c):
    """What one character becomes in a set, and whether it was replaced."""
    codec = SETS[name][0]
    try:
        return chr(c).encode(codec), False
    except UnicodeEncodeError:
        col = pinned.get(c, {}).get(name, "?")
        check(col != "=", f"U+{c:04X}: pinned as in {name}, Python lacks it")
        return (b"?" if col in "?=" else bytes.fromhex(col)), True


# Every scalar value of the basic plane and a sample above, each after an
# A and before a line end, so that a wrong length shows at once.
points = [c for c in range(0x10000)
          if not 0xD800 <= c < 0xE000 and c not in (0x0A, 0x0D)]
points += [0x10000, 0x1F600, 0x2A6D6, 0xE0001, 0x10FFFF]
text = "".join("A" + chr(c) + "\n" for c in points)
for name in SETS:
    got, err, status = run("utf2" + name, text.encode())
    lines = got.split(SETS[name][2])
    check(len(lines) == len(points) + 1, f"utf2{name}: {len(lines)} lines")
    replaced = 0
    for c, line in zip(points, lines):
        want, lacks = expected(name, c)
        replaced += lacks
        if line != b"A" + want:
            check(False, f"utf2{name} of U+{c:04X}: {line!r}, want A{want!r}")
            break
    check(status == 0 and f"warning: {replaced} characters not in "
          f"{SET_NAMES[name]} were replaced (first at byte" in err,
          f"utf2{name}: status {status}, {err!r}")

# The round trip on prose in each set, in the platform's own line ends: the
# characters a set lacks are left out of its text.
for file in sorted(os.listdir(prose_dir)):
    with open(os.path.join(prose_dir, file), encoding="utf-8") as f:
        prose = f.read()
    for name, (codec, _, eol) in SETS.items():
        t = prose.encode(codec, "ignore").replace(b"\n", eol)
        u, _, s1 = run(name + "2utf", t)
        check(u == t.decode(codec).replace(eol.decode(), "\n").encode(),
              f"{name}2utf of {file}")
        back, err, s2 = run("utf2" + name, u)
        check(back == t and s1 == 0 and s2 == 0 and "warning" not in err,
              f"utf2{name}(({name}2utf({file})) is not the text")


# Ill-formed UTF-8: Python's decoder gives each maximal subpart to its error
# handler, which notes where it starts.
def reference(name, data):
    starts = []

    def note(e):
        starts.append(e.start)
        return "\ufffd", e.end

    codecs.register_error("pembrix-note", note)
    out = bytearray()
    s = data.decode("utf-8", "pembrix-note").replace("\r\n", "\n")
    for ch in s:
        if ch == "\n":
            out += SETS[name][2]
        elif ch == "\ufffd":
            out += b"?"
        else:
            out += expected(name, ord(ch))[0]
    return bytes(out), starts


pieces = [b"\x80", b"\xc2", b"\xe2\x82", b"\xf0\x9f\x98", b"\xed\xa0\x80",
          b"\xc0\xaf", b"\xf4\x90\x80\x80", b"\xff", b"\xe2\x82\xac",
          b"\r\n", b"\xc3\xa9"]
# utf2X converts 15999 bytes at a time, and the program reads 128 KiB.
for edge in (15999, 131072):
    for piece in pieces:
        for shift in range(-4, 2):
            data = b"a" * (edge + shift) + piece + b"b" * 10 + piece
            for name in ("dos", "ami"):
                got, err, status = run("utf2" + name, data)
                want, starts = reference(name, data)
                what = f"utf2{name} of {piece!r} at {edge + shift}"
                check(got == want, what + ": output")
                check((status == 1) == bool(starts), what + f": status {status}")
                if starts:
                    check(f"warning: {len(starts)} ill-formed UTF-8 sequence"
                          f"{'s were' if len(starts) > 1 else ' was'} written "
                          f"as ? (first at byte {starts[0]})" in err,
                          what + ": " + err)

# The warnings, as the program writes them.
_, err, status = run("utf2dos", b"x" * 5120 + "€".encode() * 17)
check(status == 0 and "pembrix: warning: 17 characters not in code page 437 "
      "were replaced (first at byte 5120)\n" in err, f"replaced: {err!r}")
dos = "Grüße aus Köln, schöne Größe\r\n".encode("cp437") * 40
got, err, status = run("utf2ami", dos)
check(status == 1 and len(got) > 0 and "the input looks like DOS text, not "
      "UTF-8: try /dos2ami\n" in err, f"DOS as UTF-8: {status} {err!r}")

if failures:
    sys.exit(f"{len(failures)} failures")
print("all checks passed")
