// The registry of live asynchronous page streams and of the threads working
// for them, which the module's exit and fork hooks act upon (the rules are
// those written at the top of async_stream_state.cpp).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "async_stream_state.hpp"
#include "interpreter_lock.hpp"

namespace quarnel::py {

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable workers_gone;
  // Workers, and threads doing a worker's part.
  std::size_t live_workers = 0;
  // Changed only with the interpreter lock held as well, so a child forked
  // by os.fork() finds it whole whoever held the mutex.
  std::vector<std::weak_ptr<AsyncStreamState>> streams;
};

// Never destroyed: workers may still reach it while the process ends. A
// forked child gets a new one (the parent's workers do not exist in it, and
// one of them may have held the mutex at the fork).
Registry*& registry_slot() {
  static Registry* r = new Registry;
  return r;
}

Registry& registry() { return *registry_slot(); }

}  // namespace

void track_stream(const std::shared_ptr<AsyncStreamState>& s) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase_if(r.streams, [](const std::weak_ptr<AsyncStreamState>& w) { return w.expired(); });
  r.streams.push_back(s);
}

void stream_worker_began() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  ++r.live_workers;
}

void stream_worker_ended() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (--r.live_workers == 0) r.workers_gone.notify_all();
}

std::function<void()> async_stream_exit_work() {
  Registry& r = registry();
  std::vector<std::shared_ptr<AsyncStreamState>> live;
  {
    const std::lock_guard lock(r.mutex);
    for (auto& w : r.streams) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
    r.streams.clear();
  }
  return [live = std::move(live), &r] {
    for (const auto& s : live) s->close_for_exit();
    std::unique_lock lock(r.mutex);
    r.workers_gone.wait(lock, [&] { return r.live_workers == 0; });
  };
}

void async_streams_after_fork_in_child() {
  // The parent's registry is left as it is: a vanished worker may hold its
  // mutex. Its list of streams is whole (it changes only with the
  // interpreter lock held, which the forking thread held).
  std::vector<std::shared_ptr<AsyncStreamState>> live;
  try {
    for (auto& w : registry().streams) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  } catch (const std::exception&) {
    // Out of memory: the streams left out notice the fork at their next use.
  }
  registry_slot() = new Registry;
  for (const auto& s : live) {
    try {
      s->after_fork_in_child();
    } catch (nb::python_error&) {
      // A future whose loop refuses the call (closed): it stays pending, as
      // that loop does not run in this process.
    } catch (const std::exception&) {
      // Out of memory: likewise.
    }
  }
}

}  // namespace quarnel::py
