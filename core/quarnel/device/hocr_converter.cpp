#include "quarnel/device/hocr_converter.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/layout/bidi.hpp"
#include "quarnel/layout/white_space.hpp"
#include "quarnel/utils/numbers.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel {

namespace {

// Characters closer than this in baseline and size belong to one word.
constexpr double kWordTolerance = 0.001;

// Where the commented-out viewer script of the footer would come from.
constexpr std::string_view kViewerScript = "https://example.org/hocrjs/hocr.user.js";

}  // namespace

HOCRConverter::HOCRConverter(ByteSink& outfp, std::string codec, std::int32_t pageno,
                             std::optional<LAParams> laparams)
    : ConverterBase(outfp, std::move(codec), pageno, std::move(laparams)) {
  write_header();
}

HOCRConverter HOCRConverter::with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                          std::optional<LAParams> laparams, bool stripcontrol) {
  HOCRConverter conv(outfp, std::move(codec), pageno, std::move(laparams));
  conv.set_stripcontrol(stripcontrol);
  return conv;
}

void HOCRConverter::write_header() {
  if (codec().empty()) {
    write("<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n");
  } else {
    write(fmt::format("<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en' charset='{}'>\n", codec()));
  }
  write("<head>\n");
  write("<title></title>\n");
  write("<meta http-equiv='Content-Type' content='text/html;charset=utf-8' />\n");
  write("<meta name='ocr-system' content='quarnel' />\n");
  write("  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n");
  write("</head>\n");
  write("<body>\n");
}

std::string HOCRConverter::bbox_repr(const Rect& box) const {
  const double top = page_bbox_[3];
  return fmt::format("bbox {} {} {} {}", saturating_trunc_i32(box[0]), saturating_trunc_i32(top - box[3]),
                     saturating_trunc_i32(box[2]), saturating_trunc_i32(top - box[1]));
}

void HOCRConverter::start_word(const LTChar& c) {
  within_chars_ = true;
  working_text_ = c.get_text();
  working_bbox_ = c.bbox();
  working_font_ = c.fontname.view();
  working_size_ = c.size;
}

void HOCRConverter::process_char(const LTChar& c) {
  if (!within_chars_) {
    start_word(c);
    return;
  }
  if (trim_white_space(c.get_text()).empty()) {
    write_word();
    write_text(c.get_text(), Escape::kNone);
    return;
  }
  // A NaN difference is not greater than the tolerance: the word goes on.
  const bool same_font = c.fontname.view() == working_font_;
  const bool same_baseline = !(std::fabs(c.y0() - working_bbox_[1]) > kWordTolerance);
  const bool same_size = !(std::fabs(c.size - working_size_) > kWordTolerance);
  if (same_font && same_baseline && same_size) {
    working_text_ += c.get_text();
    working_bbox_[2] = c.x1();
    return;
  }
  write_word();
  start_word(c);
}

void HOCRConverter::write_word() {
  if (!working_text_.empty()) {
    std::string style;
    if (working_font_.find("Italic") != std::string::npos) style += "font-style: italic; ";
    if (working_font_.find("Bold") != std::string::npos) style += "font-weight: bold; ";
    const std::string text = layout::reorder_text_for_output(trim_white_space(working_text_));
    const std::string font = device::detail::attribute_name(working_font_);
    const std::string size = format_float_plain(working_size_);
    write(fmt::format("<span style='font:\"{}\"; font-size:{}; {}' class='ocrx_word' title='{}; x_font {}; x_fsize "
                      "{}'>{}</span>",
                      font, size, style, bbox_repr(working_bbox_), font, size, enc(text).view()));
  }
  within_chars_ = false;
}

void HOCRConverter::render_anno(const LTAnno& a) {
  if (within_chars_) write_word();
  write_text(a.get_text(), Escape::kNone);
}

void HOCRConverter::render_textline(const Rect& bbox, std::span<const TextLineElement> elements) {
  write(fmt::format("<span class='ocr_line' title='{}'>", bbox_repr(bbox)));
  for (const auto& e : elements) {
    if (const auto* c = std::get_if<LTChar>(&e)) {
      process_char(*c);
    } else {
      render_anno(std::get<LTAnno>(e));
    }
  }
  write("</span>\n");
}

void HOCRConverter::render_leaf(const LTItem& item) {
  switch (item.kind()) {
    case LTItemKind::kChar: process_char(std::get<LTChar>(item.value)); break;
    case LTItemKind::kAnno: render_anno(std::get<LTAnno>(item.value)); break;
    case LTItemKind::kTextLine: {
      const auto& line = std::get<TextLineType>(item.value);
      render_textline(line.bbox(), line.elements());
      break;
    }
    case LTItemKind::kTextBox: {
      const auto& box = std::get<TextBoxType>(item.value);
      write(fmt::format("<div class='ocr_block' id='{}' title='{}'>\n", box.index(), bbox_repr(box.bbox())));
      device::detail::for_each_line(box, [this](const Rect& bbox, auto elements) { render_textline(bbox, elements); });
      write("</div>\n");
      break;
    }
    case LTItemKind::kCurve:
    case LTItemKind::kLine:
    case LTItemKind::kRect:
    case LTItemKind::kImage:
    case LTItemKind::kFigure:
    case LTItemKind::kPage: break;
  }
}

struct HOCRConverter::Walker {
  HOCRConverter& conv;

  void leaf(const LTItem& item) { conv.render_leaf(item); }
  // Figures and nested pages only pass their children on.
  bool enter(const LTItem& /*item*/) { return true; }
  void leave(const LTItem& /*item*/) {}
};

void HOCRConverter::receive_layout(const LTPage& page) {
  page_bbox_ = page.bbox();
  write(fmt::format("<div class='ocr_page' id='{}' title='{}'>\n", page.pageid, bbox_repr(page.bbox())));
  Walker walker{*this};
  device::detail::walk_items(page.items(), walker);
  // A word still open belongs to this page: written inside its div and
  // measured against its box.
  if (within_chars_) write_word();
  write("</div>\n");
  advance_pageno();
}

void HOCRConverter::write_footer() {
  write("<!-- comment in the following line to debug -->\n");
  write(fmt::format("<!--script src='{}'></script--></body></html>\n", kViewerScript));
}

void HOCRConverter::close() {
  if (within_chars_) write_word();
  write_footer();
}

}  // namespace quarnel
