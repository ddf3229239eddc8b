/*
 * Stores the finished page unmaterialized, keeping the earlier result when none comes.
 */
#include "quarnel/device/table_collector.hpp"

namespace quarnel {

void PDFTableCollector::end_page(std::uint32_t /*pageid*/) {
  auto page = analyzer_.end_page_arena();
  if (page && *page) result_ = std::move(**page);
}

}  // namespace quarnel
