// The end of a page that materializes and analyses it: kept apart from the
// rest of the device so that a program using only the table collector does
// not link the layout analysis.
#include "quarnel/arena/materialize.hpp"
#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/layout/analysis/plan_thread.hpp"

namespace quarnel {

void PDFLayoutAnalyzer::set_plan_thread(bool allowed) noexcept {
  plan_thread_starter_ = allowed ? &PDFLayoutAnalyzer::start_plan_thread : nullptr;
}

void PDFLayoutAnalyzer::start_plan_thread(PDFLayoutAnalyzer& analyzer) {
  // Only an analysis that orders its boxes through the text groups plans.
  if (!analyzer.laparams_ || !analyzer.laparams_->boxes_flow || analyzer.plan_thread_) return;
  analyzer.plan_thread_ = std::make_shared<analysis::PlanThread>();
}

Result<std::optional<LTPage>> PDFLayoutAnalyzer::end_page() {
  auto arena_page = end_page_arena();
  if (!arena_page) return fail(std::move(arena_page.error()));
  if (!*arena_page) return std::optional<LTPage>();
  if (laparams_) {
    // The plan thread is this page's: used or dismissed, and joined, here.
    const std::shared_ptr<analysis::PlanThread> plan_thread = std::move(plan_thread_);
    glyphs_before_plan_thread_ = kGlyphsForPlanThread;
    return std::optional<LTPage>(
        materialize_analyzed_page(std::move(**arena_page), arena_, *laparams_, text_groups_, plan_thread.get()));
  }
  return std::optional<LTPage>(materialize_page(std::move(**arena_page), arena_));
}

}  // namespace quarnel
