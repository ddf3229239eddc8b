#include "quarnel/utils/numbers.hpp"

#include <charconv>
#include <system_error>

namespace quarnel {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Whether a number written as `int_digits`.`frac_digits` × 10^`exponent`
// that the conversion found out of range is too large (rather than too
// small): its decimal order of magnitude, counted from the first nonzero
// digit, is positive. Digits that are all zeros are zero, never too large.
bool overflows(std::string_view int_digits, std::string_view frac_digits, std::int64_t exponent) noexcept {
  const std::size_t lead = int_digits.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    // Lengths are bounded by the address space, far below 2^62.
    return static_cast<std::int64_t>(int_digits.size() - lead) + exponent > 0;
  }
  const std::size_t first = frac_digits.find_first_not_of('0');
  if (first == std::string_view::npos) return false;
  return -static_cast<std::int64_t>(first) + exponent > 0;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
  // The grammar is pure ASCII, so any byte of 0x80 and above, and with it
  // every invalid UTF-8 sequence, fails to match below.
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view body = text.substr(pos);
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }

  // The grammar is checked here, not left to std::from_chars, which also
  // takes "nan(...)" and would have to be told where the number ends.
  const std::size_t int_begin = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const std::string_view int_digits = text.substr(int_begin, pos - int_begin);
  std::string_view frac_digits;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t frac_begin = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    frac_digits = text.substr(frac_begin, pos - frac_begin);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exp_negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exp_begin = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      // Saturate: any exponent beyond this bound already decides the result.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == exp_begin) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  // The text now matches the grammar. from_chars takes a leading minus but
  // no plus, so the number is handed over without its sign.
  const char* first = text.data() + int_begin;
  const char* last = text.data() + text.size();
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    value = overflows(int_digits, frac_digits, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace quarnel
