#include "quarnel/font/glyph_list.hpp"

#include "quarnel/font/detail/hex.hpp"
#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/font/generated/font_tables.hpp"

namespace quarnel {

namespace {

GlyphMap build_glyph_map() {
  GlyphMap map;
  map.reserve(4500);  // the list has 4,281 lines: no rehash while building
  std::string_view text = font_tables::glyph_list_text();
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, semi);
    const std::string_view code = font_detail::trim_space(line.substr(semi + 1));
    // Lines listing several code points contain blanks and fail here.
    const auto value = font_detail::parse_hex_u32(code);
    if (!value || !font_detail::is_scalar_value(*value)) continue;
    map.insert_or_assign(name, *value);
  }
  return map;
}

}  // namespace

const GlyphMap& glyphname2unicode() {
  static const GlyphMap map = build_glyph_map();
  return map;
}

std::string_view glyph_list_text() noexcept { return font_tables::glyph_list_text(); }

}  // namespace quarnel
