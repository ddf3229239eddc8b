// The batch runner: processes every planned page of one call on the
// process-wide pool and returns all results at once, in plan order.
//
// The pages are claimed by at most min(worker count, planned pages) - 1 pool
// tasks and by the calling thread, which works on pages too until none is
// left to start and then waits for the last ones (page_work.hpp). They are
// claimed strided, not in plan order (see batch_claim_order). Each page runs
// on the page arena of the thread that computes it (thread_page_arena: one
// per thread, kept for its life), reset before the page, so no arena is
// ever used by two pages at once. The error of the page at the
// lowest plan position that fails is the call's error. Every planned page
// is processed even after another failed, unless the caller asks to stop
// early: then the pages after a failed one in the plan are skipped, since
// they cannot change the call's result. No exception leaves a page: a page
// job that throws (memory exhausted, a library fault) fails its page with a
// decode error instead. With an interrupt check (options.hpp) the calling
// thread is asked whether to stop while it waits and between its pages; a
// call told to stop fails with interrupted_error(), whatever its pages gave,
// and one that finds itself in a child forked by the check fails with
// forked_during_call_error() (page_work.hpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_work.hpp"
#include "quarnel/error.hpp"

namespace quarnel::engine {

// The page job receives the fetched page, the document, the freshly reset
// arena and the page's 0-based index.
template <class T>
using PageJob = std::function<Result<T>(const PDFPage&, const PDFDocument&, PageArena&, std::size_t)>;

// The order in which a batch claims the positions 0..count-1: the plan cut
// into `workers` runs of consecutive positions, taken one position from each
// run in turn (0, r, 2r, ..., 1, r+1, ...), so the pages being worked on at
// once lie far apart in the document, as a parallel loop's split of the
// range puts them. On the corpus's largest document (117 pages) the first
// whole-text call on 8 processors takes 10 to 13% less time than with the
// pages claimed in plan order, its workers idle about half as long (the
// document's caches were no more contended in plan order).
std::vector<std::size_t> batch_claim_order(std::size_t count, std::size_t workers);

// The error of a call whose own bookkeeping (not one of its pages) threw:
// "thread pool failure: <what>", made without allocating when memory ran
// out.
inline PdfError pool_failure(const std::exception& e) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return PdfError::decode_static("thread pool failure: std::bad_alloc");
  }
  try {
    return PdfError::decode(std::string("thread pool failure: ") + e.what());
  } catch (...) {
    return PdfError::decode_static("thread pool failure: std::bad_alloc");
  }
}

// Whether pages after a failed one in the plan are still processed.
enum class AfterFailure { kProcessAll, kSkipLaterPages };

template <class T>
Result<std::vector<T>> run_batch_plan(const PDFDocument& doc, const ExecutionPlan& plan, const PageJob<T>& job,
                                      AfterFailure after_failure = AfterFailure::kProcessAll,
                                      InterruptCheck interrupt = {}) {
  const std::size_t count = plan.order.size();
  if (count == 0) return std::vector<T>{};
  const std::size_t workers = std::max<std::size_t>(1, std::min(plan.worker_count, count));
  std::vector<std::optional<Result<T>>> by_plan(count);
  try {
    // The lowest plan position whose page failed so far.
    std::atomic<std::size_t> first_failure{count};
    const detail::PageCompute<T> compute = [&](std::size_t pos, PageArena& arena) -> Result<T> {
      if (after_failure == AfterFailure::kSkipLaterPages && pos > first_failure.load(std::memory_order_relaxed)) {
        return fail(PdfError::decode_static("page skipped after an earlier page failed"));
      }
      const std::size_t index = plan.order[pos];
      Result<T> r = [&]() -> Result<T> {
        auto page = doc.get_page_cached(index);
        if (!page) return fail(std::move(page.error()));
        arena.reset();
        return job(**page, doc, arena, index);
      }();
      if (!r) {
        std::size_t seen = first_failure.load(std::memory_order_relaxed);
        while (pos < seen && !first_failure.compare_exchange_weak(seen, pos, std::memory_order_relaxed)) {
        }
      }
      return r;
    };
    // The work computes plan positions in the order they are claimed; every
    // position is claimable from the start: the window is the plan.
    const std::vector<std::size_t> claimed = batch_claim_order(count, workers);
    const auto work =
        std::make_shared<detail::PageWork<T>>(claimed, count, workers - 1, &compute, std::move(interrupt));
    struct Finish {
      detail::PageWork<T>& work;
      const PDFDocument& doc;
      ~Finish() {
        // A child forked during the call leaves the document to its end as
        // it leaves the work: the parent's threads may have been changing
        // the document's caches at the fork.
        if (work.in_forked_child()) {
          try {
            if (auto kept = doc.weak_from_this().lock()) new std::shared_ptr<const PDFDocument>(std::move(kept));
          } catch (...) {
            // Out of memory: the document goes with its owner.
          }
        }
        work.cancel_and_wait();
      }
    } finish{*work, doc};
    work->start();
    for (std::size_t k = 0; k < count; ++k) {
      std::optional<Result<T>> r = work->take(k);
      if (!r) return fail(PdfError::decode_static("page result missing"));
      // The pages made are dropped with by_plan once the pool's pages in
      // progress are done (finish).
      if (!*r && work->stopped()) return fail(std::move(r->error()));
      by_plan[claimed[k]] = std::move(r);
    }
  } catch (const std::exception& e) {
    return fail(pool_failure(e));
  }
  // Every position up to the first failure was worked on; those skipped lie
  // after it.
  std::vector<T> out;
  out.reserve(count);
  for (auto& r : by_plan) {
    if (!*r) return fail(std::move(r->error()));
    out.push_back(std::move(**r));
  }
  return out;
}

template <class T>
Result<std::vector<T>> run_batch(const PDFDocument& doc, const std::optional<std::vector<std::size_t>>& page_numbers,
                                 std::size_t maxpages, const PageJob<T>& job,
                                 AfterFailure after_failure = AfterFailure::kProcessAll,
                                 InterruptCheck interrupt = {}) {
  const ExecutionPlan plan = ExecutionPlan::create(doc.page_index().len(), page_numbers, maxpages);
  return run_batch_plan(doc, plan, job, after_failure, std::move(interrupt));
}

}  // namespace quarnel::engine
