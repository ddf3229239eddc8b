// Whole-document text through the batch runner, on documents written by the
// test PDF builder.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/batch_runner.hpp"
#include "quarnel/engine/extract_text.hpp"
#include "support/font_builders.hpp"
#include "support/pdf_builder.hpp"
#include "support/files.hpp"

namespace quarnel::engine {
namespace {

using testing::bfchar_block;
using testing::PdfBuilder;
using testing::tounicode_program;

std::uint32_t add_font(PdfBuilder& b) {
  return b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
}

// One page per entry; an empty entry is a page without text.
std::shared_ptr<PDFDocument> text_document(const std::vector<std::string>& texts) {
  PdfBuilder b;
  const auto font = add_font(b);
  for (const auto& t : texts) {
    const std::string content = t.empty() ? "0 0 10 10 re f" : "BT /F1 12 Tf 72 700 Td (" + t + ") Tj ET";
    const auto c = b.add_stream("", content, true);
    b.add_page("[0 0 612 792]", c, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  }
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i) texts.push_back("Page number " + std::to_string(i));
  return texts;
}

TEST(ExtractText, PagesInPlanOrderEachEndingInAFormFeed) {
  const auto doc = text_document({"alpha", "beta", "gamma"});
  ExtractOptions o;
  auto text = extract_text_with_document(*doc, o);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "alpha\n\n\fbeta\n\n\fgamma\n\n\f");

  o.page_numbers = std::vector<std::size_t>{2, 0};
  text = extract_text_with_document(*doc, o);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "alpha\n\n\fgamma\n\n\f");
}

TEST(ExtractText, EmptyPlansGiveTheEmptyString) {
  const auto doc = text_document({"alpha", "beta"});
  for (const auto& numbers : {std::vector<std::size_t>{}, std::vector<std::size_t>{5}}) {
    ExtractOptions o;
    o.page_numbers = numbers;
    auto text = extract_text_with_document(*doc, o);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "");
  }
}

TEST(ExtractText, PagesWithoutTextGiveOnlyFormFeeds) {
  const auto doc = text_document({"", "", ""});
  auto text = extract_text_with_document(*doc, ExtractOptions{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "\f\f\f");
}

TEST(ExtractText, RotationChangesTheLayout) {
  PdfBuilder b;
  const auto font = add_font(b);
  // Two words side by side: rotated a quarter turn they stand one above the
  // other and no longer share a line.
  const auto c = b.add_stream("", "BT /F1 12 Tf 72 700 Td (left) Tj ET BT /F1 12 Tf 300 700 Td (right) Tj ET");
  b.add_page("[0 0 612 792]", c, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  ASSERT_TRUE(doc.has_value());
  ExtractOptions o;
  auto plain = extract_text_with_document(**doc, o);
  ASSERT_TRUE(plain.has_value());
  for (const std::int64_t turn : {90, -270, 450}) {
    SCOPED_TRACE(turn);
    o.rotation = turn;
    auto rotated = extract_text_with_document(**doc, o);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_NE(*plain, *rotated);
  }
  for (const std::int64_t turn : {0, 360, -720}) {
    SCOPED_TRACE(turn);
    o.rotation = turn;
    auto same = extract_text_with_document(**doc, o);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*plain, *same);
  }
}

// Content whose text depends on state saved and restored around it, or on
// characters of different sizes sharing a line.
TEST(ExtractText, StateAndSizesThatShapeTheText) {
  struct Case {
    const char* what;
    const char* content;
    const char* text;
  };
  const Case cases[] = {
      {"Q drops a character spacing set after q", "q 40 Tc Q BT /F1 12 Tf 72 700 Td (abcd) Tj ET", "abcd\n\n\f"},
      {"Q drops a word spacing set after q", "q 300 Tw Q BT /F1 12 Tf 72 700 Td (ab cd) Tj ET", "ab cd\n\n\f"},
      {"Q drops a horizontal scaling set after q", "q 1000 Tz Q BT /F1 12 Tf 72 700 Td (abcd) Tj ET", "abcd\n\n\f"},
      {"24 pt and 8 pt on one baseline stay one line",
       "BT /F1 24 Tf 72 700 Td (Big) Tj /F1 8 Tf ( small) Tj ET", "Big small\n\n\f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfBuilder b;
    const auto font = add_font(b);
    const auto content = b.add_stream("", c.content);
    b.add_page("[0 0 612 792]", content, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
    auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
    ASSERT_TRUE(doc.has_value());
    auto text = extract_text_with_document(**doc, ExtractOptions{});
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ExtractText, BadLayoutParametersNeverReachTheEngine) {
  EXPECT_FALSE(LAParams::create(LAParamsArgs{.boxes_flow = 2.0}).has_value());
}

TEST(BatchRunner, EveryPageRunsAndTheLowestFailureWins) {
  const auto doc = text_document(numbered(10));
  std::atomic<int> calls{0};
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    ++calls;
    if (index == 3 || index == 7) return fail(PdfError::decode("page " + std::to_string(index)));
    return index;
  };
  auto r = run_batch<std::size_t>(*doc, std::nullopt, 0, job);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decode error: page 3");
  EXPECT_EQ(calls.load(), 10);
}

// Asked to stop early, a batch on one worker (claims in plan order) runs no
// page after the first failure; the failure is the same.
TEST(BatchRunner, StoppingEarlySkipsThePagesAfterTheFirstFailure) {
  const auto doc = text_document(numbered(10));
  std::vector<std::size_t> ran;
  const PageJob<std::size_t> job = [&](const PDFPage&, const PDFDocument&, PageArena&,
                                       std::size_t index) -> Result<std::size_t> {
    ran.push_back(index);
    if (index == 3 || index == 7) return fail(PdfError::decode("page " + std::to_string(index)));
    return index;
  };
  const ExecutionPlan plan{select_pages(10, std::nullopt, 0), 1};
  auto r = run_batch_plan<std::size_t>(*doc, plan, job, AfterFailure::kSkipLaterPages);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decode error: page 3");
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
  ran.clear();
  r = run_batch_plan<std::size_t>(*doc, plan, job);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decode error: page 3");
  EXPECT_EQ(ran.size(), 10u);
}

TEST(BatchRunner, PageIdsAreDocumentPositions) {
  const auto doc = text_document(numbered(6));
  const PageJob<std::size_t> job = [](const PDFPage&, const PDFDocument&, PageArena&,
                                      std::size_t index) -> Result<std::size_t> { return index; };
  auto r = run_batch<std::size_t>(*doc, std::vector<std::size_t>{4}, 0, job);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::size_t>{4}));
}

TEST(BatchRunner, ThrowingJobsFailTheirPageOnly) {
  const auto doc = text_document(numbered(4));
  const PageJob<std::size_t> job = [](const PDFPage&, const PDFDocument&, PageArena&,
                                      std::size_t index) -> Result<std::size_t> {
    if (index == 2) throw std::runtime_error("boom");
    return index;
  };
  auto r = run_batch<std::size_t>(*doc, std::nullopt, 0, job);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decode error: boom");
}

TEST(BatchRunner, NoArenaIsSharedByTwoRunningPages) {
  const auto doc = text_document(numbered(64));
  std::mutex m;
  std::set<const PageArena*> busy;
  std::atomic<bool> shared{false};
  const PageJob<int> job = [&](const PDFPage&, const PDFDocument&, PageArena& arena, std::size_t) -> Result<int> {
    {
      const std::lock_guard lock(m);
      if (!busy.insert(&arena).second) shared = true;
    }
    EXPECT_EQ(arena.string_count(), 0u);  // reset before every page
    arena.intern("x");
    std::this_thread::yield();
    {
      const std::lock_guard lock(m);
      busy.erase(&arena);
    }
    return 0;
  };
  ExecutionPlan plan{select_pages(64, std::nullopt, 0), 8};
  auto r = run_batch_plan<int>(*doc, plan, job);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(shared.load());
}

// Many pages on many threads give exactly the text of the pages extracted
// one at a time (also the ThreadSanitizer workload of the engine).
TEST(ExtractText, ParallelMatchesPageByPage) {
  const auto texts = numbered(48);
  const auto doc = text_document(texts);
  auto all = extract_text_with_document(*doc, ExtractOptions{});
  ASSERT_TRUE(all.has_value());
  std::string expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ExtractOptions o;
    o.page_numbers = std::vector<std::size_t>{i};
    auto one = extract_text_with_document(*doc, o);
    ASSERT_TRUE(one.has_value());
    expected += *one;
  }
  EXPECT_EQ(*all, expected);
  EXPECT_NE(all->find("Page number 47"), std::string::npos);
}

// The damage of a real file (a linearized report whose second half was
// overwritten with zero bytes): the page tree root, the cross-reference table
// and one page's font objects are gone, so the pages come from the recovery
// scan. The page whose composite font survived must still decode its
// two-byte codes through the font's ToUnicode map; the page whose font is
// lost has no font to decode with and falls back to one (cid:N) per byte,
// without disturbing the other page.
// Glyph text and width are remembered per font for a page: the same codes
// in interleaved fonts must keep each font's meaning, also for a page with
// more fonts than are remembered.
TEST(ExtractText, InterleavedFontsKeepTheirOwnGlyphs) {
  for (const int fonts : {2, 300}) {
    SCOPED_TRACE(fonts);
    PdfBuilder b;
    std::string resources = "/Resources << /Font <<";
    std::string content = "BT 12 TL 72 700 Td";
    for (int i = 0; i < fonts; ++i) {
      // Odd fonts draw "a" where even ones draw "b" for the same code.
      const bool odd = i % 2 == 1;
      const auto f = b.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 97 ") +
                           "/LastChar 97 /Widths [" + (odd ? "500" : "2000") +
                           "] /Encoding << /Differences [97 /" + (odd ? "a" : "b") + "] >> >>");
      const std::string name = "/F" + std::to_string(i);
      resources += " " + name + " " + b.ref(f);
      content += " " + name + " 12 Tf (aa) ' ";
    }
    resources += " >> >>";
    content += " ET";
    b.add_page("[0 0 612 7200]", b.add_stream("", content, true), resources);
    auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
    ASSERT_TRUE(doc.has_value());
    auto text = extract_text_with_document(**doc, ExtractOptions{});
    ASSERT_TRUE(text.has_value());
    std::string expected;
    for (int i = 0; i < fonts; ++i) expected += i % 2 == 1 ? "aa\n" : "bb\n";
    std::string got = *text;
    std::erase(got, '\f');
    std::erase_if(got, [](char c) { return c == '\n'; });
    std::erase(expected, '\n');
    EXPECT_EQ(got, expected);
  }
}

TEST(ExtractText, RecoveredPagesKeepTheirCompositeFonts) {
  PdfBuilder b;
  const std::string cmap =
      tounicode_program("\n/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n",
                        bfchar_block({{0x37, 0x54}, {0x4B, 0x68}, {0x48, 0x65}})) +
      "\n";
  const auto tounicode = b.add_stream("", cmap, true);
  const auto cid_font = b.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Arial /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /DW 500 >>");
  auto type0 = [&] {
    return b.add("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Arial /Encoding /Identity-H /DescendantFonts [" +
                 b.ref(cid_font) + "] /ToUnicode " + b.ref(tounicode) + " >>");
  };
  const auto kept_font = type0();
  const auto lost_font = type0();
  const std::string show = "BT /C2_0 12 Tf 72 700 Td <0037004B0048> Tj ET";
  b.add_page("[0 0 612 792]", b.add_stream("", show, true),
             "/Resources << /Font << /C2_0 " + b.ref(kept_font) + " >> >>");
  b.add_page("[0 0 612 792]", b.add_stream("", show, true),
             "/Resources << /Font << /C2_0 " + b.ref(lost_font) + " >> >>");
  std::string pdf = b.build();
  auto zero_object = [&](std::uint32_t id) {
    const std::size_t at = b.offsets().at(id);
    const std::size_t end = pdf.find("endobj", at) + 6;
    std::fill(pdf.begin() + static_cast<std::ptrdiff_t>(at), pdf.begin() + static_cast<std::ptrdiff_t>(end), '\0');
  };
  zero_object(b.pages_id());
  zero_object(lost_font);
  std::fill(pdf.begin() + static_cast<std::ptrdiff_t>(b.startxrefs().back()), pdf.end(), '\0');

  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ((*doc)->page_index().len(), 2u);
  auto text = extract_text_with_document(**doc, ExtractOptions{});
  ASSERT_TRUE(text.has_value());
  const std::size_t split = text->find('\f');
  ASSERT_NE(split, std::string::npos);
  const std::string kept = text->substr(0, split);
  const std::string lost = text->substr(split + 1);
  EXPECT_NE(kept.find("The"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("(cid:"), std::string::npos) << kept;
  EXPECT_NE(lost.find("(cid:0)"), std::string::npos) << lost;
  EXPECT_EQ(lost.find("The"), std::string::npos) << lost;
}

TEST(ExtractText, SampleCorpusDocuments) {
  const auto files = testing::pdfs_in(testing::data_path("corpus"));
  ASSERT_FALSE(files.empty()) << "no PDF in " << testing::data_path("corpus");
  std::size_t done = 0;
  for (const auto& path : files) {
    if (done == 3) break;
    auto doc = PDFDocument::from_path(path.string());
    if (!doc) continue;
    ExtractOptions o;
    o.maxpages = 3;
    auto text = extract_text_with_document(**doc, o);  // must return, text or error
    (void)text;
    ++done;
  }
  EXPECT_EQ(done, 3u);
}

}  // namespace
}  // namespace quarnel::engine
