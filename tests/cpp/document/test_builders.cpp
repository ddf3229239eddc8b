// The C++ and Python test builders write the same bytes for the same
// description, so fixtures from either can stand in for the other.
#include <gtest/gtest.h>

#include "doc_test_util.hpp"

using namespace quarnel::testing;

namespace {

PdfBuilder three_pages() {
  PdfBuilder b;
  b.set_info(b.add("<< /Title (Three pages) /Producer (quarnel pdfbuilder) >>"));
  b.add_text_pages(3, true);
  return b;
}

PdfBuilder incremental() {
  PdfBuilder b;
  b.add_text_pages(2);
  std::uint32_t second = b.page_ids()[1];
  b.new_revision();
  b.set(second, "<< /Type /Page /Parent " + PdfBuilder::ref(b.pages_id()) + " /MediaBox [0 0 300 300] >>");
  b.add_page("[0 0 400 400]");
  return b;
}

TEST(Builders, CppAndPythonAgree) {
  struct Case {
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"classic.pdf", three_pages().build()},
      {"xref_stream.pdf", three_pages().build(BuildOptions::stream())},
      {"object_streams.pdf", three_pages().build(BuildOptions::stream(true))},
      {"incremental.pdf", incremental().build()},
      {"incremental_xref_stream.pdf", incremental().build(BuildOptions::stream(true))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string committed = read_file<std::string>(fixture_path("pdfs") / c.file);
    EXPECT_TRUE(committed == c.bytes) << "sizes " << committed.size() << " and " << c.bytes.size();
  }
}

}  // namespace
