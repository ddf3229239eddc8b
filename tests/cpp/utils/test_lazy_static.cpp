// LazyStatic: one build however many threads ask at once, a failed build
// left for the next user, and forks while values are being built, each in
// a fresh process whose alarm turns a hang into a failure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/utils/lazy_static.hpp"
#include "support/threads.hpp"

namespace quarnel {
namespace {

// The tests' values are locals, built afresh by each run of a test, and
// hold no memory of their own, as they are never destroyed.

// Threads released together on a value nobody has built: exactly one of
// them builds it, and all get that one value. Many rounds, each on a fresh
// value, so that threads often meet inside the claim of the build.
TEST(LazyStatic, ThreadsAskingAtOnceShareOneBuild) {
  constexpr std::size_t kThreads = 4;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    LazyStatic<std::array<int, 3>> table;
    std::atomic<int> builds{0};
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    std::array<const std::array<int, 3>*, kThreads> seen{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        // Released by one store that all of them watch, not one at a time
        // by a wake-up each.
        while (!go.load()) {
        }
        seen[i] = &table.get([&] {
          ++builds;
          return std::array<int, 3>{1, 2, 3};
        });
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds.load(), 1);
    for (const auto* s : seen) {
      EXPECT_EQ(s, seen[0]);
      EXPECT_EQ(*s, (std::array<int, 3>{1, 2, 3}));
    }
  }
}

// Waits until thread `tid` of this process sleeps; false if it has not
// within a minute.
bool until_asleep(pid_t tid) {
  for (int i = 0; i < 60000; ++i) {
    if (testing::thread_state(tid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A build that throws leaves the value unbuilt: a thread that was waiting
// for it builds it, and so does the next caller when nobody was waiting.
TEST(LazyStatic, ABuildThatThrowsLeavesTheValueForTheNextUser) {
  LazyStatic<int> alone;
  EXPECT_THROW(alone.get([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(alone.get([] { return 7; }), 7);

  LazyStatic<int> waited_for;
  std::atomic<bool> building{false};
  testing::Gate fail;
  std::thread failing([&] {
    EXPECT_THROW(waited_for.get([&]() -> int {
      building = true;
      fail.wait();
      throw std::runtime_error("no");
    }),
                 std::runtime_error);
  });
  while (!building) std::this_thread::yield();
  std::atomic<pid_t> waiter{0};
  std::thread waiting([&] {
    waiter = ::gettid();
    EXPECT_EQ(waited_for.get([] { return 9; }), 9);
  });
  while (waiter.load() == 0) std::this_thread::yield();
  // Asleep: waiting for the failing build (nothing else puts it to sleep).
  EXPECT_TRUE(until_asleep(waiter.load()));
  fail.open();
  failing.join();
  waiting.join();
}

// Forks while values are being built: the fork waits for the builds under
// way, so the child finds them built and never waits for a build that no
// thread of its own carries on. A build under way on another thread than the
// forking one ends only once the forking thread sleeps, which it does only
// in its fork's wait for that build: so the fork certainly finds the build
// under way.
std::atomic<bool> g_begun{false};
std::atomic<pid_t> g_forker{0};

// Inside a build on another thread than the forking one.
int held_until_the_fork_waits(int value) {
  g_begun = true;
  while (g_forker.load() == 0) std::this_thread::yield();
  // Should the fork never wait, the build ends all the same, after a bound.
  until_asleep(g_forker.load());
  return value;
}

// Forks, once another thread's build has begun if one was started.
pid_t fork_once_begun(bool another_build) {
  if (another_build) {
    while (!g_begun) std::this_thread::yield();
  }
  g_forker = ::gettid();
  const pid_t child = ::fork();
  if (child == 0) ::alarm(60);
  return child;
}

// The build of g_late_builder once counted as under way: held until the
// thread about to fork sleeps, which it does only in its fork's wait for the
// count to fall, so the build certainly finds the fork under way and backs
// off while the fork waits. Once only: the build's next look, after the
// fork, goes on at once.
std::atomic<pid_t> g_late_builder{0};
std::atomic<bool> g_late_build_counted{false};
std::atomic<bool> g_fork_called{false};

void held_until_the_fork_waits_for_the_count() noexcept {
  if (::gettid() != g_late_builder.load() || g_late_build_counted.exchange(true)) return;
  while (!g_fork_called.load()) std::this_thread::yield();
  // Should the fork never wait, the build goes on all the same, after a
  // bound.
  until_asleep(g_forker.load());
}

// Reaps `child`: 0 when it ended with status 0.
int reaped(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 2;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
}

// Forks once another thread has begun `build_on_another_thread`; the child
// ends with the exit code of `in_child`.
int fork_while_building(const std::function<void()>& build_on_another_thread, const std::function<int()>& in_child) {
  std::thread builder(build_on_another_thread);
  const pid_t child = fork_once_begun(true);
  if (child == 0) std::_Exit(in_child());
  builder.join();
  return reaped(child);
}

TEST(LazyStatic, AForkWhileValuesAreBuiltLeavesTheChildNothingToWaitFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    int (*run)();
  } cases[] = {
      {"another thread builds the value the child asks for",
       [] {
         static constinit LazyStatic<int> value;
         return fork_while_building([] { value.get([] { return held_until_the_fork_waits(42); }); },
                                    [] { return value.get([] { return 0; }) == 42 ? 0 : 1; });
       }},
      {"another thread builds a value inside the build of another",
       [] {
         static constinit LazyStatic<int> outer;
         static constinit LazyStatic<int> inner;
         return fork_while_building(
             [] {
               outer.get([] {
                 const int o = held_until_the_fork_waits(4);
                 // The fork is waiting for this build by now: the build
                 // inside it must not wait for the fork.
                 return o + inner.get([] { return 3; });
               });
             },
             [] { return outer.get([] { return 0; }) == 7 && inner.get([] { return 0; }) == 3 ? 0 : 1; });
       }},
      {"the building thread itself forks",
       [] {
         static constinit LazyStatic<int> value;
         pid_t child = -1;
         const int v = value.get([&] {
           child = fork_once_begun(false);
           return 5;
         });
         // The child's copy of the build went on and finished.
         if (child == 0) std::_Exit(v == 5 && value.get([] { return 0; }) == 5 ? 0 : 1);
         return reaped(child);
       }},
      {"the building thread forks while another thread builds",
       [] {
         static constinit LazyStatic<int> forked_from;
         static constinit LazyStatic<int> other;
         pid_t child = -1;
         std::thread builder;
         const int v = forked_from.get([&] {
           builder = std::thread([] { other.get([] { return held_until_the_fork_waits(1); }); });
           // The fork waits for the other build to end, its own going on.
           child = fork_once_begun(true);
           return 5;
         });
         if (child == 0) {
           std::_Exit(v == 5 && forked_from.get([] { return 0; }) == 5 && other.get([] { return 0; }) == 1 ? 0 : 1);
         }
         builder.join();
         return reaped(child);
       }},
      {"the building thread forks while another thread's build begins and backs off",
       [] {
         static constinit LazyStatic<int> forked_from;
         static constinit LazyStatic<int> late;
         utils::detail::set_lazy_build_probe(&held_until_the_fork_waits_for_the_count);
         pid_t child = -1;
         std::thread builder;
         const int v = forked_from.get([&] {
           builder = std::thread([] {
             g_late_builder = ::gettid();
             late.get([] { return 2; });
           });
           while (!g_late_build_counted.load()) std::this_thread::yield();
           // The count holds this build and the late one: the fork waits
           // for it to fall to this one alone, which it does when the late
           // build backs off.
           g_forker = ::gettid();
           g_fork_called = true;
           child = ::fork();
           if (child == 0) ::alarm(60);
           return 5;
         });
         if (child == 0) std::_Exit(v == 5 && late.get([] { return 3; }) == 3 ? 0 : 1);
         builder.join();
         if (late.get([] { return 0; }) != 2) return 4;
         return reaped(child);
       }},
      {"no build is under way: the child builds a value of its own",
       [] {
         static constinit LazyStatic<int> value;
         const pid_t child = fork_once_begun(false);
         if (child == 0) std::_Exit(value.get([] { return 6; }) == 6 ? 0 : 1);
         return reaped(child);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          ::signal(SIGALRM, SIG_DFL);
          ::alarm(120);
          std::_Exit(c.run());
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quarnel
