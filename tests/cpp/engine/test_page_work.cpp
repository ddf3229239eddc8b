// PageWork driven directly, where the order of events between the consumer
// and another thread matters: the test makes that order happen instead of
// hoping for it.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// The pool's page ends once the consumer waiting for it has been asked
// `asks` times (or after a bound), while the consumer's own page ends once
// the pool has begun the other: so the consumer is asked while it waits for
// a pool page. The check's answer never stops the call, which gets every
// page; whoever runs the check, the pool serves the next call.
struct AskedWhileWaiting {
  std::size_t asks_before_the_bound = 0;  // asked by the time the pool's page ended
  bool every_page = false;
  bool next_call_served = false;
};

AskedWhileWaiting ask_while_waiting(std::size_t asks, bool check_throws) {
  const std::thread::id consumer = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  std::size_t asked = 0;
  bool pool_page_started = false;
  AskedWhileWaiting seen;
  const PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    std::unique_lock lock(m);
    if (std::this_thread::get_id() == consumer) {
      cv.wait_for(lock, 60s, [&] { return pool_page_started; });
      return index;
    }
    pool_page_started = true;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return asked >= asks; });
    seen.asks_before_the_bound = asked;
    return index;
  };
  const InterruptCheck check = [&]() -> bool {
    {
      const std::lock_guard lock(m);
      ++asked;
    }
    cv.notify_all();
    if (check_throws) throw std::runtime_error("a host's check that fails");
    return false;
  };
  auto work = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1}, 2, 1, &compute, check);
  work->start();
  seen.every_page = true;
  for (std::size_t pos = 0; pos < 2; ++pos) {
    const std::optional<Result<std::size_t>> got = work->take(pos);
    seen.every_page &= got && got->has_value() && **got == pos;
  }
  work->cancel_and_wait();
  const PageCompute<std::size_t> quick = [](std::size_t index, PageArena&) -> Result<std::size_t> { return index; };
  auto next = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1, 2, 3}, 4, 3, &quick);
  next->start();
  seen.next_call_served = true;
  for (std::size_t pos = 0; pos < 4; ++pos) {
    const std::optional<Result<std::size_t>> got = next->take(pos);
    seen.next_call_served &= got && got->has_value();
  }
  next->cancel_and_wait();
  return seen;
}

// A consumer waiting for a pool page is asked at least every interval: ten
// times within 5 s (a second at the interval, however loaded the machine). A check that throws has not asked to stop: the
// call gets every page and the process goes on (a throw through the
// engine's noexcept frames would end it). Each row in a fresh process.
TEST(PageWork, AConsumerWaitingForAPoolPageIsAskedOftenAndSurvivesACheckThatThrows) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: the consumer computes every page";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    std::size_t asks;
    bool check_throws;
  } cases[] = {
      {"a check answering go on, asked ten times", 10, false},
      {"a check that throws", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          const AskedWhileWaiting seen = ask_while_waiting(c.asks, c.check_throws);
          int code = 0;
          if (seen.asks_before_the_bound < c.asks) code |= 2;
          if (!seen.every_page) code |= 4;
          if (!seen.next_call_served) code |= 8;
          std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Holds every pool thread with a task until `while_held` has run; returns
// once every held task has ended.
void with_every_pool_thread_held(std::size_t threads, const std::function<void()>& while_held) {
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0;
  std::size_t ended = 0;
  bool released = false;
  for (std::size_t i = 0; i < threads; ++i) {
    ASSERT_TRUE(submit_page_task([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      ++ended;
      cv.notify_all();
    }));
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 2min, [&] { return arrived == threads; }));
  lock.unlock();
  while_held();
  lock.lock();
  released = true;
  cv.notify_all();
  cv.wait(lock, [&] { return ended == threads; });
}

// Once the check says stop, no page starts: not on the consumer, which
// returns, nor in the call's pool tasks. Those are queued behind tasks that
// hold every pool thread while the consumer computes its first page, which
// lasts the interval, so that the consumer is asked right after it; then the
// pool's threads are let go, and held again by as many tasks, which every
// thread takes only after the call's tasks queued before them have run.
TEST(PageWork, NoPageStartsOnceTheCheckSaidStop) {
  const std::size_t threads = pool_thread_count();
  if (threads == 0) GTEST_SKIP() << "no pool on one processor: the consumer computes every page";
  std::atomic<bool> told{false};
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> started_after{0};
  std::chrono::steady_clock::time_point due;
  const PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
    if (told.load()) ++started_after;
    if (started++ == 0) std::this_thread::sleep_until(due);
    return index;
  };
  const InterruptCheck stop = [&] {
    told = true;
    return true;
  };
  const auto work = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}, 8, 2,
                                                             &compute, stop);
  // The first question is due an interval after the work was made.
  due = std::chrono::steady_clock::now() + kInterruptCheckInterval;
  std::optional<Result<std::size_t>> first;
  with_every_pool_thread_held(threads, [&] {
    work->start();
    first = work->take(0);
  });
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value()) << "the consumer was not asked after its first page";
  EXPECT_EQ(first->error(), interrupted_error());
  EXPECT_EQ(started.load(), 1u);
  with_every_pool_thread_held(threads, [] {});
  EXPECT_EQ(started_after.load(), 0u);
  work->cancel_and_wait();
}

// Whether `p` lies on the calling thread's stack.
bool on_this_threads_stack(const void* p) {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return true;
  void* base = nullptr;
  std::size_t size = 0;
  const bool got = ::pthread_attr_getstack(&attr, &base, &size) == 0;
  ::pthread_attr_destroy(&attr);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto low = reinterpret_cast<std::uintptr_t>(base);
  return got && at >= low && at - low < size;
}

// Where a thread moving a ParksWhenFiled into the work's slots waits until
// the test lets it go.
struct Parking {
  std::mutex m;
  std::condition_variable cv;
  bool parked = false;
  bool released = false;
};

// A page result whose first move off the moving thread's stack parks that
// thread. Such a move is the filing of the result in the work's slots,
// which the work does with its mutex held: so the parked thread holds the
// work's mutex.
struct ParksWhenFiled {
  std::size_t value = 0;
  Parking* parking = nullptr;

  ParksWhenFiled(std::size_t v, Parking* p) noexcept : value(v), parking(p) {}
  ParksWhenFiled(ParksWhenFiled&& other) noexcept : value(other.value), parking(std::exchange(other.parking, nullptr)) {
    if (parking == nullptr || on_this_threads_stack(this)) return;
    std::unique_lock lock(parking->m);
    parking->parked = true;
    parking->cv.notify_all();
    // Should the test never let it go, it goes after a bound.
    parking->cv.wait_for(lock, 60s, [&] { return parking->released; });
    parking = nullptr;
  }
  ParksWhenFiled& operator=(ParksWhenFiled&&) noexcept = default;
};

// A child forked while a thread of its parent holds the work's mutex (the
// consumer, filing the page it computed itself) cancels the work, asks
// whether it stopped and lets go of it, all at once: no thread of the child
// will ever release that mutex, so the work must not take it there. The
// parent's consumer gets its page. The child's alarm turns a wait into a
// failure.
TEST(PageWork, AChildCancelsAtOnceWhenItsParentsThreadHeldTheWorksMutexAtTheFork) {
  Parking parking;
  const PageCompute<ParksWhenFiled> compute = [&](std::size_t index, PageArena&) -> Result<ParksWhenFiled> {
    return ParksWhenFiled(index, &parking);
  };
  // No pool task: the consumer computes its one page and files it itself.
  auto work = std::make_shared<PageWork<ParksWhenFiled>>(std::vector<std::size_t>{7}, 1, 0, &compute);
  work->start();
  std::optional<Result<ParksWhenFiled>> got;
  std::thread consumer([&] { got = work->take(0); });
  bool parked = false;
  {
    std::unique_lock lock(parking.m);
    parked = parking.cv.wait_for(lock, 60s, [&] { return parking.parked; });
  }
  pid_t child = -1;
  if (parked) {
    child = ::fork();
    if (child == 0) {
      ::signal(SIGALRM, SIG_DFL);
      ::alarm(60);
      work->cancel();
      const bool stopped = work->stopped();
      work->cancel_and_wait();
      std::_Exit(stopped ? 0 : 1);
    }
  }
  {
    const std::lock_guard lock(parking.m);
    parking.released = true;
  }
  parking.cv.notify_all();
  consumer.join();
  work->cancel_and_wait();
  ASSERT_TRUE(parked) << "the consumer never filed its page";
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->value, 7u);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                 << " (SIGALRM: it waited for the work's mutex)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The consumer's thread goes on in a child forked while the work is under
// way (by its interrupt check, or outside its takes). The pool's thread
// holds the page it computes until the fork is done, so the child finds a
// page claimed by a thread it does not have; the child's take fails at once
// with forked_during_call_error() and its cancel_and_wait returns at once,
// whatever the check answers there. The parent's call gets every page. The
// child's alarm turns a wait into a failure.
TEST(PageWork, AChildForkedDuringTheWorkStopsAtOnce) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: no page is left to another thread";
  enum class Fork { kByTheCheckWhichGoesOn, kByTheCheckWhichSaysStop, kOutsideItsTakes };
  const struct {
    const char* what;
    Fork fork;
  } cases[] = {
      {"the check forks and goes on in both processes", Fork::kByTheCheckWhichGoesOn},
      {"the check forks and says stop in the child", Fork::kByTheCheckWhichSaysStop},
      {"the consumer forks outside its takes", Fork::kOutsideItsTakes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t parent = ::getpid();
    const std::thread::id consumer = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    bool pool_page_started = false;
    bool forked = false;
    pid_t child = -1;
    const auto fork_now = [&] {
      child = ::fork();
      if (child == 0) {
        ::alarm(60);
        return;
      }
      const std::lock_guard lock(m);
      forked = true;
      cv.notify_all();
    };
    const PageCompute<std::size_t> compute = [&](std::size_t index, PageArena&) -> Result<std::size_t> {
      std::unique_lock lock(m);
      if (std::this_thread::get_id() == consumer) {
        cv.wait_for(lock, 60s, [&] { return pool_page_started; });
        return index;
      }
      pool_page_started = true;
      cv.notify_all();
      cv.wait_for(lock, 60s, [&] { return forked; });
      return index;
    };
    InterruptCheck check;
    if (c.fork != Fork::kOutsideItsTakes) {
      check = [&] {
        if (child < 0) fork_now();
        return c.fork == Fork::kByTheCheckWhichSaysStop && ::getpid() != parent;
      };
    }
    auto work = std::make_shared<PageWork<std::size_t>>(std::vector<std::size_t>{0, 1, 2}, 3, 1, &compute, check);
    work->start();
    if (c.fork == Fork::kOutsideItsTakes) {
      // The pool's task has claimed the first page, as nobody else claimed
      // any.
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return pool_page_started; }));
      lock.unlock();
      fork_now();
    }
    std::vector<Result<std::size_t>> got;
    for (std::size_t pos = 0; pos < 3; ++pos) {
      std::optional<Result<std::size_t>> r = work->take(pos);
      if (!r) break;
      got.push_back(std::move(*r));
      if (!got.back()) break;
    }
    if (::getpid() != parent) {
      bool right = !got.empty() && !got.back() && got.back().error() == forked_during_call_error();
      right &= work->stopped();
      work->cancel();
      work->cancel_and_wait();
      std::_Exit(right ? 0 : 1);
    }
    work->cancel_and_wait();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t pos = 0; pos < got.size(); ++pos) {
      ASSERT_TRUE(got[pos].has_value());
      EXPECT_EQ(*got[pos], pos);
    }
    int status = 0;
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                   << " (SIGALRM: it waited for a page made in its parent)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A result that a cancel dropped is destroyed by the time cancel_and_wait()
// returns, even when a pool thread destroys it. Its destructor does not end
// before the cancelling thread is asleep in cancel_and_wait (or has returned
// from it), so a canceller that returns while the result is still being
// destroyed sees it undestroyed.
struct SlowToDrop {
  struct Probe {
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> canceller_returned{false};
    std::atomic<pid_t> canceller{0};
  };
  Probe* probe = nullptr;

  explicit SlowToDrop(Probe* p) noexcept : probe(p) {}
  SlowToDrop(SlowToDrop&& other) noexcept : probe(std::exchange(other.probe, nullptr)) {}
  SlowToDrop& operator=(SlowToDrop&& other) noexcept {
    std::swap(probe, other.probe);
    return *this;
  }
  ~SlowToDrop() {
    if (probe == nullptr) return;
    probe->destroying = true;
    while (!probe->canceller_returned.load() && thread_state(probe->canceller.load()) != 'S') {
      std::this_thread::sleep_for(1ms);
    }
    probe->destroyed = true;
  }
};

TEST(PageWork, CancelAndWaitReturnsOnlyOnceTheDroppedResultsAreGone) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: no page is left to another thread";
  SlowToDrop::Probe probe;
  probe.canceller = static_cast<pid_t>(::syscall(SYS_gettid));
  Gate computing;
  Gate cancelled;
  const PageCompute<SlowToDrop> compute = [&](std::size_t, PageArena&) -> Result<SlowToDrop> {
    computing.open();
    cancelled.wait();
    return SlowToDrop(&probe);
  };
  // One pool task and no page for the consumer, which never takes one: the
  // page is the pool's, and its result is dropped by the cancel.
  auto work = std::make_shared<PageWork<SlowToDrop>>(std::vector<std::size_t>{0}, 1, 1, &compute);
  work->start();
  computing.wait();
  work->cancel();
  cancelled.open();
  // Awake until it is inside cancel_and_wait: asleep, it would let the
  // destructor end early.
  while (!probe.destroying.load()) std::this_thread::yield();
  work->cancel_and_wait();
  const bool destroyed_at_return = probe.destroyed.load();
  probe.canceller_returned = true;
  EXPECT_TRUE(destroyed_at_return) << "cancel_and_wait returned while a dropped result was being destroyed";
}

// A page result whose destructor calls cancel() on its work from another
// thread, which it starts and joins: a drop made with the work's mutex held
// would leave that thread waiting for the mutex, and the dropping thread
// waiting for it. Its move into the work's slots (the first move off the
// moving thread's stack) opens `filed`.
struct CancelsFromAnotherThreadWhenDropped {
  struct Probe {
    PageWork<CancelsFromAnotherThreadWhenDropped>* work = nullptr;
    Gate filed;
    std::atomic<bool> cancel_returned{false};
  };
  Probe* probe = nullptr;

  explicit CancelsFromAnotherThreadWhenDropped(Probe* p) noexcept : probe(p) {}
  CancelsFromAnotherThreadWhenDropped(CancelsFromAnotherThreadWhenDropped&& other) noexcept
      : probe(std::exchange(other.probe, nullptr)) {
    if (probe != nullptr && !on_this_threads_stack(this)) probe->filed.open();
  }
  CancelsFromAnotherThreadWhenDropped& operator=(CancelsFromAnotherThreadWhenDropped&& other) noexcept {
    std::swap(probe, other.probe);
    return *this;
  }
  ~CancelsFromAnotherThreadWhenDropped() {
    if (probe == nullptr) return;
    std::thread canceller([p = probe] {
      p->work->cancel();
      p->cancel_returned = true;
    });
    canceller.join();
  }
};

// A result nobody takes is dropped without the work's mutex, wherever it is
// dropped: by the pool task that computed it, when the work was cancelled
// meanwhile, or by cancel_and_wait, when the task had filed it. Its
// destructor's cancel from another thread returns, and so does
// cancel_and_wait. Each row in a fresh process, whose alarm turns a
// deadlock into a failure.
TEST(PageWork, AResultDroppedAfterTheCallMayCancelTheWorkFromAnotherThread) {
  if (pool_thread_count() == 0) GTEST_SKIP() << "no pool on one processor: no page is left to another thread";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool cancelled_while_computed;
  } cases[] = {
      {"dropped by the pool task, the work cancelled while it computed the page", true},
      {"filed by the pool task, then dropped by cancel_and_wait", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          ::alarm(60);
          using Dropped = CancelsFromAnotherThreadWhenDropped;
          Dropped::Probe probe;
          Gate computing;
          Gate page_may_end;
          const PageCompute<Dropped> compute = [&](std::size_t, PageArena&) -> Result<Dropped> {
            computing.open();
            page_may_end.wait();
            return Dropped(&probe);
          };
          // One pool task and no page for the consumer, which never takes
          // one: the page is the pool's.
          auto work = std::make_shared<PageWork<Dropped>>(std::vector<std::size_t>{0}, 1, 1, &compute);
          probe.work = work.get();
          work->start();
          computing.wait();
          if (c.cancelled_while_computed) work->cancel();
          page_may_end.open();
          if (!c.cancelled_while_computed) probe.filed.wait();
          work->cancel_and_wait();
          std::_Exit(probe.cancel_returned.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quarnel::engine
