// HTMLConverter: writes finished layout pages as one HTML document in which
// every object is placed absolutely, in pixels, on a long vertical strip; the
// pages follow each other from top to bottom with a margin between them.
//
// The header is written by the constructor, each page by receive_layout and
// the footer of page links by close. Each element is formatted completely
// and written with one write; sink errors are dropped, so nothing here fails.
// Every text taken from the file (characters, font families, image names) is
// escaped, so a hostile name cannot leave its attribute or open an element.
// Pixel numbers are truncated toward zero and saturated to 32 bits (NaN 0).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_base.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

// Border or text colour per kind of object ("page", "curve", "textline",
// "textbox", "textgroup", "char"); a kind without an entry is not drawn.
using ColorTable = std::map<std::string, std::string, std::less<>>;

const ColorTable& default_rect_colors();
const ColorTable& default_text_colors();
const ColorTable& debug_rect_colors();
const ColorTable& debug_text_colors();

class HTMLConverter : public device::detail::ConverterBase {
 public:
  // Layout mode "normal", scale and font scale 1, page numbers shown, page
  // margin 50, the default colour tables. Writes the header. The sink must
  // outlive the converter.
  HTMLConverter(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams);
  // The same; debug > 0 selects the debug colour tables.
  static HTMLConverter with_debug(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                  std::optional<LAParams> laparams, std::int32_t debug);
  static HTMLConverter with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                    std::optional<LAParams> laparams, double scale, double fontscale);

  void set_layoutmode(std::string mode) { layoutmode_ = std::move(mode); }
  void set_showpageno(bool show) noexcept { showpageno_ = show; }
  // The running offset is not moved: the first page starts 50 units down.
  void set_pagemargin(std::int32_t margin) noexcept { pagemargin_ = margin; }
  void set_scale(double scale) noexcept { scale_ = scale; }
  void set_fontscale(double fontscale) noexcept { fontscale_ = fontscale; }
  void set_rect_colors(ColorTable colors) { rect_colors_ = std::move(colors); }
  void set_text_colors(ColorTable colors) { text_colors_ = std::move(colors); }

  // Writes one page, then moves the strip down by its height and the margin.
  void receive_layout(const LTPage& page);
  // The footer: links to pages 1 .. pageno - 1, then the closing tags.
  void close();

  double yoffset() const noexcept { return yoffset_; }
  const ColorTable& rect_colors() const noexcept { return rect_colors_; }
  const ColorTable& text_colors() const noexcept { return text_colors_; }

 private:
  struct Walker;

  void write_header();
  std::int32_t px(double v) const noexcept;
  std::int32_t py(double y) const noexcept;
  void place_rect(std::string_view kind, double x, double y, double w, double h);
  template <class T>
  void place_border(std::string_view kind, const T& item) {
    place_rect(kind, item.x0(), item.y1(), item.x1() - item.x0(), item.y1() - item.y0());
  }
  void place_text(std::string_view kind, std::string_view text, double x, double y, double size);
  void place_image(const LTImage& image);
  void begin_div(std::string_view word, double x, double y, double w, double h, std::string_view writing_mode);
  void put_text(const LTChar& c);
  void render_leaf(const LTItem& item);
  void render_textbox(const TextBoxType& box);
  void show_group(const LTTextGroup& group);
  bool exact_mode() const noexcept { return layoutmode_ == "exact"; }

  double scale_ = 1.0;
  double fontscale_ = 1.0;
  std::string layoutmode_ = "normal";
  bool showpageno_ = true;
  std::int32_t pagemargin_ = 50;
  ColorTable rect_colors_;
  ColorTable text_colors_;
  double yoffset_ = 50.0;
};

}  // namespace quarnel
