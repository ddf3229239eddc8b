#include "quarnel/device/detail/converter_support.hpp"

#include "quarnel/utils/text.hpp"

namespace quarnel::device::detail {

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

std::string attribute_name(std::string_view name) { return enc(strip_control(name)).str(); }

}  // namespace quarnel::device::detail
