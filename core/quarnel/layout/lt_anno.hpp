// LTAnno: a virtual text element that the layout analysis puts into text
// lines (" " at a word gap, "\n" at a line end). It has no box.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

struct LTAnno {
  std::string text;

  LTAnno() = default;
  explicit LTAnno(std::string_view t) : text(t) {}

  std::string_view get_text() const noexcept { return text; }
  friend bool operator==(const LTAnno&, const LTAnno&) = default;
};

}  // namespace quarnel
