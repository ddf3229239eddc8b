// Byte-level reading of the file structure around objects: decimal numbers
// at fixed positions, the "startxref" pointer, the end of stream data and the
// scan for object headers ("12 0 obj") that rebuilds damaged cross-reference
// data. Everything here only reads the bytes it is given and never allocates
// in proportion to a number read from them; the indexes kept (the positions
// of "obj" and of "endstream") are bounded by the file's length and a limit.
//
// A damaged file is read through its keywords: the header scan needs every
// "obj", reading stream data every "endstream", the object-stream pre-check
// every name that could spell ObjStm. scan_file_keywords finds all three in
// one pass over the bytes, which the document keeps for every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::document {

// The whitespace of the file-structure readers: space, CR and LF only.
inline bool is_xref_ws(std::uint8_t b) noexcept { return b == ' ' || b == '\r' || b == '\n'; }
inline std::size_t skip_xref_ws(ByteView data, std::size_t pos) noexcept {
  while (pos < data.size() && is_xref_ws(data[pos])) ++pos;
  return pos;
}
inline bool starts_with_at(ByteView data, std::size_t pos, std::string_view word) noexcept {
  return pos <= data.size() && data.size() - pos >= word.size() &&
         as_chars(data.subspan(pos, word.size())) == word;
}

// The first position at or after `from` where the bytes of `needle` begin;
// none when they do not occur (or `from` is past the end). The same answer as
// a plain substring search, found a block of positions at a time: the scans
// over whole files (binary image data included) run through here.
std::optional<std::size_t> find_keyword(ByteView data, std::size_t from, std::string_view needle) noexcept;

// The positions of one keyword in a file, as far as they were listed: every
// occurrence that starts before `covered` is listed, in ascending order, and
// a lookup past them searches the bytes, so every answer is find_keyword's.
// Immutable once built; `keyword` must outlive the index (a literal).
class KeywordIndex {
 public:
  KeywordIndex(ByteView data, std::string_view keyword, std::vector<std::size_t> positions,
               std::size_t covered) noexcept
      : data_(data), keyword_(keyword), positions_(std::move(positions)), covered_(covered) {}
  // The first occurrence at or after `from`.
  std::optional<std::size_t> find_from(std::size_t from) const noexcept;
  std::size_t size() const noexcept { return positions_.size(); }
  ByteView data() const noexcept { return data_; }

 private:
  ByteView data_;
  std::string_view keyword_;
  std::vector<std::size_t> positions_;  // ascending
  std::size_t covered_ = 0;
};

// False only when no object of the file can have the type name ObjStm:
// neither the bytes "ObjStm" nor a name that could spell it with #XX
// escapes occur. True does not promise an object stream; it only means the
// objects must be read to know.
bool may_name_object_stream(ByteView data);

// A decimal integer at the very start of `data`: an optional "-", then at
// least one ASCII digit. Returns the value and the bytes used. Errors:
// SyntaxError "expected number" (no digit), "invalid number" (beyond 64 bits).
Result<std::pair<std::int64_t, std::size_t>> read_number(ByteView data);

// Where the stream data before the first "endstream" ends, with every space,
// CR and LF before the keyword cut off; none when there is no "endstream".
std::optional<std::size_t> find_endstream(ByteView data);

// The positions of every "endstream" of a file, found in one pass, so that
// finding the end of each stream's data in a damaged file (where every stream
// is read up to that keyword) is a binary search instead of a search through
// the data. Immutable once built. At most `max_entries` positions are kept,
// those nearest the start of the file; a lookup past them searches the bytes
// as find_endstream does, so every answer is the same either way.
class EndstreamIndex {
 public:
  explicit EndstreamIndex(ByteView data, std::size_t max_entries);
  // Over positions of "endstream" already listed (by scan_file_keywords).
  explicit EndstreamIndex(KeywordIndex positions) noexcept : positions_(std::move(positions)) {}
  // Where the stream data starting at `start` ends: the same position as
  // start + find_endstream(data.subspan(start)).
  std::optional<std::size_t> data_end(std::size_t start) const noexcept;
  std::size_t size() const noexcept { return positions_.size(); }

 private:
  KeywordIndex positions_;
};

// What one pass over a whole file finds: the first `max_entries` positions
// of "obj" and of "endstream", and may_name_object_stream's answer. The pass
// looks at each block of bytes once for all three, where separate searches
// would read the file three times over. Blocks are 32 bytes, or 64 where the
// processor has 32-byte vector registers; `wide_blocks` false keeps to the
// portable loop (tests compare the two). Every answer is the same either way.
struct FileKeywords {
  KeywordIndex obj;
  EndstreamIndex endstream;
  bool may_name_object_stream = false;
};
FileKeywords scan_file_keywords(ByteView data, std::size_t max_entries, bool wide_blocks = true);

// The offset after the last "startxref" in the last 1024 bytes, when digits
// follow it (after spaces, CRs and LFs only) and fit in 64 bits.
std::optional<std::uint64_t> find_startxref(ByteView data);

// The last position p with p + 8 <= size at which "trailer" begins.
std::optional<std::size_t> find_last_trailer(ByteView data);

// One object header found by the scan: digits, whitespace, digits,
// whitespace, "obj" at a word boundary.
struct ObjectHeaderMatch {
  std::size_t start = 0;  // the first digit of the object number
  std::size_t end = 0;    // just past "obj"
  std::string_view objid_text;
  std::string_view genno_text;
};

// Finds object headers from the start of the file to its end, leftmost first
// and without overlap, as the pattern (\d+)\s+(\d+)\s+obj\b does with Unicode
// classes over UTF-8: digits are the Unicode decimal digits, whitespace the
// Unicode White_Space characters, and the boundary after "obj" looks at the
// next character (an invalid UTF-8 byte counts as a non-word character). The
// scan looks for "obj" and reads the header backwards from it, so its cost
// is one pass of find_keyword over the file, or a lookup per header where
// the positions of "obj" were listed already.
class ObjectHeaderScanner {
 public:
  explicit ObjectHeaderScanner(ByteView data) noexcept : data_(data) {}
  // The same scan over positions of "obj" already listed; `obj` must
  // outlive the scanner.
  explicit ObjectHeaderScanner(const KeywordIndex& obj) noexcept : data_(obj.data()), listed_(&obj) {}
  std::optional<ObjectHeaderMatch> next();

 private:
  ByteView data_;
  const KeywordIndex* listed_ = nullptr;  // none: the bytes are searched
  std::size_t pos_ = 0;                   // where the search for the next "obj" starts
};

// Decimal digits of a header group as an unsigned number of at most `max`;
// none for anything else (a non-ASCII digit, an overflow).
std::optional<std::uint64_t> parse_header_number(std::string_view digits, std::uint64_t max) noexcept;

}  // namespace quarnel::document
