#include "quarnel/utils/thread_placement.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace quarnel {
namespace {

cpu_set_t affinity_of(std::thread& t) {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(t.native_handle(), sizeof(set), &set);
  return set;
}

// Runs `body` on a thread of its own pinned to the processors `pinned`, so
// that the processor it runs on is known and the test thread keeps its own
// placement.
template <class Body>
void on_pinned_thread(const cpu_set_t& pinned, Body body) {
  std::thread([&] {
    ASSERT_EQ(sched_setaffinity(0, sizeof(pinned), &pinned), 0);
    body();
  }).join();
}

// A helper is kept off the starting thread's processor and nowhere else
// that thread may run; with a single processor allowed nothing changes.
TEST(ThreadPlacement, HelperAvoidsTheStartersProcessor) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = -1, second = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    (first < 0 ? first : second) = c;
    if (second >= 0) break;
  }
  std::atomic<bool> go{false};
  auto wait_for_go = [&go] {
    while (!go.load()) std::this_thread::yield();
  };
  if (second >= 0) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(first, &two);
    CPU_SET(second, &two);
    on_pinned_thread(two, [&] {
      std::thread helper(wait_for_go);
      const int before = sched_getcpu();
      keep_off_this_processor(helper);
      const int after = sched_getcpu();
      const cpu_set_t got = affinity_of(helper);
      go = true;
      helper.join();
      go = false;
      EXPECT_EQ(CPU_COUNT(&got), 1);
      EXPECT_TRUE(CPU_ISSET(first, &got) || CPU_ISSET(second, &got));
      // Unless this thread moved meanwhile, the processor left out is its own.
      if (before == after) EXPECT_FALSE(CPU_ISSET(before, &got));
    });
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  on_pinned_thread(one, [&] {
    std::thread helper(wait_for_go);
    keep_off_this_processor(helper);
    const cpu_set_t got = affinity_of(helper);
    go = true;
    helper.join();
    EXPECT_TRUE(CPU_EQUAL(&got, &one));
  });
}

}  // namespace
}  // namespace quarnel
