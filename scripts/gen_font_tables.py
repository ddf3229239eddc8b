#!/usr/bin/env python3
"""Generates the built-in font tables of quarnel_core from public reference data.

Inputs (the data folder, by default the copy in tests/data/reference):
  agl/glyphlist.txt      Adobe Glyph List 2.0, carried verbatim as text
  afm/<font>.afm         Adobe Core 14 AFM files: advance widths (WX)
  encodings/latin.tsv    the Latin encodings of ISO 32000-1 Annex D.2

Outputs (committed; rerun this script after changing it or the data):
  core/quarnel/font/generated/font_tables.hpp
  core/quarnel/font/generated/glyph_list_text.cpp
  core/quarnel/font/generated/glyph_name_table.cpp
  core/quarnel/font/generated/latin_encoding_table.cpp
  core/quarnel/font/generated/standard_widths.cpp

Choices made on top of the data (each checked below, the run fails otherwise):
  * The Latin table gains a row `nbspace` (MacRoman 312, WinAnsi 240, octal)
    and the row `space` keeps only 040; the secondary WinAnsi code 255 of
    `hyphen` is dropped, so WinAnsi 255 is unmapped. Both come from notes of
    Annex D that give duplicate codes rather than assignments.
  * The seven Latin widths tables leave out `Euro` (U+20AC): the AFM files
    carry its width, but the library's table of the standard fonts treats
    U+20AC as uncovered in the Latin faces (Symbol keeps its Euro).
  * ZapfDingbats widths are keyed by the number N of the glyph name aN.
  * The names of the glyph list that stand for one code point are also
    carried as a table with a minimal perfect hash over them, so that a
    lookup needs no start-up work. The hash is written twice below, in
    Python for building the table and in C++ for the lookup; every name is
    looked up through the Python one before the table is written.
  * Oblique faces share the widths of their upright face; the script checks
    that the AFM widths are identical before sharing them.

Usage: scripts/gen_font_tables.py [--data DIR] [--check]
  --check  regenerate in memory and fail if the committed files differ.
"""

from __future__ import annotations

import argparse
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
OUT_DIR = REPO / "core" / "quarnel" / "font" / "generated"

LATIN_FONTS = [
    # (table name, AFM file, faces that must have identical widths)
    ("Courier", "Courier", ["Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"]),
    ("Helvetica", "Helvetica", ["Helvetica-Oblique"]),
    ("Helvetica-Bold", "Helvetica-Bold", ["Helvetica-BoldOblique"]),
    ("Times-Roman", "Times-Roman", []),
    ("Times-Bold", "Times-Bold", []),
    ("Times-Italic", "Times-Italic", []),
    ("Times-BoldItalic", "Times-BoldItalic", []),
]

EXPECTED_PAIRS = {
    "Courier": 314, "Helvetica": 314, "Helvetica-Bold": 314, "Times-Roman": 314,
    "Times-Bold": 314, "Times-Italic": 314, "Times-BoldItalic": 314,
    "Symbol": 190, "ZapfDingbats": 201,
}

# Identifiers of the nine tables in the generated header, in table order.
TABLE_IDS = ["Courier", "Helvetica", "HelveticaBold", "TimesRoman", "TimesBold",
             "TimesItalic", "TimesBoldItalic", "Symbol", "ZapfDingbats"]


def fail(msg: str) -> None:
    sys.exit(f"gen_font_tables: {msg}")


def read_glyph_list(path: pathlib.Path) -> tuple[str, dict[str, int]]:
    text = path.read_bytes().decode("ascii")
    single: dict[str, int] = {}
    entries = 0
    comments = 0
    for line in text.split("\n")[:-1]:
        if line.startswith("#"):
            comments += 1
            continue
        name, codes = line.split(";")
        entries += 1
        parts = codes.split(" ")
        if len(parts) == 1:
            single[name] = int(parts[0], 16)
    if not text.endswith("\n"):
        fail("glyph list must end with a line feed")
    if (len(text.encode()), comments, entries, len(single)) != (78060, 44, 4281, 4200):
        fail(f"glyph list counts changed: {len(text)} bytes, {comments} comments, "
             f"{entries} entries, {len(single)} single")
    return text, single


MASK64 = (1 << 64) - 1

# A glyph name's hash is FNV-1a over its bytes, finished with the MurmurHash3
# 64-bit mixer, which spreads FNV's changes (a multiply carries them only
# upwards) over the low bits that pick the bucket; a bucket's seed remixes the
# hash to pick the slot.
GLYPH_HASH_BUCKETS = 1024  # about four names each: seeds are found in well under a second
GLYPH_HASH_CPP = """
constexpr std::uint64_t glyph_hash_mix(std::uint64_t k) noexcept {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

// The hash of a name; its low bits pick the name's bucket.
constexpr std::uint64_t glyph_name_hash(std::string_view name) noexcept {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return glyph_hash_mix(h);
}

// The slot of a name of that hash in a bucket of that seed.
constexpr std::size_t glyph_hash_slot(std::uint64_t hash, std::uint16_t seed) noexcept {
  return static_cast<std::size_t>(glyph_hash_mix(hash ^ (seed * 0x9E3779B97F4A7C15ull)) % kGlyphNameCount);
}
"""


def glyph_hash_mix(k: int) -> int:
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & MASK64
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & MASK64
    k ^= k >> 33
    return k


def glyph_name_hash(name: str) -> int:
    h = 0xCBF29CE484222325
    for c in name.encode("ascii"):
        h = ((h ^ c) * 0x100000001B3) & MASK64
    return glyph_hash_mix(h)


def glyph_hash_slot(h: int, seed: int, slots: int) -> int:
    return glyph_hash_mix(h ^ ((seed * 0x9E3779B97F4A7C15) & MASK64)) % slots


def glyph_hash_table(names: list[str]) -> tuple[list[int], list[int]]:
    """Seeds per bucket and name index per slot: one slot per name, fullest buckets placed first."""
    n = len(names)
    hashes = [glyph_name_hash(name) for name in names]
    buckets: list[list[int]] = [[] for _ in range(GLYPH_HASH_BUCKETS)]
    for i, h in enumerate(hashes):
        buckets[h % GLYPH_HASH_BUCKETS].append(i)
    slots: list[int | None] = [None] * n
    seeds = [0] * GLYPH_HASH_BUCKETS
    for b in sorted(range(GLYPH_HASH_BUCKETS), key=lambda b: (-len(buckets[b]), b)):
        members = buckets[b]
        if not members:
            break
        for seed in range(1 << 16):
            places = [glyph_hash_slot(hashes[i], seed, n) for i in members]
            if len(set(places)) == len(places) and all(slots[p] is None for p in places):
                for p, i in zip(places, members):
                    slots[p] = i
                seeds[b] = seed
                break
        else:
            fail(f"no 16-bit seed places hash bucket {b}")
    for i, h in enumerate(hashes):
        if slots[glyph_hash_slot(h, seeds[h % GLYPH_HASH_BUCKETS], n)] != i:
            fail(f"hash table misses {names[i]}")
    return seeds, [s for s in slots if s is not None]


def read_afm(path: pathlib.Path) -> tuple[list[tuple[int, int, str]], str]:
    chars = []
    copyright_line = ""
    for line in path.read_text(encoding="latin-1").splitlines():
        if line.startswith("Comment Copyright"):
            copyright_line = line[len("Comment "):].strip()
        if not line.startswith("C "):
            continue
        fields = [f.strip() for f in line.split(";")]
        code = int(fields[0].split()[1])
        wx = name = None
        for f in fields[1:]:
            parts = f.split()
            if parts and parts[0] == "WX":
                wx = int(parts[1])
            elif parts and parts[0] == "N":
                name = parts[1]
        if wx is None or name is None:
            fail(f"{path.name}: bad C line: {line}")
        chars.append((code, wx, name))
    return chars, copyright_line


def unicode_widths(chars, glyphs: dict[str, int], drop: set[int]) -> dict[int, int]:
    out: dict[int, int] = {}
    for _code, wx, name in chars:
        if name not in glyphs:
            fail(f"glyph {name} not in the glyph list")
        u = glyphs[name]
        if u in out:
            fail(f"two glyphs map to U+{u:04X}")
        if u not in drop:
            out[u] = wx
    return out


def read_latin(path: pathlib.Path) -> list[tuple[str, list[int | None]]]:
    rows = []
    for line in path.read_text(encoding="ascii").splitlines():
        if line.startswith("#") or not line:
            continue
        cells = line.split("\t")
        name = cells[0]
        codes: list[int | None] = []
        for cell in cells[1:5]:
            if cell == "":
                codes.append(None)
            else:
                # Primary code first; secondary codes are duplicates given in notes.
                codes.append(int(cell.split(",")[0], 8))
        rows.append((name, codes))
    if any(name == "nbspace" for name, _ in rows):
        fail("latin.tsv already has nbspace")
    rows.append(("nbspace", [None, 0o312, 0o240, None]))
    rows.sort(key=lambda r: r[0].encode())
    if len(rows) != 230:
        fail(f"latin table has {len(rows)} rows")
    counts = [sum(1 for _, c in rows if c[i] is not None) for i in range(4)]
    if counts != [149, 208, 217, 229]:
        fail(f"latin column counts {counts}")
    for i in range(4):
        col = [c[i] for _, c in rows if c[i] is not None]
        if len(col) != len(set(col)):
            fail(f"duplicate code in column {i}")
    return rows


def cpp_header_comment(lines: list[str]) -> str:
    return "".join(f"// {l}".rstrip() + "\n" for l in lines)


GENERATED_NOTE = [
    "Generated by scripts/gen_font_tables.py; do not edit. Rerun the script",
    "after changing it or its input data.",
]


def gen_header(single: dict[str, int]) -> str:
    ids = ",\n".join(f"  {t}" for t in TABLE_IDS)
    return (
        cpp_header_comment(["Built-in font data: the Adobe Glyph List text and its names as a",
                            "hashed table, the Latin encodings table and the advance widths of",
                            "the standard 14 fonts.", ""]
                           + GENERATED_NOTE)
        + """#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::font::detail {

// The Adobe Glyph List 2.0 exactly as published: its comment header, then one
// "name;XXXX[ XXXX...]" line per glyph, every line ending with a line feed.
std::string_view glyph_list_text() noexcept;

// The names of that list that stand for one code point, in list order (which
// is by the bytes of the name): name i is the bytes of kGlyphNames from
// kGlyphNameStarts[i] to kGlyphNameStarts[i + 1] and stands for kGlyphCodes[i].
// Plain integer arrays, so that they stay in read-only pages that need no
// relocation when the library loads.
inline constexpr std::size_t kGlyphNameCount = """ + str(len(single)) + """;
inline constexpr std::size_t kGlyphNameMaxLength = """ + str(max(map(len, single))) + """;
extern const char kGlyphNames[];
extern const std::uint16_t kGlyphNameStarts[kGlyphNameCount + 1];
extern const std::uint32_t kGlyphCodes[kGlyphNameCount];

// A minimal perfect hash over those names: the hash of a name picks a bucket,
// the bucket's seed a slot, and the slot the index of the one listed name the
// name can be. Any other name lands on some slot too, so the caller compares.
inline constexpr std::size_t kGlyphHashBuckets = """ + str(GLYPH_HASH_BUCKETS) + """;
extern const std::uint16_t kGlyphHashSeeds[kGlyphHashBuckets];
extern const std::uint16_t kGlyphHashSlots[kGlyphNameCount];
""" + GLYPH_HASH_CPP + """
// One glyph of the Latin character set with its code in the four base
// encodings, in the column order StandardEncoding, MacRomanEncoding,
// WinAnsiEncoding, PDFDocEncoding.
struct LatinEncodingRow {
  std::string_view name;
  std::optional<std::uint8_t> codes[4];
};

// The rows, sorted by the bytes of the glyph name.
std::span<const LatinEncodingRow> latin_encoding_rows() noexcept;

// One character of a standard font with its advance width in 1/1000 em.
struct WidthPair {
  std::uint32_t ch;
  std::uint32_t width;
};

enum class StandardWidths : std::uint8_t {
""" + ids + """,
};
inline constexpr std::size_t kStandardWidthsCount = """ + str(len(TABLE_IDS)) + """;

// The pairs of one table, sorted by character. Latin and Symbol tables are
// keyed by Unicode scalar value; ZapfDingbats by the number N of glyph aN.
std::span<const WidthPair> standard_widths(StandardWidths table) noexcept;

}  // namespace quarnel::font::detail
""")


def gen_glyph_list(text: str) -> str:
    if ")AGL\"" in text:
        fail("delimiter collision")
    return (
        cpp_header_comment(["The Adobe Glyph List, carried verbatim. Its licence is the BSD",
                            "3-clause notice in the text's own header below.", ""] + GENERATED_NOTE)
        + '#include "quarnel/font/generated/font_tables.hpp"\n\n'
        + "namespace quarnel::font::detail {\n\n"
        + "namespace {\n"
        + 'constexpr char kText[] = R"AGL(' + text + ')AGL";\n'
        + "}  // namespace\n\n"
        + "std::string_view glyph_list_text() noexcept { return {kText, sizeof(kText) - 1}; }\n\n"
        + "}  // namespace quarnel::font::detail\n")


def gen_glyph_names(single: dict[str, int]) -> str:
    names = list(single)  # list order, checked below to be by bytes
    if names != sorted(names, key=str.encode):
        fail("glyph list names are not sorted by bytes")
    blob = "".join(names)
    if len(blob) > 0xFFFF or any(not n or not n.isascii() or not n.isprintable() or "\\" in n or '"' in n
                                 for n in names):
        fail("glyph names do not fit the 16-bit offsets or a plain C string")
    starts = [0]
    for n in names:
        starts.append(starts[-1] + len(n))
    seeds, slots = glyph_hash_table(names)

    def rows(values: list[int], per_line: int, spec: str = "") -> str:
        return "\n".join("    " + " ".join(f"{v:{spec}}," for v in values[i:i + per_line])
                         for i in range(0, len(values), per_line))

    # One string literal per name keeps the blob readable: entry i starts a line.
    blob_lines = "\n".join(f'    "{n}"' for n in names)
    return (
        cpp_header_comment(["The names of the Adobe Glyph List that stand for one code point, their",
                            "code points and a minimal perfect hash over the names.", ""] + GENERATED_NOTE)
        + '#include "quarnel/font/generated/font_tables.hpp"\n\n'
        + "namespace quarnel::font::detail {\n\n"
        + f"constexpr char kGlyphNames[{len(blob) + 1}] =\n" + blob_lines + ";\n\n"
        + "constexpr std::uint16_t kGlyphNameStarts[kGlyphNameCount + 1] = {\n" + rows(starts, 12) + "\n};\n\n"
        + "constexpr std::uint32_t kGlyphCodes[kGlyphNameCount] = {\n"
        + rows([single[n] for n in names], 12, "#06X").replace("0X", "0x") + "\n};\n\n"
        + "constexpr std::uint16_t kGlyphHashSeeds[kGlyphHashBuckets] = {\n" + rows(seeds, 12) + "\n};\n\n"
        + "constexpr std::uint16_t kGlyphHashSlots[kGlyphNameCount] = {\n" + rows(slots, 12) + "\n};\n\n"
        + "}  // namespace quarnel::font::detail\n")


def gen_latin(rows) -> str:
    body = []
    for name, codes in rows:
        cells = ", ".join("std::nullopt" if c is None else f"0{c:o}" for c in codes)
        body.append(f'    {{"{name}", {{{cells}}}}},')
    return (
        cpp_header_comment([
            "The Latin character set and its codes in StandardEncoding,",
            "MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding (ISO 32000-1,",
            "Annex D.2), codes in octal as the standard prints them. `nbspace` holds",
            "the duplicate codes of space that the standard gives in a note; the",
            "duplicate WinAnsi code 255 of hyphen is not carried.", ""] + GENERATED_NOTE)
        + '#include "quarnel/font/generated/font_tables.hpp"\n\n'
        + "namespace quarnel::font::detail {\n\n"
        + "namespace {\n"
        + f"constexpr LatinEncodingRow kRows[{len(rows)}] = {{\n"
        + "\n".join(body) + "\n};\n"
        + "}  // namespace\n\n"
        + "std::span<const LatinEncodingRow> latin_encoding_rows() noexcept { return kRows; }\n\n"
        + "}  // namespace quarnel::font::detail\n")


def gen_widths(tables: list[tuple[str, dict[int, int]]], copyrights: list[str], licence: str) -> str:
    parts = []
    for ident, (name, widths) in zip(TABLE_IDS, tables):
        items = sorted(widths.items())
        lines = []
        for i in range(0, len(items), 6):
            lines.append("    " + " ".join(f"{{0x{k:04X}, {v}}}," for k, v in items[i:i + 6]))
        parts.append(f"// {name}\nconstexpr WidthPair k{ident}[{len(items)}] = {{\n"
                     + "\n".join(lines) + "\n};\n")
    cases = "\n".join(f"    case StandardWidths::{ident}:\n      return k{ident};" for ident in TABLE_IDS)
    head = ["Advance widths (WX) of the standard 14 fonts, taken from Adobe's Core 14",
            "AFM files. Only the widths were carried over, keyed by the Unicode value",
            "the Adobe Glyph List gives each glyph name (ZapfDingbats: by glyph",
            "number); nothing else of the AFM files is reproduced. Notices of the",
            "source files:", ""]
    head += ["  " + c for c in copyrights] + [""]
    head += ["  " + l for l in licence.strip().splitlines()] + [""] + GENERATED_NOTE
    return (
        cpp_header_comment(head)
        + '#include "quarnel/font/generated/font_tables.hpp"\n\n'
        + "namespace quarnel::font::detail {\n\n"
        + "namespace {\n"
        + "\n".join(parts)
        + "}  // namespace\n\n"
        + "std::span<const WidthPair> standard_widths(StandardWidths table) noexcept {\n"
        + "  switch (table) {\n" + cases + "\n  }\n  return {};\n}\n\n"
        + "}  // namespace quarnel::font::detail\n")


def generate(data: pathlib.Path) -> dict[str, str]:
    text, glyphs = read_glyph_list(data / "agl" / "glyphlist.txt")
    rows = read_latin(data / "encodings" / "latin.tsv")
    for name, _ in rows:
        if name not in glyphs:
            fail(f"latin glyph {name} not in the glyph list")

    tables: list[tuple[str, dict[int, int]]] = []
    copyrights: list[str] = []
    for name, afm, same in LATIN_FONTS:
        chars, cp = read_afm(data / "afm" / f"{afm}.afm")
        copyrights.append(f"{afm}.afm: {cp}")
        widths = unicode_widths(chars, glyphs, drop={0x20AC})
        for other in same:
            ochars, ocp = read_afm(data / "afm" / f"{other}.afm")
            copyrights.append(f"{other}.afm: {ocp}")
            if unicode_widths(ochars, glyphs, drop={0x20AC}) != widths:
                fail(f"{other} widths differ from {afm}")
        tables.append((name, widths))

    chars, cp = read_afm(data / "afm" / "Symbol.afm")
    copyrights.append(f"Symbol.afm: {cp}")
    tables.append(("Symbol", unicode_widths(chars, glyphs, drop=set())))

    chars, cp = read_afm(data / "afm" / "ZapfDingbats.afm")
    copyrights.append(f"ZapfDingbats.afm: {cp}")
    zapf: dict[int, int] = {}
    for _code, wx, name in chars:
        if name.startswith("a") and name[1:].isdigit():
            zapf[int(name[1:])] = wx
    tables.append(("ZapfDingbats", zapf))

    for name, widths in tables:
        if len(widths) != EXPECTED_PAIRS[name]:
            fail(f"{name} has {len(widths)} pairs, expected {EXPECTED_PAIRS[name]}")
    if set(tables[0][1].values()) != {600}:
        fail("Courier widths are not all 600")

    licence = (data / "afm" / "LICENSE_afm.txt").read_text(encoding="latin-1")
    return {
        "font_tables.hpp": gen_header(glyphs),
        "glyph_name_table.cpp": gen_glyph_names(glyphs),
        "glyph_list_text.cpp": gen_glyph_list(text),
        "latin_encoding_table.cpp": gen_latin(rows),
        "standard_widths.cpp": gen_widths(tables, copyrights, licence),
    }


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=REPO / "tests" / "data" / "reference")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    outputs = generate(args.data)
    status = 0
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    for name, content in outputs.items():
        path = OUT_DIR / name
        if args.check:
            if not path.exists() or path.read_text(encoding="utf-8") != content:
                print(f"out of date: {path.relative_to(REPO)}")
                status = 1
        else:
            path.write_text(content, encoding="utf-8")
            print(f"wrote {path.relative_to(REPO)}")
    return status


if __name__ == "__main__":
    sys.exit(main())
