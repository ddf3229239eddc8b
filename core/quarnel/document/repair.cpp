#include "quarnel/document/repair.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace quarnel::document::repair {

namespace {

// The whitespace of box arrays: ISO 32000's set without NUL.
bool is_box_ws(std::uint8_t b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The value of a token that reads completely as a decimal floating-point
// number (sign, digits with an optional point, optional exponent) or as
// inf, infinity or nan in any letter case; nothing for anything else.
std::optional<double> box_number(std::string_view tok) {
  bool negative = false;
  std::string_view body = tok;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The grammar is checked here, not left to std::from_chars, which also
  // takes "nan(...)" and a second sign after a leading plus.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  const std::size_t point = i;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    if (i >= body.size() || !is_digit(body[i])) return std::nullopt;
    for (; i < body.size() && is_digit(body[i]); ++i) {
      // Saturates: only the sign of the scale matters once it is this large.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The decimal magnitude of the first significant digit decides between
    // overflow (infinity) and underflow (zero).
    std::optional<std::int64_t> magnitude;
    for (std::size_t k = 0; k < mantissa_end && !magnitude; ++k) {
      if (k == point || body[k] == '0') continue;
      magnitude = k < point ? static_cast<std::int64_t>(point - k - 1) : -static_cast<std::int64_t>(k - point);
    }
    const bool overflow = magnitude && *magnitude + exponent > 0;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A box body: four tokens with the whitespace runs before them and after the
// last; reordered so that x1 <= x2 and y1 <= y2 where they compare.
void reorder_body(std::uint8_t* body, std::size_t len) {
  struct Token {
    std::size_t begin, end;
  };
  std::array<Token, 4> toks{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < len) {
    while (i < len && is_box_ws(body[i])) ++i;
    if (i == len) break;
    if (count == toks.size()) return;  // a fifth token
    const std::size_t begin = i;
    while (i < len && !is_box_ws(body[i])) ++i;
    toks[count++] = Token{begin, i};
  }
  if (count != toks.size()) return;

  std::array<double, 4> v{};
  for (std::size_t k = 0; k < 4; ++k) {
    auto n = box_number(std::string_view(reinterpret_cast<const char*>(body) + toks[k].begin,
                                         toks[k].end - toks[k].begin));
    if (!n) return;
    v[k] = *n;
  }
  std::array<std::size_t, 4> order{0, 1, 2, 3};
  if (v[0] > v[2]) std::swap(order[0], order[2]);
  if (v[1] > v[3]) std::swap(order[1], order[3]);
  if (order == std::array<std::size_t, 4>{0, 1, 2, 3}) return;

  // Each run keeps its place; the tokens, each with its own text, move.
  Bytes out;
  out.reserve(len);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t run_begin = k == 0 ? 0 : toks[k - 1].end;
    out.insert(out.end(), body + run_begin, body + toks[k].begin);
    const Token& src = toks[order[k]];
    out.insert(out.end(), body + src.begin, body + src.end);
  }
  out.insert(out.end(), body + toks[3].end, body + len);
  std::copy(out.begin(), out.end(), body);
}

}  // namespace

void fix_box(Bytes& data, std::string_view key) {
  if (key.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t pos = 0;
  while (pos + key.size() <= text.size()) {
    const std::size_t at = text.find(key, pos);
    if (at == std::string_view::npos) return;
    std::size_t p = at + key.size();
    while (p < text.size() && is_box_ws(data[p])) ++p;
    if (p >= text.size() || text[p] != '[') {
      pos = p;
      continue;
    }
    const std::size_t close = text.find(']', p + 1);
    if (close == std::string_view::npos) return;
    reorder_body(data.data() + p + 1, close - p - 1);
    pos = close + 1;
  }
}

Result<Bytes> repair_bytes(ByteView input) {
  Bytes out(input.begin(), input.end());
  fix_box(out, "/MediaBox");
  fix_box(out, "/CropBox");
  return out;
}

}  // namespace quarnel::document::repair
