// Reading the code-to-CID mappings of a CMap stream embedded as a Type0
// font's Encoding: the code space ranges, the cidrange and cidchar blocks, and
// a usecmap of a predefined name the library knows (the identity maps and the
// two-byte CJK maps). Another CMap named by usecmap is not followed, so
// reading never recurses.
//
// The reader is the font code's token reader (see tounicode.hpp): a block
// opens at its begin keyword and closes at its end keyword wherever they
// stand, and the first usecmap takes the name token just before it; keywords
// inside comments, literal strings and names count for nothing; whatever it
// cannot read it skips, and it never fails. Ranges stay ranges whatever they span, and the number of ranges and
// codes taken is bounded by limits.hpp, so hostile data costs time in
// proportion to its length and bounded memory.
#pragma once

#include "quarnel/font/cmap.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// Adds the mappings of the decoded CMap stream `data` to `map`: the stream's
// ranges in order, then those of its usecmap. When the stream declares code
// space ranges, codes of a length none of them has are left out (they can
// never be read from a string). The map's name and writing mode are not
// touched.
void read_cmap_stream(ByteView data, CMap& map);

}  // namespace quarnel
