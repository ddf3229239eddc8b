#include "quarnel/utils/lazy_static.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace quarnel::utils::detail {

namespace {

// Waiting is the kernel's: a thread blocks on the word until it changes,
// without spinning. Either call may return early; callers look again.
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Threads of this process with a build under way (a thread building one
// value inside the build of another counts once).
std::atomic<std::uint32_t> g_building{0};
// Forks that have passed their first handler and not yet their last one.
std::atomic<std::uint32_t> g_forking{0};
// Builds under way on the calling thread, the nested ones included.
thread_local std::uint32_t t_depth = 0;
// Called once a build is counted (set_lazy_build_probe).
constinit std::atomic<LazyBuildProbe> g_build_probe{nullptr};

// Counts a build of the calling thread as under way; waits first for a fork
// under way to end. The count and the fork's mark are read and written in
// one total order (sequentially consistent), so of a build beginning and a
// fork beginning at once, at least one sees the other.
void enter_build() noexcept {
  // A nested build: its thread is counted, and a fork waits for it, so it
  // must not wait for the fork.
  if (t_depth++ > 0) return;
  for (;;) {
    g_building.fetch_add(1);
    if (const LazyBuildProbe probe = g_build_probe.load(std::memory_order_relaxed)) probe();
    if (g_forking.load() == 0) return;
    // A fork is waiting for the builds under way; this one has not begun.
    // Woken whatever the count left: a fork from inside a build waits for
    // it to fall to 1, not 0.
    g_building.fetch_sub(1);
    wake_all(g_building);
    for (std::uint32_t f = g_forking.load(); f != 0; f = g_forking.load()) wait_while(g_forking, f);
  }
}

// A fork waiting for the count sees each fall, or its mark is seen here:
// the count and the mark are in one total order.
void leave_build() noexcept {
  if (--t_depth > 0) return;
  g_building.fetch_sub(1);
  if (g_forking.load() != 0) wake_all(g_building);
}

void before_fork() noexcept {
  g_forking.fetch_add(1);
  // The forking thread's own build, if any, goes on in the child.
  const std::uint32_t own = t_depth > 0 ? 1 : 0;
  for (std::uint32_t n = g_building.load(); n != own; n = g_building.load()) wait_while(g_building, n);
}

void after_fork_in_parent() noexcept {
  if (g_forking.fetch_sub(1) == 1) wake_all(g_forking);
}

void after_fork_in_child() noexcept {
  // The child's one thread is the one that forked.
  g_forking.store(0);
  g_building.store(t_depth > 0 ? 1 : 0);
}

// Registered when the library is loaded, before anything can be built. The
// C library unregisters them if the library is ever unloaded.
[[maybe_unused]] const int g_fork_handlers = ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);

}  // namespace

bool begin_lazy_build(std::atomic<std::uint32_t>& state) noexcept {
  for (;;) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if (seen == kLazyBuilt) return false;
    if (seen == kLazyBuilding) {
      // Another thread of this process builds it: no build is under way
      // across a fork, so that thread exists here.
      wait_while(state, kLazyBuilding);
      continue;
    }
    // Counted before the state says building, so that a fork never finds
    // the state building with no build under way.
    enter_build();
    if (state.compare_exchange_strong(seen, kLazyBuilding, std::memory_order_acquire)) return true;
    leave_build();
  }
}

void end_lazy_build(std::atomic<std::uint32_t>& state, bool built) noexcept {
  // The state is final before the build stops counting: a fork from then on
  // copies it built (or empty).
  state.store(built ? kLazyBuilt : kLazyEmpty, std::memory_order_release);
  leave_build();
  wake_all(state);
}

LazyBuildProbe set_lazy_build_probe(LazyBuildProbe probe) noexcept { return g_build_probe.exchange(probe); }

}  // namespace quarnel::utils::detail
