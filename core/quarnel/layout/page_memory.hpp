// Where the storage of layout objects comes from: the item lists of pages,
// figures, text lines, boxes and groups, the points of curves, and the
// figure, page and group nodes held through pointers.
//
// A page that leaves the thread that made it (a page handed to the caller
// by extract_pages, a stream or process_pages) may live for long, and dies
// on whatever thread drops it. Kept in the heap of the thread that made it,
// its blocks would sit among that thread's later short-lived allocations,
// and glibc gives a heap's memory back only from its top: after a burst of
// large documents each thread's heap stays as large as its worst moment,
// and a long-running host's memory keeps the worst coincidence of its
// history. So such a page is copied, when it is done, into memory of its
// own (PageMemoryScope): blocks mapped from the system for that page alone,
// which all go back to the system when the last object stored in them is
// freed, on whichever thread that happens.
//
// Storage is taken through LayoutAllocator (and the nodes' own operator
// new): inside a PageMemoryScope on the calling thread, from that scope's
// blocks; elsewhere from the process heap. Each allocation is preceded by a
// 16-byte header naming its source, so freeing needs no scope and may
// happen on any thread. Storage from a scope is never reused before the
// last of it is freed: the scope is meant for copying a finished page,
// whose lists are allocated once at their final size.
//
// The blocks of a page memory that dies are kept (up to
// limits::kPageMemorySpareBytes) for the next page memories only while
// something will give them back later: a PageMemoryKeeper, which each live
// thread of the page pool and each call that hands out pages holds. With no
// keeper left the kept blocks are unmapped down to a small reserve
// (limits::kPageMemoryIdleSpareBytes), and a block that dies is kept only
// within it: a process with no pool thread and no such call in progress
// (one allowed one processor, one that only calls process_page, a child
// forked from one that had a pool, whose keepers are not its own) holds no
// more than the reserve of that memory once its pages are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace quarnel {

namespace layout::detail {

// Alignment of every allocation (the largest the layout types need).
inline constexpr std::size_t kStorageAlign = 16;

// What a page memory takes for its own bookkeeping at the start of its first
// block: a scope expecting `n` bytes maps mapped_size(kPageMemoryHeadBytes +
// n) (utils/mapped_pages.hpp) for them, one mapping when they come true.
inline constexpr std::size_t kPageMemoryHeadBytes = 64;

// `bytes` of storage aligned to kStorageAlign, from the calling thread's
// scope or the process heap; throws std::bad_alloc.
void* allocate_storage(std::size_t bytes);
// Frees what allocate_storage returned, on any thread.
void deallocate_storage(void* p) noexcept;

}  // namespace layout::detail

template <class T>
class LayoutAllocator {
  static_assert(alignof(T) <= layout::detail::kStorageAlign);

 public:
  using value_type = T;

  LayoutAllocator() noexcept = default;
  template <class U>
  LayoutAllocator(const LayoutAllocator<U>&) noexcept {}  // NOLINT: implicit, as allocators convert

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(layout::detail::allocate_storage(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { layout::detail::deallocate_storage(p); }

  template <class U>
  friend bool operator==(const LayoutAllocator&, const LayoutAllocator<U>&) noexcept {
    return true;
  }
};

template <class T>
using LayoutVector = std::vector<T, LayoutAllocator<T>>;

// A base for the layout types held through pointers (figures, pages, text
// groups): its operator new and delete, which they inherit, take their
// storage like LayoutAllocator, so a copy made inside a scope puts the nodes
// in the scope's blocks too. Empty: it adds nothing to their size.
struct LayoutStorageNode {
  static void* operator new(std::size_t bytes) { return layout::detail::allocate_storage(bytes); }
  static void operator delete(void* p) noexcept { layout::detail::deallocate_storage(p); }
  // Where an object is stored is not part of its value.
  friend constexpr bool operator==(const LayoutStorageNode&, const LayoutStorageNode&) noexcept { return true; }
};

class PageMemory;

// While alive, the layout storage that the calling thread allocates comes
// from one new page memory of its own (scopes nest: an inner one takes
// over until it ends). Everything allocated in the scope may outlive it; the
// memory goes back to the system when the scope has ended and the last of
// its storage is freed. `expected_bytes`, what the scope's allocations will
// take (header and rounding included: 16 bytes each, rounded up to 16),
// sizes the first block: a page copied whole needs that block alone. More
// blocks follow when it falls short. Throws std::bad_alloc when no memory can
// be mapped.
class PageMemoryScope {
 public:
  explicit PageMemoryScope(std::size_t expected_bytes = 0);
  PageMemoryScope(const PageMemoryScope&) = delete;
  PageMemoryScope& operator=(const PageMemoryScope&) = delete;
  ~PageMemoryScope();

 private:
  PageMemory* memory_;
  PageMemory* outer_;
};

// Bytes mapped for page memories in this process now (whole pages, touched
// or not), and of those the bytes handed out to objects (freed or not, as
// long as their memory lives): for tests and benchmarks.
std::size_t page_memory_mapped_bytes() noexcept;
std::size_t page_memory_used_bytes() noexcept;

// While one lives, the blocks of page memories that die are kept, up to
// limits::kPageMemorySpareBytes, for the next page memories: a call handing
// out pages reuses the memory of the pages its caller drops meanwhile,
// instead of mapping and faulting in fresh memory for each. When the last
// keeper of the process ends, the kept blocks are unmapped, the largest
// first, until no more than the reserve is left (a block that dies with no
// keeper is kept only within the reserve). A copy is one
// more keeper. In a child forked from this process the keepers of the
// parent count for nothing (the parent's pool threads are not there, nor
// the calls of its other threads, so they would never end): the child
// starts with none and unmaps what its parent kept, and a keeper made
// before the fork takes nothing from the child's count when it ends there.
// Cheap (a lock taken twice), so held per call, never per page.
class PageMemoryKeeper {
 public:
  PageMemoryKeeper() noexcept;
  PageMemoryKeeper(const PageMemoryKeeper&) noexcept;
  PageMemoryKeeper& operator=(const PageMemoryKeeper&) = delete;
  ~PageMemoryKeeper();

 private:
  // The process this keeper counts in, as the number of forks between the
  // process that loaded the library and it.
  std::uint64_t generation_;
};

// Unmaps every kept block now, keepers or not, the reserve included: for a
// process that has done no page work for a while.
void release_spare_page_memory() noexcept;

// Sets the most the memory of dead pages keeps while no keeper lives
// (limits::kPageMemoryIdleSpareBytes unless set), unmapping what is kept
// past it when none does, and returns the value it replaces. For tests of
// the keepers, which set it to 0.
std::size_t set_page_memory_idle_reserve(std::size_t bytes) noexcept;

}  // namespace quarnel
