// The batch runner on the process-wide pool: every page runs once, on an
// arena no running page shares, and no more pages run at once than the
// worker count or the number of pages.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel::engine {
namespace {

std::shared_ptr<PDFDocument> blank_document(std::size_t pages) {
  testing::PdfBuilder b;
  for (std::size_t i = 0; i < pages; ++i) b.add_page("[0 0 612 792]", b.add_stream("", "", true));
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

TEST(BatchRunner, PagesRunOnceWithinTheWorkerCount) {
  struct Case {
    std::size_t count, workers, most;
  };
  const Case cases[] = {
      {3, 8, 3},  // fewer pages than workers
      {8, 2, 2},  // more pages than workers
      {1, 8, 1},
      {5, 5, 5},
      {4, 0, 1},  // no worker count: the calling thread alone
      {40, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " pages, " << c.workers << " workers");
    const auto doc = blank_document(c.count);
    ASSERT_TRUE(doc);
    std::mutex mutex;
    std::vector<int> runs(c.count, 0);
    std::set<const PageArena*> in_use;
    bool shared_arena = false;
    std::size_t running = 0;
    std::size_t most_running = 0;
    const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena& arena,
                                         std::size_t index) -> Result<std::size_t> {
      {
        const std::lock_guard lock(mutex);
        ++runs[index];
        shared_arena |= !in_use.insert(&arena).second;
        most_running = std::max(most_running, ++running);
      }
      std::this_thread::yield();
      {
        const std::lock_guard lock(mutex);
        in_use.erase(&arena);
        --running;
      }
      return index;
    };
    const ExecutionPlan plan{select_pages(c.count, std::nullopt, 0), c.workers};
    auto r = run_batch_plan<std::size_t>(*doc, plan, job);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, plan.order);
    EXPECT_EQ(runs, std::vector<int>(c.count, 1));
    EXPECT_FALSE(shared_arena);
    EXPECT_LE(most_running, c.most);
  }
}

// Positions are claimed one from each run of consecutive positions in turn,
// so the first claims lie a run apart; every position is claimed once.
TEST(BatchRunner, ClaimOrderTakesOnePositionFromEachRunInTurn) {
  struct Case {
    std::size_t count, workers;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {0, 4, {}},
      {1, 8, {0}},
      {3, 8, {0, 1, 2}},  // fewer pages than workers: one page a run
      {6, 1, {0, 1, 2, 3, 4, 5}},
      {6, 0, {0, 1, 2, 3, 4, 5}},
      {8, 2, {0, 4, 1, 5, 2, 6, 3, 7}},
      {7, 3, {0, 3, 6, 1, 4, 2, 5}},  // runs of 3, 3 and 1
      {10, 4, {0, 3, 6, 9, 1, 4, 7, 2, 5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " pages, " << c.workers << " workers");
    EXPECT_EQ(batch_claim_order(c.count, c.workers), c.order);
  }
  for (std::size_t count : {1u, 2u, 13u, 117u}) {
    for (std::size_t workers : {1u, 2u, 7u, 8u, 200u}) {
      std::vector<std::size_t> order = batch_claim_order(count, workers);
      std::sort(order.begin(), order.end());
      std::vector<std::size_t> all(count);
      for (std::size_t i = 0; i < count; ++i) all[i] = i;
      EXPECT_EQ(order, all) << count << " pages, " << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace quarnel::engine
