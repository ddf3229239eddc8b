// The process-wide page pool: its size, in fresh child processes whose first
// thread to need it is pinned or not, and its threads running tasks at once.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "quarnel/engine/page_pool.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/cpu_count.hpp"

namespace quarnel::engine {
namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

std::size_t own_mask_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

bool pin_to_one() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  return false;
}

// A host that pins its main thread and extracts from another thread, and
// one whose extracting thread is pinned itself: either way the pool has one
// thread fewer than the process's budget, measured over all its threads.
TEST(PagePool, IsSizedForTheProcessWhicheverThreadMakesIt) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool main_pinned;
    bool maker_pinned;
  } cases[] = {
      {"main thread pinned, pool made by an unpinned thread", true, false},
      {"pool made by a pinned thread beside an unpinned main thread", false, true},
      {"nothing pinned", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          const std::size_t budget = current_processor_budget();
          const std::size_t expected = std::min(budget, limits::kMaxPoolThreads + 1) - 1;
          std::size_t made = 0;
          std::size_t started = 0;
          std::thread maker([&] {
            if (c.maker_pinned && !pin_to_one()) std::_Exit(2);
            const std::size_t before = thread_count();
            made = pool_thread_count();
            started = thread_count() - before;
          });
          if (c.main_pinned && !pin_to_one()) std::_Exit(2);
          maker.join();
          std::_Exit(made == expected && started == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Every pool thread serves: as many tasks as the pool has threads run at
// once, each on a thread of its own that is not the submitter's.
TEST(PagePool, ItsThreadsRunTasksAtOnce) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::size_t finished = 0;
  std::set<std::thread::id> ran_on;
  for (std::size_t i = 0; i < threads; ++i) {
    ASSERT_TRUE(submit_page_task([&] {
      std::unique_lock lock(m);
      ++arrived;
      ran_on.insert(std::this_thread::get_id());
      cv.notify_all();
      // Every task waits for all the others to have started: only a pool
      // whose threads all serve lets them. The bound turns a pool that
      // does not into a failure instead of a hang.
      cv.wait_for(lock, std::chrono::minutes(2), [&] { return arrived == threads; });
      ++finished;
      cv.notify_all();
    }));
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return finished == threads; });
  EXPECT_EQ(ran_on.size(), threads);
  EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace quarnel::engine
