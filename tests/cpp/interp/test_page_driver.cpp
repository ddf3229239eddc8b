/*
 * Drives whole pages through process_page and compares the full device log: begin_page, the
 * initial ctm, whatever the contents cause, then end_page. Pages are either filled in by hand,
 * with their contents inside them, or read from a PDF built in memory, whose streams are fetched
 * through the document. The last test covers how the resource manager hands out font identifiers.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "interp_fixture.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel {
namespace {

using testing::RecordingDevice;

// Each call uses a new device, so the log covers one page. It is returned even when processing
// fails, which lets a test see how far the page got; the outcome itself goes to result if the
// caller passes one.
std::string run_page(const PDFPage& page, const PDFDocument* doc, Result<void>* result = nullptr) {
  PDFResourceManager rsrcmgr(true);
  RecordingDevice dev;
  PDFPageInterpreter<RecordingDevice> interp(rsrcmgr, dev);
  auto r = interp.process_page(page, doc);
  if (result) *result = r;
  return testing::joined(dev.log);
}

// The fixed id 7 reappears in the expected logs. The content goes into the page itself, so no
// document is needed, and an empty string adds no stream at all.
PDFPage page_with(std::optional<PageBox> mediabox, std::int64_t rotate, double user_unit, std::string content = "") {
  PDFPage p;
  p.pageid = 7;
  p.mediabox = mediabox;
  p.rotate = rotate;
  p.user_unit = user_unit;
  if (!content.empty()) p.contents.push_back(Bytes(content.begin(), content.end()));
  return p;
}

TEST(PageDriver, PageMatrix) {
  struct MatrixCase {
    const char* name;
    std::optional<PageBox> box;
    std::int64_t rotate;
    double user_unit;
    const char* expected;
  };
  // begin_page and the first ctm carry the same matrix. A missing box falls back to 0,0,612,792.
  // With rotate 90 the corner 612,0 goes to x = 0 and y = -612 + 612 = 0, so the turned page
  // starts at the origin. The -0 entries come from negating a zero box origin and are part of the
  // compared text.
  const MatrixCase cases[] = {
      {"default box, no rotation", std::nullopt, 0, 1.0,
       "begin_page 7 [0,0,612,792] [1,0,0,1,-0,-0]; ctm 1,0,0,1,-0,-0; end_page 7"},
      {"rotate 90", std::nullopt, 90, 1.0,
       "begin_page 7 [0,0,612,792] [0,-1,1,0,-0,612]; ctm 0,-1,1,0,-0,612; end_page 7"},
      {"rotate 180", std::nullopt, 180, 1.0,
       "begin_page 7 [0,0,612,792] [-1,0,0,-1,612,792]; ctm -1,0,0,-1,612,792; end_page 7"},
      {"rotate 270", std::nullopt, 270, 1.0,
       "begin_page 7 [0,0,612,792] [0,1,-1,0,792,-0]; ctm 0,1,-1,0,792,-0; end_page 7"},
      {"rotate 45 is unrotated", PageBox{10, 20, 110, 220}, 45, 1.0,
       "begin_page 7 [10,20,110,220] [1,0,0,1,-10,-20]; ctm 1,0,0,1,-10,-20; end_page 7"},
      {"user unit scales, translation stays", PageBox{10, 20, 110, 220}, 0, 2.0,
       "begin_page 7 [10,20,110,220] [2,0,0,2,-10,-20]; ctm 2,0,0,2,-10,-20; end_page 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_page(page_with(c.box, c.rotate, c.user_unit), nullptr), c.expected);
  }
}

TEST(PageDriver, OwnContentsAndNoDevice) {
  auto page = page_with(PageBox{0, 0, 100, 100}, 0, 1.0, "0 0 m 10 10 l S");
  EXPECT_EQ(run_page(page, nullptr),
            "begin_page 7 [0,0,100,100] [1,0,0,1,-0,-0]; ctm 1,0,0,1,-0,-0; paint S-- [M0,0 L10,10]; end_page 7");
  // A device that provides nothing runs any page.
  PDFResourceManager rsrcmgr;
  PDFNullDevice null_device;
  PDFPageInterpreter<PDFNullDevice> interp(rsrcmgr, null_device);
  EXPECT_TRUE(interp.process_page(page, nullptr).has_value());
  // The plain base class must also work as the device type, with none of its hooks replaced.
  PDFDevice base_device;
  PDFPageInterpreter<PDFDevice> interp2(rsrcmgr, base_device);
  EXPECT_TRUE(interp2.process_page(page, nullptr).has_value());
}

TEST(PageDriver, ContentsFromTheDocument) {
  testing::PdfBuilder b;
  auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The q is in the first stream and its Q in the second, so the state has to survive the stream
  // boundary. The third ctm in the expected log is that restore. The font resource is never
  // selected, which is why the text entry has a dash and size 0.
  auto c1 = b.add_stream("", "q 1 0 0 1 5 5 cm", true);
  auto c2 = b.add_stream("", " Q (x) Tj", false);
  b.add_page("[0 0 200 300]", 0,
             "/Contents [" + b.ref(c1) + " " + b.ref(c2) + "] /Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  // The first array item is a valid stream and the second is the number 5.
  auto bad = b.add_stream("", "q Q");
  b.add_page("[0 0 200 300]", 0, "/Contents [" + b.ref(bad) + " 5]");
  const std::string pdf = b.build();
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(run_page(**page, doc->get()),
            "begin_page " + std::to_string((*page)->pageid) +
                " [0,0,200,300] [1,0,0,1,-0,-0]; ctm 1,0,0,1,-0,-0; ctm 1,0,0,1,5,5; ctm 1,0,0,1,-0,-0; "
                "text - 0 [\"x\"] tm[1,0,0,1,0,0] DeviceGray; end_page " +
                std::to_string((*page)->pageid));
  // A Contents array item that is not a stream: the page fails after set_ctm.
  auto page2 = (*doc)->get_page_cached(1);
  ASSERT_TRUE(page2.has_value());
  Result<void> result;
  // The valid first stream is not run either, since its Q would have logged another ctm. The log
  // also has no end_page, so a device cannot count on one after a failure.
  const std::string log = run_page(**page2, doc->get(), &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "PDF syntax error: Contents array item is not a stream");
  EXPECT_EQ(log, "begin_page " + std::to_string((*page2)->pageid) + " [0,0,200,300] [1,0,0,1,-0,-0]; ctm 1,0,0,1,-0,-0");
  // Without a document a page with no contents of its own runs empty.
  EXPECT_EQ(run_page(**page2, nullptr), "begin_page " + std::to_string((*page2)->pageid) +
                                            " [0,0,200,300] [1,0,0,1,-0,-0]; ctm 1,0,0,1,-0,-0; end_page " +
                                            std::to_string((*page2)->pageid));
}

TEST(ResourceManager, FontIdentifiers) {
  PDFResourceManager m = PDFResourceManager::with_caching(true);
  PDFDict spec;
  // Identifiers count up from 1 in the order in which object numbers are first seen, and a
  // repeated number gets its earlier identifier back. The dictionary plays no part: object 0 gives
  // 4 with two different ones. Zero is an ordinary key here, unlike nullopt.
  EXPECT_EQ(m.get_font(7, spec), 1u);
  EXPECT_EQ(m.get_font(9, spec), 2u);
  EXPECT_EQ(m.get_font(7, spec), 1u);
  EXPECT_EQ(m.get_font(4, spec), 3u);
  EXPECT_EQ(m.get_font(0, spec), 4u);
  EXPECT_EQ(m.get_font(0, PDFDict{{"X", PDFObject(1)}}), 4u);

  PDFResourceManager n = PDFResourceManager::with_caching(true);
  // A font without an object number cannot be recognised again, so every request uses up a new
  // identifier. The counter is shared, so object 7 then gets 4.
  EXPECT_EQ(n.get_font(std::nullopt, spec), 1u);
  EXPECT_EQ(n.get_font(std::nullopt, spec), 2u);
  EXPECT_EQ(n.get_font(std::nullopt, spec), 3u);
  EXPECT_EQ(n.get_font(7, spec), 4u);
  EXPECT_EQ(n.get_font(7, spec), 4u);

  PDFResourceManager off = PDFResourceManager::with_caching(false);
  // With caching off even the same object number gets a new identifier each time, and nothing is
  // kept.
  EXPECT_EQ(off.get_font(7, spec), 1u);
  EXPECT_EQ(off.get_font(7, spec), 2u);
  EXPECT_EQ(off.get_font(7, spec), 3u);
  EXPECT_TRUE(off.cached_fonts().empty());
}

}  // namespace
}  // namespace quarnel
