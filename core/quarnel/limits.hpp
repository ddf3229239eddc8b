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

// --- Stream decoders ---

// Pixels per line that the CCITT fax decoder accepts (the Columns entry, or a
// width given from Python). The widest real fax and scan formats stay below
// 40,000 pixels (A0 at 1200 dpi is about 39,700); 1 Mi pixels costs two lines
// of 1 MiB of working memory and turns a Columns of billions into an error
// instead of a multi-gigabyte allocation.
inline constexpr std::size_t kMaxCcittColumns = std::size_t{1} << 20;

}  // namespace quarnel::limits
