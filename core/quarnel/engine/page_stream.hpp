// The ordered parallel page stream: the planned pages of one document are
// worked on by several threads at once, and the consumer receives their
// results strictly in plan order, one at a time, while later pages are still
// being processed. Pages, words, tables and the single-page job all run on it.
//
// Threads. The stream starts no thread: its pages run as tasks on the
// process-wide pool (page_pool.hpp), at most min(worker count, planned
// pages) - 1 of them at once, and on the consumer's own thread while it
// waits for a page and another one is free to start (page_work.hpp). A
// position is claimed only while it lies fewer than
// limits::kPageStreamChannelCapacity + workers positions after the one the
// consumer waits for, so at most that many results minus one wait unread
// however slow one page is (a slow page, or a consumer that stops reading),
// while a consumer reading at full speed never leaves a worker idle. A page
// task never waits: it computes its page, files the result in its slot and
// ends; tasks for the next positions are queued as the consumer moves on.
//
// Ownership. The stream owns the document reference and the page job; the
// pool's tasks share only the work's bookkeeping with it. Dropping the
// stream cancels: no further page is started, a page in progress is
// finished (pages are never interrupted) and its result dropped; the
// destructor returns when no page of the stream is being computed, so the
// document and the job are released on the dropping thread. So a caller
// holding a lock that a page job could need must not drop a stream while
// holding it.
//
// Errors. A page's error (fetching the page, its precheck or its job) is
// handed out in its turn and ends the stream; nothing after it is handed
// out. No exception leaves a page: a job that throws fails its page with a
// decode error. Should a page the consumer waits for never arrive, the
// stream hands out "stream closed before expected page {} arrived" and ends.
//
// Interrupts. With an interrupt check (options.hpp), the thread in next()
// is asked whether to stop while it waits and between the pages it computes
// itself; told to stop, the stream hands out interrupted_error() and ends.
//
// Forks. Read in a child process forked while it was under way, the stream
// hands out forked_during_call_error() and ends; dropped there, it waits for
// nothing and leaves its state to the end of the child (page_work.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_work.hpp"
#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::engine {

// What a precheck answers for one page: an error, a value that becomes the
// page's result without running the page job (a skip), or nothing (run the
// job).
template <class T>
using PageCheck = std::function<Result<std::optional<T>>(std::size_t index, const PDFPage&, const PDFDocument&)>;

// An empty precheck: every page runs the job.
template <class T>
PageCheck<T> no_precheck() {
  return {};
}

// One item of a stream: the page index with its result, or the error that
// ends the stream.
template <class T>
using StreamItem = Result<std::pair<std::size_t, T>>;

namespace detail {

template <class T>
struct StreamJobs {
  std::shared_ptr<const PDFDocument> doc;
  PageCheck<T> precheck;
  PageJob<T> job;
};

// The result of one page.
template <class T>
Result<T> run_one_page(const StreamJobs<T>& jobs, PageArena& arena, std::size_t index) {
  auto page = jobs.doc->get_page_cached(index);
  if (!page) return fail(std::move(page.error()));
  if (jobs.precheck) {
    auto checked = jobs.precheck(index, **page, *jobs.doc);
    if (!checked) return fail(std::move(checked.error()));
    if (*checked) return std::move(**checked);
  }
  arena.reset();
  return jobs.job(**page, *jobs.doc, arena, index);
}

}  // namespace detail

template <class T>
class Stream {
 public:
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      shutdown();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { shutdown(); }

  // The next item in plan order, blocking while its page is being worked on
  // (and working on later pages meanwhile); nothing once every planned page
  // was handed out or an error was.
  std::optional<StreamItem<T>> next() {
    State& s = *state_;
    if (s.failed || s.next_pos >= s.work->order().size()) return std::nullopt;
    const std::size_t pos = s.next_pos;
    const std::size_t expected = s.work->order()[pos];
    std::optional<Result<T>> result = s.work->take(pos);
    if (!result) {
      s.failed = true;
      s.work->cancel();
      return StreamItem<T>(fail(PdfError::decode(fmt::format("stream closed before expected page {} arrived", expected))));
    }
    ++s.next_pos;
    if (!*result) {
      s.failed = true;
      s.work->cancel();
      return StreamItem<T>(fail(std::move(result->error())));
    }
    return StreamItem<T>(std::in_place, expected, std::move(**result));
  }

  // The planned page indices, in the order results are handed out.
  const std::vector<std::size_t>& order() const noexcept { return state_->work->order(); }

 private:
  template <class U>
  friend Result<Stream<U>> run_stream_plan(std::shared_ptr<const PDFDocument>, ExecutionPlan, PageCheck<U>, PageJob<U>,
                                           InterruptCheck);

  struct State {
    detail::StreamJobs<T> jobs;
    detail::PageCompute<T> compute;
    std::shared_ptr<detail::PageWork<T>> work;
    std::size_t next_pos = 0;
    bool failed = false;
  };

  explicit Stream(std::unique_ptr<State> s) noexcept : state_(std::move(s)) {}

  void shutdown() noexcept {
    if (!state_) return;
    if (state_->work) {
      state_->work->cancel_and_wait();
      // In a child forked while the stream was under way, the document and
      // the job stay with the work until the child's end: the parent's
      // threads may have been changing them at the fork.
      if (state_->work->in_forked_child()) {
        static_cast<void>(state_.release());
        return;
      }
    }
    state_.reset();
  }

  std::unique_ptr<State> state_;
};

// Runs the stream over an explicit plan; the plan's worker_count bounds the
// number of pages worked on at once.
template <class T>
Result<Stream<T>> run_stream_plan(std::shared_ptr<const PDFDocument> doc, ExecutionPlan plan, PageCheck<T> precheck,
                                  PageJob<T> job, InterruptCheck interrupt = {}) {
  const std::size_t workers = std::max<std::size_t>(1, std::min(plan.worker_count, plan.order.size()));
  using State = typename Stream<T>::State;
  try {
    auto state = std::make_unique<State>();
    state->jobs = detail::StreamJobs<T>{std::move(doc), std::move(precheck), std::move(job)};
    state->compute = [jobs = &state->jobs](std::size_t index, PageArena& arena) {
      return detail::run_one_page(*jobs, arena, index);
    };
    state->work = std::make_shared<detail::PageWork<T>>(
        std::move(plan.order), limits::kPageStreamChannelCapacity + workers, workers - 1, &state->compute,
        std::move(interrupt));
    state->work->start();
    return Stream<T>(std::move(state));
  } catch (const std::exception& e) {
    return fail(pool_failure(e));
  }
}

// Plans the pages (page_numbers, maxpages; one worker per available
// processor at most) and runs the stream.
template <class T>
Result<Stream<T>> run_stream(std::shared_ptr<const PDFDocument> doc,
                             const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t maxpages,
                             PageCheck<T> precheck, PageJob<T> job, InterruptCheck interrupt = {}) {
  ExecutionPlan plan = ExecutionPlan::create(doc->page_index().len(), page_numbers, maxpages);
  return run_stream_plan<T>(std::move(doc), std::move(plan), std::move(precheck), std::move(job),
                            std::move(interrupt));
}

}  // namespace quarnel::engine
