#include "quarnel/font/cmap_reader.hpp"

#include <bitset>
#include <cstdint>

#include "quarnel/font/detail/cmap_tokens.hpp"
#include "quarnel/font/tounicode.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

using font::detail::CMapEntry;
using font::detail::decimal_operand;
using font::detail::immediate_blocks;
using font::detail::is_hex;

// Codes longer than four bytes are never matched by the decoder.
constexpr std::size_t kMaxCodeLength = 4;

bool usable_length(std::size_t n) noexcept { return n >= 1 && n <= kMaxCodeLength; }

std::optional<Bytes> hex_code(const font::detail::CMapToken& t) {
  if (!is_hex(t)) return std::nullopt;
  return parse_hex_bytes(t.text);
}

// The name a usecmap names: the operand just before the first usecmap
// keyword ("/Identity-H usecmap"), or nothing when that token is not a name.
std::string_view used_cmap_name(std::string_view text) noexcept {
  if (text.find("usecmap") == std::string_view::npos) return {};  // most streams: no tokens needed
  font::detail::CMapTokenizer tok(text);
  font::detail::CMapToken t, before;
  while (tok.next(t)) {
    if (t.kind == font::detail::CMapTokenKind::Word && t.text == "usecmap") {
      const bool name = before.kind == font::detail::CMapTokenKind::Word && before.text.starts_with('/');
      return name ? before.text.substr(1) : std::string_view{};
    }
    before = t;
  }
  return {};
}

// The predefined map a usecmap names, as the one range it amounts to;
// nothing for a name the library does not know.
void add_used_cmap(std::string_view name, CMap& map) {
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
  using enum font::detail::CMapSlot;

  // Code lengths the code space allows (index 1 to 4); none declared allows all.
  std::bitset<kMaxCodeLength + 1> lengths;
  immediate_blocks<2>(text, "begincodespacerange", "endcodespacerange", {Hex, Hex}, [&](const CMapEntry<2>& e) {
    if (auto bytes = hex_code(e[0]); bytes && usable_length(bytes->size())) lengths.set(bytes->size());
  });
  auto in_code_space = [&lengths](std::size_t n) { return usable_length(n) && (lengths.none() || lengths[n]); };

  std::size_t ranges = 0;
  immediate_blocks<3>(text, "begincidrange", "endcidrange", {Hex, Hex, Number}, [&](const CMapEntry<3>& e) {
    if (ranges >= limits::kMaxEmbeddedCMapRanges) return;
    const auto start = hex_code(e[0]);
    const auto end = hex_code(e[1]);
    const auto cid = decimal_operand(e[2]);
    if (!start || !end || !cid || !in_code_space(start->size())) return;
    map.add_cid_range(*start, *end, *cid);
    ++ranges;
  });

  std::size_t codes = 0;
  immediate_blocks<2>(text, "begincidchar", "endcidchar", {Hex, Number}, [&](const CMapEntry<2>& e) {
    if (codes >= limits::kMaxEmbeddedCMapCodes) return;
    const auto code = hex_code(e[0]);
    const auto cid = decimal_operand(e[1]);
    if (!code || !cid || !in_code_space(code->size())) return;
    map.add_code2cid(*code, *cid);
    ++codes;
  });

  // After the stream's own ranges, so that those win where both match. A
  // CMap uses at most one other; later usecmap keywords are ignored.
  add_used_cmap(used_cmap_name(text), map);
}

}  // namespace quarnel
