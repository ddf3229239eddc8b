#include "quarnel/layout/color_components.hpp"

#include <algorithm>

namespace quarnel {

ColorComponents::ColorComponents(std::span<const double> values) : size_(values.size()) {
  if (values.empty()) return;
  std::shared_ptr<double[]> buf = std::make_shared_for_overwrite<double[]>(values.size());
  std::copy(values.begin(), values.end(), buf.get());
  data_ = std::move(buf);
}

bool operator==(const ColorComponents& a, const ColorComponents& b) noexcept {
  // Element-wise even when shared, so that a NaN component is unequal to
  // itself as in any list of numbers.
  return std::ranges::equal(a.values(), b.values());
}

}  // namespace quarnel
