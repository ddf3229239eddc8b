// Process-wide malloc settings that the page workers depend on.
#pragma once

#include <cstddef>

namespace quarnel {

// Once per process, before the first document is read; cheap afterwards.
//
// glibc serves every allocation of 128 KiB or more with a mapping of its own
// and unmaps it when it is freed, until the first such block is freed: from
// then on blocks up to that size come from the heaps and are reused. A page
// allocates and frees several such blocks (decoded content streams, the
// analysis' tables), so in a fresh process the first pages each mapped fresh
// zeroed memory and, on every free, interrupted all the cores running other
// workers to flush their address translations. Freeing one 4 MiB block here
// moves the threshold as glibc itself would, a few milliseconds earlier.
// Nothing on other C libraries.
void adapt_malloc_thresholds() noexcept;

// The address space a page worker reserves in its heap when it starts.
inline constexpr unsigned long kThreadHeapReserve = 3ul << 20;

// On a thread about to work on pages, after adapt_malloc_thresholds: grows
// the thread's heap once by kThreadHeapReserve of address space (nothing is
// written, so nothing is committed). glibc grows a thread's heap to the next
// page boundary at a time, with one mprotect call each; a fresh worker made
// several hundred of them on one page, and each took the process's
// address-space lock for writing, holding up the page faults of every other
// worker meanwhile. After this the heap grows without a system call until
// the reserve is used up. The reserve stays with the heap (glibc hands the
// heap of a finished thread to a later one). Nothing on other C libraries.
// The first `touch` bytes of the reserve are also written once, for a thread
// that has time to spare before its work: its first allocations then find
// memory that is already mapped (each first write of a memory page is a
// page fault, of microseconds).
void reserve_thread_heap(std::size_t touch = 0) noexcept;

}  // namespace quarnel
