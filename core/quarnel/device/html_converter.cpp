#include "quarnel/device/html_converter.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/lazy_static.hpp"
#include "quarnel/utils/numbers.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel {

const ColorTable& default_rect_colors() {
  static constinit LazyStatic<ColorTable> table;
  return table.get([] { return ColorTable{{"curve", "black"}, {"page", "gray"}}; });
}

const ColorTable& default_text_colors() {
  static constinit LazyStatic<ColorTable> table;
  return table.get([] { return ColorTable{{"char", "black"}}; });
}

const ColorTable& debug_rect_colors() {
  static constinit LazyStatic<ColorTable> table;
  return table.get([] {
    return ColorTable{
        {"curve", "black"}, {"page", "gray"}, {"textline", "magenta"}, {"textbox", "cyan"}, {"textgroup", "red"}};
  });
}

const ColorTable& debug_text_colors() {
  static constinit LazyStatic<ColorTable> table;
  return table.get([] { return ColorTable{{"char", "black"}, {"textbox", "blue"}}; });
}

HTMLConverter::HTMLConverter(ByteSink& outfp, std::string codec, std::int32_t pageno,
                             std::optional<LAParams> laparams)
    : ConverterBase(outfp, std::move(codec), pageno, std::move(laparams)),
      rect_colors_(default_rect_colors()),
      text_colors_(default_text_colors()) {
  write_header();
}

HTMLConverter HTMLConverter::with_debug(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                        std::optional<LAParams> laparams, std::int32_t debug) {
  HTMLConverter conv(outfp, std::move(codec), pageno, std::move(laparams));
  if (debug > 0) {
    conv.rect_colors_ = debug_rect_colors();
    conv.text_colors_ = debug_text_colors();
  }
  return conv;
}

HTMLConverter HTMLConverter::with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                          std::optional<LAParams> laparams, double scale, double fontscale) {
  HTMLConverter conv(outfp, std::move(codec), pageno, std::move(laparams));
  conv.scale_ = scale;
  conv.fontscale_ = fontscale;
  return conv;
}

void HTMLConverter::write_header() {
  write("<html><head>\n");
  if (codec().empty()) {
    write("<meta http-equiv=\"Content-Type\" content=\"text/html\">\n");
  } else {
    write(fmt::format("<meta http-equiv=\"Content-Type\" content=\"text/html; charset={}\">\n", codec()));
  }
  write("</head><body>\n");
}

std::int32_t HTMLConverter::px(double v) const noexcept { return saturating_trunc_i32(v * scale_); }

std::int32_t HTMLConverter::py(double y) const noexcept { return saturating_trunc_i32((yoffset_ - y) * scale_); }

void HTMLConverter::place_rect(std::string_view kind, double x, double y, double w, double h) {
  const auto color = rect_colors_.find(kind);
  if (color == rect_colors_.end()) return;
  write(fmt::format(
      "<span style=\"position:absolute; border: {} {}px solid; left:{}px; top:{}px; width:{}px; height:{}px;\">"
      "</span>\n",
      color->second, 1, px(x), py(y), px(w), px(h)));
}

void HTMLConverter::place_text(std::string_view kind, std::string_view text, double x, double y, double size) {
  const auto color = text_colors_.find(kind);
  if (color == text_colors_.end()) return;
  write(fmt::format("<span style=\"position:absolute; color:{}; left:{}px; top:{}px; font-size:{}px;\">",
                    color->second, px(x), py(y), saturating_trunc_i32(size * scale_ * fontscale_)));
  write(enc(text));
  write("</span>\n");
}

void HTMLConverter::place_image(const LTImage& image) {
  write(fmt::format(
      "<img src=\"{}\" border=\"{}\" style=\"position:absolute; left:{}px; top:{}px;\" width=\"{}\" height=\"{}\" />\n",
      enc(image.name).view(), 1, px(image.x0()), py(image.y1()), px(image.width()), px(image.height())));
}

void HTMLConverter::begin_div(std::string_view word, double x, double y, double w, double h,
                              std::string_view writing_mode) {
  write(fmt::format(
      "<div style=\"position:absolute; border: {} {}px solid; writing-mode:{}; left:{}px; top:{}px; width:{}px; "
      "height:{}px;\">",
      word, 1, writing_mode, px(x), py(y), px(w), px(h)));
}

void HTMLConverter::put_text(const LTChar& c) {
  // The family is the font name without its subset prefix ("ABCDEF+").
  std::string family = make_compat_str(c.fontname.view());
  if (const auto plus = family.rfind('+'); plus != std::string::npos) family.erase(0, plus + 1);
  write(fmt::format("<span style=\"font-family: {}; font-size:{}px\">", enc(family).view(),
                    saturating_trunc_i32(c.size * scale_ * fontscale_)));
  write(enc(c.get_text()));
  write("</span>");
}

void HTMLConverter::render_textbox(const TextBoxType& box) {
  place_border("textbox", box);
  const std::int32_t label = static_cast<std::int32_t>(static_cast<std::uint32_t>(box.index()) + 1U);
  place_text("textbox", fmt::format("{}", label), box.x0(), box.y1(), 20.0);
  if (exact_mode()) return;
  begin_div("textbox", box.x0(), box.y1(), box.width(), box.height(), box.is_vertical() ? "tb-rl" : "lr-tb");
  write(enc(box.get_text()));
  write("</div>");
}

void HTMLConverter::render_leaf(const LTItem& item) {
  switch (item.kind()) {
    case LTItemKind::kChar: {
      const auto& c = std::get<LTChar>(item.value);
      if (exact_mode()) {
        place_border("char", c);
        place_text("char", c.get_text(), c.x0(), c.y1(), c.size);
      } else {
        put_text(c);
      }
      break;
    }
    case LTItemKind::kAnno: write(enc(std::get<LTAnno>(item.value).get_text())); break;
    case LTItemKind::kCurve: place_border("curve", std::get<LTCurve>(item.value)); break;
    case LTItemKind::kImage: place_image(std::get<LTImage>(item.value)); break;
    case LTItemKind::kTextLine: place_border("textline", std::get<TextLineType>(item.value)); break;
    case LTItemKind::kTextBox: render_textbox(std::get<TextBoxType>(item.value)); break;
    case LTItemKind::kLine:
    case LTItemKind::kRect:
    case LTItemKind::kFigure:
    case LTItemKind::kPage: break;
  }
}

struct HTMLConverter::Walker {
  HTMLConverter& conv;

  void leaf(const LTItem& item) { conv.render_leaf(item); }
  bool enter(const LTItem& item) {
    const LTFigure* fig = item.figure();
    if (!fig) return false;  // a page nested as an item writes nothing
    conv.begin_div("figure", fig->x0(), fig->y1(), fig->width(), fig->height(), "lr-tb");
    return true;
  }
  void leave(const LTItem& /*item*/) { conv.write("</div>"); }
};

void HTMLConverter::show_group(const LTTextGroup& root) {
  // Groups nest as deep as the page has boxes: pre-order with an explicit
  // stack of (group, next element).
  std::vector<std::pair<const LTTextGroup*, std::size_t>> stack;
  place_border("textgroup", root);
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto& [group, next] = stack.back();
    if (next == group->elements.size()) {
      stack.pop_back();
      continue;
    }
    const LTTextGroup* child = group->elements[next++].group();
    if (!child) continue;
    place_border("textgroup", *child);
    stack.emplace_back(child, 0);
  }
}

void HTMLConverter::receive_layout(const LTPage& page) {
  yoffset_ += page.y1();
  place_border("page", page);
  if (showpageno_) {
    write(fmt::format("<div style=\"position:absolute; top:{}px;\"><a name=\"{}\">Page {}</a></div>\n",
                      py(page.y1()), page.pageid, page.pageid));
  }
  Walker walker{*this};
  device::detail::walk_items(page.items(), walker);
  if (const auto& groups = page.groups()) {
    for (const LTTextGroup& g : *groups) show_group(g);
  }
  yoffset_ += static_cast<double>(pagemargin_);
  advance_pageno();
}

void HTMLConverter::close() {
  fmt::memory_buffer links;
  const std::int64_t last = std::min<std::int64_t>(std::int64_t{pageno()} - 1, limits::kMaxHtmlFooterLinks);
  for (std::int64_t j = 1; j <= last; ++j) {
    if (j > 1) fmt::format_to(std::back_inserter(links), ", ");
    fmt::format_to(std::back_inserter(links), "<a href=\"#{}\">{}</a>", j, j);
  }
  write(fmt::format("<div style=\"position:absolute; top:0px;\">Page: {}</div>\n", fmt::to_string(links)));
  write("</body></html>\n");
}

}  // namespace quarnel
