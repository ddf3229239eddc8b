#include "quarnel/layout/lt_char.hpp"

#include <utility>

namespace quarnel {

LTCharBuilder::LTCharBuilder(LTCharBase base)
    : bbox_(base.bbox), text_(base.text), fontname_(std::move(base.fontname)), size_(base.size) {}

LTCharBuilder& LTCharBuilder::tag(std::optional<SharedText> tag) & {
  tag_ = std::move(tag);
  return *this;
}
LTCharBuilder&& LTCharBuilder::tag(std::optional<SharedText> tag) && { return std::move(this->tag(std::move(tag))); }

LTCharBuilder& LTCharBuilder::non_stroking_color(std::optional<ColorComponents> color) & {
  non_stroking_color_ = std::move(color);
  return *this;
}
LTCharBuilder&& LTCharBuilder::non_stroking_color(std::optional<ColorComponents> color) && {
  return std::move(this->non_stroking_color(std::move(color)));
}

LTCharBuilder& LTCharBuilder::stroking_color(std::optional<ColorComponents> color) & {
  stroking_color_ = std::move(color);
  return *this;
}
LTCharBuilder&& LTCharBuilder::stroking_color(std::optional<ColorComponents> color) && {
  return std::move(this->stroking_color(std::move(color)));
}

LTChar LTCharBuilder::build() && {
  LTChar c(LTCharArgs{.bbox = bbox_,
                      .text = text_,
                      .fontname = std::move(fontname_),
                      .size = size_,
                      .upright = upright_,
                      .adv = adv_,
                      .matrix = matrix_,
                      .mcid = mcid_,
                      .tag = std::move(tag_),
                      .non_stroking_color = std::move(non_stroking_color_),
                      .stroking_color = std::move(stroking_color_)});
  c.set_ncs(std::move(ncs_));
  c.set_scs(std::move(scs_));
  return c;
}

LTChar::LTChar(LTCharArgs args)
    : component(LTComponent::from_bbox(args.bbox)),
      text(args.text),
      fontname(std::move(args.fontname)),
      size(args.size),
      upright(args.upright),
      adv(args.adv),
      matrix(args.matrix),
      mcid(args.mcid),
      tag(std::move(args.tag)),
      non_stroking_color(std::move(args.non_stroking_color)),
      stroking_color(std::move(args.stroking_color)) {}

LTChar LTChar::with_colors_matrix(LTCharArgs args) { return LTChar(std::move(args)); }

}  // namespace quarnel
