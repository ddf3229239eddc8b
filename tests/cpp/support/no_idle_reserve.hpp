// While alive, the memory of dead pages keeps nothing when no keeper lives
// (set_page_memory_idle_reserve(0)): tests of the keepers see every block
// that nothing keeps go back at once, whatever its size.
#pragma once

#include <cstddef>

#include "quarnel/layout/page_memory.hpp"

namespace quarnel::testing {

class NoIdleReserve {
 public:
  NoIdleReserve() noexcept : kept_(set_page_memory_idle_reserve(0)) {}
  ~NoIdleReserve() { set_page_memory_idle_reserve(kept_); }
  NoIdleReserve(const NoIdleReserve&) = delete;
  NoIdleReserve& operator=(const NoIdleReserve&) = delete;

 private:
  std::size_t kept_;
};

}  // namespace quarnel::testing
