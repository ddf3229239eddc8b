// The batch runner on the process-wide pool: every page runs once, on an
// arena no running page shares, and no more pages run at once than the
// worker count or the number of pages.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// An interrupt check that says stop the first time it is asked: the batch
// fails with interrupted_error() long before its last page, every result it
// made is dropped by the time it returns, the caller alone starts no page
// after the answer, and the next call over the same pool gives every page.
// Pages take 20 ms, so the check (first asked after 100 ms) comes early in
// a plan of 200 pages whoever computes them.
TEST(BatchRunner, AnInterruptCheckStopsTheCallAndDropsWhatItMade) {
  struct Case {
    const char* name;
    std::size_t workers;
  };
  const Case cases[] = {{"the caller alone", 1}, {"the caller and the pool", 4}};
  constexpr std::size_t kPages = 200;
  const auto doc = blank_document(kPages);
  ASSERT_TRUE(doc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::weak_ptr<const std::size_t>> made;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> asked{0};
    std::size_t started_when_told = 0;
    const std::thread::id caller = std::this_thread::get_id();
    bool asked_on_another_thread = false;
    using Made = std::shared_ptr<const std::size_t>;
    const PageJob<Made> job = [&](const PDFPage&, const PDFDocument&, PageArena&, std::size_t index) -> Result<Made> {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto result = std::make_shared<const std::size_t>(index);
      const std::lock_guard lock(mutex);
      made.push_back(result);
      return result;
    };
    const InterruptCheck stop = [&] {
      asked_on_another_thread |= std::this_thread::get_id() != caller;
      if (asked++ == 0) started_when_told = started.load();
      return true;
    };
    const ExecutionPlan plan{select_pages(kPages, std::nullopt, 0), c.workers};
    auto r = run_batch_plan<Made>(*doc, plan, job, AfterFailure::kProcessAll, stop);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), interrupted_error());
    EXPECT_EQ(asked.load(), 1U);
    EXPECT_FALSE(asked_on_another_thread);
    EXPECT_LT(started.load(), kPages);
    if (c.workers == 1) {
      EXPECT_EQ(started.load(), started_when_told);
    }
    for (const auto& w : made) EXPECT_TRUE(w.expired());

    // A check that never says stop changes nothing.
    const PageJob<std::size_t> index_job = [](const PDFPage&, const PDFDocument&, PageArena&,
                                              std::size_t index) -> Result<std::size_t> { return index; };
    auto again = run_batch_plan<std::size_t>(*doc, plan, index_job, AfterFailure::kProcessAll, [] { return false; });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, plan.order);
  }
}

// A batch whose interrupt check forks (a host's signal handler that forks
// and returns in both processes) while a pool thread computes one of its
// pages: in the child, which has no such thread, the call fails at once with
// forked_during_call_error(), also when a page it took before had failed;
// the parent's call gets every page, or the error of its first page. The
// pool's page ends only once the fork is done, and the caller's own pages
// only once the pool has begun it, so the caller is waiting for the pool
// when it is asked. It forks only once the caller has made two pages, so by
// then the caller has taken the first page in claim order (page 0: made by
// the caller, or made at once by the pool should it claim it first). The
// child's alarm turns a wait into a failure.
TEST(BatchRunner, AChildForkedByTheInterruptCheckFailsTheCallAtOnce) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: no page is left to another thread";
  constexpr std::size_t kPages = 6;
  const auto doc = blank_document(kPages);
  ASSERT_TRUE(doc);
  const struct {
    const char* what;
    bool pages_fail;  // every page but the one the pool holds
  } cases[] = {
      {"every page succeeds", false},
      {"the pages fail, page 0 taken before the fork", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t parent = ::getpid();
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    bool pool_page_held = false;
    bool forked = false;
    std::size_t caller_pages = 0;
    pid_t child = -1;
    const auto made = [&](std::size_t index) -> Result<std::size_t> {
      if (c.pages_fail) return fail(PdfError::decode("page " + std::to_string(index) + " is broken"));
      return index;
    };
    const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                         std::size_t index) -> Result<std::size_t> {
      std::unique_lock lock(m);
      if (std::this_thread::get_id() == caller) {
        ++caller_pages;
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return pool_page_held; });
        return made(index);
      }
      if (index == 0) return made(index);
      pool_page_held = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return forked; });
      return index;
    };
    const InterruptCheck fork_once = [&] {
      {
        const std::lock_guard lock(m);
        if (child >= 0 || !pool_page_held || caller_pages < 2) return false;
      }
      child = ::fork();
      if (child == 0) {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(60);
        return false;
      }
      const std::lock_guard lock(m);
      forked = true;
      cv.notify_all();
      return false;
    };
    const ExecutionPlan plan{select_pages(kPages, std::nullopt, 0), 2};
    auto r = run_batch_plan<std::size_t>(*doc, plan, job, AfterFailure::kProcessAll, fork_once);
    if (::getpid() != parent) std::_Exit(r ? 2 : r.error() == forked_during_call_error() ? 0 : 1);
    if (c.pages_fail) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "decode error: page 0 is broken");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, plan.order);
    }
    ASSERT_GT(child, 0) << "the caller was never asked while it waited";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                   << " (SIGALRM: it waited for a page made in its parent)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's call failed with another error than the fork's (a page's); "
                                         "2: it returned pages";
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
