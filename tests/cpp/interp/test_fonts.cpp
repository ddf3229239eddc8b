/*
 * Builds a small PDF in memory, runs its page through the interpreter with a recording device, and
 * checks the resulting font map against the text state captured at each show operator. The builder
 * helper packs good, unusable and aliased font entries into one resource dictionary, so a single
 * run covers loading and selection together. A second test shows text with no resources to pin
 * down the starting state.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "interp_fixture.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "support/font_builders.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel {
namespace {

// The page is processed together with its document, so both are kept. The page stays null when
// loading fails, and the caller must check it first.
struct FontDoc {
  std::shared_ptr<PDFDocument> doc;
  std::shared_ptr<const PDFPage> page;
};

FontDoc font_doc() {
  testing::PdfBuilder b;
  // Both programs map code 1, one to A (0x41) and the other to B (0x42), so a single lookup of
  // code 1 tells which ToUnicode stream was used.
  auto cmap = [](std::uint32_t text) {
    return testing::tounicode_program(" /CMapName /T def \n", testing::bfchar_block({{1, text}}));
  };
  auto tu0 = b.add_stream("", cmap(0x41));
  auto tu1 = b.add_stream("", cmap(0x42));
  auto desc = b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Desc /ToUnicode " + b.ref(tu1) +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
  auto t0 = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H /ToUnicode " + b.ref(tu0) +
                  " /DescendantFonts [" + b.ref(desc) + "] >>");
  auto simple = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto nameless = b.add("<< /Type /Font /Subtype /TrueType >>");
  auto fonts = b.add("<< /F0 " + b.ref(t0) + " /F1 " + b.ref(simple) + " /F2 " + b.ref(simple) + " /N " +
                     b.ref(nameless) + " /Bad [1] /Gone 999 0 R /caf\xE9 " + b.ref(simple) + " >>");
  // Four shows give four recorded states. The escape #e9 decodes to the raw byte 0xE9 used in the
  // resource key, and the font map holds that key in UTF-8 as C3 A9.
  auto content = b.add_stream("", "/F1 10 Tf (a) Tj /Nope 11 Tf (b) Tj /F0 12 Tf <0001> Tj /caf#e9 9 Tf (c) Tj", true);
  b.add_page("[0 0 100 100]", content, "/Resources << /Font " + b.ref(fonts) + " >>");
  const std::string pdf = b.build();
  FontDoc f;
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  // EXPECT is used because an ASSERT cannot return from a function with a result; the early return
  // hands back an empty FontDoc instead.
  EXPECT_TRUE(doc.has_value());
  if (!doc) return f;
  f.doc = *doc;
  auto page = f.doc->get_page_cached(0);
  EXPECT_TRUE(page.has_value());
  if (page) f.page = *page;
  return f;
}

TEST(Fonts, LoadedFromResourcesAndSelectedByTf) {
  FontDoc f = font_doc();
  ASSERT_TRUE(f.page);
  PDFResourceManager rsrcmgr;
  testing::RecordingDevice dev;
  PDFPageInterpreter<testing::RecordingDevice> interp(rsrcmgr, dev);
  ASSERT_TRUE(interp.process_page(*f.page, f.doc.get()).has_value());

  const FontMap& fonts = interp.fontmap();
  // The dictionary has seven entries. The array and the reference to an absent object are left out
  // without failing the page.
  EXPECT_EQ(fonts.size(), 5u);  // F0 F1 F2 N and the name with a byte above 0x7F
  EXPECT_FALSE(fonts.contains("Bad"));
  EXPECT_FALSE(fonts.contains("Gone"));
  // Two resource names for one font object: two font objects.
  EXPECT_NE(fonts.at("F1"), fonts.at("F2"));
  EXPECT_EQ(fonts.at("N")->fontname(), std::optional<std::string_view>("N"));
  // The Type0 dictionary's ToUnicode wins over the descendant's.
  EXPECT_EQ(fonts.at("F0")->to_unichr(1), std::optional<std::string>("A"));

  ASSERT_EQ(dev.text_states.size(), 4u);
  EXPECT_EQ(dev.text_states[0].font, fonts.at("F1"));
  // An unknown name changes the name and size, not the font.
  EXPECT_EQ(dev.text_states[1].fontname, "Nope");
  EXPECT_EQ(dev.text_states[1].fontsize, 11);
  EXPECT_EQ(dev.text_states[1].font, fonts.at("F1"));
  EXPECT_EQ(dev.text_states[2].font, fonts.at("F0"));
  // A name with a byte above 0x7F is found byte for byte.
  EXPECT_EQ(dev.text_states[3].font, fonts.at("caf\xC3\xA9"));
}

TEST(Fonts, ShowBeforeTfHasNoFont) {
  testing::ContentRun run({"(x) Tj"});
  ASSERT_EQ(run.device.text_states.size(), 1u);
  EXPECT_EQ(run.device.text_states[0].font, nullptr);
  EXPECT_FALSE(run.device.text_states[0].fontname.has_value());
}

}  // namespace
}  // namespace quarnel
