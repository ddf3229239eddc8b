#include "quarnel/font/cmap_reader.hpp"

#include <bitset>
#include <cstdint>

#include "quarnel/font/detail/cmap_lines.hpp"
#include "quarnel/font/tounicode.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

using font_detail::ends_with;
using font_detail::HexScanner;
using font_detail::immediate_pass;
using font_detail::LineReader;
using font_detail::trailing_decimal;
using font_detail::trim_space;

// Codes longer than four bytes are never matched by the decoder.
constexpr std::size_t kMaxCodeLength = 4;

bool usable_length(std::size_t n) noexcept { return n >= 1 && n <= kMaxCodeLength; }

// The predefined map named by a usecmap line ("/Identity-H usecmap"), as the
// one range it amounts to; nothing for a name the library does not know.
void add_used_cmap(std::string_view line, CMap& map) {
  std::string_view rest = trim_space(line.substr(0, line.size() - std::string_view("usecmap").size()));
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return;
  const std::string_view name = rest.substr(slash + 1);
  static constexpr std::uint8_t kLow[2] = {0x00, 0x00};
  static constexpr std::uint8_t kHigh[2] = {0xFF, 0xFF};
  if (CMapDB::is_identity_cmap_byte(name)) {
    map.add_cid_range(ByteView(kLow, 1), ByteView(kHigh, 1), 0);
  } else if (CMapDB::is_identity_cmap(name) || CMapDB::is_cjk_2byte_cmap(name)) {
    map.add_cid_range(ByteView(kLow, 2), ByteView(kHigh, 2), 0);
  }
}

}  // namespace

void read_cmap_stream(ByteView data, CMap& map) {
  const std::string_view text = as_chars(data);

  // Code lengths the code space allows (index 1 to 4); none declared allows all.
  std::bitset<kMaxCodeLength + 1> lengths;
  immediate_pass(text, "begincodespacerange", "endcodespacerange", [&](std::string_view line) {
    HexScanner scan(line);
    std::string_view low, high;
    while (scan.next(low) && scan.next(high)) {
      if (auto bytes = parse_hex_bytes(low); bytes && usable_length(bytes->size())) lengths.set(bytes->size());
    }
  });
  auto in_code_space = [&lengths](std::size_t n) { return usable_length(n) && (lengths.none() || lengths[n]); };

  std::size_t ranges = 0;
  immediate_pass(text, "begincidrange", "endcidrange", [&](std::string_view line) {
    if (ranges >= limits::kMaxEmbeddedCMapRanges) return;
    HexScanner scan(line);
    std::string_view s0, s1;
    if (!scan.next(s0) || !scan.next(s1)) return;
    const auto start = parse_hex_bytes(s0);
    const auto end = parse_hex_bytes(s1);
    const auto cid = trailing_decimal(line);
    if (!start || !end || !cid || !in_code_space(start->size())) return;
    map.add_cid_range(*start, *end, *cid);
    ++ranges;
  });

  std::size_t codes = 0;
  immediate_pass(text, "begincidchar", "endcidchar", [&](std::string_view line) {
    if (codes >= limits::kMaxEmbeddedCMapCodes) return;
    HexScanner scan(line);
    std::string_view s0;
    if (!scan.next(s0)) return;
    const auto code = parse_hex_bytes(s0);
    const auto cid = trailing_decimal(line);
    if (!code || !cid || !in_code_space(code->size())) return;
    map.add_code2cid(*code, *cid);
    ++codes;
  });

  // After the stream's own ranges, so that those win where both match. A
  // CMap uses at most one other; later usecmap lines are ignored.
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (!ends_with(line, "usecmap")) continue;
    add_used_cmap(line, map);
    break;
  }
}

}  // namespace quarnel
