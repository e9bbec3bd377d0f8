#!/usr/bin/env python3
"""Generates the terminal console's built-in font and its Unicode map.

Output (a C++ source):
  * g_font: 256 glyphs of 8 x 16 pixels, 16 bytes each (one byte per row from
    the top, leftmost pixel in the most significant bit), laid out like code
    page 866 with the console's additions;
  * g_fontUnimap: for each glyph 0..255 in turn the code points it shows, each
    list ended by 0xFFFF, as 16-bit little-endian values (624 values, 368 code
    points).

The glyph bitmaps are taken, by code point, from an 8 x 16 PC Screen Font
(PSF1 or PSF2, optionally gzip-compressed) that has a Unicode table, such as
the console fonts of Debian's console-setup-linux package.  Each glyph
position is drawn with the first character its list names after any control
code point; the map itself is fixed below.
"""

import argparse
import gzip
import struct
import sys

UNIMAP_VALUES = 624
UNIMAP_PAIRS = 368


def fail(message):
    sys.stderr.write("gen_font.py: %s\n" % message)
    sys.exit(1)


# ---- the layout ------------------------------------------------------------

# 0x00-0x1F: the control code point itself, then the characters shown there.
CONTROL_EXTRAS = [
    "«≤", "»≥", "⌠", "⌡", "÷", "Ђ", "Ѓ", "Ѕ", "І", "Ј", "Љ", "Њ", "Ћ", "Ќ", "Џ", "Ґ",
    "≈", "©", "²", "®", "€", "ђ", "ѓ", "ѕ", "і", "ј", "љ", "њ", "ћ", "ќ", "џ", "ґ",
]

# ASCII glyphs that also stand for look-alike characters.
ASCII_EXTRAS = {
    0x20: "\u00a0", 0x21: "¡", 0x22: "“”", 0x27: "’", 0x2D: "–—", 0x3C: "‹", 0x3E: "›",
    0x3F: "¿", 0x41: "ÀÁÂÃÄÅ", 0x43: "Ç", 0x44: "Ð", 0x45: "ÈÉÊ", 0x49: "ÌÍÎ", 0x4E: "Ñ",
    0x4F: "ÒÓÔÕÖ", 0x50: "Þ", 0x53: "Š", 0x55: "ÙÚÛÜ", 0x59: "Ý", 0x5A: "Ž", 0x60: "‘",
    0x61: "àáâãäå", 0x63: "ç", 0x64: "ð", 0x65: "èéê", 0x69: "ìíî", 0x6D: "µ", 0x6E: "ñ",
    0x6F: "òóôõö", 0x70: "þ", 0x73: "š", 0x75: "ùúûü", 0x78: "×", 0x79: "ýÿ", 0x7A: "ž",
}

# 0xF0-0xFF.
HIGH_LISTS = [
    "ЁË", "ёë", "Є", "є", "ЇÏ", "їï", "Ў", "ў", "°", "·•∙", "\u00ad", "√", "№", "¤",
    "■\ufffd", "§",
]


def layout():
    """The code point lists of the 256 glyph positions, and for each the code
    point whose shape the glyph takes."""
    lists = []
    shapes = []
    for position in range(0x20):
        extras = [ord(c) for c in CONTROL_EXTRAS[position]]
        lists.append([position] + extras)
        shapes.append(extras[0])
    for position in range(0x20, 0x7F):
        lists.append([position] + [ord(c) for c in ASCII_EXTRAS.get(position, "")])
        shapes.append(position)
    lists.append([0x7F, ord("ß")])
    shapes.append(ord("ß"))
    for i in range(0x30):  # 0x80-0xAF: А..п
        lists.append([0x410 + i])
        shapes.append(0x410 + i)
    for byte in range(0xB0, 0xE0):  # the code page 866 block and box-drawing characters
        code = ord(bytes([byte]).decode("cp866"))
        lists.append([code])
        shapes.append(code)
    for i in range(0x10):  # 0xE0-0xEF: р..я
        lists.append([0x440 + i])
        shapes.append(0x440 + i)
    for text in HIGH_LISTS:
        codes = [ord(c) for c in text]
        lists.append(codes)
        shapes.append(codes[0])
    if len(lists) != 256:
        fail("layout has %d positions" % len(lists))
    return lists, shapes


# ---- PC Screen Fonts ---------------------------------------------------------


def read_psf(path):
    """Returns (glyphs, width, height, {code point: glyph index})."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    codes = {}
    if data[:2] == b"\x36\x04":  # PSF1
        mode, size = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * size:4 + (i + 1) * size] for i in range(count)]
        width, height = 8, size
        if not mode & 2:
            fail("%s has no Unicode table" % path)
        pos = 4 + count * size
        for g in range(count):
            while True:
                (value,) = struct.unpack_from("<H", data, pos)
                pos += 2
                if value == 0xFFFF:
                    break
                if value != 0xFFFE:
                    codes.setdefault(value, g)
        return glyphs, width, height, codes
    if data[:4] != b"\x72\xb5\x4a\x86":
        fail("%s is not a PC Screen Font" % path)
    _magic, _version, header, flags, count, size, height, width = struct.unpack_from("<8I", data, 0)
    glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
    if not flags & 1:
        fail("%s has no Unicode table" % path)
    pos = header + count * size
    for g in range(count):
        while True:
            b = data[pos]
            if b == 0xFF:
                pos += 1
                break
            if b == 0xFE:  # a sequence follows: not a single character
                while data[pos] != 0xFF:
                    pos += 1
                continue
            length = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
            codes.setdefault(ord(data[pos:pos + length].decode("utf-8")), g)
            pos += length
    return glyphs, width, height, codes


# ---- output -------------------------------------------------------------------


def byte_rows(values, per_row):
    rows = []
    for i in range(0, len(values), per_row):
        rows.append("    " + " ".join("0x%02x," % v for v in values[i:i + per_row]))
    return "\n".join(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", required=True, help="8x16 PSF font with a Unicode table")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    glyphs, width, height, codes = read_psf(args.font)
    if width != 8 or height != 16:
        fail("%s is %dx%d, not 8x16" % (args.font, width, height))

    lists, shapes = layout()
    missing = [c for c in shapes if c not in codes]
    if missing:
        fail("%s has no glyph for %s" % (args.font, " ".join("U+%04X" % c for c in missing)))

    font = []
    for code in shapes:
        font.extend(glyphs[codes[code]][:16])

    values = []
    for codes_of_glyph in lists:
        values.extend(codes_of_glyph)
        values.append(0xFFFF)
    pairs = sum(len(x) for x in lists)
    if len(values) != UNIMAP_VALUES or pairs != UNIMAP_PAIRS:
        fail("map has %d values and %d code points" % (len(values), pairs))
    unimap = []
    for v in values:
        unimap.extend((v & 0xFF, v >> 8))

    name = args.font.rsplit("/", 1)[-1]
    text = (
        "// Generated by scripts/gen_font.py from %s; do not edit.\n"
        '#include "menu.h"\n\n'
        "const unsigned char g_font[FONT_GLYPHS * FONT_HEIGHT] = {\n%s\n};\n\n"
        "const unsigned char g_fontUnimap[FONT_UNIMAP_VALUES * 2] = {\n%s\n};\n"
        % (name, byte_rows(font, 16), byte_rows(unimap, 16))
    )
    with open(args.output, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
