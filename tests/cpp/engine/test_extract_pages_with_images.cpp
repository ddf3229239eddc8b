// Pages with their images exported, over fixture PDFs written by real
// producers (tests/fixtures/make_image_pdfs.py): which files each page
// writes and what they hold. The pixel checks against the source pictures
// are in the Python tests, which have Pillow to read the files back.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_test_util.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_pages_with_images.hpp"

namespace quarnel::engine {
namespace {

namespace fs = std::filesystem;

// A fixture that will not open records a failure and yields null. EXPECT is used because ASSERT
// leaves through a bare return, which does not compile in a function that returns a value.
std::shared_ptr<const PDFDocument> open_fixture(const std::string& name) {
  auto doc = PDFDocument::from_path((test::fixture_path("images") / name).string());
  EXPECT_TRUE(doc) << name;
  return doc ? *doc : nullptr;
}

// Directory iteration has no fixed order, so the names are sorted to make lists comparable. The
// sort is by byte: capitals, then the underscore, then small letters. Subdirectories are listed by
// name but not entered, and a missing directory throws.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The expected names must stand in the byte order files_in sorts by, or an otherwise correct
// export compares unequal.
struct FixtureCase {
  const char* pdf;
  std::vector<std::string> files;
};

// Expected names join the zero-based page index in four digits, the image's name and a number that
// restarts on each page. In built_structures.pdf page 0 runs from 1 to 7 and page 1 begins at 1
// again.
TEST(ExtractPagesWithImages, EachProducerFileExportsItsImages) {
  const FixtureCase cases[] = {
      {"img2pdf_rgb_flate.pdf", {"page-0000-Im0_1.bmp"}},
      {"img2pdf_gray_flate.pdf", {"page-0000-Im0_1.bmp"}},
      {"img2pdf_bilevel.pdf", {"page-0000-Im0_1.bmp"}},
      {"img2pdf_ccitt_g4.pdf", {"page-0000-Im0_1.bin"}},
      {"img2pdf_indexed.pdf", {"page-0000-Im0_1.bin"}},
      {"img2pdf_gray16.pdf", {"page-0000-Im0_1.bin"}},
      {"img2pdf_jpeg.pdf", {"page-0000-Im0_1.jpg"}},
      {"img2pdf_jpx.pdf", {"page-0000-Im0_1.jp2"}},
      {"imagemagick_lzw.pdf", {"page-0000-Im0_1.bmp"}},
      {"imagemagick_cmyk.pdf", {"page-0000-Im0_1.bin"}},
      {"qpdf_unfiltered.pdf", {"page-0000-Im0_1.bmp"}},
      {"ghostscript_images.pdf", {"page-0000-inline0_1.bmp", "page-0000-inline1_2.bin"}},  // the mask is CCITT
      {"jbig2_globals.pdf", {"page-0000-Im0_1.jb2"}},
      {"built_structures.pdf",
       {"page-0000-Im0_1.bmp", "page-0000-Im0_2.bmp", "page-0000-Inner_5.bmp", "page-0000-Masked_3.bmp",
        "page-0000-Stencil_4.bmp", "page-0000-___escape_6.bmp", "page-0000-inline0_7.bmp", "page-0001-Im0_1.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdf);
    test::ScratchDir dir;
    // Neither "out" nor "images" exists yet, so the export has to create both levels.
    const fs::path out = dir.path() / "out" / "images";
    auto pages = extract_pages_with_images_with_document(open_fixture(c.pdf), ExtractOptions{}, out.string());
    ASSERT_TRUE(pages) << pages.error().message();
    EXPECT_EQ(files_in(out), c.files);
    // Nothing may be written beside the requested output directory.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out"});
  }
}

TEST(ExtractPagesWithImages, CodecDataIsExportedAsStored) {
  for (const auto& [pdf, original, exported] :
       {std::tuple{"img2pdf_jpeg.pdf", "photo.jpg", "page-0000-Im0_1.jpg"},
        std::tuple{"img2pdf_jpx.pdf", "photo.jp2", "page-0000-Im0_1.jp2"}}) {
    SCOPED_TRACE(pdf);
    test::ScratchDir dir;
    ASSERT_TRUE(extract_pages_with_images_with_document(open_fixture(pdf), ExtractOptions{}, dir.path().string()));
    // Byte equality with the source picture rules out any re-encoding on the way.
    EXPECT_EQ(test::read_file(dir.path() / exported), test::read_file(test::fixture_path("images") / original));
  }
}

TEST(ExtractPagesWithImages, UndecodedSizesFollowTheImage) {
  test::ScratchDir dir;
  ASSERT_TRUE(extract_pages_with_images_with_document(open_fixture("imagemagick_cmyk.pdf"), ExtractOptions{},
                                                      dir.path().string()));
  // Raw samples with neither header nor row padding: 23 by 13 pixels at 4 bytes each, 1196 bytes
  // in all.
  EXPECT_EQ(fs::file_size(dir.path() / "page-0000-Im0_1.bin"), 23u * 13u * 4u);
  // 24-bit rows of 23 pixels are padded from 69 to 72 bytes.
  ASSERT_TRUE(extract_pages_with_images_with_document(open_fixture("qpdf_unfiltered.pdf"), ExtractOptions{},
                                                      dir.path().string()));
  // The 54 bytes are the 14-byte BMP file header and the 40-byte info header; with 13 padded rows
  // of 72 bytes the file has 990.
  EXPECT_EQ(fs::file_size(dir.path() / "page-0000-Im0_1.bmp"), 54u + 72u * 13u);
}

TEST(ExtractPagesWithImages, PlannedPagesOnlyAndTheirPrefixes) {
  test::ScratchDir dir;
  ExtractOptions options;
  // Page numbers count from zero, so this picks the second page, whose pageid below is 2.
  options.page_numbers = std::vector<std::size_t>{1};
  auto pages = extract_pages_with_images_with_document(open_fixture("built_structures.pdf"), options,
                                                       dir.path().string());
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].pageid, 2);
  // The prefix keeps the page's position in the document, although it is the first and only page
  // of this plan.
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"page-0001-Im0_1.bmp"});
}

TEST(ExtractPagesWithImages, AnOutputPathThatIsAFileFailsEveryPage) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "taken";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // export runs.
  std::ofstream(file) << "x";
  // Two ways to be blocked: the output path is itself a file, or its parent is one and no
  // directory can be made under it.
  for (const fs::path& bad : {file, file / "below"}) {
    SCOPED_TRACE(bad.string());
    auto pages = extract_pages_with_images_with_document(open_fixture("built_structures.pdf"), ExtractOptions{},
                                                         bad.string());
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error().kind(), PdfErrorKind::Io);
  }
}

}  // namespace
}  // namespace quarnel::engine

namespace quarnel::engine {
namespace {

// The image documents of the sample corpus export without error, and each
// file starts as its format requires (the Python tests open them).
TEST(ExtractPagesWithImages, CorpusImageDocuments) {
  const char* files[] = {"pdflatex-image.pdf",     "imagemagick-ASCII85Decode.pdf", "imagemagick-CCITTFaxDecode.pdf",
                         "imagemagick-lzw.pdf",    "imagemagick-images.pdf",        "inline-image.pdf",
                         "base64image.pdf",        "grayscale-image.pdf",           "cmyk-image.pdf",
                         "pdfkit.pdf",             "output_with_metadata_pymupdf.pdf"};
  std::size_t total = 0;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const fs::path path = test::data_path("corpus") / name;
    auto doc = PDFDocument::from_path(path.string());
    ASSERT_TRUE(doc) << doc.error().message();
    // A new directory for each document keeps equal names, such as a first image on page 0, from
    // overwriting each other and lowering the count.
    test::ScratchDir dir;
    auto pages = extract_pages_with_images_with_document(*doc, ExtractOptions{}, dir.path().string());
    ASSERT_TRUE(pages) << pages.error().message();
    std::size_t written = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const Bytes head = test::read_file(e.path());
      const std::string ext = e.path().extension().string();
      SCOPED_TRACE(e.path().filename().string());
      // An empty file has to stop the test here, since head[0] is read below.
      ASSERT_FALSE(head.empty());
      ++written;
      // Only these three extensions are held to a fixed first byte. Others, such as .bin and .jp2,
      // are compared with their own first byte, so for them the check above that the file is not
      // empty is what counts.
      const std::uint8_t first = ext == ".jpg" ? 0xFF : ext == ".bmp" ? 'B' : ext == ".jb2" ? 0x97 : head[0];
      EXPECT_EQ(head[0], first);
    }
    total += written;
  }
  // The loop also passes for a document that writes no files, so this minimum over the whole list
  // catches an export that silently produces too little.
  EXPECT_GE(total, 14u);
}

}  // namespace
}  // namespace quarnel::engine
