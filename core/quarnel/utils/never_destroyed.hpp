// A value built on first use and never destroyed, for the read-only tables
// behind function-local statics (font metrics, encodings, colour spaces,
// code trees).
//
// The process's exit runs the destructors of ordinary statics while threads
// of the library may still be working: pool threads laying out a page, or a
// host thread that was inside a call when the host ended (a Python thread
// the interpreter leaves parked). A table such a thread reads must outlive
// it, so it is never destroyed: the wrapper is trivially destructible, and a
// static of it registers no destructor with the exit. Its memory goes back
// with the process.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace quarnel {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  ~NeverDestroyed() = default;

  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

namespace utils::detail {
struct DestructorCheck {
  ~DestructorCheck();
};
}  // namespace utils::detail
static_assert(std::is_trivially_destructible_v<NeverDestroyed<utils::detail::DestructorCheck>>);

}  // namespace quarnel
