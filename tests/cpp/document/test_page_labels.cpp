/*
 * Checks page labels from the number tree in the catalog down to the text of one number. labels_of
 * wraps a PageLabels value in a tiny document and drains the iterator, so the tables can pair a
 * tree with its labels or its error. Damaged entries inside a range mostly give empty labels,
 * while a tree of the wrong shape is an error. Later tests collect labels for real pages, and the
 * last two call the roman and alphabetic formatters directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_test_util.hpp"
#include "quarnel/document/page_labels.hpp"

using namespace quarnel;
using namespace quarnel::testing;
using quarnel::document::format_alpha;
using quarnel::document::format_roman;

namespace {

// Every label the iterator gives for a catalog with this PageLabels value
// and page count (the page tree itself is irrelevant to the iterator).
Result<std::vector<std::string>> labels_of(const std::string& page_labels, std::size_t count,
                                           std::map<std::uint32_t, std::string> extra = {}) {
  // Objects 1 and 2 are overwritten here, so the extra objects of a case need other numbers.
  extra[1] = "<< /Type /Catalog /Pages 2 0 R /PageLabels " + page_labels + " >>";
  // Kids is empty, so the number of labels follows from Count and not from pages that exist.
  extra[2] = "<< /Type /Pages /Kids [] /Count " + std::to_string(count) + " >>";
  auto doc = doc_of(extra);
  if (!doc) return fail(PdfError::syntax("open"));
  auto it = doc->get_page_labels();
  if (!it) return fail(it.error());
  std::vector<std::string> out;
  while (auto l = it->next()) {
    out.push_back(*l);
    // Stops a runaway iterator, so that a fault shows up as a wrong list and not as a test without
    // end.
    if (out.size() > 1000) break;
  }
  return out;
}

TEST(PageLabels, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char* label;
    std::string tree;
    std::size_t count;
    V labels;
    std::map<std::uint32_t, std::string> extra = {};
  };
  // With equal starts at 0, 2 and 2 and a count of 5, the middle range is empty but still gives
  // its first label: "1", "2", then "i", then "A", "B", "C", six labels for five pages. Pages
  // before the first start get empty labels. Style r at 0 has no numeral, so the prefix "z" stands
  // alone before "zi".
  const std::vector<Case> cases = {
      {"roman then decimal", "<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", 7, {"i", "ii", "iii", "iv", "1", "2", "3"}},
      {"prefix and start", "<< /Nums [0 << /S /D /St 5 /P (A-) >>] >>", 3, {"A-5", "A-6", "A-7"}},
      {"prefix without style", "<< /Nums [0 << /P (x) >>] >>", 2, {"x", "x"}},
      {"neither style nor prefix", "<< /Nums [0 << >>] >>", 2, {"", ""}},
      {"first range starting at 3", "<< /Nums [3 << /S /D >>] >>", 5, {"", "", "", "1", "2"}},
      {"one leaf under Kids", "<< /Kids [<< /Nums [0 << /S /A >>] >>] >>", 2, {"A", "B"}},
      {"own Nums and Kids", "<< /Nums [0 << /S /D >>] /Kids [<< /Nums [2 << /S /a >>] >>] >>", 4, {"1", "2", "a", "b"}},
      {"starts out of order are sorted", "<< /Nums [2 << /S /a >> 0 << /S /D >>] >>", 3, {"1", "2", "a"}},
      {"equal starts give one extra label", "<< /Nums [0 << /S /D >> 2 << /S /r >> 2 << /S /A >>] >>", 5,
       {"1", "2", "i", "A", "B", "C"}},
      {"multi-letter style", "<< /Nums [0 << /S /Roman /P (p) >>] >>", 2, {"p", "p"}},
      {"style a at 27", "<< /Nums [0 << /S /a /St 27 >>] >>", 1, {"aa"}},
      {"style A at 28", "<< /Nums [0 << /S /A /St 28 >>] >>", 1, {"AB"}},
      {"style R at 1994", "<< /Nums [0 << /S /R /St 1994 >>] >>", 1, {"MCMXCIV"}},
      {"style r at 0", "<< /Nums [0 << /S /r /St 0 /P (z) >>] >>", 2, {"z", "zi"}},
      {"style D at -3", "<< /Nums [0 << /S /D /St -3 >>] >>", 2, {"-3", "-2"}},
      {"page count 0", "<< /Nums [0 << /S /D >>] >>", 0, {}},
      {"value that is not a dictionary", "<< /Nums [0 5] >>", 2, {"", ""}},
      {"UTF-16 prefix is dropped", "<< /Nums [0 << /S /D /P <FEFF0041> >>] >>", 1, {"1"}},
      {"style by reference is unusable", "<< /Nums [0 << /S 9 0 R >>] >>", 1, {""}, {{9, "/D"}}},
      {"odd last element ignored", "<< /Nums [0 << /S /D >> 4] >>", 2, {"1", "2"}},
      {"kid referring back to the root", "7 0 R", 2, {"1", "2"},
       {{7, "<< /Nums [0 << /S /D >>] /Kids [7 0 R] >>"}}},
      {"values and kids by reference", "<< /Kids 8 0 R >>", 2, {"i", "ii"},
       {{8, "[9 0 R]"}, {9, "<< /Nums 10 0 R >>"}, {10, "[0 11 0 R]"}, {11, "<< /S /r >>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = labels_of(c.tree, c.count, c.extra);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.labels);
  }
}

TEST(PageLabels, ErrorTable) {
  struct Case {
    const char* label;
    std::string tree;
    std::string error;
    std::map<std::uint32_t, std::string> extra = {};
  };
  const std::vector<Case> cases = {
      {"not a dictionary", "[0 1]", "type error: expected dict, got array"},
      {"unresolvable", "99 0 R", "PDF object not found: 99"},
      {"Nums not an array", "<< /Nums 4 >>", "type error: expected array, got int"},
      {"key not a direct integer", "<< /Nums [9 0 R << >>] >>", "type error: expected int, got ref", {{9, "0"}}},
      {"unresolvable value", "<< /Nums [0 98 0 R] >>", "PDF object not found: 98"},
      {"Kids not an array", "<< /Kids << >> >>", "type error: expected array, got dict"},
      {"kid not a dictionary", "<< /Kids [5] >>", "type error: expected dict, got int"},
      {"no range at all", "<< /Nums [] >>", "document has no page labels"},
  };
  // The count of 3 plays no part; these trees fail before a label is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = labels_of(c.tree, 3, c.extra);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto doc = doc_of({{1, "<< /Type /Catalog >>"}});
  ASSERT_TRUE(doc);
  auto none = doc->get_page_labels();
  ASSERT_FALSE(none);
  // A catalog without PageLabels gives the same kind of error as a tree that holds no range.
  EXPECT_EQ(none.error().kind(), PdfErrorKind::NoPageLabels);
}

TEST(PageLabels, DeepNumberTreeIsCut) {
  // 100000 nested single-kid nodes with the only range at the bottom: the
  // deep part is ignored, leaving no range.
  std::map<std::uint32_t, std::string> objects;
  for (std::uint32_t i = 10; i < 100010; ++i) objects[i] = "<< /Kids [" + PdfBuilder::ref(i + 1) + "] >>";
  objects[100010] = "<< /Nums [0 << /S /D >>] >>";
  auto r = labels_of("10 0 R", 2, objects);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "document has no page labels");
  // From object 99990 the range in 100010 is 20 steps down, which the depth limit allows. The map
  // was passed by value, so it can be used again.
  auto shallow = labels_of("99990 0 R", 2, objects);
  ASSERT_TRUE(shallow);
  EXPECT_EQ(*shallow, (std::vector<std::string>{"1", "2"}));
}

TEST(PageLabels, CollectingEveryLabelStopsAtThePagesFound) {
  PdfBuilder b;
  b.add_text_pages(3);
  // The start is beyond a signed 32-bit integer but fits an unsigned one, as do the labels counted
  // up from it.
  b.set_page_labels("0 << /S /D /St 4000000000 >>");
  b.set_pages_extra("/Count 1000000000");  // a later /Count wins in the dictionary
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->get_page_count(), 1000000000u);
  auto all = doc->collect_page_labels();
  ASSERT_TRUE(all);
  // Three labels for three real pages: the collecting must not trust the claimed count of a
  // thousand million, which would fill memory.
  EXPECT_EQ(*all, (std::vector<std::string>{"4000000000", "4000000001", "4000000002"}));
}

TEST(PageLabels, Fixture) {
  auto doc = must_open(read_file<std::string>(fixture_path("pdfs/page_labels.pdf")));
  ASSERT_TRUE(doc);
  auto all = doc->collect_page_labels();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"i", "ii", "IV", "V", "A-7", "A-8", "z", "aa", "A", "B", "cover", "cover",
                                            "1", "2"}));
  // The entries of the page index must carry the same labels as the collected list, page by page.
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ(doc->page_index().get(i)->label, (*all)[i]);
}

TEST(FormatRoman, Table) {
  struct Case {
    std::uint32_t n;
    const char* text;
  };
  // Thousands repeat "m" without a bar, so 4000 is "mmmm". Above 100000 the number is written in
  // decimal digits, which bounds the length of the text.
  const Case cases[] = {{0, ""},        {1, "i"},          {4, "iv"},          {9, "ix"},
                        {14, "xiv"},    {40, "xl"},        {90, "xc"},         {400, "cd"},
                        {1994, "mcmxciv"}, {3999, "mmmcmxcix"}, {4000, "mmmm"}, {100001, "100001"},
                        {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_roman(c.n), c.text);
  }
  // The largest value still written in roman: 100000 / 1000 = 100 letters.
  EXPECT_EQ(format_roman(100000), std::string(100, 'm'));
}

TEST(FormatAlpha, Table) {
  struct Case {
    std::uint32_t n;
    const char* text;
  };
  // The letters count from 1 to 26 with no zero: 52 is 1 * 26 + 26, "az", and 702 is 26 * 26 + 26,
  // "zz", so 703 needs a third letter. Zero gives an empty text.
  const Case cases[] = {{0, ""},   {1, "a"},    {26, "z"},   {27, "aa"},
                        {52, "az"}, {53, "ba"}, {702, "zz"}, {703, "aaa"}, {4294967295u, "mwlqkwu"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_alpha(c.n), c.text);
  }
}

}  // namespace
