// ConverterBase: the state the text, HTML, XML and hOCR converters share and
// the writes made from it. It holds the sink (which must outlive the converter),
// the codec name the caller gave (the bytes are UTF-8 whatever it says), the
// running page number, the layout parameters and the control-character
// filter. Like every converter write, a sink error is dropped: output is best
// effort, and a failed piece must not stop the rest of the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/detail/converter_support.hpp"
#include "quarnel/layout/params.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::device::detail {

class ConverterBase {
 public:
  void flush() { (void)outfp_->flush(); }

  ByteSink& outfp() const noexcept { return *outfp_; }
  const std::string& codec() const noexcept { return codec_; }
  std::int32_t pageno() const noexcept { return pageno_; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }

 protected:
  ConverterBase(ByteSink& outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : outfp_(&outfp), codec_(std::move(codec)), pageno_(pageno), laparams_(std::move(laparams)) {}

  // Whether text taken from the file loses its control characters (see
  // strip_control); off unless a converter offers the choice.
  bool stripcontrol() const noexcept { return stripcontrol_; }
  void set_stripcontrol(bool strip) noexcept { stripcontrol_ = strip; }

  // One piece of output.
  void write(std::string_view text) { write_piece(*outfp_, text); }

  enum class Escape : std::uint8_t { kNone, kMarkup };
  // Text taken from the file, through the control-character filter when it
  // is on, then markup-escaped when asked.
  void write_text(std::string_view text, Escape escape) {
    std::string stripped;
    if (stripcontrol_) {
      stripped = strip_control(text);
      text = stripped;
    }
    if (escape == Escape::kMarkup) {
      write(enc(text));
    } else {
      write(text);
    }
  }

  // The page number after a page, wrapping at 32 bits.
  void advance_pageno() noexcept { pageno_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno_) + 1U); }

 private:
  ByteSink* outfp_;
  std::string codec_;
  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  bool stripcontrol_ = false;
};

}  // namespace quarnel::device::detail
