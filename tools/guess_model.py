#!/usr/bin/env python3
"""Makes src/guess/model.inc: how each set reads the bytes 0x80-0xFF, and
for each language the cost of each pair of letters.

The languages' text comes from the gettext catalogues that Debian packages
install under /usr/share/locale (LANG/LC_MESSAGES/DOMAIN.mo; English from
their msgids). Only the domains whose CRC-32 is 0 modulo 3 are read: the
others are left to the corpus that judges the guess (bench/guess_corpus.py).
Lists of names (iso_*, xkeyboard-config) are not prose and are skipped.

Usage: tools/guess_model.py [LOCALE_DIR] > src/guess/model.inc
"""
import gettext
import glob
import math
import os
import re
import sys
import unicodedata
import zlib

# The sets, in the order of the guesser's tables.
SETS = ["cp437", "latin-1", "mac_roman", "cp1252", "iso8859_2", "koi8_r",
        "cp866", "cp1251", "iso8859_7"]
LATIN, CYRILLIC, GREEK = [0, 1, 2, 3, 4], [5, 6, 7], [8]

# Language, the catalogue folders it is read from, its script.
LANGUAGES = [
    ("en", ["msgid"], "latin"), ("de", ["de"], "latin"),
    ("fr", ["fr"], "latin"), ("es", ["es"], "latin"),
    ("it", ["it"], "latin"), ("pt", ["pt", "pt_BR"], "latin"),
    ("nl", ["nl"], "latin"), ("sv", ["sv"], "latin"),
    ("da", ["da"], "latin"), ("nb", ["nb", "nn"], "latin"),
    ("fi", ["fi"], "latin"), ("ca", ["ca"], "latin"),
    ("eu", ["eu"], "latin"), ("gl", ["gl"], "latin"),
    ("et", ["et"], "latin"), ("ro", ["ro"], "latin"),
    ("pl", ["pl"], "latin"), ("cs", ["cs"], "latin"),
    ("sk", ["sk"], "latin"), ("hu", ["hu"], "latin"),
    ("tr", ["tr"], "latin"), ("sl", ["sl"], "latin"),
    ("hr", ["hr"], "latin"), ("ru", ["ru"], "cyrillic"),
    ("uk", ["uk"], "cyrillic"), ("bg", ["bg"], "cyrillic"),
    ("el", ["el"], "greek"),
]
SCRIPT_SETS = {"latin": LATIN, "cyrillic": CYRILLIC, "greek": GREEK}

# Kinds of what a byte reads as; the guesser's enum kind has the same order.
KINDS = ["letter", "space", "open", "close", "dash", "sign", "box", "symbol",
         "control", "lead"]
LEAD = set("¿¡„")  # open a word, and nothing else
OPEN = set("«“‘")
CLOSE = set("»”’…")
DASH = set("–—‐")
SIGN = set("‚‹›•·§°±£¥€¢©®™¶†‡‰½¼¾¹²³µªº×÷¬¦¨´¸¯¤ƒ₧≥≤\u00ad")

# Signs that a language's table may give a place of its own, as letters
# have, where its text uses them enough: how text uses its quotes and
# dashes differs from language to language.
SHARED_SIGNS = "“”‘’„«»–—…•·°§€\u00a0"

# A letter must make this share of a language's letters to have a place of
# its own in the language's table; rarer ones are "another letter".
MIN_SHARE = 1 / 4000
OTHER_FLOOR = 48  # quarter bits: the least cost of another letter
SMOOTH = 20  # weight of the single-letter odds in each pair's


def script_of(ch):
    name = unicodedata.name(ch, "")
    for s in ("LATIN", "CYRILLIC", "GREEK"):
        if name.startswith(s):
            return s.lower()
    return None


def lower(ch):
    lo = ch.lower()
    return lo if len(lo) == 1 else ch


def kind_of(ch, set_script):
    if ch is None or unicodedata.category(ch) in ("Cc", "Co", "Cn"):
        return "control"
    if ch == "\u00a0":
        return "space"
    if ch in LEAD:
        return "lead"
    if ch in OPEN:
        return "open"
    if ch in CLOSE:
        return "close"
    if ch in DASH:
        return "dash"
    if ch in SIGN:
        return "sign"
    if 0x2500 <= ord(ch) <= 0x25A0:
        return "box"
    if ch.isalpha() and len(ch.lower()) == 1 and script_of(ch) == set_script:
        return "letter"
    return "symbol"


def decode(codec, b):
    try:
        return bytes([b]).decode(codec)
    except UnicodeDecodeError:
        return None


def set_script(i):
    return "latin" if i in LATIN else "cyrillic" if i in CYRILLIC else "greek"


def model_domain(path):
    domain = os.path.basename(path)[:-3]
    if domain.startswith("iso_") or domain.startswith("xkeyboard"):
        return False
    return zlib.crc32(domain.encode()) % 3 == 0


def catalogue_texts(locale, folders):
    texts = []
    for folder in folders:
        source = "en" if folder == "msgid" else folder
        pattern = os.path.join(locale, "*" if source == "en" else source,
                               "LC_MESSAGES", "*.mo")
        paths = sorted(glob.glob(pattern))
        if source == "en":  # each domain once, from the first language
            seen, unique = set(), []
            for p in paths:
                if os.path.basename(p) not in seen:
                    seen.add(os.path.basename(p))
                    unique.append(p)
            paths = unique
        for path in paths:
            if not model_domain(path):
                continue
            try:
                with open(path, "rb") as f:
                    cat = gettext.GNUTranslations(f)._catalog
            except Exception:
                continue
            for key, value in cat.items():
                msgid = key[0] if isinstance(key, tuple) else key
                if not msgid:
                    continue
                texts.append(msgid if source == "en" else value)
    return texts


def clean(text):
    text = re.sub(r"%[-#0-9.$lhzjt*]*[a-zA-Z]", " ", text)
    text = re.sub(r"<[^>]*>|\{[^}]*\}|&[a-z]+;|\\[a-z]", " ", text)
    return text.replace("_", "").replace("&", "")


def main():
    locale = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/locale"
    # What each set reads each byte as.
    table = []
    letters = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    for i, codec in enumerate(SETS):
        row = []
        for b in range(0x80, 0x100):
            ch = decode(codec, b)
            k = kind_of(ch, set_script(i))
            cap = 0
            lid = 0
            if k == "letter":
                lo = lower(ch)
                cap = int(lo != ch)
                if lo not in letters:
                    letters.append(lo)
                lid = letters.index(lo)
            elif ch and ch in SHARED_SIGNS:
                lid = -1 - SHARED_SIGNS.index(ch)  # placed after the letters
            row.append((KINDS.index(k), cap, lid, ch))
        table.append(row)
    signs_at = len(letters)
    letters += list(SHARED_SIGNS)
    table = [[(k, c, signs_at - 1 - l if l < 0 else l, ch)
              for k, c, l, ch in row] for row in table]
    assert len(letters) < 256

    langs = []
    for name, folders, script in LANGUAGES:
        text = clean("\n".join(catalogue_texts(locale, folders)))
        counts = {}
        for ch in text:
            if ch.isalpha():
                lo = lower(ch)
                counts[lo] = counts.get(lo, 0) + 1
        total = sum(counts.values())
        own = [c for c in counts if script_of(c) == script and
               counts[c] >= MIN_SHARE * total and c in letters]
        if script == "latin":
            own = letters[:26] + sorted(c for c in own if c not in letters[:26])
        else:
            own = sorted(own)
        for ch in SHARED_SIGNS:
            if text.count(ch) >= 20:
                own.append(ch)
        index = {c: 2 + k for k, c in enumerate(own)}
        size = 2 + len(own)

        def symbol(ch):
            if ch in index:
                return index[ch]
            if not ch.isalpha():
                return 0
            return index.get(lower(ch), 1)

        pairs = [[0] * size for _ in range(size)]
        single = [0] * size
        prev = 0
        for ch in text + " ":
            s = symbol(ch)
            if s == 0 and prev == 0:
                continue
            pairs[prev][s] += 1
            single[s] += 1
            prev = s
        n = sum(single)
        uni = [(single[s] + 0.5) / (n + 0.5 * size) for s in range(size)]
        cost = []
        for a in range(size):
            row = []
            ca = sum(pairs[a])
            for b in range(size):
                p = (pairs[a][b] + SMOOTH * uni[b]) / (ca + SMOOTH)
                c = min(255, round(-4 * math.log2(p)))
                # Another language's letter is rare in every language, even
                # where the catalogues quote some.
                if b == 1:
                    c = max(c, OTHER_FLOOR)
                # Runs of non-letters count as one boundary here.
                if a == 0 and b == 0:
                    c = 0
                row.append(c)
            cost.append(row)
        langs.append((name, script, own, cost, total))
        print(f"{name}: {total} letters, {len(own)} in its table",
              file=sys.stderr)

    out = []
    w = out.append
    w("// Made by tools/guess_model.py from the gettext catalogues of Debian")
    w("// packages: do not edit.")
    w("// clang-format off")
    w(f"inline constexpr std::size_t set_count = {len(SETS)};")
    w(f"inline constexpr std::size_t language_count = {len(langs)};")
    w(f"inline constexpr std::size_t letter_count = {len(letters)};")
    w("")
    w("// What each set reads the bytes 0x80-0xFF as: the kind, whether a")
    w("// capital, and the letter (an index in letters).")
    w("inline constexpr reading readings[set_count][128] = {")
    for i, row in enumerate(table):
        w(f"    {{ // {SETS[i]}")
        for k in range(0, 128, 8):
            cells = " ".join(f"{{{a},{c},{l}}}," for a, c, l, _ in row[k:k + 8])
            shown = "".join((ch if ch and ch.isprintable() and
                             unicodedata.category(ch)[0] != "C" else ".")
                            for _, _, _, ch in row[k:k + 8])
            w(f"        {cells} // {0x80 + k:02X} {shown}")
        w("    },")
    w("};")
    w("")
    w(f"inline constexpr std::size_t first_sign = {signs_at};")
    w("// The letters, small: ASCII's first; then the signs that a language")
    w("// may give a place of its own.")
    w("inline constexpr char32_t letters[letter_count] = {")
    for k in range(0, len(letters), 12):
        w("    " + " ".join(f"0x{ord(c):04X}," for c in letters[k:k + 12]))
    w("};")
    w("")
    for name, script, own, cost, _ in langs:
        size = len(cost)
        w(f"// {name}: boundary, another letter, {''.join(own)}")
        w(f"inline constexpr std::uint8_t pairs_{name}[{size * size}] = {{")
        for row in cost:
            w("    " + ",".join(str(c) for c in row) + ",")
        w("};")
        syms = [0] * len(letters)
        for k, c in enumerate(letters):
            syms[k] = own.index(c) + 2 if c in own else 1
        w(f"inline constexpr std::uint8_t symbols_{name}[letter_count] = {{")
        for k in range(0, len(syms), 24):
            w("    " + ",".join(str(s) for s in syms[k:k + 24]) + ",")
        w("};")
    w("")
    w("inline constexpr language languages[language_count] = {")
    for name, script, own, cost, _ in langs:
        mask = sum(1 << s for s in SCRIPT_SETS[script])
        w(f'    {{"{name}", {len(cost)}, 0x{mask:03X}, pairs_{name}, '
          f"symbols_{name}}},")
    w("};")
    w("// clang-format on")
    print("\n".join(out))


if __name__ == "__main__":
    main()
