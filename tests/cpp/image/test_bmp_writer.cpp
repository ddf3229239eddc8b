/*
 * Saves small bitmaps through ImageWriter::save_bmp into a scratch directory and compares the
 * files byte by byte with sizes, header fields, palettes and pixel rows worked out by hand. The
 * little-endian readers pick fields out of the file, so the checks do not depend on the writer's
 * own code. The other tests cover a refused bit depth and the row size calculation alone.
 */
#include <gtest/gtest.h>

#include "image/image_test_util.hpp"
#include "quarnel/image/image_writer.hpp"

namespace quarnel::image {
namespace {

using test::hex;

// Casting each byte before its shift keeps the top byte from being shifted into the sign bit of an
// int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

struct BmpCase {
  const char* what;
  std::int32_t bits, width, height, bytes_per_pixel;
  const char* data;
  std::uint32_t file_size, offset, colors_used;
  const char* pixels;  // the stored pixel array, bottom row first
};

TEST(BmpWriter, WritesHeadersPaletteAndBottomUpRows) {
  // For 10 x 2 at 1 bit, 54 header bytes and two 4-byte palette entries put the pixels at 62. Each
  // 2-byte row is padded to 4, giving 62 + 8 = 70. Input row C0 40 comes first but is stored last.
  const BmpCase cases[] = {
      {"1-bit 10 x 2", 1, 10, 2, 1, "C0 40 80 80", 70, 62, 2, "80 80 00 00 C0 40 00 00"},
      {"8-bit gray 3 x 1", 8, 3, 1, 1, "01 02 03", 1082, 1078, 256, "01 02 03 00"},
      {"24-bit 1 x 1 swaps red and blue", 24, 1, 1, 3, "10 20 30", 58, 54, 0, "30 20 10 00"},
      {"8-bit 4 x 4 with 6 bytes pads with zeros", 8, 4, 4, 1, "01 02 03 04 05 06", 1078 + 16, 1078, 256,
       "00000000 00000000 05060000 01020304"},
      {"24-bit 2 x 1 keeps the padding zero", 24, 2, 1, 3, "01 02 03 04 05 06", 62, 54, 0, "03 02 01 06 05 04 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    auto w = ImageWriter::create(dir.path());
    ASSERT_TRUE(w);
    const Bytes data = hex(c.data);
    const auto name = w->save_bmp(BmpSaveArgs{"Im0", c.bits, c.width, c.height, c.bytes_per_pixel, data});
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, "Im0_1.bmp");
    const Bytes f = test::read_file(dir.path() / *name);
    ASSERT_EQ(f.size(), c.file_size);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(le32(f, 2), c.file_size);
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), c.offset);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(le32(f, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(le16(f, 26), 1u);
    EXPECT_EQ(le16(f, 28), static_cast<std::uint16_t>(c.bits));
    EXPECT_EQ(le32(f, 30), 0u);
    EXPECT_EQ(le32(f, 34), c.file_size - c.offset);
    EXPECT_EQ(le32(f, 46), c.colors_used);
    EXPECT_EQ(Bytes(f.begin() + c.offset, f.end()), hex(c.pixels));
    if (c.bits == 1) {
      EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), hex("00000000 FFFFFF00"));
    }
    if (c.bits == 8) {
      EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 58), hex("00000000"));
      // Gray palette entry i repeats i in its three colour bytes, so entry 200, 800 bytes into the
      // palette, is C8 C8 C8 00.
      EXPECT_EQ(Bytes(f.begin() + 54 + 4 * 200, f.begin() + 58 + 4 * 200), hex("C8C8C800"));
    }
  }
}

TEST(BmpWriter, UnsupportedBitsLeaveAnEmptyFileAndUseANumber) {
  test::ScratchDir dir;
  auto w = ImageWriter::create(dir.path());
  ASSERT_TRUE(w);
  const Bytes data(8, 0);
  const auto r = w->save_bmp(BmpSaveArgs{"Im0", 16, 2, 2, 2, data});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "decode error: Invalid bits per pixel: 16");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "Im0_1.bmp"), 0u);
  EXPECT_EQ(w->seq(), 1u);
}

// Rows round up to whole 4-byte units: 5 pixels of 24 bits are 15 bytes, stored as 16. A width
// whose row size exceeds 32 bits gives no value.
TEST(BmpWriter, RowSizes) {
  EXPECT_EQ(align32(1, 10), 4);
  EXPECT_EQ(align32(1, 33), 8);
  EXPECT_EQ(align32(8, 3), 4);
  EXPECT_EQ(align32(24, 5), 16);
  EXPECT_EQ(align32(24, 0x7FFFFFFF), std::nullopt);
}

}  // namespace
}  // namespace quarnel::image
