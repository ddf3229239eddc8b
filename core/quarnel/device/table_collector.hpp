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
#include <utility>

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/layout_analyzer_device.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class PDFTableCollector final : public LayoutAnalyzerDevice {
 public:
  PDFTableCollector(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : LayoutAnalyzerDevice(std::move(laparams), pageno, nullptr, arena) {}

  void end_page(std::uint32_t pageid) override;

  // The last finished page, moved out; nothing the second time.
  std::optional<ArenaPage> take_result() noexcept { return std::exchange(result_, std::nullopt); }

 private:
  std::optional<ArenaPage> result_;
};

}  // namespace quarnel
