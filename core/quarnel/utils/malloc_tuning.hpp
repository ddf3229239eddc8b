// Process-wide malloc settings that the page workers depend on.
#pragma once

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

}  // namespace quarnel
