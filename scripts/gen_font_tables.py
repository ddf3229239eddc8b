#!/usr/bin/env python3
"""Generates the built-in font tables of quarnel_core from public reference data.

Inputs (the data folder, by default ../shared/data beside the repository):
  agl/glyphlist.txt      Adobe Glyph List 2.0, carried verbatim as text
  afm/<font>.afm         Adobe Core 14 AFM files: advance widths (WX)
  encodings/latin.tsv    the Latin encodings of ISO 32000-1 Annex D.2

Outputs (committed; rerun this script after changing it or the data):
  core/quarnel/font/generated/font_tables.hpp
  core/quarnel/font/generated/glyph_list_text.cpp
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


def gen_header() -> str:
    ids = ",\n".join(f"  {t}" for t in TABLE_IDS)
    return (
        cpp_header_comment(["Built-in font data: the Adobe Glyph List text, the Latin encodings",
                            "table and the advance widths of the standard 14 fonts.", ""]
                           + GENERATED_NOTE)
        + """#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::font_tables {

// The Adobe Glyph List 2.0 exactly as published: its comment header, then one
// "name;XXXX[ XXXX...]" line per glyph, every line ending with a line feed.
std::string_view glyph_list_text() noexcept;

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

}  // namespace quarnel::font_tables
""")


def gen_glyph_list(text: str) -> str:
    if ")AGL\"" in text:
        fail("delimiter collision")
    return (
        cpp_header_comment(["The Adobe Glyph List, carried verbatim. Its licence is the BSD",
                            "3-clause notice in the text's own header below.", ""] + GENERATED_NOTE)
        + '#include "quarnel/font/generated/font_tables.hpp"\n\n'
        + "namespace quarnel::font_tables {\n\n"
        + "namespace {\n"
        + 'constexpr char kText[] = R"AGL(' + text + ')AGL";\n'
        + "}  // namespace\n\n"
        + "std::string_view glyph_list_text() noexcept { return {kText, sizeof(kText) - 1}; }\n\n"
        + "}  // namespace quarnel::font_tables\n")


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
        + "namespace quarnel::font_tables {\n\n"
        + "namespace {\n"
        + f"constexpr LatinEncodingRow kRows[{len(rows)}] = {{\n"
        + "\n".join(body) + "\n};\n"
        + "}  // namespace\n\n"
        + "std::span<const LatinEncodingRow> latin_encoding_rows() noexcept { return kRows; }\n\n"
        + "}  // namespace quarnel::font_tables\n")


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
        + "namespace quarnel::font_tables {\n\n"
        + "namespace {\n"
        + "\n".join(parts)
        + "}  // namespace\n\n"
        + "std::span<const WidthPair> standard_widths(StandardWidths table) noexcept {\n"
        + "  switch (table) {\n" + cases + "\n  }\n  return {};\n}\n\n"
        + "}  // namespace quarnel::font_tables\n")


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
        "font_tables.hpp": gen_header(),
        "glyph_list_text.cpp": gen_glyph_list(text),
        "latin_encoding_table.cpp": gen_latin(rows),
        "standard_widths.cpp": gen_widths(tables, copyrights, licence),
    }


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=REPO.parent / "shared" / "data")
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
