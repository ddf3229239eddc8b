#include "quarnel/engine/page_pool.hpp"

#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "quarnel/utils/cpu_count.hpp"

namespace quarnel::engine {

namespace {

struct Pool {
  // Worker threads: oneTBB gives an arena of n slots n - 1 threads of its
  // own (the last slot is for a thread that joins it, which nobody does
  // here: every page task is queued).
  explicit Pool(std::size_t processors)
      : arena(static_cast<int>(processors)), threads(processors - 1), owner(::getpid()) {}

  tbb::task_arena arena;
  std::size_t threads;
  // The process that made the pool: a child forked from it has none of its
  // threads.
  pid_t owner;

  // The tasks handed to the pool and not yet started, oldest first, each
  // with its number. The arena gets one task per entry, which carries
  // nothing and runs the oldest entry: what a submitter hands over reaches
  // the pool's threads through this mutex, an order ThreadSanitizer checks
  // (the system's oneTBB is not built for it, so data carried in its task
  // objects would look raced).
  std::mutex mutex;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> queued;
  std::uint64_t submitted = 0;

  void run_oldest() noexcept {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex);
      if (queued.empty()) return;
      task = std::move(queued.front().second);
      queued.pop_front();
    }
    task();
  }
};

Pool* make_pool() noexcept {
  constexpr std::size_t kMost = 1U << 12;  // far above any machine's processor count
  const std::size_t processors = usable_cpu_count();
  // One processor: an arena without threads of its own would never run a
  // queued task, and the caller does the work anyway.
  if (processors < 2) return nullptr;
  try {
    auto pool = std::make_unique<Pool>(processors < kMost ? processors : kMost);
    pool->arena.initialize();
    // Never destroyed: its threads serve every later call, and tearing the
    // arena down from a static destructor would race with whatever still
    // runs at the process's end.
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
  std::uint64_t number = 0;
  try {
    const std::lock_guard lock(pool->mutex);
    number = pool->submitted++;
    pool->queued.emplace_back(number, std::move(task));
  } catch (...) {
    return false;
  }
  try {
    pool->arena.enqueue([] { usable_pool()->run_oldest(); });
    return true;
  } catch (...) {
  }
  // The arena took no task for the entry. While the entry waits it is taken
  // back, and the task was not queued. If an arena task of another
  // submission started it already (arena tasks run the oldest entry,
  // whoever queued it), it runs, and the newest entry then waits for the
  // next submission's arena task: a delay only, since whoever waits for a
  // page works on unstarted pages itself.
  const std::lock_guard lock(pool->mutex);
  for (auto it = pool->queued.begin(); it != pool->queued.end(); ++it) {
    if (it->first == number) {
      pool->queued.erase(it);
      return false;
    }
  }
  return true;
}

PageArena& pool_thread_arena() {
  thread_local PageArena arena;
  return arena;
}

std::size_t pool_thread_count() noexcept {
  const Pool* pool = usable_pool();
  return pool == nullptr ? 0 : pool->threads;
}

}  // namespace quarnel::engine
