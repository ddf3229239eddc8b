// A page box: the four numbers of a box array in their stored order
// (normally lower-left x, lower-left y, upper-right x, upper-right y). Boxes
// are not normalised, so a box stored with its corners swapped stays swapped.
#pragma once

#include <array>

namespace quarnel {

using PageBox = std::array<double, 4>;

}  // namespace quarnel
