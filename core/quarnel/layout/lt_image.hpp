// LTImage: an image placed on the page. Its box is stored exactly as given
// (the layout device gives the mapped box of the figure it opened for the
// image), so an inverted box stays inverted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/layout/component.hpp"

namespace quarnel {

// Width and height in samples, each optional.
using ImageSrcSize = std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>;

struct LTImageArgs {
  std::string_view name{};
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  ImageSrcSize srcsize{};
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace{};
};

class LTImage : public BBoxFromComponent<LTImage> {
 public:
  LTComponent component;
  std::string name;
  ImageSrcSize srcsize;
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;

  explicit LTImage(LTImageArgs a)
      : component(LTComponent::from_bbox(a.bbox)),
        name(a.name),
        srcsize(a.srcsize),
        imagemask(a.imagemask),
        bits(a.bits),
        colorspace(std::move(a.colorspace)) {}

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTImage&, const LTImage&) = default;
};

}  // namespace quarnel
