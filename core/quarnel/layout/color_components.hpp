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

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "quarnel/layout/shared_block.hpp"

namespace quarnel {

class ColorComponents {
 public:
  ColorComponents() noexcept = default;
  explicit ColorComponents(std::span<const double> values) : block_(values) {}
  ColorComponents(std::initializer_list<double> values)
      : ColorComponents(std::span<const double>(values.begin(), values.size())) {}

  std::span<const double> values() const noexcept { return block_.values(); }
  const double* begin() const noexcept { return block_.data(); }
  const double* end() const noexcept { return block_.data() + block_.size(); }
  const double* data() const noexcept { return block_.data(); }
  std::size_t size() const noexcept { return block_.size(); }
  bool empty() const noexcept { return block_.size() == 0; }
  double operator[](std::size_t i) const noexcept { return block_.data()[i]; }

  // Element-wise even when shared, so that a NaN component is unequal to
  // itself as in any list of numbers.
  friend bool operator==(const ColorComponents& a, const ColorComponents& b) noexcept {
    return std::ranges::equal(a.values(), b.values());
  }

 private:
  layout::detail::SharedBlock<double> block_;
};

}  // namespace quarnel
