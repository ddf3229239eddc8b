// The end of a page that materializes and analyses it: kept apart from the
// rest of the device so that a program using only the table collector does
// not link the layout analysis.
#include "quarnel/arena/materialize.hpp"
#include "quarnel/device/layout_analyzer.hpp"

namespace quarnel {

Result<std::optional<LTPage>> PDFLayoutAnalyzer::end_page() {
  auto arena_page = end_page_arena();
  if (!arena_page) return fail(std::move(arena_page.error()));
  if (!*arena_page) return std::optional<LTPage>();
  if (laparams_) {
    return std::optional<LTPage>(materialize_analyzed_page(std::move(**arena_page), arena_, *laparams_, text_groups_));
  }
  return std::optional<LTPage>(materialize_page(std::move(**arena_page), arena_));
}

}  // namespace quarnel
