// PDFTableCollector: the page device of word and table extraction. It
// forwards the interpreter's drawing calls to a PDFLayoutAnalyzer and keeps
// the finished page unmaterialized, as the ArenaPage that the table side
// reads through the arena's lookup. Marked content is not followed: the
// collector keeps the interface's empty defaults for tags, so nothing it
// records carries an mcid or a tag. It never analyses; layout parameters
// given to it are stored and not used.
//
// The ArenaPage refers to the page arena and is valid until the arena's
// next reset: the engine finishes the table and word steps of the page
// before resetting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/device/pdf_device.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class PDFTableCollector final : public PDFDevice {
 public:
  PDFTableCollector(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : analyzer_(std::move(laparams), pageno, nullptr, arena.context()) {}

  void set_ctm(const Matrix& ctm) override { analyzer_.set_ctm(ctm); }
  void begin_page(std::uint32_t /*pageid*/, const Rect& mediabox, const Matrix& ctm) override {
    analyzer_.begin_page(mediabox, ctm);
  }
  void end_page(std::uint32_t pageid) override;
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) override {
    analyzer_.begin_figure(name, bbox, matrix);
  }
  void end_figure(std::string_view name) override { analyzer_.end_figure(name); }
  void paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) override;
  void render_image(std::string_view name, const PDFStream& stream) override { analyzer_.render_image(name, stream); }
  void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState& graphicstate) override;

  // The last finished page, moved out; nothing the second time.
  std::optional<ArenaPage> take_result() noexcept { return std::exchange(result_, std::nullopt); }

  PDFLayoutAnalyzer& analyzer() noexcept { return analyzer_; }
  const PDFLayoutAnalyzer& analyzer() const noexcept { return analyzer_; }

 private:
  PDFLayoutAnalyzer analyzer_;
  std::optional<ArenaPage> result_;
};

}  // namespace quarnel
