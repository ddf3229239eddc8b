#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/layout/analysis/plan_thread.hpp"

using namespace quarnel;
using namespace quarnel::analysis;

namespace {

std::vector<Rect> random_boxes(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(0.0, 600.0), size(1.0, 80.0);
  std::vector<Rect> boxes;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng);
    boxes.push_back(Rect{x, y, x + size(rng), y + size(rng) / 4});
  }
  return boxes;
}

}  // namespace

// The thread's plan is the one made on the caller's thread, also with
// several plan threads at work at once; a budget too small gives none.
TEST(PlanThread, GivesThePlanMadeInline) {
  std::vector<std::vector<Rect>> inputs;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) inputs.push_back(random_boxes(seed, 20 + 15 * seed));
  std::vector<std::optional<PlanThread>> threads(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    threads[i].emplace();
    ASSERT_TRUE(threads[i]->started());
    threads[i]->give(inputs[i]);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<MergePlan> got = threads[i]->take();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, plan_textbox_merges(inputs[i], grouping_work_budget(inputs[i].size())).value()) << i;
  }
  PlanThread empty;
  empty.give({});
  const std::optional<MergePlan> none = empty.take();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A thread that is never given bounds ends when its owner goes, and one
// whose plan is never taken is waited for (a hang here is the failure).
TEST(PlanThread, EndsWhenDismissedOrNotTaken) {
  for (int i = 0; i < 50; ++i) {
    PlanThread dismissed;
    PlanThread untaken;
    ASSERT_TRUE(dismissed.started() && untaken.started());
    untaken.give(random_boxes(static_cast<std::uint32_t>(i), 40));
  }
}
