// The tables that page work, decoders and document opening read must not be
// destroyed by the process's exit: pool threads (and host threads left
// inside a call when the host ended) may still be reading them then. A
// static with a destructor registers that destructor with the exit
// (__cxa_atexit) when it is first built; this program is linked with
// --wrap=__cxa_atexit, so every such registration is counted, and a table
// built for the first time by the work of a row must register nothing.
//
// The program has no other tests: a table another test had built first
// would hide its registration.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/codec/ccitt.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/security/saslprep.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "support/pdf_builder.hpp"

namespace {

std::atomic<std::size_t> g_registered{0};

}  // namespace

extern "C" {
int __real___cxa_atexit(void (*fn)(void*), void* arg, void* dso);
int __wrap___cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  g_registered.fetch_add(1);
  return __real___cxa_atexit(fn, arg, dso);
}
}

namespace quarnel {
namespace {

using testing::PdfBuilder;

// Pages in the standard fonts, with named encodings, painted in the device
// colour spaces: the font metrics, the base encodings and the colour-space
// table are all read by page work.
std::shared_ptr<PDFDocument> standard_font_document() {
  PdfBuilder b;
  const auto helvetica = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const auto times = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>");
  const auto courier = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  const std::string fonts = "/Resources << /Font << /F1 " + b.ref(helvetica) + " /F2 " + b.ref(times) + " /F3 " +
                            b.ref(courier) + " >> >>";
  for (int i = 0; i < 4; ++i) {
    const auto c = b.add_stream("",
                                "1 0 0 rg 0.5 g 0 0 0 1 k /DeviceRGB cs 0 1 0 sc 10 10 50 50 re f "
                                "BT /F1 12 Tf 72 700 Td (Helvetica text) Tj /F2 12 Tf 0 -20 Td (Times text) Tj "
                                "/F3 12 Tf 0 -20 Td (Courier text) Tj ET",
                                true);
    b.add_page("[0 0 612 792]", c, fonts);
  }
  const std::string pdf = b.build();
  auto doc = PDFDocument::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
  return doc ? *doc : nullptr;
}

struct Row {
  const char* name;
  std::function<void()> work;
  std::size_t registrations;  // expected
};

TEST(ExitStatics, WorkBuildsNoTableThatTheExitDestroys) {
  const std::vector<Row> rows = {
      // Shows that the count sees a registration at all.
      {"a function-local static with a destructor",
       [] {
         static const std::string kept(100, 'x');
         (void)kept;
       },
       1},
      {"the text of standard-font pages",
       [] {
         const auto doc = standard_font_document();
         ASSERT_NE(doc, nullptr);
         auto text = engine::extract_text_with_document(*doc, engine::ExtractOptions{});
         ASSERT_TRUE(text.has_value()) << text.error().message();
         EXPECT_NE(text->find("Courier text"), std::string::npos);
       },
       0},
      {"the laid-out pages of the same",
       [] {
         const auto doc = standard_font_document();
         ASSERT_NE(doc, nullptr);
         engine::ExtractOptions o;
         o.laparams = LAParams{};
         auto pages = engine::extract_pages_from_doc(*doc, o);
         ASSERT_TRUE(pages.has_value()) << pages.error().message();
         EXPECT_EQ(pages->size(), 4U);
       },
       0},
      {"the CCITT code trees",
       [] {
         EXPECT_NE(codec::ccitt_mode_tree().lookup("1"), nullptr);
         EXPECT_NE(codec::ccitt_white_tree().lookup("00110101"), nullptr);
         EXPECT_NE(codec::ccitt_black_tree().lookup("0000110111"), nullptr);
         EXPECT_NE(codec::ccitt_uncompressed_tree().lookup("1"), nullptr);
       },
       0},
      {"a password prepared for an AES-256 document",
       [] {
         auto prepared = document::saslprep("pass\xC2\xA0word", true);
         ASSERT_TRUE(prepared.has_value());
         EXPECT_EQ(*prepared, "pass word");
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = g_registered.load();
    row.work();
    EXPECT_EQ(g_registered.load() - before, row.registrations);
  }
}

}  // namespace
}  // namespace quarnel
