// Characters for the tests of the layout objects, their analysis and the
// converters: a glyph with its box and text, upright, with no matrix,
// marked content or colours.
#pragma once

#include <optional>
#include <string_view>

#include "quarnel/layout/lt_char.hpp"

namespace quarnel::testing {

// The font name and size matter to the converters, which write them; the
// size defaults to the box's height, as the text rendering sets it for a
// horizontal font.
inline LTChar make_char(std::string_view text, const Rect& bbox, std::string_view font = "F1",
                        std::optional<double> size = std::nullopt) {
  return LTChar(LTCharArgs{
      .bbox = bbox, .text = text, .fontname = SharedText(font), .size = size.value_or(bbox[3] - bbox[1])});
}

}  // namespace quarnel::testing
