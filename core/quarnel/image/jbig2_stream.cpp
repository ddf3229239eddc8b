/*
 * Splits JBIG2 data into segments and writes segments out again as one standalone file. The reader
 * runs a bounds-checked cursor over its input and moves its own position only past segments read
 * in full, so a damaged one ends the list. The writer encodes each segment from its parsed fields,
 * tracks whether a page is still open, and finishes the file with the closing segments. Both sides
 * take the width of references from the same function of the segment's own number and must keep
 * doing so.
 */
#include "quarnel/image/jbig2_stream.hpp"

#include <optional>

namespace quarnel::image {

namespace {

constexpr std::uint32_t kUnknownLength = 0xFFFFFFFFu;

// Width of each referred-to segment number: it follows the referring
// segment's own number (T.88 7.2.5).
constexpr std::size_t ref_number_width(std::uint32_t own_number) noexcept {
  // Segment 256 still stores each reference in one byte, segment 257 in two and segment 65537 in
  // four.
  if (own_number <= 256) return 1;
  if (own_number <= 65536) return 2;
  return 4;
}

// Big-endian reads that refuse to run past the end of the data.
class Cursor {
 public:
  Cursor(ByteView data, std::size_t pos) noexcept : data_(data), pos_(pos) {}

  std::size_t pos() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }

  std::optional<std::uint32_t> read_be(std::size_t width) noexcept {
    // A failed read leaves the position where it was. The width may be at most 4, because higher
    // bytes would be shifted out of v.
    if (remaining() < width) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += width;
    return v;
  }

  std::optional<ByteView> take(std::size_t n) noexcept {
    if (remaining() < n) return std::nullopt;
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  ByteView data_;
  std::size_t pos_;
};

std::optional<Jbig2RetentionFlags> read_retention_flags(Cursor& in, std::uint32_t own_number) {
  const auto first = in.read_be(1);
  if (!first) return std::nullopt;
  Jbig2RetentionFlags rf;
  // The top three bits hold the count, and 7 marks the long form. 0x45 is a short form with count
  // 2 and retention bits 0 and 2 set.
  rf.ref_count = *first >> 5;
  if (rf.ref_count < 7) {
    // Short form: always five retention bits, whatever the count.
    for (unsigned bit = 0; bit < 5; ++bit) rf.retain_segments.push_back(((*first >> bit) & 1u) != 0);
  } else {
    const auto rest = in.read_be(3);
    if (!rest) return std::nullopt;
    // Masks off the three marker bits: E0 00 00 09 gives a count of 9, and 9 / 8 + 1 = 2 retention
    // bytes follow.
    rf.ref_count = ((*first << 24) | *rest) & 0x1FFFFFFFu;
    const std::size_t nbytes = rf.ref_count / 8 + 1;
    const auto bytes = in.take(nbytes);
    if (!bytes) return std::nullopt;
    rf.retain_segments.reserve(nbytes * 8);
    for (std::uint8_t b : *bytes) {
      for (unsigned bit = 0; bit < 8; ++bit) rf.retain_segments.push_back(((static_cast<unsigned>(b) >> bit) & 1u) != 0);
    }
  }
  const std::size_t width = ref_number_width(own_number);
  // The numbers must all be present before room is made for them.
  if (in.remaining() / width < rf.ref_count) return std::nullopt;
  rf.ref_segments.reserve(rf.ref_count);
  // The check above proved that ref_count whole numbers remain, so read_be cannot come back empty
  // in this loop.
  for (std::uint32_t i = 0; i < rf.ref_count; ++i) rf.ref_segments.push_back(*in.read_be(width));
  return rf;
}

// One segment at the cursor, or none when it cannot be read completely or
// has the unsupported unknown-length form.
std::optional<Jbig2Segment> read_segment(Cursor& in) {
  Jbig2Segment seg;
  const auto number = in.read_be(4);
  // Each read depends on the one before it, so the single test below covers both. Page and length
  // are chained the same way.
  const auto flags = number ? in.read_be(1) : std::nullopt;
  if (!flags) return std::nullopt;
  seg.number = *number;
  seg.flags.deferred = (*flags & 0x80u) != 0;
  seg.flags.page_assoc_long = (*flags & 0x40u) != 0;
  seg.flags.seg_type = static_cast<std::uint8_t>(*flags & 0x3Fu);
  auto rf = read_retention_flags(in, seg.number);
  if (!rf) return std::nullopt;
  seg.retention_flags = std::move(*rf);
  const auto page = in.read_be(seg.flags.page_assoc_long ? 4 : 1);
  const auto length = page ? in.read_be(4) : std::nullopt;
  if (!length) return std::nullopt;
  seg.page_assoc = *page;
  seg.data_length = *length;
  if (seg.data_length == kUnknownLength) {
    // The unknown-length form (T.88 7.2.7) is only legal for immediate
    // generic regions, whose end would have to be found by scanning.
    if (seg.flags.seg_type == kJbig2ImmediateGenericRegion) return std::nullopt;
    return seg;
  }
  // A length that runs past the input drops the whole segment, although its header was complete.
  const auto data = in.take(seg.data_length);
  if (!data) return std::nullopt;
  seg.raw_data.assign(data->begin(), data->end());
  return seg;
}

void put_be(Bytes& out, std::uint32_t v, std::size_t width) {
  // The index is tested before it is lowered, so the unsigned value stops at zero. The value
  // 0x0102 with width 2 goes out as 01 02.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void encode_retention_flags(Bytes& out, const Jbig2RetentionFlags& rf) {
  // Bits beyond those stored count as clear, so a segment built without retention bits can still
  // be encoded.
  const auto retained = [&](std::size_t i) { return i < rf.retain_segments.size() && rf.retain_segments[i]; };
  if (rf.ref_count <= 4) {
    auto b = static_cast<std::uint8_t>(rf.ref_count << 5);
    for (std::size_t i = 0; i < 5; ++i) {
      if (retained(i)) b = static_cast<std::uint8_t>(b | (1u << i));
    }
    out.push_back(b);
    return;
  }
  // The top three bits mark the long form, which is what the reader tests for: a count of 9 goes
  // out as E0 00 00 09.
  put_be(out, rf.ref_count | 0xE0000000u, 4);
  // ceil((count + 1) / 8) bytes: one bit for the segment itself, then one
  // per referred-to segment.
  const std::size_t nbytes = (std::size_t{rf.ref_count} + 8) / 8;
  for (std::size_t k = 0; k < nbytes; ++k) {
    std::uint8_t b = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if (retained(8 * k + bit)) b = static_cast<std::uint8_t>(b | (1u << bit));
    }
    out.push_back(b);
  }
}

}  // namespace

// Carries no data, so data_length stays 0. A page above 255 does not fit the one-byte association
// and asks for the long one.
Jbig2Segment Jbig2Segment::new_eop(std::uint32_t number, std::uint32_t page) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = kJbig2EndOfPage;
  s.flags.page_assoc_long = page > 255;
  s.page_assoc = page;
  return s;
}

// The page association stays 0, since the end of the file belongs to no page.
Jbig2Segment Jbig2Segment::new_eof(std::uint32_t number) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = kJbig2EndOfFile;
  return s;
}

std::vector<Jbig2Segment> Jbig2StreamReader::get_segments() {
  std::vector<Jbig2Segment> segments;
  while (pos_ < data_.size()) {
    Cursor in(data_, pos_);
    auto seg = read_segment(in);
    if (!seg) {
      // Moving to the end makes the failure final: a further call returns an empty list instead of
      // trying the same bytes again.
      pos_ = data_.size();
      break;
    }
    pos_ = in.pos();
    segments.push_back(std::move(*seg));
  }
  return segments;
}

Bytes Jbig2StreamWriter::encode_segment(const Jbig2Segment& segment) {
  Bytes out;
  out.reserve(16 + segment.retention_flags.ref_segments.size() * 4 + segment.raw_data.size());
  put_be(out, segment.number, 4);
  // A long association is kept as it was read even for a small page number, and is forced above
  // 255, where one byte would cut the number short.
  const bool long_page = segment.page_assoc > 255 || segment.flags.page_assoc_long;
  std::uint8_t flags = segment.flags.seg_type & 0x3Fu;
  if (segment.flags.deferred) flags |= 0x80u;
  if (long_page) flags |= 0x40u;
  out.push_back(flags);
  encode_retention_flags(out, segment.retention_flags);
  const std::size_t width = ref_number_width(segment.number);
  for (std::uint32_t ref : segment.retention_flags.ref_segments) put_be(out, ref, width);
  put_be(out, segment.page_assoc, long_page ? 4 : 1);
  // The length comes from the field, not from raw_data.size(), so code that builds a segment by
  // hand must keep the two in step.
  put_be(out, segment.data_length, 4);
  out.insert(out.end(), segment.raw_data.begin(), segment.raw_data.end());
  return out;
}

std::size_t Jbig2StreamWriter::write_file(std::span<const Jbig2Segment> segments) {
  const std::size_t start = out_.size();
  // ID string, then flags 0x01 (sequential organisation, page count known)
  // and a page count of one.
  static constexpr std::uint8_t kHeader[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
  out_.insert(out_.end(), std::begin(kHeader), std::end(kHeader));

  bool page_open = false;
  std::uint32_t current_page = 0;
  for (const Jbig2Segment& seg : segments) {
    const Bytes encoded = encode_segment(seg);
    out_.insert(out_.end(), encoded.begin(), encoded.end());
    // Segments of page 0, such as shared ones, leave the page state alone. A page 0 segment
    // followed by a page 1 segment numbered 5 leaves page 1 open, so end-of-page 6 and end-of-file
    // 7 are added.
    if (seg.flags.seg_type == kJbig2EndOfPage) {
      page_open = false;
    } else if (seg.page_assoc != 0) {
      page_open = true;
      current_page = seg.page_assoc;
    }
  }
  // Numbers wrap like the segment numbers they follow.
  const std::uint32_t last = segments.empty() ? 0 : segments.back().number;
  if (page_open) {
    const Bytes eop = encode_segment(Jbig2Segment::new_eop(last + 1, current_page));
    out_.insert(out_.end(), eop.begin(), eop.end());
  }
  // Number last + 1 is left to the end-of-page segment, whether or not one was written here.
  const Bytes eof = encode_segment(Jbig2Segment::new_eof(last + 2));
  out_.insert(out_.end(), eof.begin(), eof.end());
  return out_.size() - start;
}

}  // namespace quarnel::image
