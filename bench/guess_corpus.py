#!/usr/bin/env python3
"""Builds a corpus of real text in every convention from installed Debian
packages, and measures pembrix-guess against file, uchardet, enca and
chardet on it, side by side.

The text: the gettext catalogues under /usr/share/locale (LANG/LC_MESSAGES/
DOMAIN.mo) and the package documentation under /usr/share/doc (English).
Domains whose CRC-32 is 0 modulo 3 made the guesser's tables
(tools/guess_model.py) and are never used here; 1 modulo 3 is the part the
guesser was tuned on ("tune"), 2 modulo 3 the part it never saw
("held-out"). The translated manual pages are not used at all.

Each language's text goes through iconv (//TRANSLIT) into CP437, ISO-8859-1
and MACINTOSH with each platform's line ends, and the confusers: UTF-8,
UTF-16, pieces of programs, KOI8-R, CP866, CP1251, ISO-8859-7, ISO-8859-2,
and Windows-1252 with CR LF. Pieces of 256 B, 1, 4 and 64 KiB are cut at
places drawn from a fixed seed.

Usage: guess_corpus.py [--part tune|held-out] [--per N] [--peers]
                       [--keep DIR] PEMBRIX_GUESS
Prints the confusion tables as Markdown.
"""
import argparse
import gettext
import glob
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

LOCALE = "/usr/share/locale"
LATIN = ["de", "fr", "es", "it", "pt", "nl", "sv", "da", "nb", "fi", "ca",
         "eu", "ro", "pl", "hu"]
SIZES = [256, 1024, 4096, 65536]
PLATFORMS = {"DOS": ("CP437", "\r\n"), "AMIGA": ("ISO-8859-1", "\n"),
             "MACINTOSH": ("MACINTOSH", "\r")}
OTHERS = [("KOI8-R", ["ru"]), ("CP866", ["ru"]), ("CP1251", ["ru", "uk", "bg"]),
          ("ISO-8859-7", ["el"]),
          ("ISO-8859-2", ["pl", "cs", "sk", "hu", "ro", "sl", "hr", "tr"])]
FOLDERS = {"pt": ["pt", "pt_BR"], "nb": ["nb", "nn"]}
KINDS = ["DOS", "AMIGA", "MACINTOSH", "UTF-8", "ASCII", "BINARY", "UNKNOWN"]


def part_of(domain):
    if domain.startswith("iso_") or domain.startswith("xkeyboard"):
        return None
    return {1: "tune", 2: "held-out"}.get(zlib.crc32(domain.encode()) % 3)


def catalogue_text(lang, part):
    out = []
    for folder in FOLDERS.get(lang, [lang]):
        for path in sorted(glob.glob(f"{LOCALE}/{folder}/LC_MESSAGES/*.mo")):
            if part_of(os.path.basename(path)[:-3]) != part:
                continue
            try:
                with open(path, "rb") as f:
                    cat = gettext.GNUTranslations(f)._catalog
            except Exception:
                continue
            for key in sorted(cat, key=str):
                value = cat[key]
                if value and value != (key[0] if isinstance(key, tuple)
                                       else key):
                    out.append(value.strip())
    return "\n".join(out)


def english_text(part):
    out = []
    for path in sorted(glob.glob("/usr/share/doc/*/README*") +
                       glob.glob("/usr/share/doc/*/NEWS*")):
        package = path.split("/")[4]
        if part_of(package) != part:
            continue
        try:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as f:
                data = f.read(200000).decode("utf-8")
        except Exception:
            continue
        out.append(data)
    return "\n".join(out)


def iconv(text, charset):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", charset + "//TRANSLIT"],
                          input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def pieces(data, rng, per, size, high=True):
    """per pieces of size bytes; with high, each has a byte above 0x7F (in
    plain ASCII the sets do not differ), up to 20 tries a piece."""
    if len(data) < size:
        return []
    out = []
    for _ in range(per):
        for _ in range(20):
            at = rng.randrange(0, len(data) - size + 1)
            p = data[at:at + size]
            if not high or max(p) >= 0x80:
                out.append(p)
                break
    return out


def build(part, per, seed=1):
    """(row, truth, size, language, bytes) for every piece."""
    rng = random.Random(seed)
    corpus = []
    texts = {lang: catalogue_text(lang, part)
             for lang in sorted(set(LATIN + sum((l for _, l in OTHERS), [])))}
    texts["en"] = english_text(part)
    for lang in LATIN + ["en"]:
        text = texts[lang]
        for truth, (charset, _) in PLATFORMS.items():
            legacy = iconv(text, charset)
            for lines, (_, eol) in PLATFORMS.items():
                data = legacy.replace(b"\n", eol.encode())
                row = (f"{truth}" if lines == truth else
                       f"{truth}, line ends of {lines}")
                for size in SIZES:
                    for p in pieces(data, rng, per, size):
                        corpus.append((row, truth, size, lang, p))
        cp1252 = iconv(text, "WINDOWS-1252").replace(b"\n", b"\r\n")
        for size in SIZES:
            for p in pieces(cp1252, rng, per, size):
                corpus.append(("Windows-1252, CR LF", "AMIGA", size, lang, p))
        utf8 = text.encode()
        for size in SIZES:
            for p in pieces(utf8, rng, per // 2, size):
                corpus.append(("UTF-8", "UTF-8", size, lang, p))
            for p in pieces(text.encode("utf-16"), rng, per // 4, size):
                corpus.append(("UTF-16", "BINARY", size, lang, p))
    for charset, langs in OTHERS:
        for lang in langs:
            data = iconv(texts[lang], charset)
            for size in SIZES:
                for p in pieces(data, rng, max(2, per // len(langs)), size):
                    corpus.append((charset, "UNKNOWN", size, lang, p))
    programs = [p for p in sorted(glob.glob("/usr/bin/*"))
                if os.path.isfile(p) and part_of(os.path.basename(p))
                == part and is_elf(p)][:200]
    for size in SIZES:
        for path in programs[:per * 2]:
            with open(path, "rb") as f:
                data = f.read()
            for p in pieces(data, rng, 1, size, False):
                corpus.append(("programs", "BINARY", size, "-", p))
    return corpus


def is_elf(path):
    """Compiled programs only: /usr/bin's scripts are text."""
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def right(verdict, truth):
    if truth == "BINARY":  # UTF-16 and programs: never a platform
        return verdict not in PLATFORMS
    if truth == "UNKNOWN":  # another set: named, or no platform
        return verdict == "UNKNOWN"
    return verdict == truth


# What each peer's names mean here.
def peer_kind(name):
    n = name.strip().lower()
    if n in ("ibm437", "cp437", "437"):
        return "DOS"
    if n in ("iso-8859-1", "windows-1252", "iso-8859-15", "latin1", "cp1252",
             "iso8859-1"):
        return "AMIGA"
    if n in ("macintosh", "mac-roman", "macroman", "mac_roman"):
        return "MACINTOSH"
    if n in ("utf-8", "utf-8-sig"):
        return "UTF-8"
    if n in ("ascii", "us-ascii"):
        return "ASCII"
    if n in ("binary", "utf-16", "utf-16le", "utf-16be"):
        return "BINARY"
    return "UNKNOWN"


ENCA = {"ru": "ru", "uk": "uk", "bg": "bg", "pl": "pl", "cs": "cs", "sk": "sk",
        "hu": "hu", "sl": "sl", "hr": "hr", "et": "et", "el": "none"}


def run_tools(corpus, guess, peers, keep):
    work = keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    paths = []
    for i, (_, _, _, _, data) in enumerate(corpus):
        path = os.path.join(work, f"{i:06d}")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    answers = {"pembrix-guess": []}
    out = []
    for k in range(0, len(paths), 500):
        out += subprocess.run([guess] + paths[k:k + 500],
                              stdout=subprocess.PIPE,
                              check=True).stdout.decode().splitlines()
    answers["pembrix-guess"] = [line.split(": ", 1)[1].split(" ")[0]
                                for line in out]
    if peers:
        if shutil.which("file"):
            r = []
            for k in range(0, len(paths), 500):
                r += subprocess.run(["file", "-b", "--mime-encoding"] +
                                    paths[k:k + 500], stdout=subprocess.PIPE
                                    ).stdout.decode().splitlines()
            answers["file"] = [peer_kind(x) for x in r]
        if shutil.which("uchardet"):
            r = []
            for k in range(0, len(paths), 500):
                r += subprocess.run(["uchardet"] + paths[k:k + 500],
                                    stdout=subprocess.PIPE
                                    ).stdout.decode().splitlines()
            answers["uchardet"] = [peer_kind(x.rsplit(": ", 1)[-1])
                                   for x in r]
        if shutil.which("enca"):
            r = []
            for path, (_, _, _, lang, _) in zip(paths, corpus):
                res = subprocess.run(["enca", "-L", ENCA.get(lang, "none"),
                                      "-i", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
                r.append(peer_kind(res.stdout.decode().strip() or "???"))
            answers["enca"] = r
        if shutil.which("chardetect"):
            r = []
            for k in range(0, len(paths), 500):
                r += subprocess.run(["chardetect"] + paths[k:k + 500],
                                    stdout=subprocess.PIPE
                                    ).stdout.decode().splitlines()
            answers["chardet"] = [peer_kind(x.split(": ", 1)[1].split(" ")[0])
                                  for x in r]
    if not keep:
        shutil.rmtree(work)
    return answers


def tables(corpus, answers, part):
    rows = []
    for row, truth, *_ in corpus:
        if row not in rows:
            rows.append(row)
    tools = list(answers)
    text = []
    for size in SIZES:
        text.append(f"\n{part}, pieces of {size} B, % right "
                    f"({', '.join(tools)}):\n")
        text.append("| file is | files | " + " | ".join(tools) + " |")
        text.append("|---|---:|" + "---:|" * len(tools))
        for row in rows:
            idx = [i for i, c in enumerate(corpus) if c[0] == row and
                   c[2] == size]
            if not idx:
                continue
            cells = []
            for t in tools:
                ok = sum(right(answers[t][i], corpus[i][1]) for i in idx)
                cells.append(f"{100 * ok / len(idx):.1f}")
            text.append(f"| {row} | {len(idx)} | " + " | ".join(cells) + " |")
    text.append(f"\n{part}, pembrix-guess's verdicts, all sizes:\n")
    text.append("| file is | " + " | ".join(KINDS) + " |")
    text.append("|---|" + "---:|" * len(KINDS))
    for row in rows:
        idx = [i for i, c in enumerate(corpus) if c[0] == row]
        counts = [sum(answers["pembrix-guess"][i] == k for i in idx)
                  for k in KINDS]
        text.append(f"| {row} | " + " | ".join(map(str, counts)) + " |")
    return "\n".join(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--part", default="held-out", choices=["tune", "held-out"])
    ap.add_argument("--per", type=int, default=12)
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("guess")
    a = ap.parse_args()
    corpus = build(a.part, a.per)
    answers = run_tools(corpus, a.guess, a.peers, a.keep)
    print(tables(corpus, answers, a.part))
    if a.keep:
        with open(os.path.join(a.keep, "truth.tsv"), "w") as f:
            for i, (row, truth, size, lang, _) in enumerate(corpus):
                f.write(f"{i:06d}\t{row}\t{truth}\t{size}\t{lang}\n")


if __name__ == "__main__":
    main()
