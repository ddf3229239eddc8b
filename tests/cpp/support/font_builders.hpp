// Builders for font data in tests and benchmarks: TrueType programs (table
// directory, cmap table and its subtables) and ToUnicode CMap text. They are
// written apart from the library's readers so that they can check them, and
// they write exactly what they are given: counts, offsets and lengths that
// disagree with the data are how the tests build damaged input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

// TrueType fields are big-endian.
inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// One entry of a font's table directory; `tag` has four characters. The
// checksum is written as 0: the reader does not check it.
struct TableEntry {
  std::string_view tag;
  std::uint32_t offset;
  std::uint32_t length;
};

// The header of a version 1.0 font declaring `num_tables` tables (the
// binary-search fields 0), then `entries`, which may be fewer than declared.
inline Bytes sfnt_directory(std::uint16_t num_tables, std::initializer_list<TableEntry> entries) {
  Bytes b;
  put32(b, 0x00010000);
  put16(b, num_tables);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  for (const auto& e : entries) {
    b.insert(b.end(), e.tag.begin(), e.tag.end());
    put32(b, 0);
    put32(b, e.offset);
    put32(b, e.length);
  }
  return b;
}

struct CmapSegment {
  std::uint16_t start, end;
  std::int16_t delta;
  std::vector<std::uint16_t> glyphs;  // non-empty: idRangeOffset points at these
};

// A format 4 subtable; the segments' glyph arrays follow the idRangeOffset
// array in segment order.
inline Bytes cmap_format4(const std::vector<CmapSegment>& segs) {
  const auto n = static_cast<std::uint32_t>(segs.size());
  Bytes b;
  put16(b, 4);
  put16(b, 0);  // length, unused
  put16(b, 0);  // language
  put16(b, 2 * n);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  for (const auto& s : segs) put16(b, s.end);
  put16(b, 0);  // reservedPad
  for (const auto& s : segs) put16(b, s.start);
  for (const auto& s : segs) put16(b, static_cast<std::uint16_t>(s.delta));
  std::uint32_t array_units = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (segs[i].glyphs.empty()) {
      put16(b, 0);
    } else {
      put16(b, 2 * (n - i) + 2 * array_units);
      array_units += static_cast<std::uint32_t>(segs[i].glyphs.size());
    }
  }
  for (const auto& s : segs) {
    for (auto g : s.glyphs) put16(b, g);
  }
  return b;
}

// A format 0 subtable: glyphs for codes 0 to 255, missing ones 0.
inline Bytes cmap_format0(const std::vector<std::uint8_t>& glyphs) {
  Bytes b;
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  for (std::size_t i = 0; i < 256; ++i) b.push_back(i < glyphs.size() ? glyphs[i] : 0);
  return b;
}

struct CmapRecord {
  std::uint16_t platform, encoding;
  Bytes table;           // appended after the records
  std::uint32_t offset;  // used when table is empty: raw offset relative to the cmap table
};

// A cmap table: its encoding records, then the records' subtables in order.
inline Bytes cmap_table(const std::vector<CmapRecord>& records) {
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<std::uint32_t>(records.size()));
  const std::uint32_t at = 4 + 8 * static_cast<std::uint32_t>(records.size());
  Bytes tables;
  for (const auto& r : records) {
    put16(cmap, r.platform);
    put16(cmap, r.encoding);
    if (r.table.empty()) {
      put32(cmap, r.offset);
    } else {
      put32(cmap, at + static_cast<std::uint32_t>(tables.size()));
      tables.insert(tables.end(), r.table.begin(), r.table.end());
    }
  }
  cmap.insert(cmap.end(), tables.begin(), tables.end());
  return cmap;
}

// A font with a directory holding `cmap` (plus a dummy table first) and the
// given encoding records.
inline Bytes font_with_cmap(const std::vector<CmapRecord>& records) {
  const Bytes cmap = cmap_table(records);
  const auto size = static_cast<std::uint32_t>(cmap.size());
  Bytes font = sfnt_directory(2, {{"head", 0, size}, {"cmap", 12 + 2 * 16, size}});
  font.insert(font.end(), cmap.begin(), cmap.end());
  return font;
}

// A cmap table whose `records` (3, 1) records all name one format 4 subtable
// of `segments` segments over codes 0 to 0xFFFE, segment i with delta i:
// records * segments * 65535 steps if walked literally.
inline Bytes repeated_subtable_cmap(std::uint32_t records, std::uint32_t segments) {
  std::vector<CmapSegment> segs;
  for (std::uint32_t i = 0; i < segments; ++i) segs.push_back({0x0000, 0xFFFE, static_cast<std::int16_t>(i), {}});
  Bytes cmap = cmap_table(std::vector<CmapRecord>(records, CmapRecord{3, 1, {}, 4 + 8 * records}));
  const Bytes sub = cmap_format4(segs);
  cmap.insert(cmap.end(), sub.begin(), sub.end());
  return cmap;
}

// ToUnicode CMap text. Codes and texts are written as (at least) four
// uppercase hex digits.
struct BfChar {
  std::uint32_t code, text;
};
struct BfRange {
  std::uint32_t low, high, text;
};

// "N beginbfchar", a "<code> <text>" line a pair, "endbfchar". N is the
// number of pairs unless `stated_count` says otherwise; the reader does not
// check it.
inline std::string bfchar_block(const std::vector<BfChar>& pairs, std::optional<std::size_t> stated_count = {}) {
  std::string s = std::to_string(stated_count.value_or(pairs.size())) + " beginbfchar\n";
  char line[64];
  for (const auto& p : pairs) {
    std::snprintf(line, sizeof line, "<%04X> <%04X>\n", static_cast<unsigned>(p.code), static_cast<unsigned>(p.text));
    s += line;
  }
  return s + "endbfchar\n";
}

// The same for "<low> <high> <text>" lines between beginbfrange and endbfrange.
inline std::string bfrange_block(const std::vector<BfRange>& ranges, std::optional<std::size_t> stated_count = {}) {
  std::string s = std::to_string(stated_count.value_or(ranges.size())) + " beginbfrange\n";
  char line[64];
  for (const auto& r : ranges) {
    std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", static_cast<unsigned>(r.low),
                  static_cast<unsigned>(r.high), static_cast<unsigned>(r.text));
    s += line;
  }
  return s + "endbfrange\n";
}

// A whole ToUnicode CMap program as producers write it: the resource
// prologue, `names` written as given right after begincmap (the CMapName
// definition and any other keys, with their spacing), a two-byte code space,
// `blocks`, and the closing resource definition.
inline std::string tounicode_program(std::string_view names, std::string_view blocks) {
  std::string s = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap";
  s += names;
  s += "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  s += blocks;
  s += "endcmap CMapName currentdict /CMap defineresource pop end end";
  return s;
}

}  // namespace quarnel::testing
