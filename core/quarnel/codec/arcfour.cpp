#include "quarnel/codec/arcfour.hpp"

#include <utility>

namespace quarnel::codec {

Result<Arcfour> Arcfour::create(ByteView key) {
  if (key.empty() || key.size() > 256) return fail(PdfError::invalid_argument("RC4 key must be 1-256 bytes"));
  Arcfour a;
  for (std::size_t k = 0; k < 256; ++k) a.state_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + a.state_[i] + key[i % key.size()]);
    std::swap(a.state_[i], a.state_[j]);
  }
  return a;
}

void Arcfour::process_into(ByteView data, std::uint8_t* out) noexcept {
  std::uint8_t i = i_;
  std::uint8_t j = j_;
  for (std::size_t k = 0; k < data.size(); ++k) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + state_[i]);
    std::swap(state_[i], state_[j]);
    out[k] = static_cast<std::uint8_t>(data[k] ^ state_[static_cast<std::uint8_t>(state_[i] + state_[j])]);
  }
  i_ = i;
  j_ = j;
}

Bytes Arcfour::process(ByteView data) {
  Bytes out(data.size());
  process_into(data, out.data());
  return out;
}

}  // namespace quarnel::codec
