#!/usr/bin/env python3
"""Character charts of pembrix's twelve modes, drawn from the built program.

    python3 doc/charts.py build/pembrix doc

feeds all 256 byte values through the program in each of the six modes and
writes chart-<mode>.svg into the folder given: the 128 upper input bytes in
a 16 x 8 grid, like a code page chart, each cell showing the input character
over its code, an arrow, and what it becomes over its code, coloured by kind
(KINDS below). The modes into UTF-8 get the same grid, with the character
each byte becomes over its code point; the modes from UTF-8 a grid of their
look-alikes, every character of U+0080-U+FFFF that the set lacks and that
becomes something other than ?. Needs Python 3's standard library only, and
the output is the same bytes on every run, so the committed charts can be
compared with fresh ones (the test chart_svgs_match does).

The characters are those of Python's codecs cp437, latin-1 and mac_roman
(glibc's iconv CP437, ISO-8859-1 and MACINTOSH decode every byte the same,
but for Mac OS Roman 0xC6, U+0394 there, and the Apple logo).
"""
import os
import subprocess
import sys
from xml.sax.saxutils import escape

SETS = {  # platform: (codec, name shown)
    "dos": ("cp437", "code page 437 (DOS)"),
    "ami": ("latin-1", "ISO 8859-1 (AMIGA)"),
    "mac": ("mac_roman", "Mac OS Roman (MACINTOSH)"),
}
MODES = ("dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami")

# The kinds, decided for input byte b that the program turns into byte o,
# each decoded with its set's codec, in this order:
#   same       o decodes to the same Unicode character as b;
#   space      o is 0x20 (b is never a space: it is above 0x7F);
#   kept       o == b, though the two sets have different characters there;
#   substitute anything else: another character, often a look-alike.
# An entry is also "missed" when the target set has b's character (a
# character, not a control code) at a code other than o.
KINDS = (  # kind, fill, legend name, legend text
    ("same", "#ffffff", "same character",
     "the output is the very character of the input"),
    ("substitute", "#fbd9a0", "substitute",
     "another character, often a look-alike, not always"),
    ("space", "#bcd9f2", "space",
     "the output is a space, 0x20"),
    ("kept", "#f0a8a8", "code kept",
     "the byte passes unchanged, and the target set has another "
     "character there"),
)
FILL = {kind: fill for kind, fill, _, _ in KINDS}
NAME = {kind: name for kind, _, name, _ in KINDS}

# What an IBM PC screen shows for the code page 437 control codes, which
# Python's cp437 codec (like iconv) decodes as controls.
PC_GLYPHS = ("\u0000\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb"
             "\u25d9\u2642\u2640\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c"
             "\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194"
             "\u25b2\u25bc")
LABELS = {  # characters that show nothing, or that no font has
    "\u00a0": ("NBSP", "NBSP: a no-break space"),
    "\u00ad": ("SHY", "SHY: a soft hyphen"),
    "\uf8ff": ("Apple", "Apple: the Apple logo, U+F8FF (private use)"),
}
SPACE_GLYPH = "\u2423"  # OPEN BOX, for a space
WIDE = {"\u20a7"}  # drawn smaller, to keep clear of the arrow (PESETA SIGN)

# A proportional font tells an en dash from an em dash; DejaVu Sans has
# every character of the three sets (and the PC glyphs).
GLYPH_FONT = ("'DejaVu Sans', 'Noto Sans', 'Noto Sans Symbols 2', "
              "'Segoe UI Symbol', 'Segoe UI', 'Lucida Sans Unicode', "
              "'Arial Unicode MS', sans-serif")
CODE_FONT = "'DejaVu Sans Mono', Consolas, 'Courier New', monospace"
TEXT_FONT = "'DejaVu Sans', 'Noto Sans', 'Segoe UI', Arial, sans-serif"

CELL_W, CELL_H = 68, 58
LEFT, TOP = 48, 100  # the grid's top left corner


def convert(program, mode):
    """The upper half of the mode's table, as the program applies it.

    Checks on the way that the lower half passes unchanged but for line
    ends (which only CR and LF take part in), so that the output's last 128
    bytes are what the 128 upper input bytes become.
    """
    run = subprocess.run([program, "/" + mode], input=bytes(range(256)),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        sys.exit("%s /%s: status %d\n%s" % (program, mode, run.returncode,
                                             run.stderr.decode("latin-1")))
    out = run.stdout
    lower, upper = out[:-128], out[-128:]
    ends = b"\r\n"
    if (len(out) < 256 or bytes(lower).translate(None, ends)
            != bytes(range(128)).translate(None, ends)):
        sys.exit("%s /%s: unexpected output for bytes 0x00-0x7F: %s"
                 % (program, mode, lower.hex()))
    return upper


def kind_of(b, o, src, dst):
    ci = bytes([b]).decode(src)
    co = bytes([o]).decode(dst)
    if ci == co:
        return "same"
    if o == 0x20:
        return "space"
    if o == b:
        return "kept"
    return "substitute"


def missed(b, o, src, dst):
    """Whether the target set has the input character at a code other than o.
    """
    ci = bytes([b]).decode(src)
    if is_control(ci):
        return False
    try:
        code = ci.encode(dst)
    except UnicodeEncodeError:
        return False
    return code != bytes([o])


def is_control(ch):
    return ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F


def shown(byte, codec):
    """(text, style) for a byte of a set: style is "glyph", "label" (a name
    in small letters) or "screen" (a control code, as a PC screen shows it).
    """
    ch = bytes([byte]).decode(codec)
    if codec == "cp437" and (byte < 0x20 or byte == 0x7F):
        if byte == 0:
            return "NUL", "label"
        return (PC_GLYPHS[byte] if byte < 0x20 else "\u2302"), "screen"
    if ch == " ":
        return SPACE_GLYPH, "glyph"
    if ch in LABELS:
        return LABELS[ch][0], "label"
    if is_control(ch):
        return ("C1" if ord(ch) >= 0x80 else "^" + chr(ord(ch) ^ 0x40),
                "label")
    return ch, "glyph"


def symbol(x, y, byte, codec, lines):
    """The character of a byte centred on x, its code below it."""
    text, style = shown(byte, codec)
    if style == "label":
        lines.append('<text x="%d" y="%d" class="l">%s</text>'
                     % (x, y - 3, escape(text)))
    else:
        if style == "screen":
            lines.append('<rect x="%d" y="%d" width="22" height="26" '
                         'class="s"/>' % (x - 11, y - 21))
        lines.append('<text x="%d" y="%d" class="%s">%s</text>'
                     % (x, y, "g w" if text in WIDE else "g", escape(text)))
    lines.append('<text x="%d" y="%d" class="c">%02X</text>'
                 % (x, y + 19, byte))
    return text, style


def svg_open(width, height, title, wide=False, marks=False):
    """The opening of every chart: its size, title, styles and white page.
    wide: a smaller glyph size for wide ones; marks: the styles of the
    marks drawn over cells."""
    return [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
        'viewBox="0 0 %d %d">' % (width, height, width, height),
        "<title>%s</title>" % escape(title),
        "<style>",
        "text{font-family:%s;fill:#222}" % TEXT_FONT,
        ".g{font-family:%s;font-size:20px;text-anchor:middle}" % GLYPH_FONT,
    ] + ([".w{font-size:15px}"] if wide else []) + [
        ".l{font-family:%s;font-size:8px;text-anchor:middle}" % CODE_FONT,
        ".c,.h{font-family:%s;font-size:10px;text-anchor:middle;fill:#555}"
        % CODE_FONT,
        ".h{font-size:12px;fill:#222}",
        ".a{font-size:9px;text-anchor:middle;fill:#777}",
        ".t{font-size:18px;font-weight:bold}",
        ".u{font-size:12px}",
        ".b{stroke:#999;stroke-width:1}",
    ] + ([".m{stroke:#222;stroke-width:3}",
          ".s{fill:none;stroke:#444;stroke-width:1;stroke-dasharray:3 2}"]
         if marks else []) + [
        "</style>",
        '<rect width="100%" height="100%" fill="#ffffff"/>',
    ]


def chart(mode, upper):
    src, src_name = SETS[mode[:3]]
    dst, dst_name = SETS[mode[4:]]
    cells = []
    for i in range(128):
        b, o = 0x80 + i, upper[i]
        cells.append((b, o, kind_of(b, o, src, dst), missed(b, o, src, dst)))
    counts = {kind: sum(1 for c in cells if c[2] == kind)
              for kind, _, _, _ in KINDS}
    misses = sum(1 for c in cells if c[3])

    width = LEFT + 16 * CELL_W + 20
    legend_top = TOP + 8 * CELL_H + 26
    body = []
    frames = []  # drawn over the cells, so that no neighbour covers them
    seen = set()  # styles and labels shown, for the notes
    for i, (b, o, kind, miss) in enumerate(cells):
        x = LEFT + (i % 16) * CELL_W
        y = TOP + (i // 16) * CELL_H
        cx = x + CELL_W // 2
        tip = "%02X %s \u2192 %02X %s: %s" % (
            b, describe(b, src), o, describe(o, dst), NAME[kind])
        if miss:
            tip += "; the target set has it at %02X" % ord(
                bytes([b]).decode(src).encode(dst))
        body.append("<g><title>%s</title>" % escape(tip))
        body.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" '
                    'class="b"/>' % (x, y, CELL_W, CELL_H, FILL[kind]))
        if miss:
            frames.append('<rect x="%d" y="%d" width="%d" height="%d" '
                          'fill="none" class="m"/>'
                          % (x + 2, y + 2, CELL_W - 4, CELL_H - 4))
        for text, style in (symbol(cx - 19, y + 30, b, src, body),
                            symbol(cx + 19, y + 30, o, dst, body)):
            seen.add(style)
            if style == "label":
                seen.add(text)
        body.append('<text x="%d" y="%d" class="a">\u2192</text></g>'
                    % (cx, y + 27))

    notes = []
    if misses:
        notes.append(("m", "A heavy frame: the target set has the input "
                      "character, at another code (%d here; pembrix(1) "
                      "lists them)." % misses))
    notes.append(("", SPACE_GLYPH + " stands for a space."))
    labels = [LABELS[ch][1] for ch in LABELS if LABELS[ch][0] in seen]
    if "C1" in seen:
        labels.append("C1: a C1 control code, which ISO 8859-1 has no "
                      "character for")
    if labels:
        notes.append(("", "; ".join(labels) + "."))
    if "screen" in seen:
        screen = sorted(o for b, o, _, _ in cells
                        if dst == "cp437" and (o < 0x20 or o == 0x7F))
        notes.append(("s", "A dashed box: a control code (%s), shown as "
                      "the glyph a PC screen gives it; code page 437 as "
                      "a character set has no character there."
                      % ", ".join("%02X" % o for o in screen)))
    height = legend_top + 28 * len(KINDS) + 22 * len(notes) + 20

    lines = svg_open(width, height, "pembrix /%s: %s to %s"
                     % (mode, src_name, dst_name), wide=True, marks=True) + [
        '<text x="20" y="32" class="t">pembrix /%s: %s \u2192 %s</text>'
        % (mode, src_name, dst_name),
        '<text x="20" y="54" class="u">What each input byte 0x80\u2013'
        "0xFF becomes: the input character over its code, then the output "
        "character over its code. Bytes 0x00\u20130x7F pass unchanged "
        "(line ends aside).</text>",
    ]
    for col in range(16):
        lines.append('<text x="%d" y="%d" class="h">_%X</text>'
                     % (LEFT + col * CELL_W + CELL_W // 2, TOP - 8, col))
    for row in range(8):
        lines.append('<text x="%d" y="%d" class="h">%X_</text>'
                     % (LEFT - 16, TOP + row * CELL_H + CELL_H // 2 + 4,
                        8 + row))
    lines += body + frames

    y = legend_top
    for kind, fill, name, text in KINDS:
        lines.append('<rect x="20" y="%d" width="28" height="20" fill="%s" '
                     'class="b"/>' % (y, fill))
        lines.append('<text x="58" y="%d" class="u"><tspan font-weight='
                     '"bold">%s</tspan> (%d): %s</text>'
                     % (y + 15, escape(name), counts[kind], escape(text)))
        y += 28
    return close_with_notes(lines, y, notes)


def close_with_notes(lines, y, notes):
    """The notes under a chart, from y down, each (mark, text): mark "m" or
    "s" draws that cell mark before it, None none; then the chart's end."""
    for mark, text in notes:
        if mark == "m":
            lines.append('<rect x="21" y="%d" width="26" height="16" '
                         'fill="#ffffff" class="m"/>' % (y + 1))
        elif mark == "s":
            lines.append('<rect x="26" y="%d" width="16" height="18" '
                         'class="s"/>' % y)
        lines.append('<text x="58" y="%d" class="u">%s</text>'
                     % (y + 14, escape(text)))
        y += 22
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def describe(byte, codec):
    text, style = shown(byte, codec)
    ch = bytes([byte]).decode(codec)
    if style == "screen":
        return "control code U+%04X, shown %s" % (ord(ch), text)
    if style == "label" or ch == " ":
        return "U+%04X" % ord(ch)
    return "%s U+%04X" % (text, ord(ch))


# The modes to and from UTF-8.
UTF_MODES = ("dos2utf", "ami2utf", "mac2utf", "utf2dos", "utf2ami", "utf2mac")
# Where the standard readings of a byte disagree, and which one pembrix
# takes (pembrix(1) gives the reasons).
CHOICES = {
    ("mac", 0xDB): "the euro sign since Mac OS 8.5; the currency sign before",
    ("mac", 0xF0): "the Apple logo at U+F8FF, as Apple maps it; glibc: U+E01E",
    ("mac", 0xC6): "the increment sign, as Apple maps it; glibc: U+0394",
}
EOL = {"dos": b"\r\n", "ami": b"\n", "mac": b"\r"}


def run_program(program, mode, data):
    run = subprocess.run([program, "/" + mode], input=data,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        sys.exit("%s /%s: status %d\n%s" % (program, mode, run.returncode,
                                             run.stderr.decode("latin-1")))
    return run.stdout


def header(width, height, title, subtitle):
    return svg_open(width, height, title) + [
        '<text x="20" y="32" class="t">%s</text>' % escape(title),
        '<text x="20" y="54" class="u">%s</text>' % escape(subtitle),
    ]


def glyph(x, y, text, code, lines):
    """A character centred on x, or its label, and its code below it."""
    if text in LABELS:
        lines.append('<text x="%d" y="%d" class="l">%s</text>'
                     % (x, y - 3, escape(LABELS[text][0])))
    elif len(text) == 1 and is_control(text):
        lines.append('<text x="%d" y="%d" class="l">C1</text>' % (x, y - 3))
    else:
        lines.append('<text x="%d" y="%d" class="g">%s</text>'
                     % (x, y, escape(text)))
    lines.append('<text x="%d" y="%d" class="c">%s</text>' % (x, y + 19, code))


def legend(lines, y, entries):
    for fill, text in entries:
        lines.append('<rect x="20" y="%d" width="28" height="20" fill="%s" '
                     'class="b"/>' % (y, fill))
        lines.append('<text x="58" y="%d" class="u">%s</text>'
                     % (y + 15, escape(text)))
        y += 28
    return y


def chart_into(program, mode):
    """The 128 upper bytes of a set, and the character each becomes."""
    name = mode[:3]
    codec, set_name = SETS[name]
    out = run_program(program, mode, bytes(range(0x80, 0x100)))
    chars = out.decode("utf-8")
    if len(chars) != 128:
        sys.exit("/%s: %d characters for 128 bytes" % (mode, len(chars)))
    width = LEFT + 16 * (CELL_W + 12) + 20
    body = []
    for i, ch in enumerate(chars):
        b = 0x80 + i
        x = LEFT + (i % 16) * (CELL_W + 12)
        y = TOP + (i // 16) * CELL_H
        cx = x + (CELL_W + 12) // 2
        choice = CHOICES.get((name, b))
        fill = "#fbd9a0" if choice else "#ffffff"
        tip = "%02X \u2192 U+%04X" % (b, ord(ch)) + (
            ": " + choice if choice else "")
        body.append("<g><title>%s</title>" % escape(tip))
        body.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" '
                    'class="b"/>' % (x, y, CELL_W + 12, CELL_H, fill))
        glyph(cx - 22, y + 30, bytes([b]).decode(codec), "%02X" % b, body)
        glyph(cx + 16, y + 30, ch, "%04X" % ord(ch), body)
        body.append('<text x="%d" y="%d" class="a">\u2192</text></g>'
                    % (cx - 4, y + 27))
    legend_top = TOP + 8 * CELL_H + 26
    entries = [("#ffffff", "the character of the byte, by the standard "
                "mappings (Python's codecs)"),
               ("#fbd9a0", "where the mappings disagree: " + "; ".join(
                   "%02X %s" % (b, why) for (s, b), why in CHOICES.items()
                   if s == name))]
    if name != "mac":
        entries.pop()
    notes = ["Bytes 0x00\u20130x7F become the same characters, controls "
             "included; the line ends become LF."]
    if name == "ami":
        notes.append("C1: 0x80\u20130x9F become the C1 controls "
                     "U+0080\u2013U+009F.")
    height = legend_top + 28 * len(entries) + 22 * len(notes) + 20
    lines = header(width, height, "pembrix /%s: %s \u2192 UTF-8" % (
        mode, set_name), "What each input byte 0x80\u20130xFF becomes: the "
        "input character over its code, then the character written in "
        "UTF-8 over its code point.")
    for col in range(16):
        lines.append('<text x="%d" y="%d" class="h">_%X</text>'
                     % (LEFT + col * (CELL_W + 12) + (CELL_W + 12) // 2,
                        TOP - 8, col))
    for row in range(8):
        lines.append('<text x="%d" y="%d" class="h">%X_</text>'
                     % (LEFT - 16, TOP + row * CELL_H + CELL_H // 2 + 4,
                        8 + row))
    lines += body
    y = legend(lines, legend_top, entries)
    return close_with_notes(lines, y, [(None, text) for text in notes])


def lookalikes(program, mode):
    """Every character of U+0080-U+FFFF that the set lacks and that the
    program writes as something other than ?: (character, bytes)."""
    codec = SETS[mode[4:]][0]
    lacks = []
    for c in range(0x80, 0x10000):
        if 0xD800 <= c < 0xE000:
            continue
        try:
            chr(c).encode(codec)
        except UnicodeEncodeError:
            lacks.append(c)
    data = "".join("A" + chr(c) + "\n" for c in lacks).encode()
    lines = run_program(program, mode, data).split(EOL[mode[4:]])
    found = []
    for c, line in zip(lacks, lines):
        if line[:1] != b"A":
            sys.exit("/%s: U+%04X gives %r" % (mode, c, line))
        if line[1:] != b"?":
            found.append((chr(c), line[1:]))
    return found


def chart_from(program, mode):
    """The look-alikes of a set, in rows of 16."""
    codec, set_name = SETS[mode[4:]]
    found = lookalikes(program, mode)
    cols = 16
    rows = (len(found) + cols - 1) // cols
    width = LEFT + cols * (CELL_W + 12) + 20
    body = []
    for i, (ch, out) in enumerate(found):
        x = LEFT + (i % cols) * (CELL_W + 12)
        y = TOP + (i // cols) * CELL_H
        cx = x + (CELL_W + 12) // 2
        text = out.decode(codec)
        body.append("<g><title>%s</title>" % escape(
            "U+%04X %s \u2192 %s (%s)" % (ord(ch), ch, text, out.hex(" "))))
        body.append('<rect x="%d" y="%d" width="%d" height="%d" '
                    'fill="#fbd9a0" class="b"/>'
                    % (x, y, CELL_W + 12, CELL_H))
        glyph(cx - 20, y + 30, ch, "%04X" % ord(ch), body)
        if len(text) == 1:
            glyph(cx + 20, y + 30, text, "%02X" % out[0], body)
        else:
            body.append('<text x="%d" y="%d" class="u" text-anchor="middle">'
                        '%s</text>' % (cx + 20, y + 30, escape(text)))
        body.append('<text x="%d" y="%d" class="a">\u2192</text></g>'
                    % (cx, y + 27))
    legend_top = TOP + rows * CELL_H + 26
    notes = ["Each character that %s has becomes its byte; every other "
             "character, and any above U+FFFF, becomes ?, as do bytes that "
             "are not UTF-8." % set_name,
             "LF and CR LF become the line end of the target; a BOM at the "
             "start is dropped."]
    height = legend_top + 28 + 22 * len(notes) + 20
    lines = header(width, height, "pembrix /%s: UTF-8 \u2192 %s, its "
                   "look-alikes" % (mode, set_name),
                   "The %d characters that %s lacks and writes as a "
                   "look-alike: the character over its code point, then what "
                   "it becomes over its code." % (len(found), set_name))
    lines += body
    y = legend(lines, legend_top, [("#fbd9a0", "a look-alike, counted as "
                                    "replaced in the warning")])
    return close_with_notes(lines, y, [(None, text) for text in notes])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: %s PROGRAM FOLDER" % sys.argv[0])
    program, folder = sys.argv[1:]
    os.makedirs(folder, exist_ok=True)
    charts = [(mode, chart(mode, convert(program, mode))) for mode in MODES]
    charts += [(mode, (chart_into if mode.endswith("utf") else chart_from)(
        program, mode)) for mode in UTF_MODES]
    for mode, svg in charts:
        with open(os.path.join(folder, "chart-%s.svg" % mode), "w",
                  encoding="utf-8", newline="\n") as f:
            f.write(svg)


if __name__ == "__main__":
    main()
