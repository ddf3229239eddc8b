// A value built by its first user and never destroyed: the one way the
// library keeps the read-only tables behind function-local statics (font
// metrics, encodings, colour spaces, code trees, the SASLprep normaliser)
// and the values it measures once (the processor budget, the page pool).
//
// Never destroyed: the process's exit runs the destructors of ordinary
// statics while threads of the library may still be working: pool threads
// laying out a page, or a host thread that was inside a call when the host
// ended (a Python thread the interpreter leaves parked). A table such a
// thread reads must outlive it. LazyStatic is trivially destructible, so a
// static of it registers no destructor with the exit; its memory goes back
// with the process.
//
// Safe across fork: a plain function-local static is built under a guard
// that other threads wait on. A child forked while some thread of its
// parent was building one has no such thread, but keeps the guard set, and
// its first user of the static waits for good. Here instead a fork waits
// until every build under way in the process is done (the library registers
// fork handlers for that when it is loaded), and a build that has not begun
// when a fork starts waits until the fork is done. So a child finds each
// value either built or never begun, which it then builds itself; and the
// same holds for anything a build sets up in other libraries (ICU's own
// once-only loading of its normalisation data behind the SASLprep
// normaliser), which a child could not rebuild if it inherited it half
// done. A fork is delayed by at most the builds under way, each a table
// built in memory or a few small system files read. A thread that forks
// from inside a build (none of the library's builds does) keeps its build,
// which goes on in the child; its fork waits for the other threads' builds
// like any fork, so it must not come from the build of a value that one of
// them waits for inside a build of its own, nor from two threads' builds at
// once: either would wait for good.
//
// Declare it `static constinit LazyStatic<T> name;` inside the function that
// hands the value out: constant-initialised, so the compiler adds no guard
// of its own. Building one LazyStatic from inside the build of another is
// fine; building it from inside its own build never ends, as with a static.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace quarnel {

namespace utils::detail {

inline constexpr std::uint32_t kLazyEmpty = 0;
inline constexpr std::uint32_t kLazyBuilding = 1;
inline constexpr std::uint32_t kLazyBuilt = 2;

// With `state` not seen built: true when the calling thread is to build the
// value (the state is then building, and the build counted as under way),
// false once another thread has built it. Waits while another thread of the
// process builds it, and while a fork is under way.
bool begin_lazy_build(std::atomic<std::uint32_t>& state) noexcept;

// Ends a build that begin_lazy_build gave the calling thread: built, or
// failed (the value is then left unbuilt, for the next user to build).
void end_lazy_build(std::atomic<std::uint32_t>& state, bool built) noexcept;

// Sets a function called by a thread whose build has just been counted as
// under way, before it looks whether a fork is under way (and again each
// time it looks anew after waiting for a fork), and returns the one it
// replaces (none unless set). For tests, which hold a beginning build there
// until a fork waits for the count, an order of events that otherwise lasts
// a few instructions.
using LazyBuildProbe = void (*)() noexcept;
LazyBuildProbe set_lazy_build_probe(LazyBuildProbe probe) noexcept;

}  // namespace utils::detail

template <class T>
class LazyStatic {
 public:
  constexpr LazyStatic() noexcept = default;
  LazyStatic(const LazyStatic&) = delete;
  LazyStatic& operator=(const LazyStatic&) = delete;
  ~LazyStatic() = default;

  // The value; the first caller builds it as `T(build())`. A build that
  // throws leaves it unbuilt and passes the exception on.
  template <class Build>
  const T& get(Build&& build) {
    if (state_.load(std::memory_order_acquire) != utils::detail::kLazyBuilt &&
        utils::detail::begin_lazy_build(state_)) {
      try {
        ::new (static_cast<void*>(storage_)) T(std::forward<Build>(build)());
      } catch (...) {
        utils::detail::end_lazy_build(state_, false);
        throw;
      }
      utils::detail::end_lazy_build(state_, true);
    }
    return *std::launder(reinterpret_cast<const T*>(storage_));
  }

 private:
  std::atomic<std::uint32_t> state_{utils::detail::kLazyEmpty};
  alignas(T) unsigned char storage_[sizeof(T)]{};
};

namespace utils::detail {
struct DestructorCheck {
  ~DestructorCheck();
};
}  // namespace utils::detail
static_assert(std::is_trivially_destructible_v<LazyStatic<utils::detail::DestructorCheck>>);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4);

}  // namespace quarnel
