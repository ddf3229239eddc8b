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

// Work budget of the hierarchical grouping of one page's text boxes (with
// boxes_flow): the heap entries and candidates it may create, at most
// kGroupingHeapEntriesBase + kGroupingHeapEntriesPerBox per box and never
// more than kGroupingHeapEntriesMax. Ordinary layouts need 100 to 250 a box
// (two-column text about 105, a grid of words about 230); scattered boxes
// whose unions cross each other need more and more as the page grows, and a
// page of mutually overlapping boxes about one per pair of boxes. Past the
// budget the page's boxes are ordered as without boxes_flow. The cap keeps
// the grouping of one page under about 270 MiB (32-byte entries) and a
// couple of seconds; a page of mutually overlapping boxes reaches the
// budget from about 1,500 boxes.
inline constexpr std::size_t kGroupingHeapEntriesBase = std::size_t{1} << 20;
inline constexpr std::size_t kGroupingHeapEntriesPerBox = 256;
inline constexpr std::size_t kGroupingHeapEntriesMax = std::size_t{1} << 23;

}  // namespace quarnel::limits
