#include "quarnel/device/page_aggregator.hpp"

namespace quarnel {

void PDFPageAggregator::end_page(std::uint32_t /*pageid*/) {
  auto page = analyzer_.end_page();
  // No page (none open, or a figure left open) keeps the earlier result.
  if (page && *page) result_ = std::move(**page);
}

Result<std::reference_wrapper<const LTPage>> PDFPageAggregator::get_result() const {
  if (!result_) return fail(PdfError::invalid_argument("No result available"));
  return std::cref(*result_);
}

}  // namespace quarnel
