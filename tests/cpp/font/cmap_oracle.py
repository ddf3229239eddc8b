#!/usr/bin/env python3
"""fontTools oracle for the TrueType cmap reader tests.

  cmap_oracle.py real FONT              expected glyph texts of an existing font
  cmap_oracle.py synthetic OUT SEED     writes a random font with format 0, 2
                                        and 4 subtables to OUT, then its texts

Each output line is "gid codepoint" (decimal): the glyph's text is the lowest
code that maps to it after merging, in record order, the format 0, 2 and 4
subtables of platform 0 and of platform 3 encodings 1 and 10. Glyph 0 is left
out (fontTools does not report codes mapped to .notdef), and so are surrogate
codes. Exit status 3 when fontTools is missing.
"""

import random
import sys

try:
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
except ImportError:
    sys.exit(3)


def expected(font: TTFont) -> list[tuple[int, int]]:
    merged: dict[int, int] = {}
    for table in font["cmap"].tables:
        usable = table.platformID == 0 or (table.platformID == 3 and table.platEncID in (1, 10))
        if not usable or table.format not in (0, 2, 4):
            continue
        for code, name in table.cmap.items():
            merged[code] = font.getGlyphID(name)
    text: dict[int, int] = {}
    for code in sorted(merged, reverse=True):
        if 0xD800 <= code <= 0xDFFF:
            continue
        text[merged[code]] = code
    return sorted((g, c) for g, c in text.items() if g != 0)


def synthetic(path: str, seed: int) -> TTFont:
    # Every usable subtable maps one common code set S to non-zero glyphs, so
    # codes that a subtable covers only implicitly (format 0 has all 256
    # codes; segments and subheaders may span gaps) reach glyph 0 alone and
    # cannot hide a mapping of another subtable. Format 0 holds the one-byte
    # part of S, format 2 one-byte codes plus two-byte codes with lead bytes
    # 0x81 and up, format 4 all of S.
    rng = random.Random(seed)
    glyphs = [".notdef"] + [f"g{i}" for i in range(1, 600)]
    font = TTFont()
    font.setGlyphOrder(glyphs)
    singles = rng.sample(range(0x20, 0x80), rng.randint(1, 60))
    leads = rng.sample(range(0x81, 0xFF), rng.randint(0, 6))
    doubles = sorted({lead * 256 + rng.randint(0x40, 0xFC) for lead in leads for _ in range(rng.randint(1, 30))})
    common = singles + doubles
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = []
    records = [(0, 3), (3, 1), (0, 4), (3, 10), (1, 0), (3, 0), (0, 0), (0, 1)]
    rng.shuffle(records)
    for pid, eid in records[: rng.randint(1, len(records))]:
        usable = pid == 0 or (pid == 3 and eid in (1, 10))
        fmt = rng.choice([0, 2, 4])
        if not usable:
            codes = rng.sample(range(256), 50)  # never read: anything goes
        elif fmt == 0:
            codes = singles
        else:
            codes = common
        pool = glyphs[1:256] if fmt == 0 else glyphs[1:]
        sub = CmapSubtable.newSubtable(fmt)
        sub.platformID, sub.platEncID, sub.language = pid, eid, 0
        sub.cmap = {c: rng.choice(pool) for c in codes}
        cmap.tables.append(sub)
    font["cmap"] = cmap
    font.save(path)
    reread = TTFont(path)
    reread.setGlyphOrder(glyphs)
    return reread


def main() -> int:
    if sys.argv[1] == "real":
        font = TTFont(sys.argv[2], fontNumber=0)
    else:
        font = synthetic(sys.argv[2], int(sys.argv[3]))
    for gid, code in expected(font):
        print(gid, code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
