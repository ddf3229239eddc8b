// The pages of one call, worked on by the process-wide pool (page_pool.hpp)
// and by the thread that waits for them: the machinery under both the batch
// runner and the ordered page stream.
//
// Claims. Plan positions are claimed in plan order, one at a time, under the
// work's mutex, so pages start in plan order and finish in any order. A
// position is claimable while it lies inside the plan and fewer than
// `window` positions after the consumer's (the position it waits for or will
// take next), and the work was not cancelled. Every claimed position is
// computed and filed in its slot, so the slots only ever hold positions of
// the window.
//
// Who computes. At most `helpers` pool tasks are alive at once; a task claims
// one position, computes it on its pool thread (with that thread's page
// arena), files it and ends, queueing a successor when there is still a
// claimable position. No task ever waits. The consumer waits for its
// position's slot; while the slot is empty and a position is claimable, it
// claims and computes that position itself (with its thread's arena), so
// it never waits for a task that has not started: a busy pool, a pool of
// no threads, or no pool at all (page_pool.hpp) only moves work onto the
// consumer's thread. When the consumer takes a result the window moves on,
// and tasks are queued for the positions that became claimable.
//
// Interrupts. With an interrupt check (options.hpp), the consumer's waits
// are timed: whenever kInterruptCheckInterval has passed since it last
// asked (or since the work was made), it asks before it looks at its slot
// again, so a consumer that waits is asked at least that often and one that
// computes pages itself is asked between them. A true answer cancels the
// work, and take() hands out interrupted_error() from then on. The check is
// called without the work's mutex: it may take the host's locks and take
// its time. Without a check nothing of this runs.
//
// Lifetime. The tasks share the work with its owner by reference counting;
// the function that computes a page belongs to the owner and is only used
// by a claim, so the owner may destroy it once cancel_and_wait() returned:
// from then on no position is claimed and none is being computed. Tasks
// still queued then find nothing to claim and end.
//
// Forks. The consumer's thread can go on in a child process forked while
// the work is under way: the interrupt check may run a host's signal
// handler that forks and returns in both processes, and a stream's
// consumer may fork between two items. The child has none of the threads
// the pages in progress were computed on, and one of them may have held the
// work's mutex at the fork. So in another process than the one that made
// the work, the work never takes its mutex and never waits: take() hands
// out forked_during_call_error() at once, cancel() does nothing, and
// cancel_and_wait() returns at once, leaving the work (whose state the fork
// may have caught half changed) to the end of the child process.
//
// Memory. A page whose work runs out of memory fails with
// PdfError::out_of_memory(); whatever a page's job throws becomes its
// error, made without allocating when memory ran out
// (error_of_exception), so no exception leaves a page, whose work runs in
// noexcept functions.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_pool.hpp"
#include "quarnel/error.hpp"

namespace quarnel::engine {

namespace detail {

// Called around the work of each page: they call the test hooks
// quarnel_test_page_begins() and quarnel_test_page_ends() where the process
// defines them (page_pool.cpp).
void page_begins() noexcept;
void page_ends() noexcept;

}  // namespace detail

// The error of an exception caught where work of the engine ends: its text
// as a decode error. When memory ran out (std::bad_alloc, or no memory to
// copy the text), `out_of_memory` instead, made without allocating.
inline PdfError error_of_exception(const std::exception& e, StaticText out_of_memory) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return PdfError::decode_static(out_of_memory);
  try {
    return PdfError::decode(e.what());
  } catch (...) {
    return PdfError::decode_static(out_of_memory);
  }
}

}  // namespace quarnel::engine

namespace quarnel::engine::detail {

// Computes the result of the page at one of the work's positions (as its
// owner numbers them: a document's page index, a plan position) on `arena`.
template <class T>
using PageCompute = std::function<Result<T>(std::size_t index, PageArena& arena)>;

template <class T>
class PageWork : public std::enable_shared_from_this<PageWork<T>> {
 public:
  // `compute` must stay valid until cancel_and_wait() returns. `interrupt`,
  // when set, is asked by the consumer (see above).
  PageWork(std::vector<std::size_t> order, std::size_t window, std::size_t helpers, const PageCompute<T>* compute,
           InterruptCheck interrupt = {})
      : order_(std::move(order)),
        window_(std::max<std::size_t>(1, window)),
        helpers_(helpers),
        compute_(compute),
        interrupt_(std::move(interrupt)),
        next_ask_(interrupt_ ? Clock::now() + kInterruptCheckInterval : Clock::time_point{}),
        slots_(std::min(window_, order_.size())) {}
  PageWork(const PageWork&) = delete;
  PageWork& operator=(const PageWork&) = delete;

  const std::vector<std::size_t>& order() const noexcept { return order_; }

  // Queues the first tasks.
  void start() noexcept {
    std::size_t n = 0;
    {
      const std::lock_guard lock(mutex_);
      n = tasks_wanted();
      alive_ += n;
    }
    submit(n);
  }

  // The result at position `pos`, which must be the position after the one
  // taken last (0 at first): waits for it, computing claimable positions
  // meanwhile on the calling thread's arena. The window then moves
  // past `pos`. Nothing when it can never arrive (no page of it is being
  // computed and none is claimable: only a broken invariant). While a pool
  // task computes `pos`, the consumer may start a later page itself; its
  // own page then waits until that one is done, so an item can come up to
  // one page late: the price of never leaving the consumer's processor idle.
  // Once the interrupt check said stop: interrupted_error(), the work
  // cancelled. In a forked child: forked_during_call_error() (see Forks).
  std::optional<Result<T>> take(std::size_t pos) noexcept {
    if (in_forked_child()) return Result<T>(fail(forked_during_call_error()));
    std::unique_lock lock(mutex_);
    waiting_for_ = pos;
    for (;;) {
      if (!interrupted_ && interrupt_ && Clock::now() >= next_ask_) {
        // The lock is not taken back in a child forked by the check.
        if (ask_to_stop(lock) == Answer::kForked) return Result<T>(fail(forked_during_call_error()));
      }
      if (interrupted_) {
        cancelled_ = true;
        waiting_for_ = kNone;
        return Result<T>(fail(interrupted_error()));
      }
      std::optional<Result<T>>& slot = slots_[pos % slots_.size()];
      if (slot) {
        Result<T> out = std::move(*slot);
        slot.reset();
        consumer_pos_ = pos + 1;
        waiting_for_ = kNone;
        const std::size_t n = tasks_wanted();
        alive_ += n;
        lock.unlock();
        submit(n);
        return out;
      }
      if (claimable()) {
        const std::size_t p = next_claim_++;
        ++running_;
        lock.unlock();
        Result<T> result = compute_on_thread_arena(p);
        lock.lock();
        --running_;
        slots_[p % slots_.size()].emplace(std::move(result));
        // A cancel from another thread may be waiting for the pages in
        // progress to end.
        if (cancelled_ && running_ == 0) changed_.notify_all();
        continue;
      }
      if (running_ == 0) {
        waiting_for_ = kNone;
        return std::nullopt;
      }
      if (interrupt_) {
        changed_.wait_until(lock, next_ask_);
      } else {
        changed_.wait(lock);
      }
    }
  }

  // Whether the calling thread runs in another process than the one that
  // made the work: a child forked by the consumer's thread (see Forks).
  bool in_forked_child() const noexcept { return ::getpid() != process_; }

  // Whether take() stopped the call for good: the interrupt check said stop,
  // or the work is in a forked child.
  bool stopped() noexcept {
    if (in_forked_child()) return true;
    const std::lock_guard lock(mutex_);
    return interrupted_;
  }

  // No position is claimed from now on; pages being computed still finish.
  void cancel() noexcept {
    if (in_forked_child()) return;
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }

  // cancel(), then waits until no page is being computed; the results not
  // taken are dropped (destroyed) by the time it returns. The owner calls
  // it when its call is over, so the calling thread's arena, kept across
  // the call's pages, is given back here (end_call_on_thread_arena). In a
  // forked child it returns at once and the work is never destroyed.
  void cancel_and_wait() noexcept {
    if (in_forked_child()) {
      // A reference to itself, so that the owner's going does not destroy
      // it; the owner calls this once, on its own thread.
      kept_in_child_ = this->weak_from_this().lock();
      return;
    }
    std::vector<std::optional<Result<T>>> dropped;
    {
      std::unique_lock lock(mutex_);
      cancelled_ = true;
      waiting_for_ = kNone;
      changed_.wait(lock, [&] { return running_ == 0; });
      dropped.swap(slots_);
    }
    end_call_on_thread_arena();
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  using Clock = std::chrono::steady_clock;

  enum class Answer { kGoOn, kStop, kForked };

  // Asks the interrupt check, with `lock` (on the mutex) given up meanwhile
  // and taken back unless the check returned in a forked child; the next
  // question is due an interval after this answer. A check that throws has
  // not asked to stop.
  Answer ask_to_stop(std::unique_lock<std::mutex>& lock) noexcept {
    lock.unlock();
    bool stop = false;
    try {
      stop = interrupt_();
    } catch (...) {
    }
    if (in_forked_child()) return Answer::kForked;
    const Clock::time_point answered = Clock::now();
    lock.lock();
    next_ask_ = answered + kInterruptCheckInterval;
    if (stop) interrupted_ = true;
    return stop ? Answer::kStop : Answer::kGoOn;
  }

  // With the mutex held.
  std::size_t limit() const noexcept {
    const std::size_t ahead = consumer_pos_ + std::min(window_, order_.size());
    return std::min(order_.size(), ahead);
  }
  bool claimable() const noexcept { return !cancelled_ && next_claim_ < limit(); }
  std::size_t tasks_wanted() const noexcept {
    if (!claimable() || alive_ >= helpers_) return 0;
    return std::min(helpers_ - alive_, limit() - next_claim_);
  }

  // The result of position `p` on the calling thread's arena; never throws.
  // The thread keeps its arena for its life: what this page put there
  // (beyond what an arena keeps across a reset) goes when the page is done,
  // not when the thread happens to work on another page.
  Result<T> compute_on_thread_arena(std::size_t p) noexcept {
    PageArena* arena = nullptr;
    try {
      // Before a thread's first page (a host's thread: the pool's did it
      // when they started), the memory for what the thread makes at its
      // first use of thread-local data, where a failure would end the
      // process, and the thread's arena (page_pool.hpp).
      if (!prepare_library_thread()) return fail(PdfError::out_of_memory());
      arena = &thread_page_arena();
    } catch (...) {
      return fail(PdfError::out_of_memory());
    }
    Result<T> r = compute(p, *arena);
    try {
      end_page_on_thread_arena(*arena);
    } catch (...) {
      // Not expected: a reset copes with its own failed allocations. The
      // next page resets the arena again.
    }
    return r;
  }

  Result<T> compute(std::size_t p, PageArena& arena) noexcept {
    page_begins();
    Result<T> r = compute_guarded(p, arena);
    page_ends();
    return r;
  }

  Result<T> compute_guarded(std::size_t p, PageArena& arena) noexcept {
    try {
      return (*compute_)(order_[p], arena);
    } catch (const std::exception& e) {
      return fail(error_of_exception(e, "out of memory while processing the page"));
    } catch (...) {
      return fail(PdfError::decode_static("unknown failure while processing the page"));
    }
  }

  // Queues `n` tasks counted in alive_ already; those that cannot be queued
  // are not alive.
  void submit(std::size_t n) noexcept {
    for (std::size_t k = 0; k < n; ++k) {
      bool queued = false;
      try {
        queued = submit_page_task([self = this->shared_from_this()] { self->run_task(); });
      } catch (...) {
        // Copying the reference cannot fail; the task could not be made.
      }
      if (!queued) {
        const std::lock_guard lock(mutex_);
        alive_ -= n - k;
        return;
      }
    }
  }

  // One task: one position, then a successor when there is more to claim.
  void run_task() noexcept {
    std::unique_lock lock(mutex_);
    if (!claimable()) {
      --alive_;
      return;
    }
    const std::size_t p = next_claim_++;
    ++running_;
    lock.unlock();
    std::optional<Result<T>> result(compute_on_thread_arena(p));
    lock.lock();
    if (cancelled_) {
      // A result nobody will take goes without the lock (its destructor may
      // take its time), but before the page stops counting as running: once
      // cancel_and_wait() returns, no dropped result is still being
      // destroyed.
      lock.unlock();
      result.reset();
      lock.lock();
    }
    --running_;
    bool wake = false;
    if (!cancelled_) {
      slots_[p % slots_.size()] = std::move(result);
      wake = p == waiting_for_;
    } else {
      wake = running_ == 0;
    }
    const bool more = claimable();
    if (!more) --alive_;
    lock.unlock();
    if (wake) changed_.notify_all();
    if (more) submit(1);
  }

  const std::vector<std::size_t> order_;
  const std::size_t window_;
  const std::size_t helpers_;
  const PageCompute<T>* const compute_;
  const InterruptCheck interrupt_;
  const pid_t process_ = ::getpid();  // the process that made the work
  Clock::time_point next_ask_;  // the consumer's; with the mutex held
  // The work itself, once its owner is done with it in a forked child.
  std::shared_ptr<PageWork> kept_in_child_;

  std::mutex mutex_;
  std::condition_variable changed_;  // the consumer's slot was filled, or the last page ended after a cancel
  std::vector<std::optional<Result<T>>> slots_;  // position p in slot p % size
  std::size_t next_claim_ = 0;
  std::size_t consumer_pos_ = 0;
  std::size_t waiting_for_ = kNone;
  std::size_t running_ = 0;  // claimed positions being computed, or their dropped results destroyed
  std::size_t alive_ = 0;    // tasks queued or running
  bool cancelled_ = false;
  bool interrupted_ = false;  // the interrupt check said stop
};

}  // namespace quarnel::engine::detail
