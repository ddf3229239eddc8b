/*
 * Exports images through ImageWriter into scratch directories and checks the name, the format and
 * the contents of what lands there, or the error returned. A stream's filters are undone up to an
 * image codec or a filter the writer does not know; the colour space, bit depth, size and amount
 * of data then decide between a BMP, the codec's own extension and a plain .bin. Most tests go
 * through run_export, which reads the file back, and the table tests use run_case for a fresh
 * writer per case. The writer's sequence number is its shared state, so the order of exports on
 * one writer fixes the file names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "image/image_test_util.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/image/jbig2_stream.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::image {
namespace {

using test::dict;
using test::hex;
using test::name_array;
using test::name_obj;

struct Export {
  std::string filename;  // empty on failure
  std::string error;
  Bytes contents;
};

// The directory passed here must be the one the writer was created with, because the writer
// returns a bare file name and the contents are read from dir / name. A failure is returned in the
// error field rather than asserted, so that callers can test for either result.
Export run_export(ImageWriter& w, const std::filesystem::path& dir, std::string_view name, const PDFStream& s,
                  ImageSrcSize size, std::int32_t bits, std::vector<std::string_view> cs) {
  Export e;
  auto r = w.export_image(name, s, size, bits, cs);
  if (!r) {
    e.error = r.error().message();
    return e;
  }
  e.filename = *r;
  e.contents = test::read_file(dir / *r);
  return e;
}

ImageWriter writer_for(const test::ScratchDir& dir) {
  auto w = ImageWriter::create(dir.path());
  EXPECT_TRUE(w);
  return std::move(*w);
}

TEST(ImageWriterNames, SanitisedNamesWithSequenceAndPrefix) {
  struct Case {
    std::optional<std::uint64_t> prefix;
    const char* name;
    std::uint64_t seq;
    const char* ext;
    const char* expected;
  };
  // Characters other than ASCII letters and digits become one underscore each, counted per UTF-8
  // character and not per byte: the 7 bytes of the .jp2 case are two characters, so two
  // underscores plus the separator give "___1.jp2". A byte that is not valid UTF-8 also becomes
  // one underscore. An empty name falls back to "image", and the page prefix is padded to at least
  // four digits without cutting longer numbers. The characters @ [ ` { / : sit just outside the
  // ranges of letters and digits and so catch off-by-one range checks.
  const Case cases[] = {
      {std::nullopt, "Im1", 3, ".jpg", "Im1_3.jpg"},
      {std::nullopt, "Im9", 2, ".bmp", "Im9_2.bmp"},
      {std::nullopt, "AZaz09", 1, ".bin", "AZaz09_1.bin"},
      {std::nullopt, "@[`{/:", 1, ".bin", "_______1.bin"},
      {std::nullopt, "Im 1/\xC3\xA4", 1, ".bin", "Im_1___1.bin"},
      {std::nullopt, "", 1, ".bmp", "image_1.bmp"},
      {std::nullopt, "../../etc/passwd", 2, ".bin", "______etc_passwd_2.bin"},
      {std::nullopt, "a\xFF" "b", 1, ".bin", "a_b_1.bin"},
      {std::nullopt, "\xE2\x82\xAC\xF0\x9F\x98\x80", 1, ".jp2", "___1.jp2"},
      {3, "Im0", 1, ".jpg", "page-0003-Im0_1.jpg"},
      {12, "Im1", 3, ".jpg", "page-0012-Im1_3.jpg"},
      {12345, "Im0", 1, ".jb2", "page-12345-Im0_1.jb2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ImageWriter::compose_filename(c.prefix, c.name, c.seq, c.ext), c.expected);
  }
}

TEST(ImageWriterNames, EveryFileTakesTheNextNumber) {
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  const PDFStream jpeg(dict({{"Filter", name_obj("DCTDecode")}}), hex("FFD8FFD9"));
  EXPECT_EQ(w.export_image("Im0", jpeg, {}, 8, {}), "Im0_1.jpg");
  EXPECT_EQ(w.export_image("Im0", jpeg, {}, 8, {}), "Im0_2.jpg");
  const PDFStream raw(PDFDict{}, hex("01"));
  EXPECT_EQ(w.export_image("Im0", raw, {}, 8, {}), "Im0_3.bin");
  auto page = ImageWriter::for_page(dir.path(), 3);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->export_image("Im0", jpeg, {}, 8, {}), "page-0003-Im0_1.jpg");
}

TEST(ImageWriterNames, HostileNamesStayInsideTheDirectory) {
  test::ScratchDir dir;
  // The writer gets a subdirectory so that a file climbing one level up would still land in the
  // scratch directory, where the count below can find it.
  const auto out = dir.path() / "out";
  auto w = ImageWriter::create(out);
  ASSERT_TRUE(w);
  const PDFStream raw(PDFDict{}, hex("01"));
  for (const char* name : {"../escape", "/tmp/abs", "..", "a/../../b", "\\..\\x", "."}) {
    SCOPED_TRACE(name);
    const auto r = w->export_image(name, raw, {}, 8, {});
    ASSERT_TRUE(r);
    // A slash has to be ruled out before the path is joined: an absolute right-hand side would
    // replace the directory in out / *r, and the existence check would then pass for a file
    // elsewhere.
    EXPECT_EQ(r->find('/'), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out / *r));
  }
  std::size_t outside = 0;
  // The sum adds one for each entry beside "out", so it stays 0 only if the exports put nothing
  // next to their directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) outside += e.path() != out;
  EXPECT_EQ(outside, 0u);
}

// One export: the stream, the image attributes, and the extension of the
// file written or the error met, with the file's contents when given.
struct ExportCase {
  const char* what;
  PDFDict attrs;
  Bytes raw;
  ImageSrcSize size;
  std::int32_t bits;
  std::vector<std::string_view> cs;
  const char* outcome;
  Bytes contents = {};  // empty: not checked
};

// The case exported by a fresh writer in `dir`.
Export run_case(const ExportCase& c, const test::ScratchDir& dir) {
  ImageWriter w = writer_for(dir);
  return run_export(w, dir.path(), "Im0", PDFStream(c.attrs, c.raw), c.size, c.bits, c.cs);
}

// Steps of 7 modulo 256 repeat only after 256 bytes, because 7 is odd. Neighbouring samples
// therefore differ, and swapped channels or shifted rows show up in a comparison.
Bytes rgb_pixels(std::size_t n) {
  Bytes b(n * 3);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// A BMP needs fully decoded data, a known size, 1-bit or 8-bit samples, a gray or RGB space (or a
// stencil mask) and enough bytes for the rows. Each .bin case here breaks one of these conditions.
// For example, the 16-bit case has all of its 2 x 10 x 2 = 40 bytes and the CCITT case has more
// than enough, yet neither becomes a BMP. An unknown last filter does not stop the filters before
// it: the Flate layer is removed, so the .bin holds the 30000 inflated bytes.
TEST(ImageWriterFormats, ChosenByLastFilterColourSpaceAndData) {
  const Bytes jpeg = hex("FFD8 FFE0 0010 4A464946 FFD9");
  const Bytes pixels = rgb_pixels(100 * 100);
  const Bytes z = test::deflate_bytes(pixels);
  const Bytes gray(10 * 10, 0x80);
  const Bytes zgray = test::deflate_bytes(gray);
  const PDFObject flate = name_obj("FlateDecode");
  const ExportCase cases[] = {
      {"DCT data as stored", dict({{"Filter", name_obj("DCTDecode")}}), jpeg, {}, 8, {}, ".jpg", jpeg},
      {"hex-decoded DCT", dict({{"Filter", name_array({"ASCIIHexDecode", "DCTDecode"})}}), hex("4646 4438 3e"), {},
       8, {}, ".jpg", hex("FFD8")},
      {"short JPX name", dict({{"Filter", name_obj("JPX")}}), jpeg, {}, 8, {}, ".jp2", jpeg},
      {"RGB Flate becomes a 24-bit BMP", dict({{"Filter", flate}}), z, {100, 100}, 8, {"DeviceRGB"}, ".bmp", {}},
      {"ICCBased Flate is inflated to .bin", dict({{"Filter", flate}}), z, {100, 100}, 8, {"ICCBased"}, ".bin",
       pixels},
      {"no size: .bin", dict({{"Filter", flate}}), z, {}, 8, {"DeviceRGB"}, ".bin", pixels},
      {"gray Flate becomes an 8-bit BMP", dict({{"Filter", flate}}), zgray, {10, 10}, 8, {"G"}, ".bmp", {}},
      {"no filter, gray", PDFDict{}, gray, {10, 10}, 8, {"DeviceGray"}, ".bmp", {}},
      {"1-bit gray", PDFDict{}, Bytes(2 * 4, 0xF0), {10, 4}, 1, {"DeviceGray"}, ".bmp", {}},
      {"1-bit stencil mask", dict({{"ImageMask", PDFObject(true)}}), Bytes(2 * 4, 0xF0), {10, 4}, 1, {}, ".bmp", {}},
      {"Indexed over RGB is .bin, not a BMP of indices", PDFDict{}, gray, {10, 10}, 8, {"Indexed", "DeviceRGB"},
       ".bin", gray},
      {"1-bit Indexed is .bin", PDFDict{}, Bytes(8, 0xF0), {10, 4}, 1, {"Indexed", "DeviceRGB"}, ".bin", {}},
      {"CCITT data stays encoded: .bin", dict({{"Filter", name_obj("CCITTFaxDecode")}}), Bytes(200, 1), {10, 10}, 1,
       {"DeviceGray"}, ".bin", Bytes(200, 1)},
      {"unknown last filter: .bin", dict({{"Filter", name_array({"FlateDecode", "Foo"})}}), z, {100, 100}, 8,
       {"DeviceRGB"}, ".bin", pixels},
      {"data short of the rows: .bin", PDFDict{}, Bytes(20, 1), {100, 100}, 8, {"DeviceRGB"}, ".bin", Bytes(20, 1)},
      // Rows of 10 pixels take 2 bytes each: 7 bytes fall short of 4 rows.
      {"1-bit data short of the rows: .bin", PDFDict{}, Bytes(7, 0xF0), {10, 4}, 1, {"DeviceGray"}, ".bin",
       Bytes(7, 0xF0)},
      {"16-bit: .bin", PDFDict{}, Bytes(40, 1), {2, 10}, 16, {"DeviceGray"}, ".bin", Bytes(40, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps the files apart, since every fresh writer starts
    // numbering at 1 and names its image Im0.
    test::ScratchDir dir;
    const Export e = run_case(c, dir);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(std::filesystem::path(e.filename).extension(), c.outcome);
    // Cases without contents, the BMP ones among them, are checked for their extension only. The
    // next test looks at the pixels inside a BMP.
    if (!c.contents.empty()) {
      EXPECT_EQ(e.contents, c.contents);
    }
  }
}

// Also covers the short names, Fl for the filter and RGB for the colour space, which must lead to
// the same BMP as the long ones.
TEST(ImageWriterFormats, BmpHoldsTheDecodedPixels) {
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  const Bytes pixels = rgb_pixels(3 * 2);
  const PDFStream s(dict({{"Filter", name_obj("Fl")}}), test::deflate_bytes(pixels));
  const Export e = run_export(w, dir.path(), "Im0", s, {3, 2}, 8, {"RGB"});
  ASSERT_EQ(e.filename, "Im0_1.bmp");
  ASSERT_EQ(e.contents.size(), 54u + 2 * 12);
  // Bottom row first, each pixel blue-green-red, rows padded to 12 bytes.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Source row y is stored as row 1 - y of the two. For y = 0, x = 1 the target is 54 + 12 + 3
      // = 69 and the source is 3, so byte 69 must be the blue sample pixels[5].
      const std::size_t at = 54 + static_cast<std::size_t>((1 - y) * 12 + x * 3);
      const std::size_t src = static_cast<std::size_t>((y * 3 + x) * 3);
      EXPECT_EQ(e.contents[at], pixels[src + 2]);
      EXPECT_EQ(e.contents[at + 1], pixels[src + 1]);
      EXPECT_EQ(e.contents[at + 2], pixels[src]);
    }
  }
}

// The expected size is computed from the image attributes before decoding, and above the bound the
// stored bytes are copied out unchanged. The bound is inclusive: 16384 x 16384 = 268435456 bytes
// are still decoded, while one more column adds 16384 bytes and tips the image over. The stream
// itself holds only 1000 zero bytes, so the test stays cheap whatever size is claimed.
TEST(ImageWriterLimits, TooLargeImagesAreCopiedRaw) {
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  const Bytes z = test::deflate_bytes(Bytes(1000, 0));
  const PDFStream s(dict({{"Filter", name_obj("FlateDecode")}}), z);
  struct Case {
    const char* what;
    ImageSrcSize size;
    std::vector<std::string_view> cs;
    const char* ext_or_error;
  };
  const Case cases[] = {
      {"CMYK 20000 x 20000 (1.6 GB) is raw", {20000, 20000}, {"DeviceCMYK"}, ".bin raw"},
      {"one channel 16385 x 16384 is raw", {16385, 16384}, {"DeviceGray"}, ".bin raw"},
      {"one channel 16384 x 16384 is exactly the bound and decoded", {16384, 16384}, {"DeviceGray"}, ".bin"},
      {"sizes near 2^31 saturate instead of overflowing", {0x7FFFFFFF, 0x7FFFFFFF}, {"DeviceN"}, ".bin raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Export e = run_export(w, dir.path(), "Im0", s, c.size, 8, c.cs);
    ASSERT_EQ(e.error, "");
    // Both paths end in .bin, since 1000 bytes are far too few for the rows of a 16384 x 16384
    // image. Only the contents tell them apart: the compressed bytes for a raw copy, the 1000
    // zeros after decoding.
    EXPECT_EQ(std::filesystem::path(e.filename).extension(), ".bin");
    if (std::string_view(c.ext_or_error).ends_with("raw")) {
      EXPECT_EQ(e.contents, z);
    } else {
      EXPECT_EQ(e.contents, Bytes(1000, 0));
    }
  }
  // A codec's data is exported whatever the expected size.
  const PDFStream jpeg(dict({{"Filter", name_obj("DCTDecode")}}), hex("FFD8FFD9"));
  EXPECT_EQ(run_export(w, dir.path(), "Im0", jpeg, {20000, 20000}, 8, {"DeviceCMYK"}).contents, hex("FFD8FFD9"));
}

// The bound is height times the row bytes, plus one byte per row when a predictor is in use. A 10
// x 10 gray image may thus decode to 100 bytes, or 110 with a predictor. The size in the message
// depends on the decoder: run-length stops one byte past the bound, while Flate reports all 2000
// bytes because it counts its output in larger blocks.
TEST(ImageWriterLimits, DecodingStopsAtTheExpectedSize) {
  const Bytes big = test::deflate_bytes(Bytes(2000, 1));
  Bytes rl;
  // Length byte 129 repeats the next byte 257 - 129 = 128 times, so the 100 pairs expand to 12800
  // bytes, well over every bound in the table.
  for (int i = 0; i < 100; ++i) rl.insert(rl.end(), {129, 7});
  // The channel count comes from the ColorSpace entry where it tells more than the name does: N
  // for an ICC profile, the number of colorants for DeviceN, and 4 for a space that is not known.
  // The last case stays within its bound of 1 + 1 bytes, so its error comes from the predictor:
  // the data decodes to 05 01, and PNG row tags end at 4.
  const ExportCase cases[] = {
      {"Flate past w x h x 3", dict({{"Filter", name_obj("FlateDecode")}}), big, {10, 10}, 8, {"DeviceRGB"},
       "decode error: decoded data exceeds expected size (2000 > 300)"},
      {"run-length bomb stops one byte past the bound", dict({{"Filter", name_obj("RL")}}), rl, {10, 10}, 8,
       {"DeviceGray"}, "decode error: decoded data exceeds expected size (101 > 100)"},
      {"1-bit: rows of ceil(w / 8) bytes", dict({{"Filter", name_obj("RL")}}), rl, {9, 10}, 1, {"DeviceGray"},
       "decode error: decoded data exceeds expected size (21 > 20)"},
      {"a predictor adds one byte per row",
       dict({{"Filter", name_obj("RL")}, {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(15)}}))}}), rl,
       {10, 10}, 8, {"DeviceGray"}, "decode error: decoded data exceeds expected size (111 > 110)"},
      {"so does the PNG predictor 10",
       dict({{"Filter", name_obj("RL")}, {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(10)}}))}}), rl,
       {10, 10}, 8, {"DeviceGray"}, "decode error: decoded data exceeds expected size (111 > 110)"},
      {"and the TIFF predictor 2",
       dict({{"Filter", name_obj("RL")}, {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(2)}}))}}), rl,
       {10, 10}, 8, {"DeviceGray"}, "decode error: decoded data exceeds expected size (111 > 110)"},
      {"but not a predictor 9, which is none",
       dict({{"Filter", name_obj("RL")}, {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(9)}}))}}), rl,
       {10, 10}, 8, {"DeviceGray"}, "decode error: decoded data exceeds expected size (101 > 100)"},
      {"ICCBased counts the profile's N", dict({{"Filter", name_obj("FlateDecode")},
                                                {"ColorSpace", PDFObject(PDFArray{name_obj("ICCBased"),
                                                                                  PDFObject(PDFStream(dict({{"N", PDFObject(1)}}), Bytes{}))})}}),
       big, {10, 10}, 8, {"ICCBased"}, "decode error: decoded data exceeds expected size (2000 > 100)"},
      {"an unknown space counts 4", dict({{"Filter", name_obj("FlateDecode")}}), big, {10, 10}, 8, {"CS0"},
       "decode error: decoded data exceeds expected size (2000 > 400)"},
      {"DeviceN counts its colorants",
       dict({{"Filter", name_obj("FlateDecode")},
             {"ColorSpace", PDFObject(PDFArray{name_obj("DeviceN"), name_array({"A", "B"}), name_obj("DeviceCMYK")})}}),
       big, {10, 10}, 8, {"DeviceN", "DeviceCMYK"}, "decode error: decoded data exceeds expected size (2000 > 200)"},
      {"a bad PNG row tag", dict({{"Filter", name_obj("AHx")}, {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(15)}}))}}),
       test::str("0501"), {1, 1}, 8, {"DeviceGray"}, "decode error: invalid PNG predictor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    const Export e = run_case(c, dir);
    EXPECT_EQ(e.error, c.outcome);
    // Nothing written, so no sequence number taken either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// When an image codec follows, the output of the Flate layer is still compressed image data, so
// the w x h x channels bound would say nothing about it. Applied here it would be 3 bytes and
// would reject the 600-byte JPEG.
TEST(ImageWriterLimits, SmallJpegBehindAFilterIsNotHeldToThePixelCount) {
  // A 1 x 1 image's JPEG holds far more bytes than its three samples.
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  Bytes jpeg = hex("FFD8");
  jpeg.resize(600, 0x11);
  const PDFStream s(dict({{"Filter", name_array({"FlateDecode", "DCTDecode"})}}), test::deflate_bytes(jpeg));
  const Export e = run_export(w, dir.path(), "Im0", s, {1, 1}, 8, {"DeviceRGB"});
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.filename, "Im0_1.jpg");
  EXPECT_EQ(e.contents, jpeg);
}

// Joins segments the way a PDF embeds them: one after another, without the file header and without
// the closing end-of-page and end-of-file segments. Those are added when the .jb2 file is written.
Bytes encoded(const std::vector<Jbig2Segment>& segs) {
  Bytes out;
  for (const auto& s : segs) {
    const Bytes e = Jbig2StreamWriter::encode_segment(s);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

Jbig2Segment seg(std::uint32_t number, std::uint8_t type, std::uint32_t page, Bytes data) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = type;
  s.page_assoc = page;
  // The length must be taken before the data is moved from, and encode_segment writes this field
  // as it stands.
  s.data_length = static_cast<std::uint32_t>(data.size());
  s.raw_data = std::move(data);
  return s;
}

// The two parts are decoded separately and must come out as one segment list, globals first,
// because page segments may refer to segments defined there.
TEST(ImageWriterJbig2, GlobalsComeFirstInTheFile) {
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  Bytes globals = encoded({seg(1, 0, 0, hex("AA BB"))});
  globals.insert(globals.end(), {0x0A, 0x0A});  // trailing line feeds are dropped
  const Bytes page = encoded({seg(2, 48, 1, hex("01 02")), seg(3, 38, 1, hex("CC"))});
  PDFStream gstream(dict({{"Filter", name_obj("FlateDecode")}}), test::deflate_bytes(globals));
  const PDFDict parms = dict({{"JBIG2Globals", PDFObject(std::move(gstream))}});
  const PDFStream s(dict({{"Filter", name_obj("JBIG2Decode")}, {"DecodeParms", PDFObject(parms)}}), page);
  const Export e = run_export(w, dir.path(), "Im0", s, {8, 8}, 1, {});
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.filename, "Im0_1.jb2");
  Bytes expected;
  // The expected file is built with the same stream writer from the three segments in order, after
  // a pass through the reader so that their flags have the form the reader gives them. The test
  // therefore checks the joining of globals and page; the byte layout is checked by the stream
  // tests.
  Jbig2StreamWriter(expected).write_file(Jbig2StreamReader(encoded({seg(1, 0, 0, hex("AA BB")), seg(2, 48, 1, hex("01 02")),
                                                                    seg(3, 38, 1, hex("CC"))}))
                                             .get_segments());
  EXPECT_EQ(e.contents, expected);
}

TEST(ImageWriterJbig2, GlobalsRules) {
  const Bytes page = encoded({seg(2, 48, 1, hex("01"))});
  // Empty streams are enough, since the rule counts how many globals streams are attached and not
  // what they hold.
  const PDFDict with_globals = dict({{"JBIG2Globals", PDFObject(PDFStream(PDFDict{}, Bytes{}))}});
  const PDFDict number_globals = dict({{"JBIG2Globals", PDFObject(5)}});
  {
    SCOPED_TRACE("two JBIG2Decode filters with globals");
    test::ScratchDir dir;
    ImageWriter w = writer_for(dir);
    PDFArray parms{PDFObject(with_globals), PDFObject(with_globals)};
    const PDFStream s(dict({{"Filter", name_array({"JBIG2Decode", "JBIG2Decode"})}, {"DecodeParms", PDFObject(parms)}}),
                      page);
    EXPECT_EQ(run_export(w, dir.path(), "Im0", s, {}, 1, {}).error,
              "invalid argument: There should never be more than one JBIG2Globals associated with a JBIG2 embedded "
              "image");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  {
    SCOPED_TRACE("globals that are a number are ignored");
    test::ScratchDir dir;
    ImageWriter w = writer_for(dir);
    const PDFStream s(dict({{"Filter", name_obj("JBIG2Decode")}, {"DecodeParms", PDFObject(number_globals)}}), page);
    const Export e = run_export(w, dir.path(), "Im0", s, {}, 1, {});
    ASSERT_EQ(e.error, "");
    // The file is the 13-byte header, the page segment, and an end-of-page and an end-of-file
    // segment. Each of those two takes 11 bytes: 4 for the number, 1 for the flags, 1 for the
    // reference count, 1 for the page and 4 for the length.
    EXPECT_EQ(e.contents.size(), 13u + page.size() + 11 + 11);
  }
  {
    SCOPED_TRACE("globals that inflate past the general bound fail");
    test::ScratchDir dir;
    ImageWriter w = writer_for(dir);
    // A stored-size zlib stream cannot be made that small; a run-length bomb
    // of 2-byte runs of 128 bytes each can.
    Bytes rl;
    // One run more than fits makes the total pass the bound even when the bound is a multiple of
    // 128. The encoded form needs only 2 bytes per 128, about a sixty-fourth of the output.
    const std::size_t runs = limits::kMaxDecodedStreamSize / 128 + 1;
    rl.reserve(runs * 2);
    for (std::size_t i = 0; i < runs; ++i) rl.insert(rl.end(), {129, 0});
    const PDFDict bomb = dict({{"JBIG2Globals", PDFObject(PDFStream(dict({{"Filter", name_obj("RL")}}), rl))}});
    const PDFStream s(dict({{"Filter", name_obj("JBIG2Decode")}, {"DecodeParms", PDFObject(bomb)}}), page);
    EXPECT_EQ(run_export(w, dir.path(), "Im0", s, {}, 1, {}).error,
              fmt::format("decode error: decoded data exceeds expected size ({} > {})",
                          limits::kMaxDecodedStreamSize + 1, limits::kMaxDecodedStreamSize));
  }
}

TEST(ImageWriterDirectories, CreatedWithParentsOrRefused) {
  test::ScratchDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(ImageWriter::create(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  {
    std::ofstream(deep / "keep.txt") << "x";
  }
  // Opening a directory that already exists must leave its files alone, so that writers for
  // several pages can share it. Page number 0 is accepted too.
  ASSERT_TRUE(ImageWriter::for_page(deep, 0));
  EXPECT_TRUE(std::filesystem::exists(deep / "keep.txt"));

  const auto file = dir.path() / "plain";
  { std::ofstream(file) << "x"; }
  // Creation has to fail both when the path itself is a regular file and when one of its parents
  // is, and both must surface as an Io error.
  for (const auto& bad : {file, file / "below"}) {
    SCOPED_TRACE(bad.string());
    const auto r = ImageWriter::create(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::Io);
    EXPECT_TRUE(r.error().message().starts_with("io error: "));
  }
}

// The number is taken between decoding and opening the file. Data that is not valid zlib fails
// before that point and leaves seq() at 0. A blocked file name fails after it, so seq() becomes 1
// and the next export moves on to Im0_2.bin instead of meeting the same obstacle again.
TEST(ImageWriterDirectories, AFailedWriteStillTakesANumberAndAFailedDecodeDoesNot) {
  test::ScratchDir dir;
  ImageWriter w = writer_for(dir);
  EXPECT_FALSE(w.export_image("Im0", PDFStream(dict({{"Filter", name_obj("Fl")}}), hex("0102")), {}, 8, {}));
  EXPECT_EQ(w.seq(), 0u);
  std::filesystem::create_directory(dir.path() / "Im0_1.bin");  // a directory where the file should go
  const PDFStream raw(PDFDict{}, hex("01"));
  const auto r = w.export_image("Im0", raw, {}, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PdfErrorKind::Io);
  EXPECT_EQ(w.seq(), 1u);
  EXPECT_EQ(w.export_image("Im0", raw, {}, 8, {}), "Im0_2.bin");
}

}  // namespace
}  // namespace quarnel::image
