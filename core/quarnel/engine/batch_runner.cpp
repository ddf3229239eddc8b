#include "quarnel/engine/batch_runner.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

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

// The system's oneTBB library is not built with ThreadSanitizer, so the
// checker cannot see the two orderings oneTBB guarantees to every call:
// whatever the caller did before execute() happens before each task body,
// and each task body happens before execute() returns. Without them the
// page results written on workers and read by the caller look like races.
// These markers state exactly those two edges (one address each, released
// by one side only, so no ordering between two page tasks is invented) and
// compile to nothing outside ThreadSanitizer builds.
struct HandOff {
  char before_tasks = 0;
  char after_tasks = 0;
};
inline void mark_release([[maybe_unused]] char* token) noexcept {
#ifdef QUARNEL_TSAN_BUILD
  __tsan_release(token);
#endif
}
inline void mark_acquire([[maybe_unused]] char* token) noexcept {
#ifdef QUARNEL_TSAN_BUILD
  __tsan_acquire(token);
#endif
}

// The call's page arenas. A task takes one for the duration of its page and
// gives it back, so arenas are shared by no two running pages and at most
// one arena exists per page running at the same time.
class ArenaPool {
 public:
  std::unique_ptr<PageArena> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto a = std::move(free_.back());
        free_.pop_back();
        return a;
      }
    }
    return std::make_unique<PageArena>();
  }
  void give_back(std::unique_ptr<PageArena> a) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(a));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PageArena>> free_;
};

int to_int_workers(std::size_t workers) {
  constexpr std::size_t kMax = 1U << 16;  // far above any machine's processor count
  if (workers == 0) return 1;
  return static_cast<int>(workers > kMax ? kMax : workers);
}

}  // namespace

Result<void> run_parallel(std::size_t count, std::size_t workers,
                          const std::function<void(std::size_t, PageArena&)>& job,
                          const std::function<void(std::size_t, const char*)>& on_exception) {
  try {
    // One arena per call: its concurrency is the worker count, never more
    // than the pages to run, and the calling thread is one of those workers.
    // Workers beyond the pages would find nothing to do but would still join
    // the arena and spin looking for work to steal, taking processor time
    // (and cache traffic) from the pages in progress.
    tbb::task_arena pool(to_int_workers(std::min(workers, count)), 1);
    ArenaPool arenas;
    HandOff hand_off;
    mark_release(&hand_off.before_tasks);
    pool.execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        mark_acquire(&hand_off.before_tasks);
        for (std::size_t slot = r.begin(); slot != r.end(); ++slot) {
          std::unique_ptr<PageArena> arena;
          try {
            arena = arenas.take();
            job(slot, *arena);
          } catch (const std::bad_alloc&) {
            on_exception(slot, "out of memory while processing the page");
          } catch (const std::exception& e) {
            on_exception(slot, e.what());
          } catch (...) {
            on_exception(slot, "unknown failure while processing the page");
          }
          if (arena) {
            try {
              arenas.give_back(std::move(arena));
            } catch (...) {
              // Not returned: the arena is freed here instead of reused.
            }
          }
        }
        mark_release(&hand_off.after_tasks);
      });
    });
    mark_acquire(&hand_off.after_tasks);
  } catch (const std::exception& e) {
    return fail(PdfError::decode(std::string("thread pool failure: ") + e.what()));
  } catch (...) {
    return fail(PdfError::decode("thread pool failure"));
  }
  return {};
}

}  // namespace quarnel::engine
