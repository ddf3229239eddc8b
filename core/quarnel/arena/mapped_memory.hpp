// Scratch memory taken straight from the system for the page arenas:
// every allocation is an anonymous private mapping of its own, rounded up
// to whole pages, and freeing it unmaps it.
//
// Why not the process heap: glibc gives a thread's freed heap memory back
// to the system only from the top of that thread's heap, and only once the
// free top exceeds a threshold that rises (up to 64 MiB) whenever anything
// in the process frees a large block. Page work runs on many threads (the
// pool's and every caller's), so scratch memory of a large page, freed in
// the middle of a heap or below that threshold, stayed resident after the
// work was done. A mapping goes back to the system the moment it is freed,
// whatever else lives in the process, and freeing it moves none of glibc's
// thresholds for the host.
//
// Mappings are for blocks, not for objects: each costs a system call and a
// page fault per page touched, so callers ask for few, large blocks and
// keep them across pages (see BumpRegion). A mapping that fails throws
// std::bad_alloc, as operator new does; page work turns that into the
// page's error. Alignment up to the page size is honoured.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace quarnel {

// The system's page size.
std::size_t system_page_size() noexcept;

// Bytes a mapping of `bytes` takes: rounded up to whole pages.
std::size_t mapped_size(std::size_t bytes) noexcept;

// Maps `bytes` (rounded up to pages), zero-filled; throws std::bad_alloc.
void* map_pages(std::size_t bytes);
// Unmaps what map_pages(bytes) returned.
void unmap_pages(void* p, std::size_t bytes) noexcept;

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
