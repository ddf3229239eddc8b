#include "quarnel/engine/page_pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "quarnel/limits.hpp"
#include "quarnel/utils/cpu_count.hpp"

namespace quarnel::engine {

namespace {

// How long a pool thread waits for a task before it ends. Long enough that
// a host calling every few seconds (a service answering requests, the pages
// of a stream read at a human pace) finds the threads there: a restarted
// thread sets up its heap and per-thread state again, which made a call
// after 2.5 s idle take about twice as long as a warm one (a 117-page
// document 105 -> 220 ms, a 4-page one 9 -> 22 ms) when threads ended after
// 2 s. Short enough that a host that has finished a burst of work gets the
// threads' memory back within half a minute.
constexpr std::chrono::milliseconds kDefaultIdleTime{30000};
std::atomic<std::chrono::milliseconds::rep> idle_time_ms{kDefaultIdleTime.count()};

thread_local bool serving_pool = false;
// A host's thread ended a page on its arena since its last call ended.
thread_local bool caller_arena_in_use = false;

struct Pool {
  // The most threads the pool runs at once.
  std::size_t threads = 0;

  std::mutex mutex;
  std::condition_variable ready;
  // The tasks handed to the pool and not yet started, oldest first.
  std::deque<std::function<void()>> queued;
  // Threads started and not ended, and of those the ones waiting for a task.
  std::size_t alive = 0;
  std::size_t waiting = 0;
  // Threads counted in `alive` that the restarting thread is to start.
  std::size_t to_start = 0;
  std::condition_variable wanted;

  // A pool thread: runs tasks until none comes for the idle time, then ends.
  // Ending returns what the thread holds: its page arena (a thread_local,
  // destroyed with it) and the free blocks the allocator caches per thread,
  // which otherwise pin the memory around them in the thread's heap.
  void serve() noexcept {
    serving_pool = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ++waiting;
        const bool got =
            ready.wait_for(lock, std::chrono::milliseconds(idle_time_ms.load(std::memory_order_relaxed)),
                           [this] { return !queued.empty(); });
        --waiting;
        if (!got) {
          --alive;
          return;
        }
        task = std::move(queued.front());
        queued.pop_front();
      }
      task();
    }
  }

  // Starts one thread counted in `alive` already; false when the system
  // gives none, with `alive` corrected.
  bool start_thread() noexcept {
    try {
      std::thread([this] { serve(); }).detach();
      return true;
    } catch (...) {
      // The system gives no more threads (a limit on threads or memory).
      const std::lock_guard lock(mutex);
      --alive;
      return false;
    }
  }

  // The thread that starts pool threads again after an idle time. A new
  // thread inherits the affinity and signal masks of the thread that starts
  // it; started by whichever thread queued a task (a host's thread pinned to
  // one processor, or one blocking signals of its own), the pool would take
  // on that thread's masks. This thread, started with the first ones by the
  // thread that made the pool, gives every later one the same masks as the
  // first. It runs no task, so it holds next to no memory.
  void restart() noexcept {
    for (;;) {
      std::size_t n = 0;
      {
        std::unique_lock lock(mutex);
        wanted.wait(lock, [this] { return to_start > 0; });
        n = std::exchange(to_start, 0);
      }
      // A thread the system does not give leaves its tasks queued for the
      // next thread; meanwhile whoever waits for their pages computes them
      // (as it does when the pool is busy).
      for (std::size_t i = 0; i < n; ++i) start_thread();
    }
  }
};

Pool* make_pool() noexcept {
  const std::size_t processors = std::min(usable_cpu_count(), limits::kMaxPoolThreads + 1);
  // One processor: the caller does the work, and a thread beside it would
  // only take turns with it.
  if (processors < 2) return nullptr;
  std::unique_ptr<Pool> pool;
  try {
    pool = std::make_unique<Pool>();
    // Without the restarting thread the pool's threads would end for good
    // after their first idle time: then there is no pool.
    std::thread([p = pool.get()] { p->restart(); }).detach();
  } catch (...) {
    return nullptr;
  }
  // Never destroyed from here on: the restarting thread waits on it for the
  // life of the process, and pool threads may be serving a task when the
  // process ends; the process's end stops them wherever they are.
  Pool* const p = pool.release();
  for (std::size_t i = 0; i + 1 < processors; ++i) {
    {
      const std::lock_guard lock(p->mutex);
      ++p->alive;
    }
    if (!p->start_thread()) break;
    ++p->threads;
  }
  return p->threads == 0 ? nullptr : p;
}

// The process that first asked for the pool. A child forked from it has
// none of the pool's threads, and it must not even look at the pool's
// static: forked while another thread of the parent was still making the
// pool, it would wait for a making that never ends in the child.
std::atomic<pid_t> pool_process{0};

Pool* usable_pool() noexcept {
  const pid_t self = ::getpid();
  pid_t first = 0;
  if (!pool_process.compare_exchange_strong(first, self) && first != self) return nullptr;
  static Pool* const pool = make_pool();
  return pool;
}

}  // namespace

bool submit_page_task(std::function<void()> task) noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return false;
  bool start = false;
  try {
    const std::lock_guard lock(pool->mutex);
    pool->queued.push_back(std::move(task));
    // A thread is started when the waiting ones cannot take every queued
    // task and the pool is below its size: after an idle time the pool
    // grows back as work comes, one thread per task that finds none free.
    start = pool->queued.size() > pool->waiting && pool->alive < pool->threads;
    if (start) {
      ++pool->alive;
      ++pool->to_start;
    }
  } catch (...) {
    return false;
  }
  if (start) pool->wanted.notify_one();
  pool->ready.notify_one();
  return true;
}

PageArena& thread_page_arena() {
  thread_local PageArena arena;
  return arena;
}

bool on_pool_thread() noexcept { return serving_pool; }

void end_page_on_thread_arena(PageArena& arena) {
  arena.reset();
  if (!serving_pool) caller_arena_in_use = true;
}

void end_call_on_thread_arena() noexcept {
  if (serving_pool || !caller_arena_in_use) return;
  caller_arena_in_use = false;
  // The arena exists: a page ended on it.
  try {
    thread_page_arena().reset_and_give_back(limits::kCallerArenaResidentBytes);
  } catch (...) {
    // Giving memory back allocates nothing that can fail here in practice;
    // should it, the arena keeps its buffer until the next call ends.
  }
}

std::size_t pool_thread_count() noexcept {
  const Pool* pool = usable_pool();
  return pool == nullptr ? 0 : pool->threads;
}

std::size_t pool_live_thread_count() noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return 0;
  const std::lock_guard lock(pool->mutex);
  return pool->alive;
}

std::chrono::milliseconds set_pool_idle_time(std::chrono::milliseconds idle) noexcept {
  return std::chrono::milliseconds(
      idle_time_ms.exchange(std::max<std::chrono::milliseconds::rep>(idle.count(), 0), std::memory_order_relaxed));
}

}  // namespace quarnel::engine
