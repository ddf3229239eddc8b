// Page selection and worker count.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/engine/options.hpp"
#include "quarnel/utils/cpu_count.hpp"

namespace quarnel::engine {
namespace {

struct SelectCase {
  const char* name;
  std::size_t page_count;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages;
  std::vector<std::size_t> expected;
};

TEST(SelectPages, Table) {
  const SelectCase cases[] = {
      {"listed pages ascending, repeats and out-of-range dropped", 10, std::vector<std::size_t>{5, 1, 1, 12}, 0, {1, 5}},
      {"maxpages keeps the first pages", 10, std::nullopt, 3, {0, 1, 2}},
      {"maxpages counts kept pages in ascending order", 10, std::vector<std::size_t>{9, 3, 7}, 2, {3, 7}},
      {"empty list selects nothing", 10, std::vector<std::size_t>{}, 0, {}},
      {"only out-of-range numbers", 2, std::vector<std::size_t>{5}, 0, {}},
      {"no pages at all", 0, std::vector<std::size_t>{0, 1}, 4, {}},
      {"no pages and no list", 0, std::nullopt, 0, {}},
      {"every page", 4, std::nullopt, 0, {0, 1, 2, 3}},
      {"maxpages beyond the page count", 2, std::nullopt, 9, {0, 1}},
      {"huge numbers do not overflow", 3, std::vector<std::size_t>{SIZE_MAX, 2}, 0, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_pages(c.page_count, c.page_numbers, c.maxpages), c.expected);
  }
}

TEST(ExecutionPlan, WorkerCountIsAtLeastOneAndNotCappedByThePlan) {
  const auto plan = ExecutionPlan::create(1, std::nullopt, 0);
  EXPECT_GE(plan.worker_count, 1u);
  EXPECT_EQ(plan.worker_count, default_worker_count());
  EXPECT_EQ(plan.order, (std::vector<std::size_t>{0}));
}

std::atomic<bool> g_measuring{false};

// Stands for a slow system (a /proc or cgroup file that takes long to read).
void slow_measuring() noexcept {
  g_measuring = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A child forked while another thread of its parent measures the processor
// budget (the first plan of the process does that) plans its own pages:
// it never waits for a measuring that no thread of the child carries on.
// The child's alarm ends it if it hangs, which fails the row.
TEST(ExecutionPlan, AChildForkedWhileTheBudgetIsMeasuredPlansItsPages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_budget_probe(&slow_measuring);
        std::thread first([] { (void)ExecutionPlan::create(3, std::nullopt, 0); });
        while (!g_measuring) std::this_thread::yield();
        const pid_t child = ::fork();
        if (child == 0) {
          ::alarm(60);
          const auto plan = ExecutionPlan::create(3, std::nullopt, 0);
          std::_Exit(plan.worker_count >= 1 && plan.order.size() == 3 ? 0 : 1);
        }
        first.join();
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) std::_Exit(2);
        std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarnel::engine
