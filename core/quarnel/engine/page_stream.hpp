// The ordered parallel page stream: the planned pages of one document are
// worked on by several threads at once, and the consumer receives their
// results strictly in plan order, one at a time, while later pages are still
// being processed. Pages, words, tables and the single-page job all run on it.
//
// Threads. run_stream starts min(worker count, planned pages) worker threads
// of its own; each claims the next plan position from a shared counter, so
// pages start in plan order and finish in any order. A worker sends each
// (page index, result) pair through a channel that holds at most
// limits::kPageStreamChannelCapacity pairs, and claims position p only while
// p < (consumer's next position) + capacity + worker count, so neither the
// channel nor the consumer's reorder buffer ever holds more than that many
// results, however slow one page is. The workers are plain threads, not pool
// tasks: they block on the channel and on that window, which pool tasks must
// not do, and they are all joined when the stream goes, leaving no thread
// behind.
//
// Ownership. The stream owns its threads; each worker shares the document,
// the page job and the channel. Dropping the stream cancels: workers stop
// claiming, a worker blocked on a full channel or on the window wakes at
// once, a page in progress is finished (pages are never interrupted) and its
// result dropped; the destructor returns when every worker has ended. So a
// caller holding a lock that a page job could need must not drop a stream
// while holding it.
//
// Errors. A page's error (fetching the page, its precheck or its job) is
// handed out in its turn and ends the stream; nothing after it is handed
// out. No exception leaves a worker: a job that throws fails its page with a
// decode error. When the workers stop without delivering a page the consumer
// waits for, the stream hands out "stream closed before expected page {}
// arrived" and ends.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/malloc_tuning.hpp"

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

// What the consumer and the workers share: the channel, the claim counter,
// the window and the cancel flag. All waiting happens on its one mutex.
template <class T>
class StreamChannel {
 public:
  StreamChannel(std::vector<std::size_t> order, std::size_t window) : order_(std::move(order)), window_(window) {}

  const std::vector<std::size_t>& order() const noexcept { return order_; }
  bool cancelled() const noexcept { return cancel_.load(std::memory_order_acquire); }
  std::size_t claim() noexcept { return claim_.fetch_add(1, std::memory_order_relaxed); }

  void add_worker() {
    const std::lock_guard lock(mutex_);
    ++live_workers_;
  }

  // Blocks until plan position `pos` is inside the consumer's window; false
  // when the stream was cancelled meanwhile.
  bool wait_for_window(std::size_t pos) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return cancelled() || pos < consumer_pos_ + window_; });
    return !cancelled();
  }

  // Blocks while the channel is full; false (pair dropped) once the
  // receiving end is gone.
  bool send(std::size_t index, Result<T>&& result) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return !receiver_open_ || queue_.size() < limits::kPageStreamChannelCapacity; });
    if (!receiver_open_) return false;
    queue_.emplace_back(index, std::move(result));
    lock.unlock();
    items_.notify_one();
    return true;
  }

  // The last worker to end closes the channel.
  void worker_done() noexcept {
    bool closed = false;
    {
      const std::lock_guard lock(mutex_);
      closed = --live_workers_ == 0;
    }
    if (closed) items_.notify_all();
  }

  // The next pair, waiting with no time-out; nothing once the channel is
  // closed and drained.
  std::optional<std::pair<std::size_t, Result<T>>> receive() {
    std::unique_lock lock(mutex_);
    items_.wait(lock, [&] { return !queue_.empty() || live_workers_ == 0; });
    if (queue_.empty()) return std::nullopt;
    auto front = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    space_.notify_all();
    return front;
  }

  // The consumer moved on to plan position `pos`.
  void advance(std::size_t pos) {
    {
      const std::lock_guard lock(mutex_);
      consumer_pos_ = pos;
    }
    space_.notify_all();
  }

  void cancel() noexcept {
    {
      const std::lock_guard lock(mutex_);
      cancel_.store(true, std::memory_order_release);
    }
    space_.notify_all();
  }

  // The receiving end goes: every waiting and later send fails at once.
  void close_receiver() noexcept {
    std::deque<std::pair<std::size_t, Result<T>>> dropped;
    {
      const std::lock_guard lock(mutex_);
      receiver_open_ = false;
      cancel_.store(true, std::memory_order_release);
      dropped.swap(queue_);
    }
    space_.notify_all();
  }

 private:
  const std::vector<std::size_t> order_;
  const std::size_t window_;
  std::atomic<std::size_t> claim_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable space_;  // workers: room in the channel or window
  std::condition_variable items_;  // consumer: a pair arrived or the channel closed
  std::deque<std::pair<std::size_t, Result<T>>> queue_;
  std::size_t consumer_pos_ = 0;
  std::size_t live_workers_ = 0;
  bool receiver_open_ = true;
};

template <class T>
struct StreamJobs {
  std::shared_ptr<const PDFDocument> doc;
  PageCheck<T> precheck;
  PageJob<T> job;
};

// The result of one page; never throws.
template <class T>
Result<T> run_one_page(const StreamJobs<T>& jobs, PageArena& arena, std::size_t index) noexcept {
  try {
    auto page = jobs.doc->get_page_cached(index);
    if (!page) return fail(std::move(page.error()));
    if (jobs.precheck) {
      auto checked = jobs.precheck(index, **page, *jobs.doc);
      if (!checked) return fail(std::move(checked.error()));
      if (*checked) return std::move(**checked);
    }
    arena.reset();
    return jobs.job(**page, *jobs.doc, arena, index);
  } catch (const std::bad_alloc&) {
    return fail(PdfError::decode("out of memory while processing the page"));
  } catch (const std::exception& e) {
    return fail(PdfError::decode(e.what()));
  } catch (...) {
    return fail(PdfError::decode("unknown failure while processing the page"));
  }
}

template <class T>
void page_worker(const std::shared_ptr<StreamChannel<T>>& channel, const std::shared_ptr<const StreamJobs<T>>& jobs) noexcept {
  try {
    reserve_thread_heap();
    PageArena arena;
    const auto& order = channel->order();
    while (!channel->cancelled()) {
      const std::size_t pos = channel->claim();
      if (pos >= order.size() || !channel->wait_for_window(pos)) break;
      const std::size_t index = order[pos];
      Result<T> result = run_one_page(*jobs, arena, index);
      if (channel->cancelled()) break;
      if (!channel->send(index, std::move(result))) {
        channel->cancel();
        break;
      }
    }
  } catch (...) {
    // Only the arena's own allocation can get here; the consumer then sees
    // the channel close before the page it waits for.
  }
  channel->worker_done();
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

  // The next item in plan order, blocking while its page is being worked on;
  // nothing once every planned page was handed out or an error was.
  std::optional<StreamItem<T>> next() {
    State& s = *state_;
    if (s.failed) return std::nullopt;
    const auto& order = s.channel->order();
    while (s.next_pos < order.size()) {
      const std::size_t expected = order[s.next_pos];
      if (auto it = s.buffer.find(expected); it != s.buffer.end()) {
        Result<T> result = std::move(it->second);
        s.buffer.erase(it);
        ++s.next_pos;
        if (!result) {
          s.failed = true;
          s.channel->cancel();
          return StreamItem<T>(fail(std::move(result.error())));
        }
        s.channel->advance(s.next_pos);
        return StreamItem<T>(std::in_place, expected, std::move(*result));
      }
      if (s.done) {
        s.failed = true;
        s.channel->cancel();
        return StreamItem<T>(fail(PdfError::decode(fmt::format("stream closed before expected page {} arrived", expected))));
      }
      auto pair = s.channel->receive();
      if (!pair) {
        s.done = true;
        continue;
      }
      s.buffer.insert_or_assign(pair->first, std::move(pair->second));
    }
    return std::nullopt;
  }

  // The planned page indices, in the order results are handed out.
  const std::vector<std::size_t>& order() const noexcept { return state_->channel->order(); }

 private:
  template <class U>
  friend Result<Stream<U>> run_stream_plan(std::shared_ptr<const PDFDocument>, ExecutionPlan, PageCheck<U>, PageJob<U>);

  struct State {
    std::shared_ptr<detail::StreamChannel<T>> channel;
    std::size_t next_pos = 0;
    std::map<std::size_t, Result<T>> buffer;  // results that came before their turn
    bool done = false;
    bool failed = false;
    std::vector<std::thread> workers;
  };

  explicit Stream(std::unique_ptr<State> s) noexcept : state_(std::move(s)) {}

  void shutdown() noexcept {
    if (!state_) return;
    if (state_->channel) state_->channel->close_receiver();
    for (std::thread& t : state_->workers) {
      if (t.joinable()) t.join();
    }
    state_.reset();
  }

  std::unique_ptr<State> state_;
};

// Runs the stream over an explicit plan; the plan's worker_count bounds the
// number of threads.
template <class T>
Result<Stream<T>> run_stream_plan(std::shared_ptr<const PDFDocument> doc, ExecutionPlan plan, PageCheck<T> precheck,
                                  PageJob<T> job) {
  const std::size_t workers = std::max<std::size_t>(1, std::min(plan.worker_count, plan.order.size()));
  const bool empty = plan.order.empty();
  std::unique_ptr<typename Stream<T>::State> state;
  try {
    state = std::make_unique<typename Stream<T>::State>();
    state->channel = std::make_shared<detail::StreamChannel<T>>(std::move(plan.order),
                                                                limits::kPageStreamChannelCapacity + workers);
    auto jobs = std::make_shared<const detail::StreamJobs<T>>(
        detail::StreamJobs<T>{std::move(doc), std::move(precheck), std::move(job)});
    if (!empty) {
      state->workers.reserve(workers);
      for (std::size_t w = 0; w < workers; ++w) {
        state->channel->add_worker();
        try {
          state->workers.emplace_back(
              [channel = state->channel, jobs] { detail::page_worker<T>(channel, jobs); });
        } catch (...) {
          state->channel->worker_done();
          throw;
        }
      }
    }
  } catch (const std::exception& e) {
    // Whatever started is stopped and joined before the error is returned.
    const Stream<T> partial(std::move(state));
    return fail(PdfError::decode(std::string("thread pool failure: ") + e.what()));
  }
  return Stream<T>(std::move(state));
}

// Plans the pages (page_numbers, maxpages; one worker per available
// processor at most) and runs the stream.
template <class T>
Result<Stream<T>> run_stream(std::shared_ptr<const PDFDocument> doc,
                             const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t maxpages,
                             PageCheck<T> precheck, PageJob<T> job) {
  ExecutionPlan plan = ExecutionPlan::create(doc->page_index().len(), page_numbers, maxpages);
  return run_stream_plan<T>(std::move(doc), std::move(plan), std::move(precheck), std::move(job));
}

}  // namespace quarnel::engine
