#include "quarnel/engine/page_pool.hpp"

#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/utils/cpu_count.hpp"

// ThreadSanitizer builds: detected on g++ (__SANITIZE_THREAD__) and clang.
#if defined(__SANITIZE_THREAD__)
#define QUARNEL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARNEL_TSAN_BUILD 1
#endif
#endif
#ifdef QUARNEL_TSAN_BUILD
#include <sanitizer/tsan_interface.h>
#endif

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
};

Pool* make_pool() noexcept {
  // Pages on pool threads read the environment's switches only as set now,
  // on the first calling thread that needs the pool.
  (void)xobj_trace_from_environment();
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

// The system's oneTBB library is not built with ThreadSanitizer, so the
// checker cannot see that queueing a task happens before the task runs.
// These markers state exactly that edge, on an address of the task's own
// (released by its submitter only, so no order between two tasks is
// invented), and compile to nothing outside ThreadSanitizer builds.
inline void mark_release([[maybe_unused]] const void* token) noexcept {
#ifdef QUARNEL_TSAN_BUILD
  __tsan_release(const_cast<void*>(token));
#endif
}
inline void mark_acquire([[maybe_unused]] const void* token) noexcept {
#ifdef QUARNEL_TSAN_BUILD
  __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace

bool submit_page_task(std::function<void()> task) noexcept {
  Pool* pool = usable_pool();
  if (pool == nullptr) return false;
  std::function<void()>* held = nullptr;
  try {
    held = new std::function<void()>(std::move(task));
    mark_release(held);
    pool->arena.enqueue([held] {
      mark_acquire(held);
      const std::unique_ptr<std::function<void()>> owned(held);
      (*owned)();
    });
    return true;
  } catch (...) {
    delete held;
    return false;
  }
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
