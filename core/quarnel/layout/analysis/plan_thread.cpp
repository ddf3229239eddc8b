#include "quarnel/layout/analysis/plan_thread.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "quarnel/utils/malloc_tuning.hpp"
#include "quarnel/utils/thread_placement.hpp"

namespace quarnel::analysis {

namespace {

// The heap the plan thread writes once while it waits.
constexpr std::size_t kPlanHeap = std::size_t{512} << 10;

// How long take() waits on its processor before it sleeps.
constexpr std::chrono::microseconds kSpinFor{4000};

void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

PlanThread::PlanThread() {
  try {
    thread_ = std::thread([this] { run(); });
    keep_off_this_processor(thread_);
  } catch (const std::system_error&) {
    // No thread to be had: started() stays false.
  }
}

PlanThread::~PlanThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == State::kWaiting) {
      state_.store(State::kDismissed, std::memory_order_relaxed);
    }
  }
  changed_.notify_all();
  thread_.join();
}

void PlanThread::give(std::vector<Rect> bounds) {
  // The page's thread may have moved since the plan thread was started.
  keep_off_this_processor(thread_);
  {
    std::lock_guard lock(mutex_);
    bounds_ = std::move(bounds);
    state_.store(State::kGiven, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

std::optional<MergePlan> PlanThread::take() {
  // The plan is usually due within a millisecond or two: this thread waits
  // for it on its processor instead of sleeping, as a thread that sleeps may
  // be woken onto another busy processor and share it.
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (unsigned spins = 1; state_.load(std::memory_order_acquire) != State::kDone; ++spins) {
    pause_briefly();
    if (spins % 1024 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_.load(std::memory_order_relaxed) == State::kDone; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(plan_);
}

void PlanThread::run() noexcept {
  // The plan of a page of a few hundred boxes needs a few hundred KiB; this
  // thread has time to map them before the boxes exist.
  reserve_thread_heap(kPlanHeap);
  std::vector<Rect> bounds;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_.load(std::memory_order_relaxed) != State::kWaiting; });
    if (state_.load(std::memory_order_relaxed) == State::kDismissed) return;
    bounds = std::move(bounds_);
  }
  std::optional<MergePlan> plan;
  std::exception_ptr error;
  try {
    plan = plan_textbox_merges(bounds, grouping_work_budget(bounds.size()));
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
    error_ = std::move(error);
    state_.store(State::kDone, std::memory_order_release);
  }
  changed_.notify_all();
}

}  // namespace quarnel::analysis
