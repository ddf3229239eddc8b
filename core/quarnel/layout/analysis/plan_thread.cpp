#include "quarnel/layout/analysis/plan_thread.hpp"

#include <system_error>
#include <sys/resource.h>
#include <utility>

#include "quarnel/utils/malloc_tuning.hpp"

namespace quarnel::analysis {

PlanThread::PlanThread() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: started() stays false.
  }
}

PlanThread::~PlanThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kWaiting) state_ = State::kDismissed;
  }
  changed_.notify_all();
  thread_.join();
}

void PlanThread::give(std::vector<Rect> bounds) {
  {
    std::lock_guard lock(mutex_);
    bounds_ = std::move(bounds);
    state_ = State::kGiven;
  }
  changed_.notify_all();
}

std::optional<MergePlan> PlanThread::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ == State::kDone; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(plan_);
}

void PlanThread::run() noexcept {
  reserve_thread_heap();
  std::vector<Rect> bounds;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::kWaiting; });
    if (state_ == State::kDismissed) return;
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
    state_ = State::kDone;
  }
  changed_.notify_all();
}

}  // namespace quarnel::analysis
