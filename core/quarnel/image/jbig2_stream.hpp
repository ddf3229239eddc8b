// JBIG2 data as PDF embeds it (ITU-T T.88, embedded organisation: segments
// only, shared segments kept apart in a JBIG2Globals stream) turned into a
// standalone one-page file in the sequential organisation, so that ordinary
// JBIG2 viewers open it. Nothing is decoded into pixels: segment data is
// carried through byte for byte.
//
// The reader never fails: damaged or truncated input yields its complete
// leading segments. Every count read from the input is checked against the
// bytes that remain before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::image {

inline constexpr std::uint8_t kJbig2ImmediateGenericRegion = 38;
inline constexpr std::uint8_t kJbig2EndOfPage = 49;
inline constexpr std::uint8_t kJbig2EndOfFile = 51;

// The flags byte of a segment header.
struct Jbig2SegmentFlags {
  bool deferred = false;         // bit 7: deferred non-retain
  bool page_assoc_long = false;  // bit 6: four-byte page association
  std::uint8_t seg_type = 0;     // bits 0 to 5
  friend bool operator==(const Jbig2SegmentFlags&, const Jbig2SegmentFlags&) = default;
};

// The referred-to segments field.
struct Jbig2RetentionFlags {
  std::uint32_t ref_count = 0;
  std::vector<bool> retain_segments;  // bit 0 of the first byte first
  std::vector<std::uint32_t> ref_segments;
  friend bool operator==(const Jbig2RetentionFlags&, const Jbig2RetentionFlags&) = default;
};

struct Jbig2Segment {
  std::uint32_t number = 0;
  Jbig2SegmentFlags flags;
  Jbig2RetentionFlags retention_flags;
  std::uint32_t page_assoc = 0;   // 0 for segments of no page
  std::uint32_t data_length = 0;  // as read; 0xFFFFFFFF means unknown
  Bytes raw_data;

  static Jbig2Segment new_eop(std::uint32_t number, std::uint32_t page);
  static Jbig2Segment new_eof(std::uint32_t number);
  friend bool operator==(const Jbig2Segment&, const Jbig2Segment&) = default;
};

// Splits concatenated globals and page data into segments.
class Jbig2StreamReader {
 public:
  explicit Jbig2StreamReader(ByteView data) noexcept : data_(data) {}

  // The segments in input order, from the current position to the end of
  // the data or to the first segment that cannot be read completely (which
  // is dropped). A type-38 segment of unknown length ends the list too.
  std::vector<Jbig2Segment> get_segments();

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Appends a one-page JBIG2 file to a byte vector.
class Jbig2StreamWriter {
 public:
  explicit Jbig2StreamWriter(Bytes& out) noexcept : out_(out) {}

  // File header, the segments, an end-of-page segment when a page is still
  // open after them, and an end-of-file segment. Returns the bytes appended.
  std::size_t write_file(std::span<const Jbig2Segment> segments);

  static Bytes encode_segment(const Jbig2Segment& segment);

 private:
  Bytes& out_;
};

}  // namespace quarnel::image
