// The batch runner: processes every planned page of one call on a thread
// pool made for that call and returns all results at once, in plan order.
//
// The pool is a oneTBB task arena with the plan's worker count, or one thread
// per planned page when there are fewer pages than workers. Each page task
// borrows a page arena from the call's free list, so no arena is ever used
// by two pages at once, and arenas are reused (reset in bulk) across the
// pages of the call. There is no cancellation: every planned page is
// processed even after another failed; the error of the lowest failing page
// index is the call's error. No exception leaves a worker: a page job that
// throws (memory exhausted, a library fault) fails its page with a decode
// error instead.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/error.hpp"

namespace quarnel::engine {

// Runs `job(slot)` for slot 0 .. count-1 on a pool of min(workers, count)
// threads (at least one), handing each call an arena that no other running
// call holds. Returns an error only when the pool cannot be made or run; a
// throwing job is turned into `on_exception(slot, text)` on the thread that
// ran it.
Result<void> run_parallel(std::size_t count, std::size_t workers,
                          const std::function<void(std::size_t slot, PageArena& arena)>& job,
                          const std::function<void(std::size_t slot, const char* what)>& on_exception);

// The page job receives the fetched page, the document, the freshly reset
// arena and the page's 0-based index.
template <class T>
using PageJob = std::function<Result<T>(const PDFPage&, const PDFDocument&, PageArena&, std::size_t)>;

template <class T>
Result<std::vector<T>> run_batch_plan(const PDFDocument& doc, const ExecutionPlan& plan, const PageJob<T>& job) {
  std::vector<std::optional<Result<T>>> results(plan.order.size());
  auto ran = run_parallel(
      plan.order.size(), plan.worker_count,
      [&](std::size_t slot, PageArena& arena) {
        const std::size_t index = plan.order[slot];
        auto page = doc.get_page_cached(index);
        if (!page) {
          results[slot].emplace(fail(std::move(page.error())));
          return;
        }
        arena.reset();
        results[slot].emplace(job(**page, doc, arena, index));
      },
      [&](std::size_t slot, const char* what) { results[slot].emplace(fail(PdfError::decode(what))); });
  if (!ran) return fail(std::move(ran.error()));
  std::vector<T> out;
  out.reserve(results.size());
  for (auto& r : results) {
    if (!r) return fail(PdfError::decode("page result missing"));
    if (!*r) return fail(std::move(r->error()));
    out.push_back(std::move(**r));
  }
  return out;
}

template <class T>
Result<std::vector<T>> run_batch(const PDFDocument& doc, const std::optional<std::vector<std::size_t>>& page_numbers,
                                 std::size_t maxpages, const PageJob<T>& job) {
  const ExecutionPlan plan = ExecutionPlan::create(doc.page_index().len(), page_numbers, maxpages);
  return run_batch_plan(doc, plan, job);
}

}  // namespace quarnel::engine
