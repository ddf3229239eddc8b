#include "quarnel/parser/lexer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "quarnel/parser/syntax.hpp"

namespace quarnel {

namespace {

using parser::ContiguousCursor;
using parser::kDigit;
using parser::kDelim;
using parser::kWhite;
using parser::has_class;

// Each reader below consumes one token starting at `start` and stores it in
// `tok` (the slot of the final result, so the token is never moved), or
// reports why it could not; the error value itself is built only on failure.
// `pos` is the tokenizer's position, moved as each token's rules say.
enum class Status : std::uint8_t { Ok, Eof, InvalidNumber, InvalidInt, InvalidReal };

// A number (a sign, digits, at most one "."). Integer and fraction digits are
// accumulated directly; only values that overflow 64 bits go through a text
// conversion.
Status read_number(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t p = start;
  bool negative = false;
  if (d[p] == '-') {
    negative = true;
    ++p;
  } else if (d[p] == '+') {
    ++p;
  }
  const std::size_t whole_start = p;
  bool fallback = false;
  std::int64_t whole = 0;
  while (p < n && has_class(d[p], kDigit)) {
    if (!fallback && (__builtin_mul_overflow(whole, 10, &whole) ||
                      __builtin_add_overflow(whole, static_cast<std::int64_t>(d[p] - '0'), &whole))) {
      fallback = true;
    }
    ++p;
  }
  const std::size_t whole_digits = p - whole_start;
  bool has_dot = false;
  std::int64_t frac = 0;
  std::size_t frac_digits = 0;
  if (p < n && d[p] == '.') {
    has_dot = true;
    ++p;
    const std::size_t frac_start = p;
    while (p < n && has_class(d[p], kDigit)) {
      if (!fallback && (__builtin_mul_overflow(frac, 10, &frac) ||
                        __builtin_add_overflow(frac, static_cast<std::int64_t>(d[p] - '0'), &frac))) {
        fallback = true;
      }
      ++p;
    }
    frac_digits = p - frac_start;
  }
  if (whole_digits == 0 && frac_digits == 0) return Status::InvalidNumber;
  pos = p;

  if (!fallback) {
    if (!has_dot) {
      tok.set_integer(negative ? -whole : whole);
      return Status::Ok;
    }
    double scale = 1.0;
    for (std::size_t i = 0; i < frac_digits && scale != HUGE_VAL; ++i) scale *= 10.0;
    double v = static_cast<double>(whole) + static_cast<double>(frac) / scale;
    tok.set_real(negative ? -v : v);
    return Status::Ok;
  }

  // Text fallback. The conversions take no "+", so it is skipped; an error
  // message still quotes the whole token.
  std::string_view text(reinterpret_cast<const char*>(d + start), p - start);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (!has_dot) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) return Status::InvalidInt;
    tok.set_integer(v);
    return Status::Ok;
  }
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return Status::InvalidReal;
  if (ec == std::errc::result_out_of_range) {
    // Correct rounding of a decimal beyond the double range: infinity when
    // the integer part has a non-zero digit, else zero.
    bool large = false;
    for (std::size_t i = whole_start; i < whole_start + whole_digits; ++i) large = large || d[i] != '0';
    v = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) v = -v;
  }
  tok.set_real(v);
  return Status::Ok;
}

// A literal string; `start` is at its "(".
Status read_string(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  ContiguousCursor cur(d, n, start + 1);
  Bytes out;
  if (!parser::read_string_body(cur, out)) {
    pos = n;
    return Status::Eof;
  }
  pos = cur.tell();
  tok.set_string(std::move(out));
  return Status::Ok;
}

// A name; `start` is at its "/".
void read_name(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  const std::size_t first = start + 1;
  std::size_t end = first;
  bool plain = true;
  while (end < n && !has_class(d[end], kDelim)) {
    if (d[end] == '#' || d[end] >= 0x80) plain = false;
    ++end;
  }
  pos = end;
  // Names without escapes or high bytes are their own text.
  if (plain) {
    tok.set_literal(std::string(reinterpret_cast<const char*>(d + first), end - first));
    return;
  }
  ContiguousCursor cur(d, n, first);
  Bytes raw;
  raw.reserve(end - first);
  parser::read_name_body(cur, raw);
  tok.set_literal(name_from_bytes(raw));
}

// A hexadecimal string; `start` is at its "<" (not followed by another "<").
Status read_hex_string(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  ContiguousCursor cur(d, n, start + 1);
  Bytes out;
  out.reserve(32);
  if (!parser::read_hex_body(cur, out)) return Status::Eof;
  pos = cur.tell();
  tok.set_string(std::move(out));
  return Status::Ok;
}

// A bare word up to the next delimiter; `start` is at a non-delimiter byte.
void read_keyword(const std::uint8_t* d, std::size_t n, std::size_t start, std::size_t& pos, PSToken& tok) {
  std::size_t end = start + 1;
  while (end < n && !has_class(d[end], kDelim)) ++end;
  pos = end;
  ByteView word(d + start, end - start);
  Kw k = Keyword::lookup(word);
  if (k == Kw::True || k == Kw::False) {
    tok.set_boolean(k == Kw::True);
  } else if (k != Kw::Unknown) {
    tok.set_keyword(k);
  } else {
    tok.set_keyword(Keyword::from_bytes(word));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

PSBaseParser PSBaseParser::from_bytes(ByteView bytes) { return new_shared(SharedBytes::copy(bytes)); }

PSBaseParser PSBaseParser::new_shared(SharedBytes buffer) {
  PSBaseParser p(buffer.span());
  p.owned_ = std::move(buffer);
  return p;
}

ByteView PSBaseParser::remaining() const noexcept {
  if (pos_ >= data_.size()) return {};
  return data_.subspan(pos_);
}

Result<std::optional<std::pair<std::size_t, PSToken>>> PSBaseParser::next_token() {
  using Out = Result<std::optional<std::pair<std::size_t, PSToken>>>;
  const std::uint8_t* d = data_.data();
  const std::size_t n = data_.size();
  std::size_t p = pos_;
  while (p < n) {
    std::uint8_t c = d[p];
    if (has_class(c, kWhite)) {
      ++p;
    } else if (c == '%') {
      ++p;
      while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
    } else {
      break;
    }
  }
  pos_ = p;
  Out out(std::in_place);  // end of data unless a token is found
  if (p >= n) return out;
  token_pos_ = p;

  const std::size_t start = p;
  const std::uint8_t c = d[p];
  const bool has_next = p + 1 < n;
  const std::uint8_t next = has_next ? d[p + 1] : 0;
  PSToken& tok = out->emplace(std::piecewise_construct, std::forward_as_tuple(start), std::forward_as_tuple()).second;
  Status status = Status::Ok;

  switch (c) {
    case '(': status = read_string(d, n, start, pos_, tok); break;
    case '/': read_name(d, n, start, pos_, tok); break;
    case '<':
      if (has_next && next == '<') {
        pos_ = p + 2;
        tok.set_keyword(Kw::DictStart);
      } else {
        status = read_hex_string(d, n, start, pos_, tok);
      }
      break;
    case '>':
      if (has_next && next == '>') {
        pos_ = p + 2;
        tok.set_keyword(Kw::DictEnd);
      } else {
        pos_ = p + 1;
        tok.set_keyword(Keyword::from_bytes(std::string_view(">")));
      }
      break;
    case ')':
      pos_ = p + 1;
      tok.set_keyword(Keyword::from_bytes(std::string_view(")")));
      break;
    case '[': pos_ = p + 1; tok.set_keyword(Kw::ArrayStart); break;
    case ']': pos_ = p + 1; tok.set_keyword(Kw::ArrayEnd); break;
    case '{': pos_ = p + 1; tok.set_keyword(Kw::BraceOpen); break;
    case '}': pos_ = p + 1; tok.set_keyword(Kw::BraceClose); break;
    default:
      if (parser::starts_number(c, [&] { return has_next ? int{next} : -1; })) {
        status = read_number(d, n, start, pos_, tok);
      } else {
        read_keyword(d, n, start, pos_, tok);
      }
      break;
  }
  switch (status) {
    case Status::Ok: break;
    case Status::Eof: out = fail(PdfError::unexpected_eof()); break;
    case Status::InvalidNumber: out = fail(PdfError::token(start, "invalid number")); break;
    case Status::InvalidInt:
      out = fail(PdfError::token(start, "invalid int: " + std::string(as_chars(data_.subspan(start, pos_ - start)))));
      break;
    case Status::InvalidReal:
      out = fail(PdfError::token(start, "invalid real: " + std::string(as_chars(data_.subspan(start, pos_ - start)))));
      break;
  }
  return out;
}

}  // namespace quarnel
