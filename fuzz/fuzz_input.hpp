// The byte reader the structured fuzz targets decode their input with:
// single bytes (0 once the input is used up) and raw doubles (eight bytes,
// big-endian bit pattern, so NaN and infinities come through).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarnel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool done() const noexcept { return p_ == end_; }
  std::uint8_t byte() noexcept { return p_ == end_ ? 0 : *p_++; }
  double raw() noexcept {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace quarnel::fuzz
