// Named limits on what a hostile file can make the library do. Every loop or
// allocation whose size comes from file content is bounded by the content
// itself or by one of these. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::limits {

// Nesting of arrays and dictionaries in object syntax, content streams and
// every other producer of nested values. Real files stay below 20 levels; 512
// keeps the recursive parsers far from the stack's end on any thread.
inline constexpr std::size_t kMaxNestingDepth = 512;

// Decoded size of one stream (filter chain, image export, every decoder's
// output cap). Large scanned pages decode to tens of MiB; 256 MiB leaves room
// while keeping a decompression bomb from exhausting memory.
inline constexpr std::size_t kMaxDecodedStreamSize = std::size_t{256} << 20;

// ---- Page arena ----

// Bytes of bump memory a page arena keeps across reset for the next page. A
// page of a few thousand glyphs fits, so ordinary pages cost no allocation for
// their item lists; one huge page does not pin more than this per worker.
inline constexpr std::size_t kArenaRetainedBumpBytes = std::size_t{4} << 20;

// Interned strings or colours whose table capacity an arena keeps across
// reset. Ordinary pages intern a few hundred; a page that interned more gets
// fresh tables at the next reset so its capacity is given back.
inline constexpr std::size_t kArenaRetainedInternEntries = std::size_t{1} << 16;

// ---- Layout analysis ----

// Heap entries the hierarchical grouping of one page's text boxes may push:
// kGroupingHeapEntriesBase plus kGroupingHeapEntriesPerBox for each box, at
// most kGroupingHeapEntriesMax. Ordinary pages push about 20 entries a box
// (dense text, grids, scattered boxes alike); a page of mutually overlapping
// boxes pushes nearly every pair of boxes. Past the budget the page's boxes
// are ordered as without boxes_flow. The cap keeps the heap below 256 MiB
// (32-byte entries) and the time spent on one page below about two seconds.
inline constexpr std::size_t kGroupingHeapEntriesBase = std::size_t{1} << 20;
inline constexpr std::size_t kGroupingHeapEntriesPerBox = 256;
inline constexpr std::size_t kGroupingHeapEntriesMax = std::size_t{1} << 23;

}  // namespace quarnel::limits
