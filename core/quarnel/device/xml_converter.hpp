// XMLConverter: writes finished layout pages as one XML document: a `pages`
// root, one `page` element per page, every layout object as an element with
// its box, every character as a `text` element, and the page's text-group
// hierarchy under `layout` when the analysis built one. The characters of a
// right-to-left or mixed line are written in visual order.
//
// The declaration and "<pages>" are written by the constructor, each page by
// receive_layout, "</pages>" by close. Each opening tag, text and closing tag
// is one write; sink errors are dropped, so nothing here fails. Every text
// and name taken from the file is escaped (figure names included) and names
// lose the control characters XML cannot hold, so a hostile name cannot
// break the document; control characters in text go only with
// `stripcontrol`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_base.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class XMLConverter : public device::detail::ConverterBase {
 public:
  // Writes the declaration (naming `codec` when it is not empty; the bytes
  // are always UTF-8) and "<pages>\n". The sink must outlive the converter.
  XMLConverter(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams);
  static XMLConverter with_options(ByteSink& outfp, std::string codec, std::int32_t pageno,
                                   std::optional<LAParams> laparams, bool stripcontrol);

  using ConverterBase::set_stripcontrol;
  using ConverterBase::stripcontrol;

  void receive_layout(const LTPage& page);
  void close();

 private:
  struct Walker;

  void render_leaf(const LTItem& item);
  void render_char(const LTChar& c);
  void render_anno(const LTAnno& a);
  void render_textline_element(const TextLineElement& e);
  void render_textline(const Rect& bbox, std::span<const TextLineElement> elements);
  void render_textline_elements_with_bidi(std::span<const TextLineElement> elements);
  void show_group(const LTTextGroup& group);
};

namespace device::detail {
// The order in which the XML converter writes the elements of a line without
// its trailing newline annotations: stored order when the visual text equals
// the logical one; else each visual character takes the first unused element
// holding that character; when that fails (an element that is not exactly
// one character, a character without a free element), reverse stored order
// if the visual text is the exact reverse of the logical one, else stored
// order. Exposed for tests.
std::vector<std::size_t> visual_element_order(std::span<const TextLineElement> elements);
}  // namespace device::detail

}  // namespace quarnel
