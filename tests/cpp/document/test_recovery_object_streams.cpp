// Damaged files whose objects live in object streams: when the cross-reference
// data cannot be used, the recovery scan must still reach the objects packed
// into object streams, or such a file opens without pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_test_util.hpp"
#include "quarnel/engine/extract_text.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// `n` pages with the text "Page 1" .. "Page n", everything that may be packed
// into object streams of `per_stream` objects, a cross-reference stream.
std::string packed_text_pdf(std::size_t n, std::size_t per_stream) {
  PdfBuilder b;
  b.add_text_pages(n, true);
  return b.build(BuildOptions::stream(true, per_stream));
}

void expect_text_pages(const PDFDocument& doc, std::size_t n) {
  ASSERT_EQ(doc.page_index().len(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    auto page = doc.get_page_cached(i);
    ASSERT_TRUE(page) << page.error().message();
    auto contents = PDFPage::parse_contents((*page)->attrs, doc);
    ASSERT_TRUE(contents) << contents.error().message();
    ASSERT_EQ(contents->size(), 1u);
    EXPECT_NE(bytes_str(contents->at(0)).find("(Page " + std::to_string(i + 1) + ")"), std::string::npos);
  }
  auto text = engine::extract_text_with_document(doc, engine::ExtractOptions{});
  ASSERT_TRUE(text) << text.error().message();
  std::string want;
  for (std::size_t i = 0; i < n; ++i) want += "Page " + std::to_string(i + 1) + "\n\n\f";
  EXPECT_EQ(*text, want);
}

TEST(RecoveryObjectStreams, BrokenStartxrefStillFindsEveryPage) {
  struct Case {
    const char* label;
    std::size_t per_stream;
    const char* startxref;  // replaces the number after "startxref"
  };
  const Case cases[] = {
      {"one object stream, offset into the header", 100, "1"},
      {"many object streams, offset into the header", 3, "1"},
      {"offset beyond the end of the file", 100, "999999999"},
      {"no number after startxref", 3, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string pdf = with_startxref(packed_text_pdf(7, c.per_stream), c.startxref);
    auto doc = must_open(pdf, true);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->xrefs().size(), 1u);
    ASSERT_TRUE(doc->xrefs()[0].is_fallback);
    expect_text_pages(*doc, 7);
  }
}

// The type name may be written with #XX escapes: the streams are still
// found although the bytes "ObjStm" occur nowhere in the file.
TEST(RecoveryObjectStreams, EscapedTypeNamesAreStillObjectStreams) {
  std::string pdf = with_startxref(packed_text_pdf(7, 3), "1");
  std::size_t replaced = 0;
  for (std::size_t at = pdf.find("/ObjStm"); at != std::string::npos; at = pdf.find("/ObjStm", at)) {
    pdf.replace(at, 7, "/Obj#53tm");
    ++replaced;
  }
  ASSERT_GT(replaced, 0u);
  ASSERT_EQ(pdf.find("ObjStm"), std::string::npos);
  auto doc = must_open(pdf, true);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->xrefs()[0].is_fallback);
  expect_text_pages(*doc, 7);
}

TEST(RecoveryObjectStreams, ObjectsAtFileOffsetsKeepPrecedence) {
  // Object `twin` stands at a file offset and is listed by an object stream
  // too; `only_packed` exists only in that stream.
  PdfBuilder b;
  b.add_page();
  std::uint32_t twin = b.add("(direct)");
  std::uint32_t only_packed = b.reserve();
  std::string header = std::to_string(twin) + " 0 " + std::to_string(only_packed) + " 8 ";
  std::string body = "(packed)(member)";
  b.add_stream("/Type /ObjStm /N 2 /First " + std::to_string(header.size()), header + body, true);
  auto doc = must_open(with_startxref(b.build(), "1"), true);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->xrefs().back().is_fallback);
  const XRefEntry* twin_entry = doc->xrefs().back().find(twin);
  ASSERT_NE(twin_entry, nullptr);
  EXPECT_FALSE(twin_entry->in_stream);
  auto direct = doc->getobj(twin);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(*direct, PDFObject::string("direct"));
  auto member = doc->getobj(only_packed);
  ASSERT_TRUE(member) << member.error().message();
  EXPECT_EQ(*member, PDFObject::string("member"));
  auto ids = doc->get_objids();
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), only_packed) != ids.end());
}

TEST(RecoveryObjectStreams, HostileObjectStreamsOpenWithoutLooping) {
  // A stream that lists itself, one whose Filter is a member of its own
  // stream, and one announcing a huge N over a two-pair header.
  PdfBuilder b;
  b.add_page();
  std::uint32_t self = b.reserve();
  std::string self_header = std::to_string(self) + " 0 90 6 ";
  b.set_stream(self, "/Type /ObjStm /N 2 /First " + std::to_string(self_header.size()),
               self_header + "(self)(ninety)", true);
  std::uint32_t filtered = b.reserve();
  std::string filtered_header = "91 0 ";
  b.set_stream(filtered,
               "/Type /ObjStm /N 1 /First " + std::to_string(filtered_header.size()) + " /Filter 91 0 R",
               filtered_header + "/FlateDecode");
  std::string huge_header = "92 0 93 4 ";
  b.add_stream("/Type /ObjStm /N 99999999999 /First " + std::to_string(huge_header.size()),
               huge_header + "(a)(b)", true);
  std::string negative_header = "94 0 95 4 ";
  b.add_stream("/Type /ObjStm /N -3 /First " + std::to_string(negative_header.size()),
               negative_header + "(c)(d)", true);
  auto doc = must_open(with_startxref(b.build(), "1"), true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->page_index().len(), 1u);
  // A negative N: the scan stays bounded by the header's bytes and the
  // members stay unreadable, the rest of the file unaffected.
  EXPECT_FALSE(doc->getobj(94));
  EXPECT_FALSE(doc->getobj(95));
  auto own = doc->getobj(self);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_TRUE(own->is_stream());
  auto ninety = doc->getobj(90);
  ASSERT_TRUE(ninety) << ninety.error().message();
  EXPECT_EQ(*ninety, PDFObject::string("ninety"));
  // The filter that refers into its own stream is a cycle: it is ignored,
  // and the stream's data is read as it stands.
  auto ninety_one = doc->getobj(91);
  ASSERT_TRUE(ninety_one) << ninety_one.error().message();
  EXPECT_EQ(*ninety_one, PDFObject::name("FlateDecode"));
  // N beyond the decoded length makes every member unreadable, but the scan
  // of its header stays bounded by the header's bytes.
  EXPECT_FALSE(doc->getobj(92));
}

// Files written by qpdf with object streams, startxref broken afterwards.
TEST(RecoveryObjectStreams, QpdfGeneratedFilesWithBrokenStartxref) {
  ASSERT_EQ(std::system("qpdf --version > /dev/null 2>&1"), 0) << "qpdf not installed (scripts/setup.sh installs it)";
  const std::size_t pages = 12;
  PdfBuilder b;
  b.add_text_pages(pages, true);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quarnel_recovery_objstm_" + std::to_string(static_cast<unsigned long>(::getpid())));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.pdf";
  const auto out = dir / "out.pdf";
  {
    std::FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string pdf = b.build();
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
  }
  for (const char* opts : {"--object-streams=generate", "--object-streams=generate --compress-streams=n"}) {
    SCOPED_TRACE(opts);
    std::string cmd = std::string("qpdf ") + opts + " '" + in.string() + "' '" + out.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string pdf = read_file<std::string>(out);
    ASSERT_NE(pdf.find("/ObjStm"), std::string::npos);
    auto doc = must_open(with_startxref(pdf, "7"), true);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->xrefs().back().is_fallback);
    expect_text_pages(*doc, pages);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
