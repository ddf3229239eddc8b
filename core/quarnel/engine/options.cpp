#include "quarnel/engine/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quarnel/utils/cpu_count.hpp"

namespace quarnel::engine {

std::vector<std::size_t> select_pages(std::size_t page_count, const std::optional<std::vector<std::size_t>>& page_numbers,
                                      std::size_t maxpages) {
  std::vector<std::size_t> kept;
  if (page_numbers) {
    // Walking the requested numbers (sorted, deduplicated) instead of every
    // page index keeps a huge declared page count from costing anything when
    // only a few pages are asked for; the result is the same ascending walk.
    std::vector<std::size_t> wanted = *page_numbers;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (const std::size_t k : wanted) {
      if (k >= page_count) break;
      if (maxpages != 0 && kept.size() == maxpages) break;
      kept.push_back(k);
    }
    return kept;
  }
  const std::size_t n = maxpages != 0 ? std::min(page_count, maxpages) : page_count;
  kept.reserve(n);
  for (std::size_t k = 0; k < n; ++k) kept.push_back(k);
  return kept;
}

PdfError interrupted_error() noexcept { return PdfError::decode_static("extraction interrupted"); }

PdfError forked_during_call_error() noexcept {
  return PdfError::forked_during_call_static(
      "the process forked during the call: its pages were being made by threads of the parent process, which this "
      "process does not have");
}

bool xobj_trace_from_environment() noexcept {
  const char* value = std::getenv("QUARNEL_DEBUG_XOBJ");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::size_t default_worker_count() noexcept { return usable_cpu_count(); }

ExecutionPlan ExecutionPlan::create(std::size_t page_count, const std::optional<std::vector<std::size_t>>& page_numbers,
                                    std::size_t maxpages) {
  return ExecutionPlan{select_pages(page_count, page_numbers, maxpages), default_worker_count()};
}

}  // namespace quarnel::engine
