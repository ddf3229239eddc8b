// The process-wide page pool: its size and its threads' processors and
// signal masks, in fresh child processes whose first thread to need it is
// pinned or not, and its threads running tasks at once.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/engine/page_pool.hpp"
#include "quarnel/engine/page_work.hpp"
#include "quarnel/layout/page_memory.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/cpu_count.hpp"
#include "support/no_idle_reserve.hpp"
#include "support/threads.hpp"

namespace quarnel::engine {
namespace {

using testing::own_mask;
using testing::own_mask_count;
using testing::pin_to_first;
using testing::pin_to_one;
using testing::thread_count;
using testing::thread_state;

// The pool's maker holds the making (in the measuring of the processor
// budget, which making the pool begins with) until the thread about to fork
// sleeps, which it does only in its fork's wait for the making: so the fork
// certainly comes while the pool is being made.
std::atomic<bool> g_making{false};
std::atomic<pid_t> g_forker{0};

void held_until_the_fork_waits() noexcept {
  g_making = true;
  while (g_forker.load() == 0) std::this_thread::yield();
  // Should the fork never wait, the making goes on all the same, after a
  // bound.
  for (int i = 0; i < 60000 && thread_state(g_forker.load()) != 'S'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A child forked while another thread of its parent is making the pool
// answers at once that it has no pool: the parent's threads are not in it,
// so it neither uses the pool its parent made nor waits for a making that
// no thread of its own carries on. Its alarm turns a wait into a failure.
TEST(PagePool, AChildForkedWhileThePoolIsMadeDoesNotWaitForIt) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_budget_probe(&held_until_the_fork_waits);
        std::thread maker([] { pool_thread_count(); });
        while (!g_making.load()) std::this_thread::yield();
        g_forker = ::gettid();
        const pid_t child = ::fork();
        if (child == 0) {
          ::alarm(60);
          const bool no_pool = pool_thread_count() == 0 && pool_live_thread_count() == 0 && !submit_page_task([] {});
          std::_Exit(no_pool ? 0 : 1);
        }
        maker.join();
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) std::_Exit(2);
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        if (usable_cpu_count() >= 2 && pool_thread_count() == 0) code |= 4;
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

// Submits as many tasks as the pool has threads, each waiting until all have
// started (only a pool whose threads all serve lets them), and returns the
// threads they ran on; `inside` runs in each task. `while_held`, if given,
// runs on the caller once every task has started and before any may end:
// meanwhile the tasks hold every thread of the pool alive, whatever its
// idle time, so what it reads of the pool does not depend on how soon the
// caller runs again.
std::set<std::thread::id> run_on_every_thread(std::size_t threads, const std::function<void()>& inside = {},
                                              const std::function<void()>& while_held = {}) {
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::size_t finished = 0;
  bool released = !while_held;
  std::set<std::thread::id> ran_on;
  for (std::size_t i = 0; i < threads; ++i) {
    EXPECT_TRUE(submit_page_task([&] {
      if (inside) inside();
      std::unique_lock lock(m);
      ++arrived;
      ran_on.insert(std::this_thread::get_id());
      cv.notify_all();
      // The bound turns a pool that does not serve into a failure instead
      // of a hang.
      cv.wait_for(lock, std::chrono::minutes(2), [&] { return arrived == threads && released; });
      ++finished;
      cv.notify_all();
    }));
  }
  std::unique_lock lock(m);
  if (while_held) {
    const bool all_started = cv.wait_for(lock, std::chrono::minutes(2), [&] { return arrived == threads; });
    EXPECT_TRUE(all_started) << arrived << " of " << threads << " tasks started";
    if (all_started) {
      lock.unlock();
      while_held();
      lock.lock();
    }
    released = true;
    cv.notify_all();
  }
  cv.wait(lock, [&] { return finished == threads; });
  return ran_on;
}

// What a pool thread sees of itself: where it may run and what it blocks.
struct PoolThreadView {
  cpu_set_t processors;
  sigset_t blocked;
};

// Runs a task on every thread of the pool and returns what each saw.
std::vector<PoolThreadView> view_every_pool_thread(std::size_t threads) {
  std::mutex m;
  std::vector<PoolThreadView> views;
  run_on_every_thread(threads, [&] {
    PoolThreadView v{own_mask(), {}};
    ::pthread_sigmask(SIG_BLOCK, nullptr, &v.blocked);
    const std::lock_guard lock(m);
    views.push_back(v);
  });
  return views;
}

// The signals a fault raises on the faulting thread itself.
bool raised_by_a_fault(int signal) {
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    if (s == signal) return true;
  }
  return false;
}

// Whether two signal masks block the same signals (the C library fills only
// the kernel's part of a sigset_t it reads back).
bool same_signals(const sigset_t& a, const sigset_t& b) {
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (sigismember(&a, s) != sigismember(&b, s)) return false;
  }
  return true;
}

// Whether a pool thread's signal mask blocks every signal a host may send
// or expect (SIGINT, SIGTERM, SIGCHLD, timers, real-time signals...) and no
// signal a fault raises, so that a host's crash handler still runs.
bool blocks_the_hosts_signals_only(const sigset_t& blocked) {
  for (int s = 1; s <= SIGRTMAX; ++s) {
    // Never blocked, and the C library's own signals below SIGRTMIN.
    if (s == SIGKILL || s == SIGSTOP || (s > SIGSYS && s < SIGRTMIN)) continue;
    if ((sigismember(&blocked, s) == 1) == raised_by_a_fault(s)) return false;
  }
  return true;
}

// The pool has one thread fewer than the process's budget, measured over
// all its threads; each of its threads may run on the processors of all
// the process's threads together, never fewer than the pool has threads,
// and blocks the host's signals, whichever thread made the pool: a host
// that pins its first extracting thread to one processor does not get the
// pool crowded onto it. Making the pool starts its threads and no other.
// Each row runs in a fresh process; pinning is to the first processors of
// the process's mask.
TEST(PagePool, IsSizedAndPlacedForTheProcessWhicheverThreadMakesIt) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    std::size_t main_pinned;   // processors the main thread is pinned to, 0 for none
    std::size_t maker_pinned;  // processors the pool's maker is pinned to, 0 for none
  } cases[] = {
      {"pool made by a thread pinned to one processor beside an unpinned main thread", 0, 1},
      {"main thread pinned, pool made by an unpinned thread", 1, 0},
      {"nothing pinned", 0, 0},
      {"every thread pinned to the same two processors", 2, 2},
      {"every thread pinned to the same processor: no pool", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          const cpu_set_t full = own_mask();
          if (c.main_pinned != 0 && !pin_to_first(c.main_pinned)) std::_Exit(2);
          cpu_set_t all = own_mask();
          std::size_t expected = 0;
          std::size_t made = 0;
          std::size_t started = 0;
          bool maker_kept_its_masks = false;
          std::vector<PoolThreadView> views;
          std::thread maker([&] {
            // A new thread starts with its maker's mask: the main thread's.
            if (::sched_setaffinity(0, sizeof full, &full) != 0) std::_Exit(2);
            if (c.maker_pinned != 0 && !pin_to_first(c.maker_pinned)) std::_Exit(2);
            const cpu_set_t mine = own_mask();
            CPU_OR(&all, &all, &mine);
            // The budget of the processors of the process's threads.
            const std::size_t budget =
                processor_budget(static_cast<std::size_t>(CPU_COUNT(&all)), cgroup_cpu_quota(read_system_file));
            expected = std::min(budget, limits::kMaxPoolThreads + 1) - 1;
            sigset_t blocked_before;
            sigset_t blocked_after;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked_before);
            const std::size_t before = thread_count();
            made = pool_thread_count();
            started = thread_count() - before;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked_after);
            const cpu_set_t after = own_mask();
            maker_kept_its_masks =
                CPU_EQUAL(&after, &mine) && same_signals(blocked_before, blocked_after);
            views = view_every_pool_thread(made);
          });
          maker.join();
          int code = 0;
          if (made != expected || started != expected) code |= 4;
          if (made >= static_cast<std::size_t>(CPU_COUNT(&all))) code |= 8;
          if (!maker_kept_its_masks) code |= 16;
          for (const PoolThreadView& v : views) {
            if (!CPU_EQUAL(&v.processors, &all)) code |= 32;
            if (!blocks_the_hosts_signals_only(v.blocked)) code |= 64;
          }
          std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Every pool thread serves: as many tasks as the pool has threads run at
// once, each on a thread of its own that is not the submitter's.
TEST(PagePool, ItsThreadsRunTasksAtOnce) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const std::set<std::thread::id> ran_on = run_on_every_thread(threads);
  EXPECT_EQ(ran_on.size(), threads);
  EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
}

// Waits until the pool has `n` threads alive; false if that has not happened
// within minutes (a thread that never ends).
bool live_threads_become(std::size_t n) {
  for (int i = 0; i < 120000; ++i) {
    if (pool_live_thread_count() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Restores the pool threads' idle time when a test that shortened it ends,
// so the other tests of this process see the pool as a host does.
struct ShortIdleTime {
  explicit ShortIdleTime(std::chrono::milliseconds idle) : kept(set_pool_idle_time(idle)) {}
  ~ShortIdleTime() { set_pool_idle_time(kept); }
  ShortIdleTime(const ShortIdleTime&) = delete;
  ShortIdleTime& operator=(const ShortIdleTime&) = delete;
  std::chrono::milliseconds kept;
};

// After an idle time every pool thread has ended (so the process holds none
// of their memory), and tasks queued afterwards still all run at once, on
// threads started again up to the pool's size, not on the submitter. Rows:
// one task restarts one thread, a burst restarts them all; each row starts
// from a pool whose threads have all ended.
TEST(PagePool, ThreadsEndWhenIdleAndComeBackForNewTasks) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  // Threads waiting with the longer time end after it: wake them with work.
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  // Detached threads leave the process's task list a moment after they end.
  const auto settled_thread_count = [] {
    std::size_t n = thread_count();
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::size_t now = thread_count();
      if (now == n && i > 50) break;
      n = now;
    }
    return n;
  };
  const std::size_t without_pool = settled_thread_count();
  for (const std::size_t tasks : {std::size_t{1}, threads}) {
    SCOPED_TRACE(tasks);
    ASSERT_TRUE(live_threads_become(0));
    EXPECT_EQ(settled_thread_count(), without_pool);
    // The counts are read while the tasks hold their threads: with the
    // short idle time the threads would end soon after their tasks.
    const std::set<std::thread::id> ran_on = run_on_every_thread(tasks, {}, [&] {
      EXPECT_LE(pool_live_thread_count(), threads);
      EXPECT_GE(pool_live_thread_count(), tasks);
    });
    EXPECT_EQ(ran_on.size(), tasks);
    EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
  }
}

// Once every pool thread has ended after an idle time, tasks that come one
// at a time (each submitted after the last has run and its thread has gone
// back to waiting) all run on the one thread the first started again: a
// task that finds a thread waiting starts none.
TEST(PagePool, TasksComingOneAtATimeAfterAnIdleTimeShareOneRestartedThread) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  // The restarted thread waits this long, so it is there for every task.
  set_pool_idle_time(std::chrono::minutes(10));
  std::set<std::thread::id> ran_on;
  for (int task = 0; task < 5; ++task) {
    SCOPED_TRACE(task);
    std::mutex m;
    std::condition_variable cv;
    pid_t tid = 0;
    ASSERT_TRUE(submit_page_task([&] {
      const std::lock_guard lock(m);
      tid = ::gettid();
      ran_on.insert(std::this_thread::get_id());
      cv.notify_all();
    }));
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return tid != 0; });
    }
    // Back to waiting for a task once it sleeps: past its task it takes no
    // lock of this test's, and nothing holds the pool's while we look, so
    // that wait is the only place it sleeps.
    bool waiting = false;
    for (int i = 0; i < 120000 && !waiting; ++i) {
      waiting = thread_state(tid) == 'S';
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "the pool thread never went back to waiting";
    EXPECT_EQ(pool_live_thread_count(), 1u);
  }
  EXPECT_EQ(ran_on.size(), 1u);
  // Let the pool's threads end as the other tests expect: woken by a task,
  // each waits with the short time again.
  set_pool_idle_time(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  EXPECT_TRUE(live_threads_become(0));
}

// While a task holds every pool thread, more tasks than the pool has threads
// only queue: none starts a thread past the pool's size, whether the threads
// were all alive, or had all ended after an idle time (the held tasks then
// started them again). The queued tasks run once the threads are let go.
TEST(PagePool, TasksQueuedWhileEveryThreadIsBusyStartNoThreadPastThePoolsSize) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "every thread ended after an idle time" : "every thread waiting");
    std::optional<ShortIdleTime> idle;
    if (ended) idle.emplace(std::chrono::milliseconds(20));
    // Every thread alive and waiting with the row's idle time.
    run_on_every_thread(threads);
    if (ended) {
      ASSERT_TRUE(live_threads_become(0));
    }
    std::mutex m;
    std::condition_variable cv;
    std::size_t done = 0;
    std::size_t most_live = 0;
    run_on_every_thread(threads, {}, [&] {
      for (std::size_t i = 0; i < threads + 1; ++i) {
        EXPECT_TRUE(submit_page_task([&] {
          const std::lock_guard lock(m);
          ++done;
          cv.notify_all();
        }));
        most_live = std::max(most_live, pool_live_thread_count());
      }
    });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done == threads + 1; });
    }
    EXPECT_LE(most_live, threads);
    EXPECT_LE(pool_live_thread_count(), threads);
  }
}

// Starts of pool threads that fail, as when the system gives no more
// threads: every start asked for while set counts, and those the probe
// picks fail.
std::atomic<int> g_starts{0};
bool fail_the_second_start() noexcept { return ++g_starts != 2; }
bool fail_every_start() noexcept {
  ++g_starts;
  return false;
}

struct FailingStarts {
  explicit FailingStarts(ThreadStartProbe probe) {
    g_starts = 0;
    kept = set_thread_start_probe(probe);
  }
  ~FailingStarts() { set_thread_start_probe(kept); }
  FailingStarts(const FailingStarts&) = delete;
  FailingStarts& operator=(const FailingStarts&) = delete;
  ThreadStartProbe kept;
};

// A burst after an idle time whose second thread cannot be started still
// runs every task, on the threads that did start; the failed start is not
// counted as a live thread, so every thread ends after the idle time, and a
// later burst starts the pool's every thread again.
TEST(PagePool, AThreadThatCannotBeStartedIsNotCountedAndLaterBurstsStartThreadsAgain) {
  const std::size_t threads = pool_thread_count();
  if (threads < 2) GTEST_SKIP() << "a pool of fewer than two threads";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  {
    const FailingStarts failing(&fail_the_second_start);
    // Each task holds its thread until all are queued, so the burst wants a
    // second thread whatever the order of events.
    testing::Gate queued;
    std::mutex m;
    std::condition_variable cv;
    std::size_t done = 0;
    std::set<std::thread::id> ran_on;
    for (std::size_t i = 0; i < threads; ++i) {
      EXPECT_TRUE(submit_page_task([&] {
        queued.wait();
        const std::lock_guard lock(m);
        ran_on.insert(std::this_thread::get_id());
        ++done;
        cv.notify_all();
      }));
    }
    queued.open();
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return done == threads; }));
    EXPECT_GE(g_starts.load(), 2) << "the burst never asked for a second thread";
    EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
  }
  EXPECT_TRUE(live_threads_become(0)) << pool_live_thread_count() << " threads still counted";
  const std::set<std::thread::id> ran_on = run_on_every_thread(threads);
  EXPECT_EQ(ran_on.size(), threads);
}

// Takes the pages of a call whose page at position p is p * 10, in order.
void take_every_page(detail::PageWork<std::size_t>& work, std::size_t pages) {
  for (std::size_t pos = 0; pos < pages; ++pos) {
    SCOPED_TRACE(pos);
    const std::optional<Result<std::size_t>> got = work.take(pos);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, pos * 10);
  }
}

// A call whose every thread start fails gets every page, computed by its
// own thread, and no task of it is left in the pool's queue holding its
// work until some later task starts a thread.
TEST(PagePool, ACallWhoseThreadsCannotBeStartedGetsEveryPageAndLeavesNoTask) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  const FailingStarts failing(&fail_every_start);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  const detail::PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    if (std::this_thread::get_id() != caller) elsewhere = true;
    return index * 10;
  };
  constexpr std::size_t kPages = 16;
  std::vector<std::size_t> order(kPages);
  for (std::size_t i = 0; i < kPages; ++i) order[i] = i;
  auto work = std::make_shared<detail::PageWork<std::size_t>>(order, kPages, threads, &compute);
  const std::weak_ptr<detail::PageWork<std::size_t>> watched = work;
  work->start();
  take_every_page(*work, kPages);
  work->cancel_and_wait();
  work.reset();
  EXPECT_TRUE(watched.expired()) << "a task of the call is still queued";
  EXPECT_FALSE(elsewhere.load());
  EXPECT_GE(g_starts.load(), 1);
  EXPECT_EQ(pool_live_thread_count(), 0u);
}

// Starts refused until the calling thread has made a page (as when the
// system is short of threads for a moment), given from then on.
std::atomic<bool> g_caller_made_a_page{false};
bool refuse_until_the_caller_made_a_page() noexcept {
  if (g_caller_made_a_page.load()) return true;
  ++g_starts;
  return false;
}

// A call whose first thread starts are refused, then given: the refused
// starts leave no thread counted that is not there and no task of the call
// counted as queued that is not, so once starts are given again, pool
// threads start and make some of the call's pages. The caller's second page
// ends only once the pool has made one (or after a bound that only a call
// the pool never serves reaches).
TEST(PagePool, ACallWhoseFirstStartsAreRefusedGetsPoolThreadsOnceStartsAreGiven) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  g_caller_made_a_page = false;
  const FailingStarts failing(&refuse_until_the_caller_made_a_page);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  std::size_t caller_pages = 0;
  std::size_t pool_pages = 0;
  const detail::PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    std::unique_lock lock(m);
    if (std::this_thread::get_id() != caller) {
      ++pool_pages;
      cv.notify_all();
    } else if (++caller_pages == 1) {
      g_caller_made_a_page = true;
    } else if (caller_pages == 2) {
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return pool_pages != 0; });
    }
    return index * 10;
  };
  // Pages for every task the call may queue at once, and more.
  const std::size_t pages = 2 * threads + 2;
  std::vector<std::size_t> order(pages);
  for (std::size_t i = 0; i < pages; ++i) order[i] = i;
  auto work = std::make_shared<detail::PageWork<std::size_t>>(order, pages, threads, &compute);
  work->start();
  take_every_page(*work, pages);
  work->cancel_and_wait();
  EXPECT_GE(g_starts.load(), 1) << "no start was refused";
  const std::lock_guard lock(m);
  EXPECT_GT(pool_pages, 0u) << "the pool made none of the pages";
}

// While the pool of a row below is made, the first `g_starts_given` starts
// of its threads are given and the others refused.
std::atomic<int> g_starts_given{0};
bool give_the_first_starts_only() noexcept { return g_starts_given.fetch_sub(1) > 0; }

// A pool made while the system refuses its threads, all of them or all but
// one, keeps the processor budget as its size: it is made once for the
// process's life. While it has no thread and none can start, a task is
// refused, so that its caller computes the pages. Once starts are given
// again, tasks start the threads it lacks, up to its full size, and run on
// them. Each row in a fresh process, whose pool is made under the row's
// refusals.
TEST(PagePool, APoolMadeWhileThreadsAreRefusedGetsThemOnceTheyCanStart) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    int given;  // thread starts given while the pool is made
  } cases[] = {
      {"every start refused while the pool is made", 0},
      {"one start given while the pool is made", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          // No thread of the row ends for want of tasks.
          set_pool_idle_time(std::chrono::hours(1));
          g_starts_given = c.given;
          set_thread_start_probe(&give_the_first_starts_only);
          const std::size_t budget = std::min(usable_cpu_count(), limits::kMaxPoolThreads + 1) - 1;
          if (budget == 0) std::_Exit(0);  // a quota of one processor: no pool
          // A pool short of its size, or counting threads it has not, would
          // leave the tasks below waiting for threads that never come.
          if (pool_thread_count() != budget) std::_Exit(2);
          if (pool_live_thread_count() != std::min(static_cast<std::size_t>(c.given), budget)) std::_Exit(4);
          int code = 0;
          if (c.given == 0 && submit_page_task([] {})) code |= 8;
          set_thread_start_probe(nullptr);
          std::atomic<bool> off_the_pool{false};
          std::size_t live = 0;
          const std::set<std::thread::id> ran_on = run_on_every_thread(
              budget,
              [&] {
                if (!on_pool_thread()) off_the_pool = true;
              },
              [&] { live = pool_live_thread_count(); });
          if (ran_on.size() != budget || off_the_pool) code |= 16;
          if (live != budget) code |= 32;
          std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// With one thread of the pool alive and busy and every further start
// failing, a task that wants a thread started is still accepted, since the
// live thread will serve the queue, and that thread runs it once free.
TEST(PagePool, ATaskWhoseStartFailsIsAcceptedAndRunByTheBusyLiveThread) {
  const std::size_t threads = pool_thread_count();
  if (threads < 2) GTEST_SKIP() << "a pool of fewer than two threads: a task never wants a second one";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  run_on_every_thread(threads);
  ASSERT_TRUE(live_threads_become(0));
  // Shared with the tasks, which a wrong pool might run after the test.
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::optional<std::thread::id> busy_on;
    std::optional<std::thread::id> queued_ran_on;
  };
  const auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(submit_page_task([seen] {
    std::unique_lock lock(seen->m);
    seen->busy_on = std::this_thread::get_id();
    seen->cv.notify_all();
    seen->cv.wait_for(lock, std::chrono::minutes(2), [&] { return seen->released; });
  }));
  {
    std::unique_lock lock(seen->m);
    ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::minutes(2), [&] { return seen->busy_on.has_value(); }));
  }
  EXPECT_EQ(pool_live_thread_count(), 1u);
  bool accepted = false;
  {
    const FailingStarts failing(&fail_every_start);
    accepted = submit_page_task([seen] {
      const std::lock_guard lock(seen->m);
      seen->queued_ran_on = std::this_thread::get_id();
      seen->cv.notify_all();
    });
    EXPECT_GE(g_starts.load(), 1) << "the task wanted no thread started";
  }
  {
    const std::lock_guard lock(seen->m);
    seen->released = true;
  }
  seen->cv.notify_all();
  ASSERT_TRUE(accepted) << "refused while a live thread of the pool would serve it";
  std::unique_lock lock(seen->m);
  ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::minutes(2), [&] { return seen->queued_ran_on.has_value(); }))
      << "the accepted task never ran";
  EXPECT_EQ(*seen->queued_ran_on, *seen->busy_on);
}

// With the idle time a host gets, the pool's threads are all still there a
// few seconds after their last task: a host calling every few seconds finds
// them, instead of paying for their start each time. In a fresh process,
// whose idle time no test has shortened; 3 s against the 30 s the threads
// wait leaves ample room for a loaded machine.
TEST(PagePool, ThreadsOutliveAFewSecondsWithoutTasks) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t threads = pool_thread_count();
        if (threads == 0) std::_Exit(0);  // a quota of one processor: no pool
        run_on_every_thread(threads);
        const std::size_t before = thread_count();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        int code = 0;
        if (pool_live_thread_count() != threads) code |= 2;
        if (thread_count() != before) code |= 4;
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

// The memory of dead pages is kept for the next ones while a pool thread
// lives, and goes back to the system when the last one ends after its idle
// time: an idle host holds none of it. A page that outlives the pool's
// threads gives its memory back as it dies, with no thread left to do it
// later.
TEST(PagePool, TheMemoryOfDeadPagesIsKeptOnlyWhileAThreadLives) {
  const quarnel::testing::NoIdleReserve no_reserve;
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool in a process that may use one processor";
  const ShortIdleTime idle(std::chrono::milliseconds(20));
  // The last thread gives the memory back after it stopped counting as
  // alive: only once every pool thread has left the process can nothing of
  // an earlier round be given back during this one.
  std::size_t others = 0;
  run_on_every_thread(threads, {}, [&] { others = thread_count() - threads; });
  ASSERT_TRUE(live_threads_become(0));
  for (int i = 0; i < 120000 && thread_count() > others; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(thread_count(), others);
  const std::size_t before = page_memory_mapped_bytes();
  const auto page = [] {
    auto list = std::make_unique<LayoutVector<std::array<double, 2>>>();
    const PageMemoryScope scope(std::size_t{1} << 20);
    list->assign(std::size_t{50000}, std::array<double, 2>{1, 2});
    return list;
  };
  auto kept = page();
  const std::size_t one = page_memory_mapped_bytes() - before;
  auto outliving = page();
  // Dropped while the threads live: its block is kept.
  run_on_every_thread(threads, {}, [&] {
    kept.reset();
    EXPECT_EQ(page_memory_mapped_bytes(), before + 2 * one);
  });
  ASSERT_TRUE(live_threads_become(0));
  // The last thread unmaps the kept blocks as it ends.
  for (int i = 0; i < 2000 && page_memory_mapped_bytes() > before + one; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(page_memory_mapped_bytes(), before + one);
  // Dropped with no thread left: unmapped at once.
  outliving.reset();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

// A thread started again after an idle time gets the pool's processors and
// signal mask too, not those of the thread whose task started it: a host
// that pins the thread it extracts from to one processor, and unblocks a
// signal there, after the pool was made, does not have the restarted
// threads crowd onto that processor or take its signals.
TEST(PagePool, RestartedThreadsGetThePoolsProcessorsAndSignalMask) {
  if (own_mask_count() < 2) GTEST_SKIP() << "this process may run on one processor only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t threads = pool_thread_count();  // made by this unpinned thread
        const cpu_set_t all = own_mask();
        set_pool_idle_time(std::chrono::milliseconds(20));
        run_on_every_thread(threads);
        if (!live_threads_become(0)) std::_Exit(3);
        std::thread pinned([&] {
          if (!pin_to_one()) std::_Exit(2);
          sigset_t open;
          ::sigemptyset(&open);
          ::pthread_sigmask(SIG_SETMASK, &open, nullptr);
          const std::vector<PoolThreadView> views = view_every_pool_thread(threads);
          int code = views.size() == threads ? 0 : 4;
          for (const PoolThreadView& v : views) {
            if (!CPU_EQUAL(&v.processors, &all)) code |= 8;
            if (!blocks_the_hosts_signals_only(v.blocked)) code |= 16;
          }
          sigset_t now;
          ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
          if (!same_signals(now, open)) code |= 32;
          std::_Exit(code);
        });
        pinned.join();
      },
      ::testing::ExitedWithCode(0), "");
}

// Back-to-back pages find the thread's arena buffer grown by the first and
// resident, on a pool thread and on a host's thread alike (one call's pages
// map their memory once). When its call is over a host's thread keeps only a
// small part of it resident; a pool thread keeps it all for the next call.
TEST(PagePool, ArenasKeepTheirBufferAcrossPagesAndHostThreadsGiveItBackAtTheCallsEnd) {
  const std::string big(std::size_t{2} << 20, 'x');
  struct Seen {
    std::size_t resident_before_end = 0;
    std::size_t resident_after_end = 0;
    std::size_t footprint_after_first = 0;
    std::size_t footprint_after_second = 0;
    bool on_pool = false;
  };
  const auto two_pages = [&] {
    Seen seen;
    seen.on_pool = on_pool_thread();
    PageArena& arena = thread_page_arena();
    // Two pages: the first grows the buffer, the second fills it.
    for (int k = 0; k < 2; ++k) {
      arena.intern(big + std::to_string(k));
      end_page_on_thread_arena(arena);
      (k == 0 ? seen.footprint_after_first : seen.footprint_after_second) = arena.footprint_bytes();
    }
    seen.resident_before_end = arena.resident_bump_bytes();
    end_call_on_thread_arena();
    seen.resident_after_end = arena.resident_bump_bytes();
    return seen;
  };
  for (const bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "pool thread" : "host thread");
    Seen seen;
    if (pool) {
      if (pool_thread_count() == 0) continue;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      ASSERT_TRUE(submit_page_task([&] {
        Seen s = two_pages();
        const std::lock_guard lock(m);
        seen = s;
        done = true;
        cv.notify_all();
      }));
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done; });
    } else {
      seen = two_pages();
    }
    EXPECT_EQ(seen.on_pool, pool);
    EXPECT_EQ(seen.footprint_after_second, seen.footprint_after_first);
    EXPECT_GE(seen.footprint_after_first, big.size());
    EXPECT_GE(seen.resident_before_end, big.size());
    if (pool) {
      EXPECT_GE(seen.resident_after_end, big.size());
    } else {
      // The buffer had grown far past it: exactly its first part stays.
      EXPECT_EQ(seen.resident_after_end, limits::kCallerArenaResidentBytes);
    }
  }
}

}  // namespace
}  // namespace quarnel::engine
