/*
 * Turns the text of a ToUnicode CMap into a UnicodeMap in four passes over the same text, one per
 * block kind. The token walkers hand each entry to an add_ function, which decodes its operands
 * and passes over what it cannot read. Because the passes fill one shared map, their order, not
 * the position of blocks in the text, settles conflicts between kinds. The built-in JIS table is
 * filled directly, without any parsing.
 */
#include "quarnel/font/tounicode.hpp"

#include "quarnel/font/detail/cmap_tokens.hpp"
#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/utils/hex.hpp"

namespace quarnel {

namespace {

using font::detail::CMapEntry;
using font::detail::CMapTokenizer;
using font::detail::CMapTokenKind;
using font::detail::decimal_operand;
using font::detail::is_hex;

std::string_view strip_brackets(std::string_view s) noexcept {
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return s;
}

// A source code: the hex string's digits read as one number (an optional
// "+" first, as parse_hex_u32 reads them), the white space a hex string may
// hold read as nothing.
std::optional<std::uint32_t> hex_source(const font::detail::CMapToken& t) noexcept {
  if (!is_hex(t)) return std::nullopt;
  std::uint64_t value = 0;
  bool digits = false;
  bool sign_allowed = true;
  for (const char c : strip_brackets(t.text)) {
    if (font::detail::is_cmap_space(static_cast<unsigned char>(c))) continue;
    if (c == '+' && sign_allowed) {
      sign_allowed = false;
      continue;
    }
    const int d = hex_digit_value(static_cast<unsigned char>(c));
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
    // Checked after each digit, so the 64-bit value cannot overflow. The limit is on the value,
    // not the digit count: "<0000000041>" is still 0x41.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    digits = true;
    sign_allowed = false;
  }
  // Rejects "<>" and "<+>", which would otherwise read as code 0.
  if (!digits) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<Bytes> hex_destination(const font::detail::CMapToken& t) {
  if (!is_hex(t)) return std::nullopt;
  return parse_hex_bytes(t.text);
}

void add_bfchar(const CMapEntry<2>& e, UnicodeMap& map) {
  const auto cid = hex_source(e[0]);
  if (!cid) return;
  if (auto bytes = hex_destination(e[1])) map.add_cid2unichr_bytes(*cid, *bytes);
}

void add_bfrange(const CMapEntry<3>& e, UnicodeMap& map) {
  const auto start = hex_source(e[0]);
  const auto end = hex_source(e[1]);
  if (!start || !end) return;
  if (e[2].kind == CMapTokenKind::Array) {
    // Element i is CID start + i; an element that is not a hex string still
    // takes its number, and elements beyond the range's end are ignored.
    CMapTokenizer elements(e[2].text);
    font::detail::CMapToken t;
    // The counter is 64-bit because an end of 0xFFFFFFFF would wrap a 32-bit one to 0 and let
    // further elements overwrite CID 0 onwards. For <05> <07>, the first three elements go to CIDs
    // 5, 6 and 7.
    for (std::uint64_t cid = *start; cid <= *end && elements.next(t); ++cid) {
      if (auto bytes = hex_destination(t)) map.add_cid2unichr_bytes(static_cast<std::uint32_t>(cid), *bytes);
    }
    return;
  }
  // Kept as one range, whatever its span. It answers only for CIDs with no explicit entry or code
  // point segment, so a bfchar entry wins over it although this pass runs later.
  if (auto bytes = hex_destination(e[2])) map.add_bf_range(*bytes, *start, *end);
}

void add_cidchar(const CMapEntry<2>& e, UnicodeMap& map) {
  const auto code = hex_source(e[0]);
  const auto cp = decimal_operand(e[1]);
  if (!code || !cp) return;
  // Goes through add_cid2unichr, unlike bfchar, so a U+00A0 here leaves an existing space alone.
  if (auto text = font::detail::char_text(*cp)) map.add_cid2unichr(*code, std::move(*text));
}

void add_cidrange(const CMapEntry<3>& e, UnicodeMap& map) {
  const auto start = hex_source(e[0]);
  const auto end = hex_source(e[1]);
  const auto base = decimal_operand(e[2]);
  if (!start || !end || !base) return;
  map.add_cid_code_range(*start, *end, *base);
}

}  // namespace

std::optional<Bytes> parse_hex_bytes(std::string_view text) {
  const std::string_view s = strip_brackets(text);
  Bytes out;
  out.reserve(s.size() / 2);
  // Pairs are taken from the characters that are not white space.
  char first = 0;
  bool have_first = false;
  for (const char c : s) {
    if (font::detail::is_cmap_space(static_cast<unsigned char>(c))) continue;
    if (!have_first) {
      first = c;
      have_first = true;
      continue;
    }
    have_first = false;
    const int hi = hex_digit_value(static_cast<unsigned char>(first));
    const int lo = hex_digit_value(static_cast<unsigned char>(c));
    // A sign is accepted only as the first of a pair: "+A" gives 0x0A, while "A+" fails here.
    if (lo < 0) return std::nullopt;
    if (hi >= 0) {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    } else if (first == '+') {
      out.push_back(static_cast<std::uint8_t>(lo));
    } else {
      return std::nullopt;
    }
  }
  // A digit left without a partner rejects the whole string, so "<004>" gives nothing rather than
  // 00.
  if (have_first) return std::nullopt;
  return out;
}

UnicodeMap parse_tounicode_cmap(ByteView data) {
  const std::string_view text = as_chars(data);
  UnicodeMap map;
  using font::detail::collected_blocks;
  using font::detail::immediate_blocks;
  using enum font::detail::CMapSlot;
  immediate_blocks<2>(text, "beginbfchar", "endbfchar", {Hex, Hex}, [&](const CMapEntry<2>& e) { add_bfchar(e, map); });
  collected_blocks<3>(text, "beginbfrange", "endbfrange", {Hex, Hex, HexOrArray},
                      [&](const CMapEntry<3>& e) { add_bfrange(e, map); });
  immediate_blocks<2>(text, "begincidchar", "endcidchar", {Hex, Number},
                      [&](const CMapEntry<2>& e) { add_cidchar(e, map); });
  collected_blocks<3>(text, "begincidrange", "endcidrange", {Hex, Hex, Number},
                      [&](const CMapEntry<3>& e) { add_cidrange(e, map); });
  return map;
}

UnicodeMap create_jis_unicode_map() {
  UnicodeMap map;
  for (std::uint32_t cell = 0x21; cell <= 0x73; ++cell) {
    // Cell 0x21 gives key 0x2421 and U+3041, cell 0x73 gives U+3093. The code points in this
    // function all lie below the surrogates, so char_text has a value to dereference.
    map.add_cid2unichr(0x2400 + cell, *font::detail::char_text(0x3020 + cell));
  }
  for (std::uint32_t cell = 0x21; cell <= 0x76; ++cell) {
    map.add_cid2unichr(0x2500 + cell, *font::detail::char_text(0x3080 + cell));
  }
  static constexpr std::uint32_t kKanji[][2] = {{0x3021, 0x4E9C}, {0x3022, 0x5516}, {0x3023, 0x5A03}, {0x3024, 0x963F},
                                                {0x3025, 0x54C0}, {0x3026, 0x611B}, {0x3027, 0x6328}};
  for (const auto& k : kKanji) map.add_cid2unichr(k[0], *font::detail::char_text(k[1]));
  return map;
}

}  // namespace quarnel
