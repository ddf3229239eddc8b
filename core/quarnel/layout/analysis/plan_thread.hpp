// A second thread for one page's reading-order plan: started while the page
// is still being interpreted, it waits until it is given the bounds of the
// page's text boxes, plans their merges while the page's own thread builds
// the boxes, and ends.
//
// Started early, because a new thread can take longer to be first scheduled
// than the plan takes; and kept off the page thread's processor whenever it
// is started or woken, because some schedulers put it on the waker's busy
// processor, where the two then take turns. The page's thread waits for the
// plan without sleeping for a few milliseconds: woken, it could land on
// another busy processor in the same way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel::analysis {

class PlanThread {
 public:
  // Starts the thread; started() is false when no thread could be had (the
  // caller then plans on its own thread).
  PlanThread();
  // Dismisses the thread when it was given nothing, else waits for its plan;
  // then joins it.
  ~PlanThread();
  PlanThread(const PlanThread&) = delete;
  PlanThread& operator=(const PlanThread&) = delete;

  bool started() const noexcept { return thread_.joinable(); }
  // Hands the bounds over; once, and only when started().
  void give(std::vector<Rect> bounds);
  // Waits for the plan of the bounds given: nothing when the work budget ran
  // out. Rethrows what the planning threw.
  std::optional<MergePlan> take();

 private:
  enum class State { kWaiting, kGiven, kDone, kDismissed };
  void run() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Changed only with the mutex held; read without it while take() waits.
  std::atomic<State> state_ = State::kWaiting;
  std::vector<Rect> bounds_;
  std::optional<MergePlan> plan_;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once everything it reads exists
};

}  // namespace quarnel::analysis
