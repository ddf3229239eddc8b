// HOCRConverter: writes finished layout pages as hOCR, an XHTML document in
// which each page is a div of class ocr_page, each text box a div of class
// ocr_block, each text line a span of class ocr_line and each word a span of
// class ocrx_word, all with integer boxes measured from the top of the page.
//
// Words are not in the layout tree: the converter collects them while it
// walks a line's characters and writes a word when a blank, an annotation or
// a change of font, size or baseline ends it. A word still open when its page
// ends is written inside that page's div, measured against that page, so no
// word lands on the next page. A word open across the end of a line stays
// open until the next event that ends it.
//
// The header is written by the constructor, each page by receive_layout and
// the footer by close. Each element is one write; sink errors are dropped.
// Font names are escaped and lose the control characters XML cannot hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_base.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class HOCRConverter : public device::detail::ConverterBase {
 public:
  // Writes the header. The sink must outlive the converter.
  HOCRConverter(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams);
  static HOCRConverter with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                    std::optional<LAParams> laparams, bool stripcontrol);

  void receive_layout(const LTPage& page);
  // The pending word, if any, then the footer.
  void close();

  using ConverterBase::stripcontrol;

 private:
  struct Walker;

  void write_header();
  std::string bbox_repr(const Rect& box) const;
  void render_leaf(const LTItem& item);
  void render_textline(const Rect& bbox, std::span<const TextLineElement> elements);
  void render_anno(const LTAnno& a);
  void process_char(const LTChar& c);
  void start_word(const LTChar& c);
  void write_word();
  void write_footer();

  bool within_chars_ = false;
  Rect page_bbox_ = {0.0, 0.0, 0.0, 0.0};
  std::string working_text_;
  Rect working_bbox_ = {0.0, 0.0, 0.0, 0.0};
  std::string working_font_;
  double working_size_ = 0.0;
};

}  // namespace quarnel
