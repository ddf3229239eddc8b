// The tag extractor: its dump of marked content and text, driven directly,
// through content streams and over whole documents.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_fixtures.hpp"
#include "quarnel/device/tag_extractor.hpp"
#include "quarnel/interp/tag_extractor_interpreter.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/utils/text.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel {
namespace {

using testing::FailingSink;
using testing::RecordingSink;

// Runs content streams under the identity matrix with a fresh extractor.
struct ContentDump {
  // Members are initialised in declaration order, so sink has to stand above device, which is
  // built from it, and rsrcmgr and device above interp.
  RecordingSink sink;
  TagExtractor device{sink, "utf-8"};
  PDFResourceManager rsrcmgr{true};
  PDFPageInterpreter<TagExtractor> interp{rsrcmgr, device};

  // The content runs as one stream without begin_page or end_page, so the recorded pieces hold
  // marked content and text but no page element.
  explicit ContentDump(std::string_view content) {
    interp.init_resources(PDFDict{}, nullptr);
    interp.init_state(kMatrixIdentity);
    interp.execute(std::vector<Bytes>{Bytes(content.begin(), content.end())});
  }
};

// Each expected piece is one write to the sink, so the comparison fixes where writes begin and end
// as well as the joined text. The number in a TJ array adds no piece, and a string without
// printable bytes adds none either, not even an empty one.
TEST(TagExtractor, ContentDumps) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"tag around text", "/Span BMC (Hi) Tj EMC", {"<Span>", "Hi", "</Span>"}},
      {"MCID property", "/P << /MCID 0 >> BDC", {"<P MCID=\"Int(0)\">"}},
      {"keys sorted byte-wise", "/P << /MCID 3 /Lang (en) /Alt (x) /alt true >> BDC",
       {"<P Alt=\"String([120])\" Lang=\"String([101, 110])\" MCID=\"Int(3)\" alt=\"Bool(true)\">"}},
      {"empty map is a bare element", "/P << >> BDC EMC", {"<P>", "</P>"}},
      {"name value quoted and escaped", "/Figure << /Type /Figure >> BDC",
       {"<Figure Type=\"Name(&quot;Figure&quot;)\">"}},
      {"markup in names escaped", "/A#26B << /k#3C 1.5 >> BDC EMC", {"<A&amp;B k&lt;=\"Real(1.5)\">", "</A&amp;B>"}},
      {"EMC with nothing open", "EMC EMC", {}},
      {"printable bytes only", "(Hello\\n) Tj (<) Tj (\\200\\377) Tj", {"Hello", "&lt;"}},
      {"TJ strings are separate writes", "[(A) -250 (B)] TJ", {"A", "B"}},
      {"nested values", "/P << /V [1 [true] << /K /N >>] >> BDC",
       {"<P V=\"Array([Int(1), Array([Bool(true)]), Dict({&quot;K&quot;: Name(&quot;N&quot;)})])\">"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The resource dictionary is empty, so F1 names no font there. The expected text comes from
    // the string bytes themselves, and the BT, Tf and ET around it must write nothing.
    ContentDump dump("BT /F1 12 Tf " + std::string(c.content) + " ET");
    EXPECT_EQ(dump.sink.pieces, c.pieces);
  }
}

// The id comes from the extractor's own counter, not from the number passed in: page 7 is written
// as id 0. end_page moves the counter on by one and increment_pageno by one more, so page 9 gets
// id 3 after two ended pages.
TEST(TagExtractor, PageElements) {
  RecordingSink sink;
  TagExtractor ex(sink, "utf-8");
  ex.begin_page(7, Rect{0, 0, 612, 792}, kMatrixIdentity);
  ex.end_page(7);
  // Coordinates are written with three decimals and left unordered, so the second y stays below
  // the first. The sign survives rounding to zero (-0.0004 gives -0.000), and exact ties go to the
  // even digit: 0.0625 gives 0.062, 0.1875 gives 0.188.
  ex.begin_page(8, Rect{-0.0004, 0.0625, 0.1875, -1.5}, Matrix{0, -1, 1, 0, 0, 612});
  ex.end_page(8);
  ex.increment_pageno();
  ex.begin_page(9, Rect{0, 0, 1, 1}, kMatrixIdentity);
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{
                             "<page id=\"0\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\">",
                             "</page>\n",
                             "<page id=\"1\" bbox=\"-0.000,0.062,0.188,-1.500\" rotate=\"90\">",
                             "</page>\n",
                             "<page id=\"3\" bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\">",
                         }));
}

TEST(TagExtractor, RotationFromThePageMatrix) {
  struct Case {
    const char* name;
    Matrix ctm;
    int rotate;
  };
  // The signs of the four linear entries decide, not their size, so a quarter turn scaled by 2 is
  // still 90. An entry of 5e-10 counts as zero, but 1e-9 does not, which turns the near quarter
  // turn into 0. Matrices that fit no quarter turn, such as the mirror and the 45 degree one, also
  // give 0.
  const Case cases[] = {
      {"identity", kMatrixIdentity, 0},
      {"quarter turn", {0, -1, 1, 0, 0, 612}, 90},
      {"half turn", {-1, 0, 0, -1, 612, 792}, 180},
      {"three quarters", {0, 1, -1, 0, 792, 0}, 270},
      {"near-zero diagonal", {5e-10, -1, 1, -5e-10, 0, 0}, 90},
      {"diagonal just past the tolerance", {1e-9, -1, 1, 0, 0, 0}, 0},
      {"45 degrees", {0.7071, 0.7071, -0.7071, 0.7071, 0, 0}, 0},
      {"mirror", {-1, 0, 0, 1, 0, 0}, 0},
      {"scaled quarter turn", {0, -2, 2, 0, 0, 0}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rotation_from_ctm(c.ctm), c.rotate);
  }
}

TEST(TagExtractor, DirectTagCalls) {
  RecordingSink sink;
  TagExtractor ex(sink, "utf-8");
  // Closing with an empty stack is a no-op: nothing is written and the stack stays empty.
  ex.end_tag();
  EXPECT_TRUE(sink.pieces.empty());
  ex.begin_tag(PSLiteral{"P"}, nullptr);
  // do_tag writes an opening element but does not push it, so the end_tag below closes P and not
  // Artifact.
  ex.do_tag(PSLiteral{"Artifact"}, nullptr);
  EXPECT_EQ(ex.stack(), (std::vector<PSLiteral>{{"P"}}));
  ex.end_tag();
  // write passes its text through unescaped, unlike text shown from a content stream, where a
  // less-than sign becomes an entity.
  ex.write("<raw>");
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"<P>", "<Artifact>", "</P>", "<raw>"}));
  EXPECT_TRUE(ex.stack().empty());
}

TEST(TagExtractor, FailingWriterChangesNoState) {
  FailingSink failing;
  RecordingSink working;
  TagExtractor a(failing, "utf-8");
  TagExtractor b(working, "utf-8");
  // Both extractors get the same calls, so the working one supplies the expected state. P is left
  // open on purpose: the stacks are then compared with an unmatched tag in the sequence.
  for (TagExtractor* ex : {&a, &b}) {
    ex->begin_page(1, Rect{0, 0, 1, 1}, kMatrixIdentity);
    ex->begin_tag(PSLiteral{"P"}, nullptr);
    ex->begin_tag(PSLiteral{"Q"}, nullptr);
    ex->end_tag();
    ex->end_page(1);
    ex->flush();
  }
  EXPECT_EQ(a.stack(), b.stack());
  EXPECT_EQ(a.pageno(), b.pageno());
  // The five writes are the page start, P, Q, the end of Q and the page end. A failed write does
  // not stop the later ones, and flush is not counted as a write.
  EXPECT_EQ(failing.writes, 5);
}

TEST(TagExtractor, FloatDebugForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0". The plain form reaches from 0.0001 up to just under 1e16:
  // 9999999999999998.0 is written out, while 1e16 and 1e-5 switch to an exponent. Negative zero
  // keeps its sign.
  const Case cases[] = {
      {0.5, "0.5"},       {3.0, "3.0"},         {0.0, "0.0"},        {-0.0, "-0.0"},
      {1e-5, "1e-5"},     {2.5e-7, "2.5e-7"},   {1e16, "1e16"},      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"}, {123.25, "123.25"},   {-1e-5, "-1e-5"},    {9999999999999998.0, "9999999999999998.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {1e300, "1e300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float_debug(c.value), c.text);
  }
}

TEST(TagExtractor, QuotedDebugForm) {
  struct Case {
    const char* name;
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "Figure", "\"Figure\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named escapes", std::string_view("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"apostrophe unchanged", "it's", "\"it's\""},
      {"other control", "\x01", "\"\\u{1}\""},
      {"printable non-ASCII unchanged", "\xC3\xA9", "\"\xC3\xA9\""},
      {"combining mark", "e\xCC\x81", "\"e\\u{301}\""},
      {"no-break space is a separator", "\xC2\xA0", "\"\\u{a0}\""},
      {"format character", "\xE2\x80\x8B", "\"\\u{200b}\""},
      {"private use", "\xEE\x80\x80", "\"\\u{e000}\""},
      {"byte that is not UTF-8", "a\xFF", "\"a\\u{ff}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The quotes in this form are plain characters; their replacement by entities, as seen in the
    // attribute values above, is not part of this function.
    EXPECT_EQ(format_quoted_debug(c.text), c.quoted);
  }
}

TEST(TagExtractor, NestedValuesPastTheContentNestingLimit) {
  PDFStackValue v = PDFStackValue::integer(1);
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) {
    PDFStackArray items;
    // v is moved into the new array and assigned again at once, so the loop builds the nest from
    // the inside out without reading a moved-from value.
    items.push_back(std::move(v));
    v = PDFStackValue::array(std::move(items));
  }
  const std::string text = stack_value_debug(v);
  // Each level adds the nine characters of "Array([])" around the innermost "Int(1)", so the full
  // text has 2000 * 9 + 6 = 18006 characters. A cut-off at some depth would make it shorter.
  EXPECT_EQ(text.size(), std::size_t{kDepth} * std::string("Array([])").size() + std::string("Int(1)").size());
}

// A document whose pages show the marked-content dump over real page runs.
class TagExtractorDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PdfBuilder b;
    const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string resources = "/Resources << /Font << /F1 " + b.ref(font) + " >> >>";
    const auto tagged =
        b.add_stream("", "/P << /MCID 0 >> BDC BT /F1 12 Tf (Hi) Tj ET EMC /Artifact BMC EMC", true);
    b.add_page("[0 0 612 792]", tagged, resources);
    const auto rotated = b.add_stream("", "BT /F1 12 Tf (R) Tj ET", false);
    b.add_page("[0 0 200 100]", rotated, resources + " /Rotate 90");
    const auto broken = b.add_stream("", "", false);
    // The stream is added empty first to obtain an object number, then its body is replaced by
    // bytes that do not match the declared filter.
    b.set_raw_stream(broken, "<< /Length 24 /Filter /FlateDecode >>", "this is not deflate data");
    b.add_page("[0 0 10 10]", broken, resources);
    // The contents array holds a valid stream followed by the bare integer 5, which is what makes
    // processing this page fail.
    b.add_page("[0 0 10 10]", 0, "/Contents [" + b.ref(rotated) + " 5]");
    pdf_ = b.build();
    auto doc = PDFDocument::from_bytes(as_bytes(pdf_));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    doc_ = std::move(*doc);
  }

  // The interpreter and resource manager are new for each page, while the extractor belongs to the
  // caller, so its page counter and open tags carry over from one run to the next. A failed page
  // lookup is returned like a failed run.
  Result<void> run(TagExtractor& ex, std::size_t index) {
    auto page = doc_->get_page_cached(index);
    if (!page) return fail(page.error());
    PDFResourceManager rsrcmgr(true);
    PDFPageInterpreter<TagExtractor> interp(rsrcmgr, ex);
    return interp.process_page(**page, doc_.get());
  }

  // doc_ is opened from a view of pdf_. Members are destroyed in reverse order, so the bytes are
  // released after doc_.
  std::string pdf_;
  std::shared_ptr<PDFDocument> doc_;
};

TEST_F(TagExtractorDocument, PagesInOrderWithRotationAndFailure) {
  RecordingSink sink;
  TagExtractor ex(sink, "utf-8");
  ASSERT_TRUE(run(ex, 0).has_value());
  ASSERT_TRUE(run(ex, 1).has_value());
  // Damaged Flate data decodes to what precedes the damage (here nothing).
  ASSERT_TRUE(run(ex, 2).has_value());
  const Result<void> broken = run(ex, 3);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "PDF syntax error: Contents array item is not a stream");
  // The rotated page keeps its unrotated box of 200 by 100 and reports the turn in the rotate
  // attribute. On the last page the valid first stream leaves no "R": the error comes after the
  // page element is opened but before any content is dumped.
  EXPECT_EQ(sink.text(),
            "<page id=\"0\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\"><P MCID=\"Int(0)\">Hi</P>"
            "<Artifact></Artifact></page>\n"
            "<page id=\"1\" bbox=\"0.000,0.000,200.000,100.000\" rotate=\"90\">R</page>\n"
            "<page id=\"2\" bbox=\"0.000,0.000,10.000,10.000\" rotate=\"0\"></page>\n"
            "<page id=\"3\" bbox=\"0.000,0.000,10.000,10.000\" rotate=\"0\">");
  // The failed page did not end: the counter stays.
  EXPECT_EQ(ex.pageno(), 3u);
}

}  // namespace
}  // namespace quarnel
