// Page box repair: some writers store a page's MediaBox or CropBox with its
// corners swapped (upper-right first). repair_bytes returns a copy of the file
// in which every such array written directly after its key has its numbers
// reordered to lower-left, upper-right.
//
// The repair never parses the file. It looks for the key's bytes anywhere
// (inside strings and uncompressed streams too), and only swaps number tokens
// between the array's brackets, each keeping its exact text, while the blanks
// stay where they were. The file therefore keeps its length and every byte
// offset in it, the cross-reference data above all. Boxes given as references
// or stored in compressed object streams, and arrays that are not exactly four
// plain numbers, are left alone; an unclosed "[" ends the pass of its key.
// Nothing fails: each call makes one copy and one forward pass per key.
#pragma once

#include <string_view>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::document {

// A copy of `input` with its /MediaBox and then its /CropBox arrays ordered.
// Always succeeds; the result type leaves room for a repair that could fail.
Result<Bytes> repair_bytes(ByteView input);

// Orders, in place, every four-number array written right after `key` (the
// key's bytes with their slash, such as "/MediaBox").
void fix_box(Bytes& data, std::string_view key);

}  // namespace quarnel::document
