#include "quarnel/font/tounicode.hpp"

#include "quarnel/font/detail/cmap_lines.hpp"
#include "quarnel/font/detail/hex.hpp"
#include "quarnel/font/detail/unicode_text.hpp"

namespace quarnel {

namespace {

using font_detail::ends_with;
using font_detail::HexScanner;
using font_detail::immediate_pass;
using font_detail::LineReader;
using font_detail::trailing_decimal;
using font_detail::trim_space;

std::string_view strip_brackets(std::string_view s) noexcept {
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> hex_source(std::string_view seq) noexcept {
  return font_detail::parse_hex_u32(strip_brackets(seq));
}

// Blocks whose lines are handled only once the block is closed: a block
// without its end line adds nothing, and a second begin line drops what came
// before it. The block's lines are read again from the data at the end line
// instead of being kept.
template <class Handle>
void collected_pass(std::string_view text, std::string_view begin, std::string_view end, Handle&& handle) {
  LineReader reader(text);
  std::string_view line;
  bool inside = false;
  std::size_t block_start = 0;
  while (reader.next(line)) {
    if (ends_with(line, begin)) {
      inside = true;
      block_start = reader.pos();
    } else if (inside && line == end) {
      inside = false;
      const std::size_t block_end = reader.line_start();
      LineReader block(text.substr(0, block_end), block_start);
      std::string_view inner;
      while (block.pos() < block_end && block.next(inner)) {
        if (!inner.empty()) handle(inner);
      }
    }
  }
}

void parse_bfchar_line(std::string_view line, UnicodeMap& map) {
  HexScanner scan(line);
  std::string_view src, dst;
  while (scan.next(src) && scan.next(dst)) {
    const auto cid = hex_source(src);
    if (!cid) continue;
    if (auto bytes = parse_hex_bytes(dst)) map.add_cid2unichr_bytes(*cid, *bytes);
  }
}

void parse_bfrange_line(std::string_view line, UnicodeMap& map) {
  HexScanner scan(line);
  std::string_view s0, s1, s2;
  if (!scan.next(s0) || !scan.next(s1) || !scan.next(s2)) return;
  const auto start = hex_source(s0);
  const auto end = hex_source(s1);
  if (!start || !end) return;
  if (line.find('[') != std::string_view::npos) {
    std::uint64_t cid = *start;
    std::string_view seq = s2;
    do {
      if (cid > *end) break;
      if (auto bytes = parse_hex_bytes(seq)) map.add_cid2unichr_bytes(static_cast<std::uint32_t>(cid), *bytes);
      ++cid;
    } while (scan.next(seq));
    return;
  }
  if (auto bytes = parse_hex_bytes(s2)) map.add_bf_range(*bytes, *start, *end);
}

void parse_cidchar_line(std::string_view line, UnicodeMap& map) {
  HexScanner scan(line);
  std::string_view s0;
  if (!scan.next(s0)) return;
  const auto code = hex_source(s0);
  if (!code) return;
  const auto cp = trailing_decimal(line);
  if (!cp) return;
  if (auto text = font_detail::char_text(*cp)) map.add_cid2unichr(*code, std::move(*text));
}

void parse_cidrange_line(std::string_view line, UnicodeMap& map) {
  HexScanner scan(line);
  std::string_view s0, s1;
  if (!scan.next(s0) || !scan.next(s1)) return;
  const auto start = hex_source(s0);
  const auto end = hex_source(s1);
  if (!start || !end) return;
  const auto base = trailing_decimal(line);
  if (!base) return;
  map.add_cid_code_range(*start, *end, *base);
}

}  // namespace

std::optional<Bytes> parse_hex_bytes(std::string_view text) {
  const std::string_view s = strip_brackets(text);
  if (s.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = font_detail::hex_digit(s[i]);
    const int lo = font_detail::hex_digit(s[i + 1]);
    if (lo < 0) return std::nullopt;
    if (hi >= 0) {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    } else if (s[i] == '+') {
      out.push_back(static_cast<std::uint8_t>(lo));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> extract_hex_sequences(std::string_view line) {
  std::vector<std::string_view> out;
  HexScanner scan(line);
  std::string_view seq;
  while (scan.next(seq)) out.push_back(seq);
  return out;
}

UnicodeMap parse_tounicode_cmap(ByteView data) {
  const std::string_view text = as_chars(data);
  UnicodeMap map;
  immediate_pass(text, "beginbfchar", "endbfchar", [&](std::string_view l) { parse_bfchar_line(l, map); });
  collected_pass(text, "beginbfrange", "endbfrange", [&](std::string_view l) { parse_bfrange_line(l, map); });
  immediate_pass(text, "begincidchar", "endcidchar", [&](std::string_view l) { parse_cidchar_line(l, map); });
  collected_pass(text, "begincidrange", "endcidrange", [&](std::string_view l) { parse_cidrange_line(l, map); });
  return map;
}

UnicodeMap create_jis_unicode_map() {
  UnicodeMap map;
  for (std::uint32_t cell = 0x21; cell <= 0x73; ++cell) {
    map.add_cid2unichr(0x2400 + cell, *font_detail::char_text(0x3020 + cell));
  }
  for (std::uint32_t cell = 0x21; cell <= 0x76; ++cell) {
    map.add_cid2unichr(0x2500 + cell, *font_detail::char_text(0x3080 + cell));
  }
  static constexpr std::uint32_t kKanji[][2] = {{0x3021, 0x4E9C}, {0x3022, 0x5516}, {0x3023, 0x5A03}, {0x3024, 0x963F},
                                                {0x3025, 0x54C0}, {0x3026, 0x611B}, {0x3027, 0x6328}};
  for (const auto& k : kKanji) map.add_cid2unichr(k[0], *font_detail::char_text(k[1]));
  return map;
}

}  // namespace quarnel
