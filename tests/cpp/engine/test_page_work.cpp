// PageWork driven directly, where the order of events between the consumer
// and another thread matters: the test makes that order happen instead of
// hoping for it.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/engine/page_pool.hpp"
#include "quarnel/engine/page_work.hpp"
#include "support/threads.hpp"

namespace quarnel::engine {
namespace {

using detail::PageCompute;
using detail::PageWork;
using namespace std::chrono_literals;

// The scheduler state of one thread of this process ('R', 'S', ...), from
// /proc; '?' when it cannot be read.
char thread_state(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

using testing::Gate;

// The consumer computes the page it waits for itself (no pool tasks); while
// it does, another thread calls cancel_and_wait, which must block until that
// page ends and then return. The page does not end before the cancelling
// thread is asleep inside cancel_and_wait, so it is the consumer, finishing
// its page, that has to wake it. True when everything came out right.
bool cancel_while_the_consumer_computes() {
  std::atomic<pid_t> canceller_tid{0};
  std::atomic<bool> cancelling{false};
  Gate page_started;
  std::vector<std::size_t> computed;  // written by the consumer's thread only
  const PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    computed.push_back(index);
    page_started.open();
    // Nothing in cancel_and_wait sleeps but its wait for the pages in
    // progress: the mutex is free while a page is computed.
    while (!cancelling.load() || thread_state(canceller_tid.load()) != 'S') std::this_thread::sleep_for(1ms);
    return index;
  };
  auto work = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1, 2}, 3, 0, &compute);
  work->start();
  std::atomic<bool> cancel_returned{false};
  std::thread canceller([&] {
    canceller_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    page_started.wait();
    cancelling = true;
    work->cancel_and_wait();
    cancel_returned = true;
  });
  const std::optional<Result<std::size_t>> first = work->take(0);
  canceller.join();
  // The page in progress is handed out; no page is started after the cancel.
  return cancel_returned && first && first->has_value() && **first == 0 && computed == std::vector<std::size_t>{0};
}

// ThreadSanitizer refuses to start threads in a child forked from a process
// that has threads (the pool's, once an earlier test made it).
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadsInForkedChildren = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadsInForkedChildren = false;
#else
constexpr bool kThreadsInForkedChildren = true;
#endif
#else
constexpr bool kThreadsInForkedChildren = true;
#endif

TEST(PageWork, ACancelWhileTheConsumerComputesItsOwnPageReturns) {
  if (!kThreadsInForkedChildren) {
    // Here a cancel that nobody wakes hangs until the test's time-out.
    EXPECT_TRUE(cancel_while_the_consumer_computes());
    return;
  }
  // In a child: a cancel that nobody wakes would hang the test program; the
  // alarm ends the child instead, and that is the failure.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(120);
    ::_exit(cancel_while_the_consumer_computes() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                 << " (SIGALRM: cancel_and_wait never returned)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A consumer with an interrupt check that waits for a page a pool thread
// is computing is asked while it waits: the pool's page ends only once the
// consumer has been asked (or after a bound that only a consumer never
// asked reaches), and the answer stops the work.
TEST(PageWork, AConsumerWaitingForAPoolPageIsAskedWhetherToStop) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: the consumer computes every page";
  const std::thread::id consumer = std::this_thread::get_id();
  std::atomic<bool> was_asked{false};
  std::atomic<bool> pool_page_started{false};
  std::atomic<bool> asked_while_the_pool_page_ran{false};
  // Bounded waits, so that a consumer never asked fails instead of hanging.
  const auto wait_for = [](const std::atomic<bool>& flag) {
    for (int k = 0; k < 3000 && !flag.load(); ++k) std::this_thread::sleep_for(10ms);
  };
  const PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    if (std::this_thread::get_id() == consumer) {
      // The consumer's own page ends once the pool has taken the other.
      wait_for(pool_page_started);
      return index;
    }
    pool_page_started = true;
    wait_for(was_asked);
    asked_while_the_pool_page_ran = was_asked.load();
    return index;
  };
  const InterruptCheck check = [&] {
    was_asked = true;
    return true;
  };
  // Two positions, one pool task: whichever the task takes, the consumer
  // ends up waiting for it.
  auto work = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1}, 2, 1, &compute, check);
  work->start();
  std::optional<Result<std::size_t>> got;
  for (std::size_t pos = 0; pos < 2; ++pos) {
    got = work->take(pos);
    if (!got || !*got) break;
  }
  work->cancel_and_wait();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value()) << "every page came without the consumer being asked";
  EXPECT_EQ(got->error(), interrupted_error());
  EXPECT_TRUE(asked_while_the_pool_page_ran.load());
  // Told to stop once, it stays stopped.
  const std::optional<Result<std::size_t>> later = work->take(1);
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->has_value());
}

}  // namespace
}  // namespace quarnel::engine
