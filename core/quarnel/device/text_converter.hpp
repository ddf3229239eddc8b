// TextConverter: writes finished layout pages as plain text to a byte sink.
// It is the last step of whole-document text extraction (the sink is a
// memory buffer) and backs the Python converter class (the sink forwards to
// a Python file object). Every piece (a character, a line, a box's text, the
// newline after a box, the page header, the form feed) is one write; a sink
// error is dropped and rendering goes on, so the converter never fails.
// Text is always UTF-8; `codec` only records the name the caller gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class TextConverter {
 public:
  // The sink must outlive the converter.
  TextConverter(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams,
                bool showpageno)
      : outfp_(&outfp), codec_(std::move(codec)), pageno_(pageno), laparams_(std::move(laparams)),
        showpageno_(showpageno) {}

  // Writes the page's text (items in list order, the text-group hierarchy is
  // not consulted) followed by one form feed.
  void receive_layout(const LTPage& page);
  // Writes the text of one item and, for figures and pages, of its children.
  void render_item(const LTItem& item);

  ByteSink& outfp() const noexcept { return *outfp_; }
  const std::string& codec() const noexcept { return codec_; }
  std::int32_t pageno() const noexcept { return pageno_; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }
  bool showpageno() const noexcept { return showpageno_; }

 private:
  void write(std::string_view text) { detail::write_piece(*outfp_, text); }
  void render_children(const LTLayoutContainer& container);

  ByteSink* outfp_;
  std::string codec_;
  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  bool showpageno_;
};

}  // namespace quarnel
