// Memory taken straight from the system, in whole pages: an anonymous
// private mapping per request, zero-filled, unmapped when freed.
//
// Why not the process heap: glibc gives a thread's freed heap memory back
// to the system only from the top of that thread's heap, and only once the
// free top exceeds a threshold that rises (up to 64 MiB) whenever anything
// in the process frees a large block. The library works on many threads
// (the pool's and every caller's), so memory freed in the middle of a heap,
// or below that threshold, stays resident after the work is done. A
// mapping goes back to the system the moment it is unmapped, whatever else
// lives in the process, and moves none of glibc's thresholds for the host.
//
// Mappings are for blocks, not for objects: each costs a system call and a
// page fault per page touched, so callers ask for few, large blocks (the
// page arenas' buffers, the blocks of a page's layout objects).
#pragma once

#include <cstddef>

namespace quarnel {

// The system's page size.
std::size_t system_page_size() noexcept;

// Bytes a mapping of `bytes` takes: rounded up to whole pages (0 when that
// overflows).
std::size_t mapped_size(std::size_t bytes) noexcept;

// Maps `bytes` (rounded up to pages), zero-filled; throws std::bad_alloc.
void* map_pages(std::size_t bytes);
// Unmaps what map_pages(bytes) returned.
void unmap_pages(void* p, std::size_t bytes) noexcept;

}  // namespace quarnel
