/*
 * Turns planned pages into LTPage results, either one at a time through a stream or gathered in a
 * vector. Every entry point builds the same kind of page job and hands it to run_stream or
 * run_batch, which decide when and for which pages it runs. Standard exceptions caught here come
 * back as error results, so callers see them in the same form as a page's own error.
 */
#include "quarnel/engine/extract_pages.hpp"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/engine/page_processor.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/page_memory.hpp"

namespace quarnel::engine {

namespace {

// The job lives as long as its call (the batch, or the stream until it is
// dropped), and so does the keeper it holds: the memory of pages that die
// meanwhile serves the call's next pages, and goes back when the call ends
// if no pool thread is left to give it back later (page_memory.hpp).
PageJob<LTPage> aggregated_page_job(std::optional<LAParams> laparams, std::int64_t rotation, bool caching,
                                    bool xobj_trace) {
  return [laparams = std::move(laparams), rotation, caching, xobj_trace, keeper = PageMemoryKeeper()](
             const PDFPage& page, const PDFDocument& doc, PageArena& arena, std::size_t index) -> Result<LTPage> {
    // The resource manager and the device are locals because pool threads may run this one job at
    // the same time; the calls share only its captures, which are const here.
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
    PDFPageAggregator device(laparams, page_id_for_index(index), arena);
    return own_memory(process_page_aggregated(page, device, rsrcmgr, rotation, doc, xobj_trace));
  };
}

}  // namespace

Result<Stream<LTPage>> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc, ExtractOptions options) {
  try {
    PageJob<LTPage> job =
        aggregated_page_job(options.effective_laparams(), options.rotation, options.caching, options.xobj_trace);
    return run_stream<LTPage>(std::move(doc), options.page_numbers, options.maxpages, no_precheck<LTPage>(),
                              std::move(job), std::move(options.interrupt));
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while starting the page stream"));
  }
}

Result<std::vector<LTPage>> extract_pages_from_doc(const PDFDocument& doc, ExtractOptions options) {
  try {
    const PageJob<LTPage> job =
        aggregated_page_job(options.effective_laparams(), options.rotation, options.caching, options.xobj_trace);
    // A failure at plan position 2 lets later positions be skipped, but 0 and 1 still run, since
    // an error there would take its place as the call's error.
    return run_batch<LTPage>(doc, options.page_numbers, options.maxpages, job, AfterFailure::kSkipLaterPages,
                             std::move(options.interrupt));
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while collecting pages"));
  }
}

// Takes the stream by value, so it is destroyed when the call ends, also when an error leaves the
// rest of it unread.
Result<std::vector<LTPage>> drain_pages(Stream<LTPage> stream) {
  try {
    std::vector<LTPage> pages;
    pages.reserve(stream.order().size());
    // An empty item ends the loop normally; an item holding an error ends the call, and the pages
    // gathered so far are dropped.
    while (auto item = stream.next()) {
      if (!*item) return fail(std::move(item->error()));
      pages.push_back(std::move((*item)->second));
    }
    return pages;
  } catch (const std::bad_alloc&) {
    return fail(PdfError::decode_static("out of memory while collecting pages"));
  }
}

Result<LTPage> process_single_page(std::shared_ptr<const PDFDocument> doc, std::size_t index,
                                   std::optional<LAParams> laparams, std::int64_t rotation, bool xobj_trace) {
  try {
    // A plan of one page, run without an interrupt check and with caching on.
    auto stream = run_stream<LTPage>(std::move(doc), std::vector<std::size_t>{index}, 0, no_precheck<LTPage>(),
                                     aggregated_page_job(std::move(laparams), rotation, true, xobj_trace));
    if (!stream) return fail(std::move(stream.error()));
    auto item = stream->next();
    // The failures are told apart in order: the stream did not start, it had no page to give for
    // this index, or the page itself failed.
    if (!item) return fail(PdfError::decode("page index out of range"));
    if (!*item) return fail(std::move(item->error()));
    return std::move((*item)->second);
  } catch (const std::exception& e) {
    return fail(error_of_exception(e, "out of memory while processing the page"));
  }
}

}  // namespace quarnel::engine
