// TagExtractor: a page device that writes a flat, markup-like dump of a
// page's marked content: one page element per page (its own counter as id,
// the media box, the rotation read off the page matrix), one element per
// marked-content tag with its properties as attributes, and the printable
// ASCII bytes of every shown string in between. Figures, paths and images
// leave no trace.
//
// Each device operation is one write; sink errors are dropped and the
// operation completes as if the write had worked (the tag is still pushed or
// popped, the counter still advances). Tag names, keys, values and text are
// escaped. The tag stack outlives pages: tags left open on one page can be
// closed on a later one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/device/pdf_device.hpp"

namespace quarnel {

class TagExtractor final : public PDFDevice, public PDFTextDevice {
 public:
  // No matrix, an empty tag stack, page counter 0; nothing is written. The
  // sink must outlive the extractor.
  TagExtractor(ByteSink& outfp, std::string codec) : outfp_(&outfp), codec_(std::move(codec)) {}

  std::uint32_t pageno() const noexcept { return pageno_; }
  // Wraps at 2^32 like the counter of end_page.
  void increment_pageno() noexcept { ++pageno_; }
  // The caller's text, unescaped.
  void write(std::string_view text) { write_bytes(text); }
  void flush() { (void)outfp_->flush(); }

  const std::string& codec() const noexcept { return codec_; }
  const std::optional<Matrix>& ctm() const noexcept { return ctm_; }
  const std::vector<PSLiteral>& stack() const noexcept { return stack_; }

  void set_ctm(const Matrix& ctm) override { ctm_ = ctm; }
  void begin_page(std::uint32_t pageid, const Rect& mediabox, const Matrix& ctm) override;
  void end_page(std::uint32_t pageid) override;
  void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState& graphicstate) override;
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) override;
  void end_tag() override;
  void do_tag(const PSLiteral& tag, const PDFStackDict* props) override;

 private:
  void write_bytes(std::string_view text) { device::detail::write_piece(*outfp_, text); }

  std::optional<Matrix> ctm_;
  ByteSink* outfp_;
  std::string codec_;
  std::vector<PSLiteral> stack_;
  std::uint32_t pageno_ = 0;
};

// The page rotation a page matrix stands for: 90, 180 or 270 for the quarter
// turns (entries that must be zero may be off by less than 1e-9), else 0.
int rotation_from_ctm(const Matrix& ctm) noexcept;

// The debug form of a property value, as written in attribute values:
// Int(-3), Real(0.5), Bool(true), Name("Figure"), String([101, 110]),
// Array([...]), Dict({"key": ...}).
std::string stack_value_debug(const PDFStackValue& value);

}  // namespace quarnel
