/*
 * Checks the JBIG2 segment reader and writer against hand-written bytes, and then against each
 * other. The writer turns a segment list into a complete file, with a header in front and closing
 * segments behind, while encode_segment gives the bytes of one segment alone. The reader takes
 * bare segments, so tests that read a written file back skip its 13-byte header first. Damaged
 * input is not an error for the reader: it returns the segments before the damage.
 */
#include <gtest/gtest.h>

#include "codec/codec_test_util.hpp"
#include "quarnel/image/jbig2_stream.hpp"

namespace quarnel::image {
namespace {

using test::hex;

Jbig2Segment segment(std::uint32_t number, std::uint8_t type, std::uint32_t page, Bytes data = {}) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = type;
  s.page_assoc = page;
  s.retention_flags.retain_segments = std::vector<bool>(5, false);  // as the short form reads back
  s.data_length = static_cast<std::uint32_t>(data.size());
  s.raw_data = std::move(data);
  return s;
}

// The writer appends to the buffer it was given and returns the number of bytes written, which
// must match the buffer's size as it started empty.
Bytes write_file(const std::vector<Jbig2Segment>& segs) {
  Bytes out;
  const std::size_t n = Jbig2StreamWriter(out).write_file(segs);
  EXPECT_EQ(n, out.size());
  return out;
}

const Bytes kFileHeader = hex("97 4A 42 32 0D 0A 1A 0A 01 00 00 00 01");

// The end-of-file segment is numbered two above the last input segment, and an empty list counts
// as if that were 0. The total is 13 header bytes plus 11 for a segment without references or
// data.
TEST(Jbig2Writer, EmptyListIsHeaderAndEndOfFileNumberedTwo) {
  EXPECT_TRUE(Jbig2StreamReader(ByteView{}).get_segments().empty());
  Bytes expected = kFileHeader;
  const Bytes eof = hex("00000002 33 00 00 00000000");
  expected.insert(expected.end(), eof.begin(), eof.end());
  EXPECT_EQ(write_file({}), expected);
  EXPECT_EQ(expected.size(), 24u);
}

// A page that is still open gets an end-of-page segment numbered one above the last input, here 2,
// and end of file follows as 3.
TEST(Jbig2Writer, OpenPageIsClosedBeforeEndOfFile) {
  const Bytes file = write_file({segment(0, 48, 1, hex("AA")), segment(1, 38, 1, hex("BB CC"))});
  Bytes expected = kFileHeader;
  for (const char* h : {"00000000 30 00 01 00000001 AA", "00000001 26 00 01 00000002 BB CC",
                        "00000002 31 00 01 00000000", "00000003 33 00 00 00000000"}) {
    const Bytes part = hex(h);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(file, expected);
}

TEST(Jbig2Writer, ExistingEndOfPageIsNotRepeated) {
  const Bytes file = write_file({segment(4, 48, 1), segment(5, kJbig2EndOfPage, 1)});
  const auto back = Jbig2StreamReader(ByteView(file).subspan(13)).get_segments();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].flags.seg_type, kJbig2EndOfPage);
  EXPECT_EQ(back[2].flags.seg_type, kJbig2EndOfFile);
  // Still the last input number plus two, 5 + 2 = 7: number 6 stays unused when no end-of-page
  // segment has to be added.
  EXPECT_EQ(back[2].number, 7u);
}

// Page 300 does not fit in one byte, so the writer must set the long flag on the segment it adds,
// though the input segment did not carry it.
TEST(Jbig2Writer, EndOfPageForALongPageNumberUsesFourBytes) {
  const Bytes file = write_file({segment(0, 48, 300)});
  const auto back = Jbig2StreamReader(ByteView(file).subspan(13)).get_segments();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].number, 1u);
  EXPECT_EQ(back[1].flags.seg_type, kJbig2EndOfPage);
  EXPECT_TRUE(back[1].flags.page_assoc_long);
  EXPECT_EQ(back[1].page_assoc, 300u);
}

struct EncodeCase {
  const char* what;
  Jbig2Segment seg;
  const char* hex;
};

Jbig2Segment with_refs(std::uint32_t number, std::vector<std::uint32_t> refs) {
  Jbig2Segment s = segment(number, 6, 1);
  s.retention_flags.ref_count = static_cast<std::uint32_t>(refs.size());
  s.retention_flags.ref_segments = std::move(refs);
  return s;
}

// The segment's own number decides how wide its references are: one byte up to 256, two up to
// 65536, four above. The flags byte holds the type in its low 6 bits, 0x40 for a 4-byte page and
// 0x80 for deferred, so type 48 on page 256 gives 0x70. Up to four references are packed with
// their retention bits into one byte: one reference with two bits set is 1 << 5 | 3 = 0x23. Five
// need the long form, where {true, false, true} becomes 05, lowest bit first.
TEST(Jbig2Writer, EncodesHeaderFieldsByTheirWidthRules) {
  Jbig2Segment page256 = segment(1, 48, 256);
  Jbig2Segment long_flag = segment(1, 48, 2);
  long_flag.flags.page_assoc_long = true;
  Jbig2Segment deferred = segment(1, 0x7F, 0);  // the type keeps only 6 bits
  deferred.flags.deferred = true;
  Jbig2Segment five_refs = with_refs(9, {1, 2, 3, 4, 5});
  five_refs.retention_flags.retain_segments = {true, false, true};
  Jbig2Segment short_retain = with_refs(9, {7});
  short_retain.retention_flags.retain_segments = {true, true};
  const EncodeCase cases[] = {
      {"number 256 writes references in one byte", with_refs(256, {1, 2}), "00000100 06 40 01 02 01 00000000"},
      {"number 300 writes references in two bytes", with_refs(300, {1}), "0000012C 06 20 0001 01 00000000"},
      {"number 70000 writes references in four bytes", with_refs(70000, {1}), "00011170 06 20 00000001 01 00000000"},
      {"wide references are truncated to the width", with_refs(3, {0x1234}), "00000003 06 20 34 01 00000000"},
      {"page 256 sets the long flag", page256, "00000001 70 00 00000100 00000000"},
      {"the long flag alone keeps four bytes", long_flag, "00000001 70 00 00000002 00000000"},
      {"deferred bit and six type bits", deferred, "00000001 BF 00 00 00000000"},
      {"five references use the long form", five_refs, "00000009 06 E0000005 05 01 02 03 04 05 01 00000000"},
      {"short form keeps retention bits", short_retain, "00000009 06 23 07 01 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Jbig2StreamWriter::encode_segment(c.seg), hex(c.hex));
  }
}

// Code that changes raw_data has to update data_length itself. Keeping the stored value lets the
// unknown-length marker 0xFFFFFFFF pass through unchanged.
TEST(Jbig2Writer, DataLengthIsWrittenAsStoredNotRecomputed) {
  Jbig2Segment s = segment(1, 48, 1, hex("01 02 03"));
  s.data_length = 0xFFFFFFFF;
  EXPECT_EQ(Jbig2StreamWriter::encode_segment(s), hex("00000001 30 00 01 FFFFFFFF 010203"));
}

TEST(Jbig2Reader, ReadsShortAndLongRetentionForms) {
  // Count 6 in the short form (which T.88 forbids) is taken as it stands,
  // with five retention bits; a long-form count of 9 reads two bytes of bits.
  const Bytes data = hex(
      "00000001 06 DF 01 02 03 04 05 06 01 00000000"
      "00000002 06 E0000009 FF 01 01 02 03 04 05 06 07 08 09 01 00000001 AB");
  const auto segs = Jbig2StreamReader(data).get_segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].retention_flags.ref_count, 6u);
  EXPECT_EQ(segs[0].retention_flags.retain_segments, std::vector<bool>(5, true));
  EXPECT_EQ(segs[0].retention_flags.ref_segments, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(segs[1].retention_flags.ref_count, 9u);
  // Nine references need 10 bits, which take two bytes, and the reader keeps all 16 bits of them.
  // FF sets bits 0 to 7 and 01 sets bit 8, so bit 9 is the first clear one.
  ASSERT_EQ(segs[1].retention_flags.retain_segments.size(), 16u);
  EXPECT_TRUE(segs[1].retention_flags.retain_segments[7]);
  EXPECT_TRUE(segs[1].retention_flags.retain_segments[8]);
  EXPECT_FALSE(segs[1].retention_flags.retain_segments[9]);
  EXPECT_EQ(segs[1].raw_data, hex("AB"));
}

struct TruncationCase {
  const char* what;
  const char* hex;
  std::size_t segments;
};

// Each case appends a tail to two complete segments, which must survive whatever follows them. In
// the last case, 16 references call for three retention bytes and 16 reference bytes, but only two
// of the latter are there. The reader has to check such counts against the remaining input before
// relying on them.
TEST(Jbig2Reader, DamagedInputYieldsItsCompleteLeadingSegments) {
  const char* two = "00000000 30 00 01 00000001 AA 00000001 30 00 01 00000000 ";
  const TruncationCase cases[] = {
      {"input ends inside the third segment's data", "00000002 26 00 01 00000005 0102", 2},
      {"input ends inside a header", "000000", 2},
      {"type 38 of unknown length ends the list before it", "00000002 26 00 01 FFFFFFFF 0102", 2},
      {"another type of unknown length stays, with no data", "00000002 30 00 01 FFFFFFFF", 3},
      {"a long count whose retention bytes are missing", "00000002 30 FFFFFFFF", 2},
      {"a count of references larger than the input", "00000002 30 E0000010 000000 0102", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = hex(std::string(two) + c.hex);
    const auto segs = Jbig2StreamReader(data).get_segments();
    EXPECT_EQ(segs.size(), c.segments);
    if (segs.size() == 3) {
      EXPECT_EQ(segs[2].data_length, 0xFFFFFFFFu);
      EXPECT_TRUE(segs[2].raw_data.empty());
    }
  }
}

TEST(Jbig2RoundTrip, ReadWriteReadKeepsEverySegment) {
  Jbig2Segment dict = with_refs(1, {});
  dict.flags.seg_type = 0;
  dict.page_assoc = 0;
  dict.raw_data = hex("00 01 02 03");
  dict.data_length = 4;
  Jbig2Segment region = with_refs(70001, {1, 65540, 3, 4, 5, 6, 7, 8});
  // Eight references use the long form with 9 bits in two bytes, so the list needs 16 entries to
  // compare equal after reading. Number 70001 makes the references four bytes wide, which 65540
  // needs to survive.
  region.retention_flags.retain_segments = std::vector<bool>(16, false);
  region.retention_flags.retain_segments[3] = true;
  region.page_assoc = 1;
  region.raw_data = Bytes(300, 0x5A);
  region.data_length = 300;
  const std::vector<Jbig2Segment> segs = {dict, segment(2, 48, 1, hex("0102030405")), region};

  Bytes embedded;
  for (const auto& s : segs) {
    const Bytes e = Jbig2StreamWriter::encode_segment(s);
    embedded.insert(embedded.end(), e.begin(), e.end());
  }
  const auto first = Jbig2StreamReader(embedded).get_segments();
  ASSERT_EQ(first, segs);

  const Bytes file = write_file(first);
  ASSERT_GT(file.size(), 13u);
  EXPECT_TRUE(std::equal(kFileHeader.begin(), kFileHeader.end(), file.begin()));
  auto again = Jbig2StreamReader(ByteView(file).subspan(13)).get_segments();
  // Page 1 is left open by the input, so the written file has an end-of-page and an end-of-file
  // segment more. Dropping these two leaves the original list.
  ASSERT_EQ(again.size(), segs.size() + 2);
  again.resize(segs.size());
  EXPECT_EQ(again, segs);
}

}  // namespace
}  // namespace quarnel::image
