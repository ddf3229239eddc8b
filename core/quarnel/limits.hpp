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

// ---- Fonts ----

// Widest CID span a font's width table keeps as a dense array (one load per
// glyph). Simple fonts span 256 codes and CID fonts at most 65536 glyphs, so
// every real table fits; wider (hostile) spans are kept as sorted ranges and
// searched, so memory follows the number of W entries, not the CIDs covered.
inline constexpr std::uint64_t kMaxDenseWidthSpan = 65536;

// Work allowed for reading one TrueType cmap table: subtables read plus
// segments (format 4) and subheaders (format 2) visited. A format 4 table
// holds at most 32767 segments and real fonts list a handful of subtables,
// mostly naming the same one (read once); 2^18 leaves room for eight full
// tables while bounding a cmap whose records point into overlapping segment
// arrays to a few milliseconds and 6 MiB of runs. A cmap beyond it is
// treated as unusable, like one without a usable subtable.
inline constexpr std::uint64_t kMaxTrueTypeCmapWork = std::uint64_t{1} << 18;

// ---- Stream decoders ----

// Pixels per line that the CCITT fax decoder accepts (the Columns entry, or a
// width given from Python). The widest real fax and scan formats stay below
// 40,000 pixels (A0 at 1200 dpi is about 39,700); 1 Mi pixels costs two lines
// of 1 MiB of working memory and turns a Columns of billions into an error
// instead of a multi-gigabyte allocation.
inline constexpr std::size_t kMaxCcittColumns = std::size_t{1} << 20;

}  // namespace quarnel::limits
