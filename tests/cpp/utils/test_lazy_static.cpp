// LazyStatic: one build however many threads ask at once, a failed build
// left for the next user, and forks while values are being built, each in
// a fresh process whose alarm turns a hang into a failure.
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

TEST(LazyStatic, ThreadsAskingAtOnceShareOneBuild) {
  LazyStatic<std::array<int, 3>> table;
  std::atomic<int> builds{0};
  testing::Gate start;
  std::vector<const std::array<int, 3>*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      start.wait();
      seen[i] = &table.get([&] {
        ++builds;
        // Long enough for the others to arrive while it is being built.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::array<int, 3>{1, 2, 3};
      });
    });
  }
  start.open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto* s : seen) {
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*s, (std::array<int, 3>{1, 2, 3}));
  }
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
  std::thread waiting([&] { EXPECT_EQ(waited_for.get([] { return 9; }), 9); });
  // The waiting thread may or may not be waiting yet: either way it builds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fail.open();
  failing.join();
  waiting.join();
}

// Forks while values are being built: the fork waits for the builds under
// way, so the child finds them built and never waits for a build that no
// thread of its own carries on.
std::atomic<bool> g_begun{false};

// A build that another thread can see begin, and that takes a while.
int slow_build(int value) {
  g_begun = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return value;
}

// Reaps `child`: 0 when it ended with status 0.
int reaped(pid_t child) {
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 2;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
}

// Forks once another thread has begun `build_on_another_thread`; the child
// runs `in_child` (its exit code) under an alarm.
int fork_while_building(const std::function<void()>& build_on_another_thread, const std::function<int()>& in_child) {
  std::thread builder(build_on_another_thread);
  while (!g_begun) std::this_thread::yield();
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);
    std::_Exit(in_child());
  }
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
         return fork_while_building([] { value.get([] { return slow_build(42); }); },
                                    [] { return value.get([] { return 0; }) == 42 ? 0 : 1; });
       }},
      {"another thread builds a value inside the build of another",
       [] {
         static constinit LazyStatic<int> outer;
         static constinit LazyStatic<int> inner;
         return fork_while_building(
             [] {
               outer.get([] {
                 const int o = slow_build(4);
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
           child = ::fork();
           if (child == 0) ::alarm(60);
           return 5;
         });
         // The child's copy of the build went on and finished.
         if (child == 0) std::_Exit(v == 5 && value.get([] { return 0; }) == 5 ? 0 : 1);
         return reaped(child);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          ::alarm(120);
          std::_Exit(c.run());
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quarnel
