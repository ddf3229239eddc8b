/*
 * Checks the per-document caches for font encodings, for encodings read out of embedded font
 * programs, and for loaded fonts. Tests open a small PDF built in memory, then ask the document
 * several times for an entry, passing both a key and the value or loader to build from. Equal
 * pointers show that a request was served from the cache, while equal contents behind different
 * pointers show separate builds. Encodings are keyed by object number alone, fonts by object
 * number and resource name together. Further tests cover the size bounds, results that are null,
 * and first requests racing on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "doc_test_util.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/parser/pdf_parser.hpp"

using namespace quarnel;
using namespace quarnel::testing;

namespace {

// Text that does not parse is recorded as a non-fatal failure and gives a default object, so the
// calling test carries on.
PDFObject obj_of(const std::string& syntax) {
  PDFParser p(bv(syntax));
  auto o = p.parse_object();
  EXPECT_TRUE(o) << syntax;
  return o ? std::move(*o) : PDFObject();
}

// One blank page is enough: the encoding and font caches take their object numbers from the
// caller, so tests use numbers such as 12 or 100 that this file need not contain.
std::shared_ptr<PDFDocument> small_doc() {
  PdfBuilder b;
  b.add_page();
  return must_open(b.build());
}

TEST(FontEncodingCache, OneTablePerObjectNumber) {
  auto doc = small_doc();
  ASSERT_TRUE(doc);
  auto a = doc->get_or_build_font_encoding(12, obj_of("/WinAnsiEncoding"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->get(0x80), nullptr);
  // Code 0x80 is the euro sign in WinAnsiEncoding, U+20AC, written here as its three UTF-8 bytes.
  EXPECT_EQ(*a->get(0x80), "\xE2\x82\xAC");
  // The second request is served from the cache, whatever value it carries.
  auto b = doc->get_or_build_font_encoding(12, obj_of("/MacRomanEncoding"));
  EXPECT_EQ(a.get(), b.get());
  auto c = doc->get_or_build_font_encoding(13, obj_of("/WinAnsiEncoding"));
  EXPECT_NE(a.get(), c.get());
  // Equal contents under another object number still get a table of their own: tables are not
  // shared by value.
  EXPECT_EQ(*a, *c);
}

TEST(FontEncodingCache, Table) {
  auto doc = small_doc();
  ASSERT_TRUE(doc);
  const CodeTable standard = EncodingDB::get_encoding("StandardEncoding");
  struct Case {
    const char* label;
    std::string encoding;
    bool has_table;
    std::optional<CodeTable> expect;
  };
  // Differs from the standard table at code 32 only, so the case that uses it also shows that /A,
  // a name standing before any code number in Differences, changes nothing.
  CodeTable with_bullet = standard;
  with_bullet.set(32, "\xE2\x80\xA2");
  const std::vector<Case> cases = {
      {"an integer gives nothing", "5", false, std::nullopt},
      {"code out of range dropped", "<< /Differences [300 /a] >>", true, standard},
      {"indirect base encoding counts as absent", "<< /BaseEncoding 7 0 R >>", true, standard},
      {"differences applied", "<< /Differences [/A 32 /bullet] >>", true, with_bullet},
      {"indirect differences ignored", "<< /Differences 8 0 R >>", true, standard},
  };
  // Each case needs a fresh object number, or the table cached for an earlier case would answer.
  // The integer case must stay first, because the checks after the loop reuse its number, 100.
  std::uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto t = doc->get_or_build_font_encoding(id, obj_of(c.encoding));
    EXPECT_EQ(t != nullptr, c.has_table);
    if (t && c.expect) {
      EXPECT_EQ(*t, *c.expect);
    }
    ++id;
  }
  // Nothing was stored for the integer: a later request builds again.
  EXPECT_EQ(doc->get_or_build_font_encoding(100, obj_of("5")), nullptr);
  EXPECT_NE(doc->get_or_build_font_encoding(100, obj_of("/StandardEncoding")), nullptr);
}

TEST(FontEncodingCache, StopsKeepingTablesAtItsBound) {
  auto doc = small_doc();
  ASSERT_TRUE(doc);
  PDFObject name = obj_of("/MacRomanEncoding");
  const auto n = static_cast<std::uint32_t>(limits::kMaxCachedFontEncodings);
  // Numbers 1 to n fill the cache exactly to its bound.
  for (std::uint32_t id = 1; id <= n; ++id) ASSERT_NE(doc->get_or_build_font_encoding(id, name), nullptr);
  // Number 1 was the first one stored and is still held, so filling the cache has not pushed it
  // out.
  auto kept = doc->get_or_build_font_encoding(1, name);
  EXPECT_EQ(kept.get(), doc->get_or_build_font_encoding(1, name).get());
  auto over = doc->get_or_build_font_encoding(n + 1, name);
  ASSERT_NE(over, nullptr);
  // The table in `over` is still alive here, so a second build cannot land at the same address and
  // the pointer comparison is reliable.
  EXPECT_NE(over.get(), doc->get_or_build_font_encoding(n + 1, name).get());  // built again, not kept
}

TEST(FontEncodingCache, ConcurrentFirstRequestsAgree) {
  auto doc = small_doc();
  ASSERT_TRUE(doc);
  // Code 65 becomes B and the next name takes 66, so C goes there. Plain WinAnsiEncoding has A at
  // 65, which makes a table built without Differences show up.
  PDFObject enc = obj_of("<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /C] >>");
  std::vector<SharedCodeTable> got(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot, so `got` needs no lock. The numbers cycle through 7,
      // 8 and 9; the last pass has i = 49 and 49 % 3 = 1, so every slot ends with the table for 8.
      for (int i = 0; i < 50; ++i) got[t] = doc->get_or_build_font_encoding(static_cast<std::uint32_t>(7 + i % 3), enc);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    // Compared by contents, not by pointer: this test does not require racing threads to receive
    // one shared table.
    EXPECT_EQ(*g, *got[0]);
    EXPECT_EQ(*g->get(65), "B");
  }
}

// Built-in encodings of embedded programs are read once per program object,
// through the filter chain; a program that gives none is remembered as such.
TEST(ProgramEncodingCache, OneReadPerProgramObject) {
  const std::string program = read_file<std::string>(fixture_path("fonts/custom.cff"));
  ASSERT_FALSE(program.empty());
  PdfBuilder b;
  b.add_page();
  const auto good = b.add_stream("/Subtype /Type1C", program, /*flate=*/true);
  // 400 bytes of 'x' are no font program, so no encoding can be read from them.
  const auto bad = b.add_stream("/Subtype /Type1C", std::string(400, 'x'));
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto stream_of = [&](std::uint32_t id) {
    auto o = doc->resolve(PDFObject(PDFObjRef{id, 0}));
    EXPECT_TRUE(o && o->is_stream());
    // The lambda returns a copy, which stays valid after the resolved object `o` goes out of
    // scope.
    return *o->stream_ptr();
  };
  const PDFStream good_stream = stream_of(good);
  auto first = doc->get_or_build_program_encoding(good, good_stream);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->get(12), nullptr);
  EXPECT_EQ(*first->get(12), "\xEF\xAC\x81");  // fi
  EXPECT_EQ(first.get(), doc->get_or_build_program_encoding(good, good_stream).get());

  EXPECT_EQ(doc->get_or_build_program_encoding(bad, stream_of(bad)), nullptr);
  // The answer for that object stands, whatever stream a later caller passes.
  EXPECT_EQ(doc->get_or_build_program_encoding(bad, good_stream), nullptr);
}

// Pages that share a font start together: the program is read by one of
// them and the others get that same table, not a second read of their own.
TEST(ProgramEncodingCache, ConcurrentFirstRequestsShareOneRead) {
  const std::string program = read_file<std::string>(fixture_path("fonts/custom.cff"));
  ASSERT_FALSE(program.empty());
  PdfBuilder b;
  b.add_page();
  const auto id = b.add_stream("/Subtype /Type1C", program, /*flate=*/true);
  auto doc = must_open(b.build());
  ASSERT_TRUE(doc);
  auto resolved = doc->resolve(PDFObject(PDFObjRef{id, 0}));
  ASSERT_TRUE(resolved && resolved->is_stream());
  const PDFStream stream = *resolved->stream_ptr();

  constexpr std::size_t kThreads = 8;
  std::vector<SharedCodeTable> got(kThreads);
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread announces itself and then spins until all eight have arrived, so that the
      // first requests overlap instead of running one after another.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      got[t] = doc->get_or_build_program_encoding(id, stream);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  // Pointer equality is the stricter check here: equal tables from separate reads would fail it.
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
}

// Pages naming one font object share the font loaded for the first of them;
// the resource name is part of the key (it names a font that has neither
// FontName nor BaseFont). A document opened without caching keeps nothing.
TEST(FontCache, OneLoadPerFontObjectAndResourceName) {
  auto font_of = [](const char* basefont) {
    PDFDict spec;
    spec.set("Subtype", PDFObject::name("Type1"));
    spec.set("BaseFont", PDFObject::name(basefont));
    return std::make_shared<const PDFCIDFont>(PDFCIDFont::create(spec));
  };
  // Capacity 0 opens the document without caching, and the same requests then run against both
  // settings.
  for (const std::size_t capacity : {std::size_t{1024}, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    PdfBuilder b;
    b.add_page();
    auto doc = must_open(b.build(), true, capacity);
    ASSERT_TRUE(doc);
    int loads = 0;
    auto load = [&] {
      // Counts real loads. With caching, (7, F1), (7, F2) and (8, F1) load once each and the
      // repeat of (7, F1) is a hit, giving 3; without caching the repeat loads too, giving 4.
      ++loads;
      return font_of("Helvetica");
    };
    auto a = doc->get_or_load_font(7, "F1", load);
    auto again = doc->get_or_load_font(7, "F1", load);
    auto other_name = doc->get_or_load_font(7, "F2", load);
    auto other_object = doc->get_or_load_font(8, "F1", load);
    ASSERT_TRUE(a && again && other_name && other_object);
    EXPECT_NE(a.get(), other_name.get());
    EXPECT_NE(a.get(), other_object.get());
    if (capacity != 0) {
      EXPECT_EQ(a.get(), again.get());
      EXPECT_EQ(loads, 3);
    } else {
      EXPECT_NE(a.get(), again.get());
      EXPECT_EQ(loads, 4);
    }
    // A load that gives no font is not remembered.
    EXPECT_EQ(doc->get_or_load_font(9, "F1", [] { return std::shared_ptr<const PDFCIDFont>(); }), nullptr);
    // Same key as the null result just before, so a font here proves that the loader ran again.
    EXPECT_NE(doc->get_or_load_font(9, "F1", load), nullptr);
  }
}

TEST(FontCache, StopsKeepingFontsAtItsBound) {
  auto doc = small_doc();
  ASSERT_TRUE(doc);
  PDFDict spec;
  spec.set("Subtype", PDFObject::name("Type1"));
  auto load = [&] { return std::make_shared<const PDFCIDFont>(PDFCIDFont::create(spec)); };
  const auto n = static_cast<std::uint32_t>(limits::kMaxCachedFonts);
  // Only the object number varies, so n distinct keys fill the font cache to its bound.
  for (std::uint32_t id = 1; id <= n; ++id) ASSERT_NE(doc->get_or_load_font(id, "F", load), nullptr);
  auto kept = doc->get_or_load_font(1, "F", load);
  EXPECT_EQ(kept.get(), doc->get_or_load_font(1, "F", load).get());
  // One key past the bound still yields a font, and holding it keeps its address from being reused
  // by the next load.
  auto over = doc->get_or_load_font(n + 1, "F", load);
  EXPECT_NE(over.get(), doc->get_or_load_font(n + 1, "F", load).get());  // loaded again, not kept
}

}  // namespace
