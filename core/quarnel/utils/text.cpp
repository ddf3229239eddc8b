#include "quarnel/utils/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quarnel {

namespace {

constexpr std::array<char16_t, 256> make_pdfdoc_table() {
  std::array<char16_t, 256> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char16_t>(i);
  constexpr std::pair<std::uint8_t, char16_t> differences[] = {
      {0x18, 0x02D8}, {0x19, 0x02C7}, {0x1A, 0x02C6}, {0x1B, 0x02D9}, {0x1C, 0x02DD}, {0x1D, 0x02DB},
      {0x1E, 0x02DA}, {0x1F, 0x02DC}, {0x7F, 0x0000}, {0x80, 0x2022}, {0x81, 0x2020}, {0x82, 0x2021},
      {0x83, 0x2026}, {0x84, 0x2014}, {0x85, 0x2013}, {0x86, 0x0192}, {0x87, 0x2044}, {0x88, 0x2039},
      {0x89, 0x203A}, {0x8A, 0x2212}, {0x8B, 0x2030}, {0x8C, 0x201E}, {0x8D, 0x201C}, {0x8E, 0x201D},
      {0x8F, 0x2018}, {0x90, 0x2019}, {0x91, 0x201A}, {0x92, 0x2122}, {0x93, 0xFB01}, {0x94, 0xFB02},
      {0x95, 0x0141}, {0x96, 0x0152}, {0x97, 0x0160}, {0x98, 0x0178}, {0x99, 0x017D}, {0x9A, 0x0131},
      {0x9B, 0x0142}, {0x9C, 0x0153}, {0x9D, 0x0161}, {0x9E, 0x017E}, {0x9F, 0x0000}, {0xA0, 0x20AC},
      {0xAD, 0x0000},
  };
  for (const auto& [byte, cp] : differences) t[byte] = cp;
  return t;
}

constexpr std::array<char16_t, 256> kPdfDocTable = make_pdfdoc_table();


// Byte offset just past the first `count` characters of `text`, or the text's
// size when it has fewer. A character starts at every byte that is not a
// UTF-8 continuation byte.
std::size_t offset_after_chars(std::string_view text, std::size_t count) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!U8_IS_TRAIL(static_cast<std::uint8_t>(text[i]))) {
      if (seen == count) return i;
      ++seen;
    }
  }
  return text.size();
}

// Byte offset where the last `count` characters of `text` begin.
std::size_t offset_of_last_chars(std::string_view text, std::size_t count) noexcept {
  if (count == 0) return text.size();
  std::size_t seen = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (!U8_IS_TRAIL(static_cast<std::uint8_t>(text[i])) && ++seen == count) return i;
  }
  return 0;
}

std::size_t count_chars(std::string_view text) noexcept {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !U8_IS_TRAIL(static_cast<std::uint8_t>(c)); }));
}

const char* escape_of(char c) noexcept {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#x27;";
    default:
      return nullptr;
  }
}

void append_fixed3(fmt::memory_buffer& out, double v) {
  if (std::isnan(v)) {
    fmt::format_to(std::back_inserter(out), "NaN");
  } else if (std::isinf(v)) {
    fmt::format_to(std::back_inserter(out), "{}", v < 0 ? "-inf" : "inf");
  } else {
    // {fmt}'s fixed precision is exact: digits come from the full binary
    // value and exact ties round to even, like printf in the C locale.
    fmt::format_to(std::back_inserter(out), "{:.3f}", v);
  }
}

// Printable: every assigned character but controls, format characters,
// surrogates, private use, line and paragraph separators and the space
// separators other than the blank itself.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

}  // namespace

const std::array<char16_t, 256>& pdfdoc_encoding_table() noexcept { return kPdfDocTable; }

std::string decode_text(ByteView bytes) {
  std::string out;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    out.reserve(units * 3);
    auto unit_at = [&](std::size_t i) {
      return static_cast<char16_t>((bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i]);
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t u = unit_at(i);
      if (U16_IS_SINGLE(u)) {
        append_utf8(out, u);
      } else if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit_at(i + 1))) {
        append_utf8(out, static_cast<std::uint32_t>(U16_GET_SUPPLEMENTARY(u, unit_at(i + 1))));
        ++i;
      } else {
        append_utf8(out, 0xFFFD);
      }
    }
    return out;
  }
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) append_utf8(out, kPdfDocTable[b]);
  return out;
}

std::string make_compat_str(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // In UTF-8 the zero byte occurs only as U+0000 itself.
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '\0'; });
  return out;
}

std::string shorten_str(std::string_view text, std::size_t size) {
  if (size <= 6) return std::string(text.substr(0, offset_after_chars(text, size)));
  if (count_chars(text) <= size) return std::string(text);
  const std::size_t n = (size - 5) / 2;
  return fmt::format("{} ... {}", text.substr(0, offset_after_chars(text, n)),
                     text.substr(offset_of_last_chars(text, n)));
}

EscapedText enc(std::string_view text) {
  const std::size_t first = text.find_first_of("&<>\"'");
  if (first == std::string_view::npos) return EscapedText(text);
  std::string out;
  out.reserve(text.size() + 5);
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    if (const char* rep = escape_of(text[i])) {
      out.append(rep);
    } else {
      out.push_back(text[i]);
    }
  }
  return EscapedText(std::move(out));
}

Result<std::string> format_int_roman(std::uint32_t value) {
  if (value == 0 || value >= 4000) return fail(PdfError::invalid_argument("value must be in range 1..4000"));
  static constexpr char kUnit[] = {'i', 'x', 'c', 'm'};
  static constexpr char kFive[] = {'v', 'l', 'd'};
  std::string out;
  for (std::size_t p = 0; value > 0; ++p, value /= 10) {
    const std::uint32_t d = value % 10;
    std::string piece;
    if (d == 9) {
      piece = {kUnit[p], kUnit[p + 1]};
    } else if (d >= 5) {
      piece.assign(1, kFive[p]);
      piece.append(d - 5, kUnit[p]);
    } else if (d == 4) {
      piece = {kUnit[p], kFive[p]};
    } else {
      piece.assign(d, kUnit[p]);
    }
    out.insert(0, piece);
  }
  return out;
}

Result<std::string> format_int_alpha(std::uint32_t value) {
  if (value == 0) return fail(PdfError::invalid_argument("value must be positive"));
  std::string out;
  while (true) {
    const std::uint32_t v = value - 1;
    out.push_back(static_cast<char>('a' + v % 26));
    value = v / 26;
    if (v < 26) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string format_fixed3(double v) {
  fmt::memory_buffer out;
  append_fixed3(out, v);
  return fmt::to_string(out);
}

std::string format_float_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits come from the scientific form ("-d.ddde+XX"); the
  // fixed form would write a large value's exact binary expansion instead
  // (1e23 as 99999999999999991611392), as its shortest round trip needs every
  // integer digit. The digits are then placed around the decimal point.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  for (char c : sci.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (sci[e + 1] == '-') exponent = -exponent;
  // Digits before the decimal point: from -323 (5e-324) to 309 (1.8e308).
  const int point = exponent + 1;
  const auto count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string format_float_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double mag = std::fabs(v);
  if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
    // Shortest digits as d.ddde+XX / d.ddde-XX, rewritten with a bare exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string s(buf, res.ptr);
    const auto e = s.find('e');
    std::string exponent = s.substr(e + 2);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return s.substr(0, e) + "e" + (s[e + 1] == '-' ? "-" : "") + exponent;
  }
  std::string s = format_float_plain(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string format_quoted_debug(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {  // not UTF-8: the lone byte as its code point
      append_hex_escape(out, s[start]);
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      append_hex_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string bbox2str(const Rect& bbox) {
  fmt::memory_buffer out;
  for (std::size_t i = 0; i < bbox.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_fixed3(out, bbox[i]);
  }
  return fmt::to_string(out);
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  std::uint8_t buf[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, cp);
  out.append(reinterpret_cast<const char*>(buf), n);
}

}  // namespace quarnel

namespace quarnel {

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace quarnel
