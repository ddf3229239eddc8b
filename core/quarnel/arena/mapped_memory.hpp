// Scratch memory taken straight from the system for the page arenas
// (utils/mapped_pages.hpp says why not from the process heap): every
// allocation of a MappedResource is an anonymous private mapping of its
// own, rounded up to whole pages, and freeing it unmaps it.
//
// A mapping that fails throws std::bad_alloc, as operator new does; page
// work turns that into the page's error. Alignment up to the page size is
// honoured.
#pragma once

#include <cstddef>
#include <memory_resource>

#include "quarnel/utils/mapped_pages.hpp"

namespace quarnel {

// A memory resource whose every allocation is a mapping of its own. Counts
// the bytes it holds; not thread-safe (one per arena).
class MappedResource final : public std::pmr::memory_resource {
 public:
  MappedResource() = default;
  MappedResource(const MappedResource&) = delete;
  MappedResource& operator=(const MappedResource&) = delete;

  // Bytes of the mappings currently allocated (whole pages).
  std::size_t held() const noexcept { return held_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }

  std::size_t held_ = 0;
};

}  // namespace quarnel
