// Cross-reference entries that point to the wrong bytes: a well-formed table
// whose offsets are all shifted or off by one, a single wrong entry, a wrong
// catalog entry, an entry that lands inside or on another object. With the
// fallback allowed, every such file gives the pages and text of the intact
// file, scanning it once; intact files are never scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "doc_test_util.hpp"
#include "quarnel/engine/extract_text.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// Three pages of text, a font and an Info dictionary in a classic table;
// `incremental` adds an update that replaces the second page's text.
struct Sample {
  PdfBuilder b;
  std::string pdf;
  explicit Sample(bool incremental = false) {
    b.add_text_pages(3);
    b.set_info(b.add("<< /Title (Sample) >>"));
    if (incremental) {
      b.new_revision();
      // The second page's text replaced in an update.
      b.set_stream(b.page_ids()[1] - 1, "", "BT /F1 12 Tf 72 720 Td (Updated) Tj ET");
    }
    pdf = b.build();
  }
  std::uint32_t root() const { return *b.root(); }
  std::size_t offset_of(std::uint32_t objid) const { return b.offsets().at(objid); }
};

std::string text_of(const PDFDocument& doc) {
  auto text = engine::extract_text_with_document(doc, engine::ExtractOptions{});
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text ? *text : std::string();
}

// Every line end written as CR LF, the table's and "startxref"'s included,
// as a text-mode transfer does.
std::string with_crlf(const std::string& pdf) {
  std::string out;
  for (char c : pdf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct DamageCase {
  const char* name;
  bool incremental;
  // The damaged file from the intact sample.
  std::string (*damage)(const Sample&);
};

const DamageCase kDamage[] = {
    {"every offset +13", false, [](const Sample& s) { return shift_entries(s.pdf, 13); }},
    {"every offset -13", false, [](const Sample& s) { return shift_entries(s.pdf, -13); }},
    {"every offset -1", false, [](const Sample& s) { return shift_entries(s.pdf, -1); }},
    {"every offset +1", false, [](const Sample& s) { return shift_entries(s.pdf, 1); }},
    {"every offset of both sections +13", true, [](const Sample& s) { return shift_entries(s.pdf, 13); }},
    {"one content stream's offset wrong", false,
     [](const Sample& s) { return shift_entries(s.pdf, 9, {s.b.page_ids()[2] - 1}); }},
    {"the catalog's offset wrong", false, [](const Sample& s) { return shift_entries(s.pdf, -3, {s.root()}); }},
    {"the Root entry points into another object", false,
     [](const Sample& s) {
       const auto page = s.b.page_ids()[0];
       const auto delta = static_cast<long long>(s.offset_of(page) + 12) - static_cast<long long>(s.offset_of(s.root()));
       return shift_entries(s.pdf, delta, {s.root()});
     }},
    {"the Root entry points at another object's header", false,
     [](const Sample& s) {
       const auto page = s.b.page_ids()[0];
       const auto delta = static_cast<long long>(s.offset_of(page)) - static_cast<long long>(s.offset_of(s.root()));
       return shift_entries(s.pdf, delta, {s.root()});
     }},
    {"line ends converted to CR LF", false, [](const Sample& s) { return with_crlf(s.pdf); }},
    // No entry leads anywhere: the catalog comes from the scanned section.
    {"the catalog's entry marked free", false,
     [](const Sample& s) {
       char line[32];
       std::snprintf(line, sizeof line, "%010zu 00000 n", s.offset_of(s.root()));
       std::string pdf = s.pdf;
       pdf[pdf.rfind(line) + 17] = 'f';
       return pdf;
     }},
};

TEST(MisplacedEntries, DamagedFilesGiveTheIntactFilesPagesAndText) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    Sample sample(c.incremental);
    auto intact = must_open(sample.pdf);
    ASSERT_TRUE(intact);
    const std::string expected = text_of(*intact);
    ASSERT_NE(expected.find("Page 3"), std::string::npos);

    const std::string damaged = c.damage(sample);
    ASSERT_NE(damaged, sample.pdf);
    auto doc = must_open(damaged);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->page_index().len(), 3u);
    EXPECT_EQ(text_of(*doc), expected);
    ASSERT_EQ(doc->info().size(), intact->info().size());
    EXPECT_EQ(doc->recovery_scans(), 1u);
    EXPECT_EQ(intact->recovery_scans(), 0u);
  }
}

// Without the fallback an entry is used as it stands, as before: one that
// leads to another object's header hands out that object, and nothing is
// ever scanned.
TEST(MisplacedEntries, WithoutTheFallbackEntriesAreTakenAsTheyStand) {
  Sample s;
  const auto page = s.b.page_ids()[0];
  const auto delta = static_cast<long long>(s.offset_of(page)) - static_cast<long long>(s.offset_of(s.root()));
  auto doc = open_pdf(shift_entries(s.pdf, delta, {s.root()}), false);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*(*doc)->catalog().get("Type"), PDFObject::name("Page"));
  EXPECT_EQ((*doc)->recovery_scans(), 0u);

  auto shifted = open_pdf(shift_entries(s.pdf, 13), false);
  ASSERT_FALSE(shifted.has_value());
  EXPECT_EQ(shifted.error().message(), "PDF syntax error: No /Root object! - Is this really a PDF?");
}

// Only misplaced objects come from the scan: where the file holds an older
// copy of an object after the one its entry names, the entry still wins.
TEST(MisplacedEntries, RightEntriesKeepTheirPrecedence) {
  Sample s;
  const std::uint32_t info = s.b.offsets().rbegin()->first;
  // A stale copy of the Info dictionary appended after the table: the last
  // header in the file, so the scan would prefer it.
  std::string pdf = s.pdf;
  const std::size_t eof = pdf.rfind("startxref");
  pdf.insert(eof, std::to_string(info) + " 0 obj\n<< /Title (Stale) >>\nendobj\n");
  pdf = with_startxref(pdf, std::to_string(s.b.startxrefs().back()));
  // One content stream misplaced, so that the scan runs.
  pdf = shift_entries(pdf, 5, {s.b.page_ids()[0] - 1});
  auto doc = must_open(pdf);
  ASSERT_TRUE(doc);
  EXPECT_NE(text_of(*doc).find("Page 1"), std::string::npos);
  EXPECT_EQ(doc->recovery_scans(), 1u);
  auto obj = doc->getobj(info);
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(*obj->dict_ptr()->get("Title"), PDFObject::string(std::string_view("Sample")));
}

// An update whose own entry for a replaced object is off by one: the scan's
// header (the update's copy, the last in the file) stands in for that entry,
// so the older section's stale copy does not come back. Without the fallback
// the older section answers, as before.
TEST(MisplacedEntries, AMisplacedNewestEntryGivesTheUpdatedObject) {
  PdfBuilder b;
  b.add_page();
  const std::uint32_t x = b.add("(old)");
  b.new_revision();
  b.set(x, "(new)");
  std::string pdf = b.build();
  char want[16];
  std::snprintf(want, sizeof want, "%010zu", b.offsets().at(x));
  char moved[16];
  std::snprintf(moved, sizeof moved, "%010zu", b.offsets().at(x) + 1);
  pdf.replace(pdf.rfind(want), 10, moved);
  for (bool fallback : {true, false}) {
    SCOPED_TRACE(fallback);
    auto doc = must_open(pdf, fallback);
    ASSERT_TRUE(doc);
    auto r = doc->getobj(x);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, PDFObject::string(fallback ? "new" : "old"));
    EXPECT_EQ(doc->recovery_scans(), fallback ? 1u : 0u);
  }
}

// When the scan finds no header of the object anywhere, its entry is read
// as it stands, as it would be without the check.
TEST(MisplacedEntries, AnObjectTheScanCannotFindIsReadAsListed) {
  Sample s;
  const std::uint32_t info = s.b.offsets().rbegin()->first;
  const std::uint32_t font = s.b.page_ids()[0] - 2;
  std::string pdf = s.pdf;
  // The Info object's own header spoilt, its entry aimed at the font.
  pdf.replace(s.offset_of(info), std::to_string(info).size() + 6, std::to_string(info) + " 0 ob ");
  pdf = shift_entries(pdf, static_cast<long long>(s.offset_of(font)) - static_cast<long long>(s.offset_of(info)),
                      {info});
  auto doc = must_open(pdf);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->info().size(), 1u);
  EXPECT_EQ(*doc->info().front().get("Type"), PDFObject::name("Font"));
  EXPECT_EQ(doc->recovery_scans(), 1u);
}

// Many threads that meet the same misplaced entries at once share one scan.
TEST(MisplacedEntries, ConcurrentReadersShareOneScan) {
  Sample s;
  std::vector<std::uint32_t> contents;
  for (std::uint32_t page : s.b.page_ids()) contents.push_back(page - 1);
  auto doc = must_open(shift_entries(s.pdf, 2, contents), true, 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->recovery_scans(), 0u);  // the open reads no content stream
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t id : contents) {
        auto obj = doc->getobj_shared(id);
        if (obj && (*obj)->is_stream()) ++found;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 8 * static_cast<int>(contents.size()));
  EXPECT_EQ(doc->recovery_scans(), 1u);
}

// Files whose cross-reference data is right open and extract exactly as
// before: no scan is run for any of them.
TEST(MisplacedEntries, IntactFilesAreNeverScanned) {
  std::vector<std::string> paths;
  for (const char* name : {"classic.pdf", "xref_stream.pdf", "object_streams.pdf", "qpdf_object_streams.pdf",
                           "qpdf_linearized.pdf", "incremental.pdf", "incremental_xref_stream.pdf", "inherited.pdf",
                           "page_labels.pdf", "sample.pdf"}) {
    paths.push_back((fixture_path("pdfs") / name).string());
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto doc = PDFDocument::from_path(path);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    text_of(**doc);
    for (std::uint32_t id : (*doc)->get_objids()) (void)(*doc)->getobj_shared(id);
    EXPECT_EQ((*doc)->recovery_scans(), 0u);
  }
}

}  // namespace
