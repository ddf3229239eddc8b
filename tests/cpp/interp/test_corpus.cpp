// Every page of the sample PDFs (copies under tests/data/corpus) and of the committed Ghostscript-made
// fixtures runs through the interpreter with a null device and with the
// recording device; the recorded sequence keeps the device guarantees (one
// begin_page first, end_page last, figures properly nested, images inside
// figures).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "interp_fixture.hpp"
#include "quarnel/document/page_index.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

using testing::pdfs_in;

void check_sequence(const std::vector<std::string>& log) {
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().rfind("begin_page", 0), 0u);
  EXPECT_EQ(log.back().rfind("end_page", 0), 0u);
  std::vector<std::string> figures;
  for (std::size_t i = 1; i + 1 < log.size(); ++i) {
    const std::string& l = log[i];
    EXPECT_NE(l.rfind("begin_page", 0), 0u);
    EXPECT_NE(l.rfind("end_page", 0), 0u);
    if (l.rfind("begin_figure ", 0) == 0) {
      figures.push_back(l.substr(13, l.find(' ', 13) - 13));
    } else if (l.rfind("end_figure ", 0) == 0) {
      ASSERT_FALSE(figures.empty());
      EXPECT_EQ(l.substr(11), figures.back());
      figures.pop_back();
    } else if (l.rfind("image ", 0) == 0) {
      ASSERT_FALSE(figures.empty());
    }
  }
  EXPECT_TRUE(figures.empty());
}

void run_file(const fs::path& path, std::size_t& pages_run) {
  SCOPED_TRACE(path.string());
  const std::string bytes = testing::read_file<std::string>(path);
  auto doc = PDFDocument::from_bytes(as_bytes(bytes));
  if (!doc) {
    // Encrypted samples need their password; those are the document layer's matter.
    doc = PDFDocument::from_bytes(as_bytes(bytes), "openpassword");
  }
  if (!doc) return;
  for (std::size_t i = 0; i < (*doc)->page_index().len(); ++i) {
    auto page = (*doc)->get_page_cached(i);
    if (!page) continue;
    PDFResourceManager r1, r2;
    PDFNullDevice null_device;
    PDFPageInterpreter<PDFNullDevice> a(r1, null_device);
    auto ra = a.process_page(**page, doc->get());
    testing::RecordingDevice rec;
    PDFPageInterpreter<testing::RecordingDevice> b(r2, rec);
    auto rb = b.process_page(**page, doc->get());
    EXPECT_EQ(ra.has_value(), rb.has_value());
    if (rb) {
      check_sequence(rec.log);
      ++pages_run;
    }
  }
}

TEST(Corpus, SampleDocumentsRun) {
  const auto files = pdfs_in(testing::data_path("corpus"));
  ASSERT_GE(files.size(), 20u) << "sample PDFs missing from " << testing::data_path("corpus");
  std::size_t pages = 0;
  for (const auto& f : files) run_file(f, pages);
  // Every page of every sample (39 pages in 23 files).
  EXPECT_EQ(pages, 39u);
}

TEST(Corpus, GhostscriptFixturesRun) {
  const auto files = pdfs_in(testing::fixture_path("interp"));
  ASSERT_FALSE(files.empty());
  std::size_t pages = 0;
  for (const auto& f : files) run_file(f, pages);
  EXPECT_GE(pages, files.size());
}

}  // namespace
}  // namespace quarnel
