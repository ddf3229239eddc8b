// The batch runner's pool: every slot runs once on an arena no running slot
// shares, and the pool is never larger than the worker count or the number
// of slots (idle workers would only spin).
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include "quarnel/engine/batch_runner.hpp"

namespace quarnel::engine {
namespace {

TEST(RunParallel, PoolFitsTheSlotsAndTheWorkers) {
  struct Case {
    std::size_t count, workers, pool;
  };
  const Case cases[] = {
      {3, 8, 3},  // fewer slots than workers: one thread per slot
      {8, 2, 2},  // more slots than workers
      {1, 8, 1},
      {5, 5, 5},
      {4, 0, 1},  // no worker count: the calling thread alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " slots, " << c.workers << " workers");
    std::mutex mutex;
    std::vector<int> runs(c.count, 0);
    std::set<int> pool_sizes;
    std::set<const PageArena*> in_use;
    bool shared_arena = false;
    std::atomic<std::size_t> running{0};
    std::size_t most_running = 0;
    auto ran = run_parallel(
        c.count, c.workers,
        [&](std::size_t slot, PageArena& arena) {
          const std::size_t now = running.fetch_add(1) + 1;
          {
            const std::lock_guard lock(mutex);
            ++runs[slot];
            pool_sizes.insert(tbb::this_task_arena::max_concurrency());
            shared_arena |= !in_use.insert(&arena).second;
            most_running = std::max(most_running, now);
          }
          {
            const std::lock_guard lock(mutex);
            in_use.erase(&arena);
          }
          running.fetch_sub(1);
        },
        [](std::size_t, const char*) { ADD_FAILURE() << "no job throws"; });
    ASSERT_TRUE(ran);
    EXPECT_EQ(runs, std::vector<int>(c.count, 1));
    EXPECT_EQ(pool_sizes, std::set<int>{static_cast<int>(c.pool)});
    EXPECT_FALSE(shared_arena);
    EXPECT_LE(most_running, c.pool);
  }
}

}  // namespace
}  // namespace quarnel::engine
