// The colour components a layout object carries (gray, RGB, CMYK, or the
// inputs of a separation, DeviceN or pattern space): an immutable list of
// numbers whose storage may be shared.
//
// Every character holds two colours, and a page's characters mostly share a
// handful of them. Materializing a page builds each distinct colour once and
// hands the characters shared references, so making, moving and dropping a
// character allocates nothing for its colours. Nothing can change the
// numbers once built, so sharing is invisible: comparison is by content.
// Reference counting is atomic, so copies may live on different threads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>

namespace quarnel {

class ColorComponents {
 public:
  ColorComponents() noexcept = default;
  explicit ColorComponents(std::span<const double> values);
  ColorComponents(std::initializer_list<double> values)
      : ColorComponents(std::span<const double>(values.begin(), values.size())) {}

  std::span<const double> values() const noexcept { return {data_.get(), size_}; }
  const double* begin() const noexcept { return data_.get(); }
  const double* end() const noexcept { return data_.get() + size_; }
  const double* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  double operator[](std::size_t i) const noexcept { return data_.get()[i]; }

  friend bool operator==(const ColorComponents& a, const ColorComponents& b) noexcept;

 private:
  std::shared_ptr<const double[]> data_;
  std::size_t size_ = 0;
};

}  // namespace quarnel
