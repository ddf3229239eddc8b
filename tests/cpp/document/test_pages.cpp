/*
 * Checks how a document finds, reads and caches its pages, mostly on small object tables written
 * out as text and opened in memory. The page index is looked at first: the walk down the Pages
 * tree, the scan over the objects that takes over when the walk yields nothing, inherited values
 * and labels. Built pages follow, with their boxes, rotation, resources and contents, then the
 * page cache, the declared page count and the iterator. Most tests run a table of cases under
 * SCOPED_TRACE, so a failure names its case. A few fixture files at the end repeat the checks on
 * complete PDFs.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_test_util.hpp"
#include "quarnel/document/page_iterator.hpp"
#include "quarnel/limits.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// Reduces the index to object numbers in index order, so one comparison catches a missing page, a
// repeated page and a wrong order.
std::vector<std::uint32_t> index_ids(const PDFDocument& doc) {
  std::vector<std::uint32_t> out;
  for (const PageRef& r : doc.page_index().pages()) out.push_back(r.objid);
  return out;
}

// Carries its own MediaBox, so a page found by the scan, which has no ancestors to inherit from,
// can still be built.
const std::string kPage = "<< /Type /Page /MediaBox [0 0 10 10] >>";

TEST(PageIndex, TreeShapes) {
  struct Case {
    const char* label;
    std::map<std::uint32_t, std::string> objects;
    std::vector<std::uint32_t> pages;
    bool inherited;  // the first page has an inheritance chain
  };
  // Object numbers are chosen so that the expected list shows the route taken. With Kids [12 3.5
  // /Name 4 0 R] the bare integer 12 counts as an object number and the real and the name are
  // passed over, giving 12, 4 in array order. In the looping tree, page 4 is first reached through
  // node 5, so its later direct entry adds nothing, and neither do the second 3 and the links back
  // to node 2. The last case expects 3, 5: both kids are missing, and the scan reports pages by
  // ascending object number.
  const std::vector<Case> cases = {
      {"direct Pages dictionary falls back to the scan",
       {{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] >> >>"}, {3, kPage}, {4, kPage}}, {3, 4}, false},
      {"root that is itself a page", {{1, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, kPage}}, {3}, true},
      {"Pages without Kids contributes nothing, then the scan",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages >>"}, {3, kPage}}, {3}, false},
      {"lower-case type key is honoured",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /type /Pages /Kids [3 0 R] >>"}, {3, "<< /type /Page >>"},
        {4, kPage}},
       {3}, true},
      {"Type given as a string is skipped",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
        {3, "<< /Type (Page) >>"}, {4, kPage}},
       {4}, true},
      {"Kids by reference, integer kids, and skipped kinds",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids 9 0 R >>"},
        {9, "[12 3.5 /Name 4 0 R]"}, {12, kPage}, {4, kPage}},
       {12, 4}, true},
      {"a page listed twice and a kid pointing back at the root",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 5 0 R 3 0 R 2 0 R 4 0 R] >>"},
        {3, kPage}, {4, kPage}, {5, "<< /Type /Pages /Kids [2 0 R 4 0 R] >>"}},
       {3, 4}, true},
      {"nodes that fail to load leave the scan",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [77 0 R 78 0 R] >>"}, {5, kPage},
        {3, kPage}},
       {3, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = doc_of(c.objects);
    ASSERT_TRUE(doc);
    EXPECT_EQ(index_ids(*doc), c.pages);
    // get(0) returns null on an empty index, so a case that expects no pages must not reach the
    // dereference below.
    if (!c.pages.empty()) {
      // A null chain marks a page found by the scan. For a catalog pointing straight at page 3,
      // both routes would give the list {3}, and only this check proves that the tree was used.
      EXPECT_EQ(doc->page_index().get(0)->inherited != nullptr, c.inherited);
    }
    // The size itself is the first index out of range, and the answer there is null, not an error.
    EXPECT_EQ(doc->page_index().get(c.pages.size()), nullptr);
  }
}

// With no Pages node in between, the catalog is the only place the box can come from.
TEST(PageIndex, RootPageInheritsFromTheCatalog) {
  auto doc = doc_of({{1, "<< /Type /Catalog /Pages 3 0 R /MediaBox [0 0 5 5] >>"}, {3, "<< /Type /Page >>"}});
  ASSERT_TRUE(doc);
  auto boxes = doc->page_mediaboxes();
  ASSERT_TRUE(boxes) << boxes.error().message();
  EXPECT_EQ(*boxes, (std::vector<PageBox>{{0, 0, 5, 5}}));
}

// The nearest box wins. Object 3 has none and neither does its parent, so it takes the catalog's
// [0 0 1 1]; object 4 uses its own; object 6 takes the one on node 5 before the catalog is
// considered.
TEST(PageIndex, CatalogMediaBoxAtTheLowestPriority) {
  auto doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R /MediaBox [0 0 1 1] >>"},
                     {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>"},
                     {3, "<< /Type /Page >>"},
                     {4, "<< /Type /Page /MediaBox [0 0 4 4] >>"},
                     {5, "<< /Type /Pages /Kids [6 0 R] /MediaBox [0 0 6 6] >>"},
                     {6, "<< /Type /Page >>"}});
  ASSERT_TRUE(doc);
  auto boxes = doc->page_mediaboxes();
  ASSERT_TRUE(boxes);
  EXPECT_EQ(*boxes, (std::vector<PageBox>{{0, 0, 1, 1}, {0, 0, 4, 4}, {0, 0, 6, 6}}));
}

// The message counts pages from zero and does not give the object number: object 4 is the second
// kid and is reported as Page 1. Its three-number box is an error even though the parent has a
// good one, because an entry on the page itself hides the inherited value. One bad page fails the
// whole call, including page 0, which could have inherited its box.
TEST(PageIndex, MediaboxesErrors) {
  auto own_bad = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 9 9] >>"},
                         {3, "<< /Type /Page >>"},
                         {4, "<< /Type /Page /MediaBox [0 0 9] >>"}});
  ASSERT_TRUE(own_bad);
  auto r = own_bad->page_mediaboxes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "PDF syntax error: Page 1 missing mediabox");
  auto none = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                      {3, "<< /Type /Page >>"}});
  ASSERT_TRUE(none);
  r = none->page_mediaboxes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "PDF syntax error: Page 0 missing mediabox");
}

// Count limits the labels but not the pages. Five kids under Count 3 give five index entries, and
// the last two have no label at all, which is different from an empty one.
TEST(PageIndex, LabelsStopAtTheDeclaredCount) {
  auto doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D >>] >> >>"},
                     {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 3 >>"},
                     {3, kPage}, {4, kPage}, {5, kPage}, {6, kPage}, {7, kPage}});
  ASSERT_TRUE(doc);
  std::vector<std::optional<std::string>> labels;
  for (const PageRef& r : doc->page_index().pages()) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"1", "2", "3", std::nullopt, std::nullopt}));
}

// The only kid, object 9, does not exist, so both pages come from the scan. Their labels begin at
// "a" again, which shows that the failed kid has not used up a label.
TEST(PageIndex, LabelsRestartForTheScan) {
  auto doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /a >>] >> >>"},
                     {2, "<< /Type /Pages /Kids [9 0 R] /Count 2 >>"}, {3, kPage}, {4, kPage}});
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->page_index().len(), 2u);
  EXPECT_EQ(doc->page_index().get(0)->label, "a");
  EXPECT_EQ(doc->page_index().get(1)->label, "b");
}

TEST(PageIndex, DeepTreeDoesNotCrash) {
  // A chain of 100000 Pages nodes with a page at the bottom, and one page
  // near the top. Nodes past the depth limit are skipped.
  constexpr std::uint32_t depth = 100000;
  std::map<std::uint32_t, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 10 0 R >>";
  objects[2] = "<< /Type /Page /MediaBox [0 0 2 2] >>";
  objects[3] = "<< /Type /Page /MediaBox [0 0 3 3] >>";
  // Node i points to node i + 1, so each step is one level deeper. The first node, object 10,
  // lists page 2 ahead of the chain, which puts that page directly under the root.
  for (std::uint32_t i = 10; i < 10 + depth; ++i) {
    std::string kids = PdfBuilder::ref(i + 1);
    if (i == 10) kids = "2 0 R " + kids;
    objects[i] = "<< /Type /Pages /Kids [" + kids + "] /Rotate 90 >>";
  }
  // The chain ends at object 100010, whose kid is page 3. The tree walk must not get that far.
  objects[10 + depth] = "<< /Type /Pages /Kids [3 0 R] >>";
  auto doc = doc_of(objects);
  ASSERT_TRUE(doc);
  // Page 3 is not picked up by the scan either: the walk has already found page 2, and the scan
  // runs only when the walk finds nothing.
  EXPECT_EQ(index_ids(*doc), std::vector<std::uint32_t>{2});
  auto page = doc->get_page_cached(0);
  ASSERT_TRUE(page);
  // The rotation is written on the chain nodes and not on page 2, so 90 shows that the root's
  // value was inherited.
  EXPECT_EQ((*page)->rotate, 90);
  // Without the shallow page the tree yields nothing and the scan finds both.
  objects[10] = "<< /Type /Pages /Kids [11 0 R] >>";
  doc = doc_of(objects);
  ASSERT_TRUE(doc);
  // The scan looks at objects one by one and does not follow Kids, so the depth of page 3 no
  // longer matters.
  EXPECT_EQ(index_ids(*doc), (std::vector<std::uint32_t>{2, 3}));
}

// One single-page document in table form. Object numbers 1 to 3 belong to one_page_doc, so the
// extra objects need higher ones.
struct PageCase {
  const char* label;
  std::string page;                               // object 3
  std::map<std::uint32_t, std::string> extra;     // more objects
  std::string parent_extra = "";                  // entries of the Pages node
};

// The catalog, the Pages node and the page are written after the extra objects are copied, so they
// replace any extra entry numbered 1, 2 or 3.
std::shared_ptr<PDFDocument> one_page_doc(const PageCase& c) {
  std::map<std::uint32_t, std::string> objects = c.extra;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 " + c.parent_extra + " >>";
  objects[3] = c.page;
  return doc_of(objects);
}

// Each row gives the full set of attributes, so a change to one of them that disturbs another
// shows up as well.
TEST(Pages, AttributeTable) {
  struct Case {
    PageCase pc;
    std::int64_t rotate;
    PageBox media;
    std::optional<PageBox> crop;
    std::optional<PageBox> trim;
    double user_unit;
  };
  // Used for both the media box and the crop box in most rows, because a missing or unparsable
  // CropBox falls back to the media box. A missing TrimBox has no such fallback and stays empty.
  // Rotation is brought into 0 to 359: -450 leaves -90 after whole turns, which becomes 270. A
  // real number or a reference as Rotate counts as 0, while MediaBox may be a reference.
  const PageBox m{0, 0, 10, 10};
  const std::vector<Case> cases = {
      {{"rotate -90", "<< /Type /Page /MediaBox [0 0 10 10] /Rotate -90 >>", {}}, 270, m, m, std::nullopt, 1.0},
      {{"rotate 450", "<< /Type /Page /MediaBox [0 0 10 10] /Rotate 450 >>", {}}, 90, m, m, std::nullopt, 1.0},
      {{"rotate -450", "<< /Type /Page /MediaBox [0 0 10 10] /Rotate -450 >>", {}}, 270, m, m, std::nullopt, 1.0},
      {{"rotate real", "<< /Type /Page /MediaBox [0 0 10 10] /Rotate 90.0 >>", {}}, 0, m, m, std::nullopt, 1.0},
      {{"rotate reference", "<< /Type /Page /MediaBox [0 0 10 10] /Rotate 7 0 R >>", {{7, "90"}}}, 0, m, m,
       std::nullopt, 1.0},
      {{"rotate inherited", "<< /Type /Page /MediaBox [0 0 10 10] >>", {}, "/Rotate 180"}, 180, m, m, std::nullopt,
       1.0},
      {{"media box inherited", "<< /Type /Page >>", {}, "/MediaBox [0 0 10 10]"}, 0, m, m, std::nullopt, 1.0},
      {{"media box by reference", "<< /Type /Page /MediaBox 7 0 R >>", {{7, "[0 0 10 10]"}}}, 0, m, m, std::nullopt,
       1.0},
      {{"corners keep their order", "<< /Type /Page /MediaBox [10 10 0 0] >>", {}}, 0, {10, 10, 0, 0},
       PageBox{10, 10, 0, 0}, std::nullopt, 1.0},
      {{"unparsable crop box", "<< /Type /Page /MediaBox [0 0 10 10] /CropBox [1 2] >>", {}}, 0, m, m, std::nullopt,
       1.0},
      {{"crop box without trim box", "<< /Type /Page /MediaBox [0 0 10 10] /CropBox [1 1 9 9] >>", {}}, 0, m,
       PageBox{1, 1, 9, 9}, std::nullopt, 1.0},
      {{"trim box", "<< /Type /Page /MediaBox [0 0 10 10] /TrimBox [2 2 8 8.5] >>", {}}, 0, m, m,
       PageBox{2, 2, 8, 8.5}, 1.0},
      {{"user unit 2", "<< /Type /Page /MediaBox [0 0 10 10] /UserUnit 2 >>", {}}, 0, m, m, std::nullopt, 2.0},
      {{"user unit name", "<< /Type /Page /MediaBox [0 0 10 10] /UserUnit /Big >>", {}}, 0, m, m, std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pc.label);
    auto doc = one_page_doc(c.pc);
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_TRUE(page) << page.error().message();
    // one_page_doc puts the page in object 3, and pageid is that object number, not the page
    // index.
    EXPECT_EQ((*page)->pageid, 3u);
    EXPECT_EQ((*page)->rotate, c.rotate);
    EXPECT_EQ((*page)->mediabox, c.media);
    EXPECT_EQ((*page)->cropbox, c.crop);
    EXPECT_EQ((*page)->trimbox, c.trim);
    EXPECT_EQ((*page)->user_unit, c.user_unit);
  }
}

TEST(Pages, AttributesInheritedFromTheRootThroughThreeLevels) {
  // Root -> intermediate -> intermediate -> page: every inheritable attribute
  // lives on the root only and must reach the leaf past both nodes between.
  std::map<std::uint32_t, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] =
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] /CropBox [5 5 295 395] /Rotate 90"
      " /Resources << /Font << /F1 9 0 R >> >> >>";
  objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>";
  objects[4] = "<< /Type /Pages /Parent 3 0 R /Kids [5 0 R] /Count 1 >>";
  objects[5] = "<< /Type /Page /Parent 4 0 R >>";
  objects[9] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  auto doc = doc_of(objects);
  ASSERT_TRUE(doc);
  // Building the page has to merge values over two nodes that hold none of them. Losing the chain
  // at either one would fail here with a missing MediaBox.
  auto page = doc->get_page_cached(0);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ((*page)->pageid, 5u);
  EXPECT_EQ((*page)->mediabox, (PageBox{0, 0, 300, 400}));
  EXPECT_EQ((*page)->cropbox, (PageBox{5, 5, 295, 395}));
  EXPECT_EQ((*page)->rotate, 90);
  EXPECT_TRUE((*page)->resources.contains("Font"));
}

// An unusable box is treated like an absent one and building the page fails. The second and third
// rows show that the array needs exactly four direct numbers: a reference inside it is not
// followed, even when it leads to a number. In the last row the parent's box would do, but the
// page's own entry hides it.
TEST(Pages, MediaBoxMissingTable) {
  const std::vector<PageCase> cases = {
      {"no media box anywhere", "<< /Type /Page >>", {}},
      {"five numbers", "<< /Type /Page /MediaBox [0 0 1 1 1] >>", {}},
      {"array holding a reference", "<< /Type /Page /MediaBox [0 0 7 0 R 1] >>", {{7, "5"}}},
      {"own box unusable though the parent has one", "<< /Type /Page /MediaBox (box) >>", {}, "/MediaBox [0 0 1 1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = one_page_doc(c);
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), "PDF syntax error: MediaBox missing");
  }
}

TEST(Pages, ResourcesAndAnnotations) {
  // Resources is given as a reference, so finding Font below proves that it was resolved while the
  // page was built.
  auto doc = one_page_doc({"res", "<< /Type /Page /MediaBox [0 0 1 1] /Resources 7 0 R /Annots [8 0 R] >>",
                           {{7, "<< /Font << /F1 9 0 R >> >>"}, {8, "<< /Type /Annot >>"}}});
  ASSERT_TRUE(doc);
  auto page = doc->get_page_cached(0);
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)->resources.contains("Font"));
  ASSERT_TRUE((*page)->annots);
  // The annotation array is kept as written: it holds the reference 8 0 R and not the dictionary
  // behind it.
  EXPECT_EQ(*(*page)->annots, PDFObject(PDFArray{PDFObject(PDFObjRef{8, 0})}));
  EXPECT_EQ(*(*page)->attrs.get("Resources"), PDFObject(PDFObjRef{7, 0}));  // attrs keep references

  // A reference to an object that does not exist gives empty resources and leaves the page usable,
  // unlike a missing MediaBox.
  auto missing = one_page_doc({"missing", "<< /Type /Page /MediaBox [0 0 1 1] /Resources 70 0 R >>", {}});
  ASSERT_TRUE(missing);
  page = missing->get_page_cached(0);
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)->resources.empty());

  auto inherited = one_page_doc({"inherited", "<< /Type /Page /MediaBox [0 0 1 1] >>", {}, "/Resources << /X 1 >>"});
  ASSERT_TRUE(inherited);
  page = inherited->get_page_cached(0);
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)->resources.contains("X"));
}

// Contents may be one stream, an array, or a reference to an array, and the result keeps the array
// order: [11 0 R 10 0 R] gives "second" before "first". Nothing to draw is a success with no
// streams, whether Contents is absent, null or an empty array. One bad item fails the whole call.
TEST(Pages, ContentsTable) {
  struct Case {
    const char* label;
    std::string contents;
    bool ok;
    std::vector<std::string> streams;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"single stream", "/Contents 10 0 R", true, {"first"}, ""},
      {"array of two, in order", "/Contents [11 0 R 10 0 R]", true, {"second", "first"}, ""},
      {"array by reference", "/Contents 12 0 R", true, {"first", "second"}, ""},
      {"array holding an integer", "/Contents [10 0 R 5]", false, {}, "PDF syntax error: Contents array item is not a stream"},
      {"empty array", "/Contents []", true, {}, ""},
      {"null", "/Contents null", true, {}, ""},
      {"no contents", "", true, {}, ""},
      {"unresolvable", "/Contents 99 0 R", false, {}, "PDF object not found: 99"},
      {"undecodable stream", "/Contents 13 0 R", false, {}, "Unsupported filter: /'Bogus'"},
      // Not its first 256 MiB as if that were all of it.
      {"stream past the decode cap", "/Contents 14 0 R", false, {},
       "decode error: decoded data exceeds the limit of 268435456 bytes"},
  };
  // Run-length runs of 128 zeros, one run more than the cap holds.
  std::string bomb;
  // Two bytes stand for 128 zeros, since a run-length byte of 0x81 (129) repeats the next byte 257
  // - 129 times. The <= adds one run: 268435456 / 128 is 2097152, so 2097153 runs decode to 128
  // bytes more than the cap, from about 4 MB of input. The explicit length 2 keeps the zero byte,
  // which would otherwise end the literal.
  for (std::size_t k = 0; k <= limits::kMaxDecodedStreamSize / 128; ++k) bomb += std::string("\x81\x00", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.set(3, "<< /Type /Page /MediaBox [0 0 1 1] " + c.contents + " >>");
    b.set_stream(10, "", "first", true);
    b.set_stream(11, "", "second");
    b.set(12, "[10 0 R 11 0 R]");
    b.set_stream(13, "/Filter /Bogus", "x");
    b.set_stream(14, "/Filter /RunLengthDecode", bomb);
    b.set_root(1);
    auto doc = must_open(b.build());
    ASSERT_TRUE(doc);
    auto page = doc->get_page_cached(0);
    ASSERT_TRUE(page);
    // Building a page does not decode its contents, so the page opens even in the rows where
    // parse_contents then fails.
    EXPECT_TRUE((*page)->contents.empty());
    auto streams = PDFPage::parse_contents((*page)->attrs, *doc);
    ASSERT_EQ(streams.has_value(), c.ok) << (streams ? "" : streams.error().message());
    if (!c.ok) {
      EXPECT_EQ(streams.error().message(), c.error);
      // The error has been checked, and there is no stream list to read in this case.
      continue;
    }
    std::vector<std::string> got;
    for (const Bytes& s : *streams) got.push_back(bytes_str(s));
    EXPECT_EQ(got, c.streams);
  }
}

// The sum is brought into 0 to 359 without rounding to a quarter turn. INT64_MIN leaves -8 when
// divided by 360, so the result is 352; it is paired with a rotation of 0, so the addition itself
// cannot overflow.
TEST(Pages, ExtraRotation) {
  PDFPage p;
  struct Case {
    std::int64_t rotate, extra, result;
  };
  const Case cases[] = {{0, 360, 0}, {90, -90, 0}, {270, 180, 90}, {0, -90, 270}, {90, 0, 90}, {0, INT64_MIN, 352}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    p.rotate = c.rotate;
    EXPECT_EQ(PDFPage::with_extra_rotation(p, c.extra).rotate, c.result);
  }
}

TEST(PageCache, KeepsTheSixtyFourMostRecentPages) {
  PdfBuilder b;
  for (int i = 0; i < 70; ++i) b.add_page();
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  // Held until the end of the test, so the old page stays alive and a rebuilt one cannot turn up
  // at the same address. The pointer comparisons below rely on that.
  auto first = *doc->get_page_cached(0);
  EXPECT_EQ(doc->get_page_cached(0)->get(), first.get());  // served from the cache
  for (std::size_t i = 1; i <= 64; ++i) ASSERT_TRUE(doc->get_page_cached(i));
  // get_cached_page only looks and never builds, so null here means evicted. Calling
  // get_page_cached instead would rebuild the page and hide the eviction.
  EXPECT_EQ(doc->get_cached_page(0), nullptr);  // 65 pages built: the first is gone
  EXPECT_NE(doc->get_page_cached(0)->get(), first.get());

  // Touching page 1 between builds keeps it.
  auto one = doc->get_cached_page(1);
  ASSERT_EQ(one, nullptr);  // evicted by page 0's rebuild
  one = *doc->get_page_cached(1);
  // Pages 2 to 65 are 64 others, enough to push page 1 out when the last is built. Reading page 1
  // at every eighth step makes it recent again, the last time at 64, so it is still there after
  // page 65.
  for (std::size_t i = 2; i < 66; ++i) {
    ASSERT_TRUE(doc->get_page_cached(i));
    if (i % 8 == 0) {
      EXPECT_EQ(doc->get_page_cached(1)->get(), one.get());
    }
  }
  EXPECT_EQ(doc->get_cached_page(1).get(), one.get());

  // Storing an index that is already cached moves it without growing.
  doc->cache_page(1, one);
  EXPECT_EQ(doc->get_cached_page(1).get(), one.get());
}

// With one page, index 1 is the first out of range. The failed call must also leave nothing behind
// in the cache.
TEST(PageCache, IndexBeyondTheLastPage) {
  PdfBuilder b;
  b.add_page();
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto r = doc->get_page_cached(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid argument: page index out of range");
  EXPECT_EQ(doc->get_cached_page(1), nullptr);
}

// The count is the number declared on the root Pages node, not a count of pages: the first case
// has Count 3, no Kids, and still gives 3. Anything but a non-negative integer counts as 0,
// including 3.0, and so does a Pages entry that cannot be used.
TEST(PageCount, Table) {
  struct Case {
    const char* label;
    std::map<std::uint32_t, std::string> objects;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"Count 3", {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Count 3 >>"}}, 3},
      {"no Count", {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages >>"}}, 0},
      {"real Count", {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Count 3.0 >>"}}, 0},
      {"negative Count", {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Count -1 >>"}}, 0},
      {"unresolvable Pages", {{1, "<< /Pages 9 0 R >>"}}, 0},
      {"Pages not a dictionary", {{1, "<< /Pages 2 0 R >>"}, {2, "[1 2 3]"}}, 0},
      {"no Pages", {{1, "<< /Type /Catalog >>"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = doc_of(c.objects);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->get_page_count(), c.count);
    EXPECT_EQ(doc->page_count(), c.count);
  }
  // Has no catalog or trailer at all. The document still opens, and the count is 0 and not an
  // error.
  auto empty = must_open("1 0 obj (x) endobj");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get_page_count(), 0u);
}

// The iterator yields the same pages, labels and errors as the page index
// followed by get_page_by_index.
void expect_iterator_matches_index(const std::shared_ptr<PDFDocument>& doc) {
  auto it = PDFPage::create_pages(doc);
  std::size_t i = 0;
  // Two layers of result: an empty optional ends the loop, while a present one may hold the error
  // of a single page. Iteration goes on after such an error.
  while (auto page = it.next()) {
    auto by_index = PDFPage::get_page_by_index(*doc, i);
    // Both routes must agree on success before either value is read. A mismatch ends this helper,
    // but not the test that called it.
    ASSERT_EQ(page->has_value(), by_index.has_value()) << i;
    if (by_index) {
      EXPECT_EQ((*page)->pageid, by_index->pageid);
      EXPECT_EQ((*page)->label, by_index->label);
      EXPECT_EQ((*page)->mediabox, by_index->mediabox);
      EXPECT_EQ((*page)->rotate, by_index->rotate);
      EXPECT_EQ((*page)->attrs, by_index->attrs);
    } else {
      EXPECT_EQ(page->error().message(), by_index.error().message());
    }
    ++i;
  }
  // Failed pages are counted too, so the iterator has to produce one result for each index entry.
  EXPECT_EQ(i, doc->page_index().len());
  EXPECT_FALSE(it.next().has_value());  // finished stays finished
}

TEST(PageIterator, MatchesTheIndex) {
  for (const char* f : {"classic.pdf", "inherited.pdf", "page_labels.pdf", "broken_page_tree.pdf", "incremental.pdf",
                        "object_streams.pdf", "truncated.pdf", "missing_trailer.pdf"}) {
    SCOPED_TRACE(f);
    auto doc = must_open(read_file<std::string>(fixture_path("pdfs") / f));
    ASSERT_TRUE(doc);
    expect_iterator_matches_index(doc);
  }
  // A tree with a page that fails, a document without a tree, and a tree
  // whose root cannot be fetched.
  const std::vector<std::map<std::uint32_t, std::string>> shapes = {
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
       {3, "<< /Type /Page >>"}, {4, kPage}},
      {{1, "<< /Type /Catalog >>"}, {4, kPage}, {3, kPage}},
      {{1, "<< /Type /Catalog /Pages 20 0 R >>"}, {4, kPage}, {3, kPage}},
  };
  // In the first shape, object 3 has no MediaBox, so page 0 is an error and page 1 must still
  // follow. The other two have no usable tree and go through the object scan.
  for (const auto& objects : shapes) {
    auto doc = doc_of(objects);
    ASSERT_TRUE(doc);
    expect_iterator_matches_index(doc);
  }
}

TEST(Fixtures, InheritedAttributes) {
  auto doc = must_open(read_file<std::string>(fixture_path("pdfs/inherited.pdf")));
  ASSERT_TRUE(doc);
  struct Expect {
    PageBox media;
    PageBox crop;
    std::int64_t rotate;
    bool has_font;
    double user_unit;
  };
  const Expect expect[] = {
      {{0, 0, 595, 842}, {10, 10, 585, 832}, 90, true, 1.0},
      {{0, 0, 200, 300}, {10, 10, 585, 832}, 270, true, 1.0},
      {{0, 0, 595, 842}, {10, 10, 585, 832}, 90, false, 1.0},  // its own empty Resources win
      {{0, 0, 612, 792}, {0, 0, 612, 792}, 90, true, 2.0},
  };
  // The loop reads one row of the table per page, so the count has to be right first.
  ASSERT_EQ(doc->page_index().len(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto page = doc->get_page_cached(i);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ((*page)->mediabox, expect[i].media);
    // The second page has a crop box reaching far beyond its 200 by 300 media box: an inherited
    // crop box is returned as written and not clipped.
    EXPECT_EQ((*page)->cropbox, expect[i].crop);
    EXPECT_EQ((*page)->rotate, expect[i].rotate);
    EXPECT_EQ((*page)->resources.contains("Font"), expect[i].has_font);
    EXPECT_EQ((*page)->user_unit, expect[i].user_unit);
    auto contents = PDFPage::parse_contents((*page)->attrs, *doc);
    ASSERT_TRUE(contents);
    EXPECT_EQ(bytes_str(contents->at(0)), "BT /F1 10 Tf 10 10 Td (inherited) Tj ET");
  }
}

TEST(Fixtures, BrokenPageTree) {
  auto doc = must_open(read_file<std::string>(fixture_path("pdfs/broken_page_tree.pdf")));
  ASSERT_TRUE(doc);
  // Two pages must survive the damage, and the boxes below tell which two and in which order.
  ASSERT_EQ(doc->page_index().len(), 2u);
  auto boxes = doc->page_mediaboxes();
  ASSERT_TRUE(boxes);
  EXPECT_EQ(*boxes, (std::vector<PageBox>{{0, 0, 100, 100}, {0, 0, 200, 200}}));
}

}  // namespace
