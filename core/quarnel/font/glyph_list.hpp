// The Adobe Glyph List as a map from glyph name to one Unicode scalar value.
// The library carries the list's published text; the map is parsed from it on
// first use, once per process and thread-safely, and is read-only afterwards.
// Names that the list maps to several code points are not in the map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/model/objects.hpp"

namespace quarnel {

// Keys view the embedded list text, which lives as long as the program.
using GlyphMap = boost::unordered_flat_map<std::string_view, std::uint32_t, NameHash, NameEqual>;

// The whole glyph list (4,200 names), built on the first call.
const GlyphMap& glyphname2unicode();

// One exact, case-sensitive lookup; nothing for an unknown name.
inline const std::uint32_t* glyph_to_char(std::string_view name) {
  const GlyphMap& map = glyphname2unicode();
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// The text the map is parsed from (the Adobe Glyph List 2.0, verbatim).
std::string_view glyph_list_text() noexcept;

}  // namespace quarnel
