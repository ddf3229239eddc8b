#include "quarnel/device/detail/converter_support.hpp"

#include <charconv>
#include <cmath>

namespace quarnel::detail {

namespace {

bool is_stripped_control(unsigned char c) noexcept {
  return c <= 0x1F && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace

std::string strip_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!is_stripped_control(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

std::string format_shortest_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double is 309 digits; shortest round-trip
  // digits never exceed 17 significant ones plus the zeros of the scale.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace quarnel::detail
