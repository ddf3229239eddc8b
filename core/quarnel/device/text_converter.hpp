// TextConverter: writes finished layout pages as plain text to a byte sink.
// It is the last step of whole-document text extraction (the sink is a
// memory buffer) and backs the Python converter class (the sink forwards to
// a Python file object). Every piece (a character, a line, a box's text, the
// newline after a box, the page header, the form feed) is one write; a sink
// error is dropped and rendering goes on, so the converter never fails.
// Text is always UTF-8; `codec` only records the name the caller gave. The
// sink, codec, page number and layout parameters are kept by the converter
// base like those of the HTML, XML and hOCR converters; the page number is
// not used in the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_base.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class TextConverter : public device::detail::ConverterBase {
 public:
  // The sink must outlive the converter.
  TextConverter(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams,
                bool showpageno)
      : ConverterBase(outfp, std::move(codec), pageno, std::move(laparams)), showpageno_(showpageno) {}

  // Writes the page's text (items in list order, the text-group hierarchy is
  // not consulted) followed by one form feed.
  void receive_layout(const LTPage& page);
  // Writes the text of one item and, for figures and pages, of its children.
  void render_item(const LTItem& item);

  bool showpageno() const noexcept { return showpageno_; }

 private:
  void render_children(const LTLayoutContainer& container);

  bool showpageno_;
};

}  // namespace quarnel
