#include "quarnel/engine/page_pool.hpp"

#include <unistd.h>

#include <algorithm>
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

struct Pool {
  // The process that made the pool: a child forked from it has none of its
  // threads.
  pid_t owner = ::getpid();
  std::size_t threads = 0;

  // The tasks handed to the pool and not yet started, oldest first. A pool
  // thread sleeps on `ready` while there is none.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queued;

  [[noreturn]] void serve() noexcept {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return !queued.empty(); });
        task = std::move(queued.front());
        queued.pop_front();
      }
      task();
    }
  }
};

Pool* make_pool() noexcept {
  const std::size_t processors = std::min(usable_cpu_count(), limits::kMaxPoolThreads + 1);
  // One processor: the caller does the work, and a thread beside it would
  // only take turns with it.
  if (processors < 2) return nullptr;
  try {
    // Never destroyed: its threads serve every later call and are never
    // joined; the process's end stops them wherever they are.
    auto pool = std::make_unique<Pool>();
    for (std::size_t i = 0; i + 1 < processors; ++i) {
      try {
        std::thread([p = pool.get()] { p->serve(); }).detach();
        ++pool->threads;
      } catch (...) {
        // The system gives no more threads (a limit on threads or memory):
        // the pool works with those it has.
        break;
      }
    }
    if (pool->threads == 0) return nullptr;
    return pool.release();
  } catch (...) {
    return nullptr;
  }
}

Pool* usable_pool() noexcept {
  static Pool* const pool = make_pool();
  if (pool == nullptr || pool->owner != ::getpid()) return nullptr;
  return pool;
}

}  // namespace

bool submit_page_task(std::function<void()> task) noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return false;
  try {
    const std::lock_guard lock(pool->mutex);
    pool->queued.push_back(std::move(task));
  } catch (...) {
    return false;
  }
  pool->ready.notify_one();
  return true;
}

PageArena& thread_page_arena() {
  thread_local PageArena arena;
  return arena;
}

std::size_t pool_thread_count() noexcept {
  const Pool* pool = usable_pool();
  return pool == nullptr ? 0 : pool->threads;
}

}  // namespace quarnel::engine
