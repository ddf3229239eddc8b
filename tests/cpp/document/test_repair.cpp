// Page box repair on raw bytes: swapped corners of MediaBox and CropBox
// arrays are put in order in place, everything else stays byte for byte, and
// the output always has the input's length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doc_test_util.hpp"
#include "quarnel/document/repair.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// The repaired bytes; every repair keeps the input's length.
std::string repaired(const std::string& in) {
  auto out = document::repair_bytes(bv(in));
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  EXPECT_EQ(out->size(), in.size());
  return bytes_str(*out);
}

struct BoxCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(RepairBytes, BoxArrays) {
  const BoxCase cases[] = {
      {"reversed media box", "/MediaBox [612 792 0 0]", "/MediaBox [0 0 612 792]"},
      {"blanks inside the brackets stay put", "/MediaBox [ 612 0 0 792 ]", "/MediaBox [ 0 0 612 792 ]"},
      {"crop box right after its key", "/CropBox[10 800 600 20]", "/CropBox[10 20 600 800]"},
      {"tokens keep their own text", "/MediaBox [612.0 792 0.0 0]", "/MediaBox [0.0 0 612.0 792]"},
      {"runs of mixed whitespace", "/MediaBox\r\n[\t612\n\n792 \f0  0\r]", "/MediaBox\r\n[\t0\n\n0 \f612  792\r]"},
      {"only the x axis swapped", "/MediaBox [612 0 0 792]", "/MediaBox [0 0 612 792]"},
      {"signs, exponents and points", "/MediaBox [+5e2 -.5 -1E1 3.]", "/MediaBox [-1E1 -.5 +5e2 3.]"},
      {"infinity compares as a number", "/MediaBox [INF 0 -Infinity 1]", "/MediaBox [-Infinity 0 INF 1]"},
      {"a NaN never swaps", "/MediaBox [nan 5 0 1]", "/MediaBox [nan 1 0 5]"},
      {"overflowing numbers are infinite", "/MediaBox [1e999 0 -1e999 1]", "/MediaBox [-1e999 0 1e999 1]"},
      {"underflowing numbers are zero", "/MediaBox [1e-999 0 -1 1]", "/MediaBox [-1 0 1e-999 1]"},
      {"every box of the file", "/MediaBox [9 9 0 0] /CropBox [8 8 1 1] /MediaBox [7 0 0 7]",
       "/MediaBox [0 0 9 9] /CropBox [1 1 8 8] /MediaBox [0 0 7 7]"},
      {"a key inside a string is found too", "(/MediaBox [2 2 1 1])", "(/MediaBox [1 1 2 2])"},
      {"a key followed by another key", "/MediaBox/MediaBox [2 0 1 0]", "/MediaBox/MediaBox [1 0 2 0]"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repaired(c.in), c.out);
  }
}

TEST(RepairBytes, UnchangedInputs) {
  const std::string cases[] = {
      "/MediaBox [0 0 612 792]",       // already in order
      "/MediaBox [612 792 0]",         // three numbers
      "/MediaBox [612 792 0 0 1]",     // five numbers
      "/MediaBox [612 792 0.0.0 0]",   // a token that is no number
      "/MediaBox [612 792 0x1 0]",     // hexadecimal is not decimal
      "/MediaBox [612 792 nan(1) 0]",  // nor is a NaN payload
      "/MediaBox [612 792 1e 0]",      // an exponent without digits
      "/MediaBox [612 792 ++1 0]",     // two signs
      "/MediaBox [612 792 . 0]",       // a point without digits
      "/MediaBox 12 0 R",              // an indirect box
      "/MediaBox []",
      "/MediaBox",
      "/mediabox [612 792 0 0]",  // the key is case-sensitive
      "%PDF-1.7 nothing to repair",
      "",
  };
  for (const std::string& in : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(repaired(in), in);
  }
}

// An unclosed "[" ends the media-box pass; the crop-box pass still runs over
// the whole file.
TEST(RepairBytes, UnclosedArrayEndsOnlyItsKeysPass) {
  const std::string in = "/CropBox [9 9 0 0] /MediaBox [5 5 0 0] /CropBox [7 7 1 1] /MediaBox [3 3";
  EXPECT_EQ(repaired(in), "/CropBox [0 0 9 9] /MediaBox [0 0 5 5] /CropBox [1 1 7 7] /MediaBox [3 3");
  // A "[" closed only by a later crop box's "]": the media box reads six
  // tokens and stays; the crop box is still repaired.
  const std::string early = "/MediaBox [2 2 /CropBox [9 9 0 0] /MediaBox [5 5 0 0]";
  EXPECT_EQ(repaired(early), "/MediaBox [2 2 /CropBox [0 0 9 9] /MediaBox [0 0 5 5]");
}

TEST(RepairBytes, FixBoxRewritesInPlaceForOneKey) {
  const std::string in = "/MediaBox [4 4 0 0] /CropBox [4 4 0 0]";
  Bytes data(in.begin(), in.end());
  document::fix_box(data, "/CropBox");
  EXPECT_EQ(bytes_str(data), "/MediaBox [4 4 0 0] /CropBox [0 0 4 4]");
}

// A whole file with reversed boxes: the same length, the same offsets, and a
// document that opens without the recovery scan and reads the ordered boxes.
TEST(RepairBytes, RepairedFileKeepsItsOffsets) {
  PdfBuilder b;
  b.add_page("[612 792 0 0]");
  b.add_page("[0 0 612 792]", 0, "/CropBox [600 780 10 20]");
  const std::string pdf = b.build();
  const std::string out = repaired(pdf);
  ASSERT_EQ(out.size(), pdf.size());
  auto doc = must_open(out, false);
  ASSERT_TRUE(doc);
  auto boxes = doc->page_mediaboxes();
  ASSERT_TRUE(boxes.has_value());
  EXPECT_EQ(*boxes, (std::vector<PageBox>{{0, 0, 612, 792}, {0, 0, 612, 792}}));
  auto second = doc->get_page_cached(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->cropbox, (PageBox{10, 20, 600, 780}));
  EXPECT_EQ(doc->recovery_scans(), 0u);
}

// qpdf accepts the repaired committed fixtures wherever it accepted the
// originals.
TEST(RepairBytes, QpdfChecksRepairedFixtures) {
  ASSERT_EQ(std::system("qpdf --version > /dev/null 2>&1"), 0) << "qpdf not installed (scripts/setup.sh installs it)";
  const auto dir = fixture_path("pdfs");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string pdf = read_file<std::string>(entry.path());
    const std::string out = repaired(pdf);
    ASSERT_EQ(out.size(), pdf.size());
    const auto tmp = std::filesystem::temp_directory_path() / ("quarnel_repair_" + entry.path().filename().string());
    std::ofstream(tmp, std::ios::binary) << out;
    const auto check = [](const std::filesystem::path& p) {
      return std::system(("qpdf --check '" + p.string() + "' > /dev/null 2>&1").c_str()) == 0;
    };
    EXPECT_EQ(check(tmp), check(entry.path()));
    std::filesystem::remove(tmp);
  }
}

}  // namespace
