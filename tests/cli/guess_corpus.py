#!/usr/bin/env python3
"""Makes real prose into files of each convention and asks pembrix-guess.

The texts in tests/cli/guess/ (German, French, Spanish, Swedish with Danish
and Norwegian passages, Polish, Italian, Finnish, Dutch, Romanian and
Norwegian; UTF-8, LF) go through iconv into DOS (CP437, CR LF),
AMIGA (LATIN1, LF) and MACINTOSH (MACINTOSH, CR), characters a set lacks
transliterated as iconv does. Each is cut into files of 1, 1.5 and 2 KiB
starting every 128 bytes (those with a byte above 0x7F), and the whole
text is one file more. The same prose in UTF-8 with each of the three line ends must never be called a
platform; the legacy files with another platform's line ends show what the
bytes above 0x7F decide alone.

Usage: guess_corpus.py PEMBRIX_GUESS ICONV TEXTS WORK DOC
Writes WORK/guess-tables.md and fails unless DOC holds the same tables,
at least 99% of the files in their own convention are guessed right, and
no UTF-8 file is called DOS, AMIGA or MACINTOSH.
"""
import os
import subprocess
import sys

SETS = {"DOS": ("CP437", b"\r\n"), "AMIGA": ("LATIN1", b"\n"),
        "MACINTOSH": ("MACINTOSH", b"\r")}
KINDS = ["DOS", "AMIGA", "MACINTOSH", "UTF-8", "ASCII", "BINARY", "UNKNOWN"]
SIZES = [1024, 1536, 2048]
STRIDE = 128
BEGIN, END = "<!-- tables: begin -->", "<!-- tables: end -->"


def iconv(tool, data, charset):
    return subprocess.run([tool, "-f", "UTF-8", "-t", charset + "//TRANSLIT"],
                          input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def windows(data, utf8):
    """The cuts of data: every size at every stride, and data whole. A cut
    of plain ASCII is left out: there the sets do not differ."""
    cuts = [data]
    for size in SIZES:
        for at in range(0, len(data) - size + 1, STRIDE):
            # A UTF-8 file begins with a whole character; its end may cut
            # one, as head -c would.
            while utf8 and at < len(data) and data[at] & 0xC0 == 0x80:
                at += 1
            cut = data[at:at + size]
            if max(cut) >= 0x80:
                cuts.append(cut)
    return cuts


def main():
    guess, tool, texts, work, doc = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    files = []  # (path, truth, group)
    for name in sorted(os.listdir(texts)):
        if not name.endswith(".txt"):
            continue
        lang = name[:-4]
        with open(os.path.join(texts, name), "rb") as f:
            prose = f.read()
        for truth, (charset, eol) in SETS.items():
            legacy = iconv(tool, prose, charset)
            for lines, (_, other) in SETS.items():
                data = legacy.replace(b"\n", other)
                group = "own" if lines == truth else "other"
                for i, cut in enumerate(windows(data, False)):
                    path = os.path.join(work, f"{lang}-{truth}-{lines}-{i}")
                    with open(path, "wb") as f:
                        f.write(cut)
                    files.append((path, truth, group, lines))
            utf8 = prose.replace(b"\n", eol)
            for i, cut in enumerate(windows(utf8, True)):
                path = os.path.join(work, f"{lang}-UTF-8-{truth}-{i}")
                with open(path, "wb") as f:
                    f.write(cut)
                files.append((path, "UTF-8", "utf8", truth))

    out = subprocess.run([guess] + [f[0] for f in files],
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    verdicts = {}
    for line in out.splitlines():
        path, _, rest = line.partition(": ")
        verdicts[path] = rest.split(" ", 1)[0]
    if len(verdicts) != len(files):
        sys.exit(f"{len(files)} files, {len(verdicts)} lines from {guess}")

    def table(title, rows):
        """A confusion table: rows (label, truth, [files]) by verdict."""
        used = [k for k in KINDS
                if any(verdicts[f[0]] == k for _, _, fs in rows for f in fs)]
        text = [f"{title}\n", "| file is | " + " | ".join(used) +
                " | right |", "|---|" + "---:|" * (len(used) + 1)]
        right = total = 0
        for label, truth, fs in rows:
            counts = [sum(verdicts[f[0]] == k for f in fs) for k in used]
            ok = sum(verdicts[f[0]] == truth for f in fs)
            right += ok
            total += len(fs)
            text.append(f"| {label} | " + " | ".join(map(str, counts)) +
                        f" | {100 * ok / len(fs):.1f}% |")
        text.append(f"\n{right} of {total} files right: "
                    f"{100 * right / total:.2f}%.\n")
        return "\n".join(text), right, total

    own = [(t, t, [f for f in files if f[1] == t and f[2] == "own"])
           for t in SETS]
    utf8 = [(f"UTF-8, line ends of {lines}", "UTF-8",
             [f for f in files if f[2] == "utf8" and f[3] == lines])
            for lines in SETS]
    other = [(f"{t}, line ends of {lines}", t,
              [f for f in files if f[1] == t and f[2] == "other" and
               f[3] == lines])
             for t in SETS for lines in SETS if lines != t]
    own_text, own_right, own_total = table(
        "Files in their own convention:", own)
    utf8_text, _, _ = table("The same prose in UTF-8:", utf8)
    other_text, _, _ = table(
        "Legacy files with another platform's line ends, where the bytes "
        "above 0x7F decide alone:", other)
    tables = "\n".join([BEGIN, own_text, utf8_text, other_text, END])
    with open(os.path.join(work, "guess-tables.md"), "w") as f:
        f.write(tables + "\n")
    print(tables)

    failed = False
    if own_right * 100 < own_total * 99:
        print(f"Only {own_right} of {own_total} files in their own "
              "convention guessed right")
        failed = True
    for path, truth, group, _ in files:
        if group == "utf8" and verdicts[path] in SETS:
            print(f"{path}, UTF-8, called {verdicts[path]}")
            failed = True
    with open(doc) as f:
        page = f.read()
    if tables not in page:
        print(f"{doc} lacks these tables, or has others: copy "
              f"{os.path.join(work, 'guess-tables.md')} into it")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
