// The lexical rules of PDF syntax (ISO 32000, 7.2 and 7.3) that the object
// tokenizer (PSBaseParser) and the content-stream tokenizer share: byte
// classes, where a number starts, the body of a literal
// string with its escapes, the body of a hexadecimal string, "#xx" escapes in
// names. Each rule exists once here, so the two tokenizers cannot drift
// apart; the pairing of dictionary items is PSTokenDict::from_items.
//
// The tokenizers read different sources (one buffer; the buffers of a page's
// content streams read as one sequence), so the readers are templates over a
// cursor with this interface, every member inline in the hot case:
//   ByteView current_slice()   the bytes from the position to the end of the
//                              current buffer (empty at the end)
//   void advance(size_t n)     moves n bytes, n <= current_slice().size()
//   int advance_one()          moves one byte and returns it, -1 at the end
//   int peek(), peek_at(n)     the byte at / n bytes after the position, -1
//                              past the end
// ContiguousCursor is the cursor over one buffer.
//
// The readers never fail on content: they report only whether the input ended
// before the token closed. Number values are not converted here: the object
// tokenizer reports an out-of-range number as an error and converts it
// exactly, the content tokenizer saturates, and each keeps its own
// accumulator in its tightest loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "quarnel/utils/bytes.hpp"
#include "quarnel/utils/hex.hpp"

namespace quarnel::parser {

enum ByteClass : std::uint8_t {
  kWhite = 1,  // NUL, TAB, LF, FF, CR, space (not VT)
  kDelim = 2,  // whitespace and % ( ) / < > [ ] { }
  kDigit = 4,
  kOctal = 8,
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() noexcept {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c : {0x00u, 0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u}) t[c] |= kWhite | kDelim;
  for (char c : std::string_view("%()/<>[]{}")) t[static_cast<unsigned char>(c)] |= kDelim;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] |= kDigit;
  for (unsigned c = '0'; c <= '7'; ++c) t[c] |= kOctal;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();

// Classes of a byte value; -1 (the end of the input) has none.
constexpr bool has_class(int c, ByteClass k) noexcept {
  return c >= 0 && (kByteClasses[static_cast<std::size_t>(c)] & k) != 0;
}
constexpr bool is_white(int c) noexcept { return has_class(c, kWhite); }
constexpr bool is_delim(int c) noexcept { return has_class(c, kDelim); }
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_octal(int c) noexcept { return has_class(c, kOctal); }
// True for bytes that continue a name, keyword or number run.
constexpr bool is_regular(std::uint8_t c) noexcept { return (kByteClasses[c] & kDelim) == 0; }

// Whether a token starting with `c` is a number: a digit; a sign before a
// digit or "."; a "." before a digit. Anything else that is not a delimiter is
// a keyword. `next()` gives the byte after `c` (-1 at the end) and is called
// only for a sign or a ".".
template <class NextByte>
constexpr bool starts_number(int c, NextByte next) noexcept {
  if (is_digit(c)) return true;
  if (c == '+' || c == '-') {
    const int n = next();
    return is_digit(n) || n == '.';
  }
  if (c == '.') return is_digit(next());
  return false;
}

// The cursor over one contiguous buffer.
class ContiguousCursor {
 public:
  ContiguousCursor(const std::uint8_t* data, std::size_t size, std::size_t pos) noexcept
      : base_(data), cur_(data + pos), end_(data + size) {}

  std::size_t tell() const noexcept { return static_cast<std::size_t>(cur_ - base_); }
  bool at_end() const noexcept { return cur_ == end_; }
  ByteView current_slice() const noexcept { return {cur_, static_cast<std::size_t>(end_ - cur_)}; }
  void advance(std::size_t n) noexcept { cur_ += n; }
  int advance_one() noexcept { return cur_ != end_ ? *cur_++ : -1; }
  int peek() const noexcept { return cur_ != end_ ? *cur_ : -1; }
  int peek_at(std::size_t n) const noexcept {
    return static_cast<std::size_t>(end_ - cur_) > n ? cur_[n] : -1;
  }

 private:
  const std::uint8_t* base_;
  const std::uint8_t* cur_;
  const std::uint8_t* end_;
};

// The body of a literal string, the cursor just past its "(": balanced
// parentheses are kept, "\" escapes are decoded (n r t b f; three octal
// digits at most, the value taken modulo 256; a backslash before an end of
// line joins the lines; before any other byte the byte itself). Appends to
// `out` and returns true at the closing ")", which is consumed; false when
// the input ends first (what was read stays in `out`).
template <class Cursor>
bool read_string_body(Cursor& cur, Bytes& out) {
  std::size_t depth = 1;
  for (;;) {
    // Plain runs of the current buffer are copied in one go.
    const ByteView s = cur.current_slice();
    std::size_t i = 0;
    while (i < s.size() && s[i] != '(' && s[i] != ')' && s[i] != '\\') ++i;
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    cur.advance(i);
    if (i == s.size()) {
      if (cur.peek() < 0) return false;
      continue;  // the next buffer starts a new run
    }
    const int c = cur.advance_one();
    if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c == ')') {
      if (--depth == 0) return true;
      out.push_back(')');
    } else {
      const int e = cur.advance_one();
      switch (e) {
        case -1: return false;
        case 'n': out.push_back(0x0A); break;
        case 'r': out.push_back(0x0D); break;
        case 't': out.push_back(0x09); break;
        case 'b': out.push_back(0x08); break;
        case 'f': out.push_back(0x0C); break;
        case '\n': break;
        case '\r':
          if (cur.peek() == '\n') cur.advance_one();
          break;
        default:
          if (is_octal(e)) {
            int v = e - '0';
            for (int k = 0; k < 2 && is_octal(cur.peek()); ++k) v = v * 8 + (cur.advance_one() - '0');
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
          } else {
            out.push_back(static_cast<std::uint8_t>(e));
          }
          break;
      }
    }
  }
}

// One unit of a literal string's body as read_string_body consumes it (a
// byte, or an escape with what it takes), for scanners that follow the depth
// without keeping the bytes: +1 for "(", -1 for ")", 0 for anything else and
// 2 at the end of the input.
template <class Cursor>
int skip_string_unit(Cursor& cur) {
  const int b = cur.advance_one();
  if (b < 0) return 2;
  if (b == '(') return 1;
  if (b == ')') return -1;
  if (b != '\\') return 0;
  const int e = cur.advance_one();
  if (e == '\r') {
    if (cur.peek() == '\n') cur.advance_one();
  } else if (is_octal(e)) {
    for (int k = 0; k < 2 && is_octal(cur.peek()); ++k) cur.advance_one();
  }
  return 0;
}

// Roles of a byte inside a hexadecimal string: 0-15 a digit's value, then
// whitespace to skip, the closing ">", and anything else.
inline constexpr std::uint8_t kHexSkip = 16;
inline constexpr std::uint8_t kHexClose = 17;
inline constexpr std::uint8_t kHexOther = 18;

constexpr std::array<std::uint8_t, 256> make_hex_roles() noexcept {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int h = hex_digit_value(c);
    t[static_cast<std::size_t>(c)] = h >= 0 ? static_cast<std::uint8_t>(h)
                                    : is_white(c) ? kHexSkip
                                    : c == '>'    ? kHexClose
                                                  : kHexOther;
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kHexRoles = make_hex_roles();

// The body of a hexadecimal string, the cursor just past its "<": digit
// pairs become bytes, whitespace is skipped, a final odd digit is followed by
// an implied 0. A ">" closes the string and is consumed; any other byte ends
// it where it stands. Returns false when the input ends first.
template <class Cursor>
bool read_hex_body(Cursor& cur, Bytes& out) {
  int held = -1;
  for (;;) {
    const ByteView s = cur.current_slice();
    if (s.empty()) return false;
    std::size_t i = 0;
    std::uint8_t role = kHexOther;
    for (; i < s.size(); ++i) {
      role = kHexRoles[s[i]];
      if (role >= kHexSkip) {
        if (role == kHexSkip) continue;
        break;
      }
      if (held < 0) {
        held = role;
      } else {
        out.push_back(static_cast<std::uint8_t>(held * 16 + role));
        held = -1;
      }
    }
    if (i == s.size()) {
      cur.advance(i);
      continue;  // the string goes on in the next buffer
    }
    cur.advance(role == kHexClose ? i + 1 : i);
    break;
  }
  if (held >= 0) out.push_back(static_cast<std::uint8_t>(held * 16));
  return true;
}

// The bytes of a name, the cursor just past its "/", up to the next
// delimiter: "#" with two hexadecimal digits is the byte they spell; a "#"
// without them is dropped. Appends the bytes to `out`.
template <class Cursor>
void read_name_body(Cursor& cur, Bytes& out) {
  for (;;) {
    const ByteView s = cur.current_slice();
    std::size_t i = 0;
    while (i < s.size() && is_regular(s[i]) && s[i] != '#') ++i;
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    cur.advance(i);
    const int c = cur.peek();
    if (c < 0 || is_delim(c)) return;
    if (c != '#') continue;  // the name goes on in the next buffer
    // Hex digits are never delimiters, so both lie inside the name.
    const int h1 = hex_digit_value(cur.peek_at(1));
    const int h2 = h1 >= 0 ? hex_digit_value(cur.peek_at(2)) : -1;
    if (h2 >= 0) {
      out.push_back(static_cast<std::uint8_t>(h1 * 16 + h2));
      cur.advance(3);
    } else {
      cur.advance_one();
    }
  }
}

}  // namespace quarnel::parser
