// Built-in encodings of embedded Type 1 and compact font programs, and the
// simple Type 1 fonts that take their base encoding from them. The programs
// are the small committed ones of tests/fixtures/fonts (make_font_programs.py):
// custom.* put minus at 0, fi at 12, quotedblright at 34, ydieresis at 255
// and letters and space at their ASCII codes; standard.pfa declares
// StandardEncoding.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "font_test_support.hpp"
#include "support/files.hpp"
#include "quarnel/font/font_loader.hpp"
#include "quarnel/font/font_program.hpp"

using namespace quarnel;
using quarnel::testing::u8;

namespace {

Bytes fixture(const char* name) {
  return quarnel::testing::read_file(quarnel::testing::fixture_path("fonts") / name);
}

std::optional<std::string> text_of(const CodeTable& t, std::uint8_t code) {
  const std::string* s = t.get(code);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

const std::string kMinus = u8(0x2212);
const std::string kFi = u8(0xFB01);
const std::string kRightQuote = u8(0x201D);
const std::string kLeftQuote = u8(0x201C);
const std::string kYDieresis = u8(0xFF);

}  // namespace

TEST(ProgramBuiltinEncoding, ReadsTheProgramsOwnCodes) {
  struct Case {
    const char* file;
    std::map<std::uint8_t, std::optional<std::string>> expect;
  };
  const Case cases[] = {
      {"custom.pfa",
       {{0, kMinus}, {12, kFi}, {34, kRightQuote}, {32, " "}, {65, "A"}, {255, kYDieresis}, {1, std::nullopt},
        {174, std::nullopt}}},
      {"custom.cff",
       {{0, kMinus}, {12, kFi}, {34, kRightQuote}, {32, " "}, {65, "A"}, {255, kYDieresis}, {1, std::nullopt},
        {174, std::nullopt}}},
      // StandardEncoding declared: codes of glyphs the program holds (fi is
      // 0xAE there, quotedblright 0xBA); codes of absent glyphs stay unmapped.
      {"standard.pfa", {{174, kFi}, {186, kRightQuote}, {65, "A"}, {12, std::nullopt}, {34, std::nullopt}, {67, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes program = fixture(c.file);
    ASSERT_FALSE(program.empty());
    const auto table = program_builtin_encoding(program);
    ASSERT_TRUE(table);
    for (const auto& [code, text] : c.expect) EXPECT_EQ(text_of(*table, code), text) << int(code);
  }
}

TEST(ProgramBuiltinEncoding, UnreadableProgramsGiveNothing) {
  Bytes garbage(700);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const Bytes pfa = fixture("custom.pfa");
  const std::string header_only = "%!PS-AdobeFont-1.0: X 001.000\n/FontType 1 def\n";
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"garbage", garbage},
      {"header line only", Bytes(header_only.begin(), header_only.end())},
      {"type 1 cut before eexec", Bytes(pfa.begin(), pfa.begin() + static_cast<std::ptrdiff_t>(pfa.size() / 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(program_builtin_encoding(c.data));
  }
}

// Whatever FreeType makes of a cut program, a code it maps names the glyph
// of the whole program: a truncated program never invents text.
TEST(ProgramBuiltinEncoding, EveryPrefixGivesNothingOrTheWholeProgramsText) {
  for (const char* file : {"custom.cff", "custom.pfa"}) {
    SCOPED_TRACE(file);
    const Bytes whole = fixture(file);
    const auto full = program_builtin_encoding(whole);
    ASSERT_TRUE(full);
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const auto part = program_builtin_encoding(ByteView(whole.data(), n));
      if (!part) continue;
      part->for_each([&](std::uint8_t code, const std::string& text) {
        EXPECT_EQ(text_of(*full, code), text) << "prefix " << n << " code " << int(code);
      });
    }
  }
}

// Each thread reads its programs with one FreeType instance: the programs a
// thread read before, and what other threads read meanwhile, change nothing.
namespace {

const char* const kPrograms[] = {"custom.pfa", "custom.cff", "standard.pfa"};

// Runs f on a thread of its own, whose FreeType instance is new.
template <class F>
auto on_new_thread(F f) {
  decltype(f()) result;
  std::thread([&] { result = f(); }).join();
  return result;
}

// The tables of kPrograms, each read first on a new thread.
std::vector<std::optional<CodeTable>> first_reads() {
  std::vector<std::optional<CodeTable>> out;
  for (const char* file : kPrograms) {
    out.push_back(on_new_thread([&] { return program_builtin_encoding(fixture(file)); }));
  }
  return out;
}

// Smallest heap budget with which the program reads as it does unbounded,
// searched on the calling thread; reading fails with every smaller one.
std::size_t smallest_budget(const Bytes& program, const std::optional<CodeTable>& whole) {
  std::size_t fails = 0, reads = std::size_t{1} << 20;
  EXPECT_EQ(program_builtin_encoding(program, reads), whole) << "1 MiB reads a fixture";
  while (reads - fails > 1) {
    const std::size_t mid = fails + (reads - fails) / 2;
    (program_builtin_encoding(program, mid) == whole ? reads : fails) = mid;
  }
  return reads;
}

}  // namespace

TEST(ProgramBuiltinEncoding, ManyProgramsOnOneThreadReadAsTheFirstOfAThread) {
  const auto expected = first_reads();
  ASSERT_TRUE(expected[0] && expected[1] && expected[2]);
  const Bytes pfa = fixture("custom.pfa");
  const Bytes cut(pfa.begin(), pfa.begin() + static_cast<std::ptrdiff_t>(pfa.size() / 3));
  const Bytes garbage(500, 0x5A);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    for (std::size_t i = 0; i < std::size(kPrograms); ++i) {
      EXPECT_EQ(program_builtin_encoding(fixture(kPrograms[i])), expected[i]) << kPrograms[i];
      // Unreadable programs and programs over budget in between.
      EXPECT_FALSE(program_builtin_encoding(cut));
      EXPECT_FALSE(program_builtin_encoding(garbage));
      EXPECT_FALSE(program_builtin_encoding(fixture(kPrograms[i]), 64));
    }
  }
}

TEST(ProgramBuiltinEncoding, ThreadsReadingAtOnceGetTheSameTables) {
  const auto expected = first_reads();
  std::vector<Bytes> programs;
  for (const char* file : kPrograms) programs.push_back(fixture(file));
  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % programs.size();
        if (program_builtin_encoding(programs[i]) != expected[i]) ++mismatches[static_cast<std::size_t>(t)];
        // Every other thread also fails a program over budget now and then.
        if (t % 2 == 1 && program_builtin_encoding(programs[i], 100)) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// The budget counts what FreeType allocates for the program alone: setting up
// a thread's instance, earlier programs and programs that failed for want of
// memory leave the budget a program needs as it is.
TEST(ProgramBuiltinEncoding, TheBudgetAProgramNeedsIsTheSameWhateverTheThreadDidBefore) {
  const auto expected = first_reads();
  for (std::size_t i = 0; i < std::size(kPrograms); ++i) {
    SCOPED_TRACE(kPrograms[i]);
    const Bytes program = fixture(kPrograms[i]);
    const std::size_t need = on_new_thread([&] { return smallest_budget(program, expected[i]); });
    ASSERT_GT(need, 1000u) << "FreeType allocates for any program";
    const struct {
      const char* what;
      std::function<void()> before;
    } histories[] = {
        {"nothing: the thread's first program", [] {}},
        {"other programs", [] {
           for (const char* file : kPrograms) program_builtin_encoding(fixture(file));
         }},
        {"the same program over budget", [&] { program_builtin_encoding(program, need / 2); }},
        {"the search for this budget", [&] { smallest_budget(program, expected[i]); }},
    };
    for (const auto& h : histories) {
      SCOPED_TRACE(h.what);
      // Each budget on a thread of its own, so that each read is the first
      // after the history.
      const auto at_need = on_new_thread([&] {
        h.before();
        return program_builtin_encoding(program, need);
      });
      const auto below_need = on_new_thread([&] {
        h.before();
        return program_builtin_encoding(program, need - 1);
      });
      EXPECT_EQ(at_need, expected[i]);
      EXPECT_EQ(below_need, std::nullopt);
    }
  }
}

// A program that runs out of budget fails cleanly, wherever in reading it
// runs out, and the thread's next program reads in full.
TEST(ProgramBuiltinEncoding, AProgramOverBudgetFailsAndTheNextReadsInFull) {
  const auto expected = first_reads();
  const Bytes program = fixture("custom.pfa");
  const std::size_t need = smallest_budget(program, expected[0]);
  const std::size_t budgets[] = {0, 1, 100, need / 4, need / 2, need - 64, need - 1};
  for (const std::size_t budget : budgets) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(program_builtin_encoding(program, budget), std::nullopt);
    for (std::size_t i = 0; i < std::size(kPrograms); ++i) {
      EXPECT_EQ(program_builtin_encoding(fixture(kPrograms[i])), expected[i]) << kPrograms[i];
    }
  }
}

namespace {

PDFObject Name(const char* s) { return PDFObject::name(s); }
PDFDict dict(std::initializer_list<std::pair<const std::string, PDFObject>> items) { return PDFDict(items); }

PDFObject program_stream(const Bytes& data, PDFDict attrs = {}) { return PDFObject(PDFStream(std::move(attrs), data)); }

struct FontCase {
  const char* what;
  const char* subtype;
  std::optional<PDFObject> encoding;
  const char* program_key;  // FontFile, FontFile3 or FontFile2
  const char* program_file;
  const char* program_subtype;  // the stream's Subtype, or null
  // Text of codes 12, 34 and 0.
  std::optional<std::string> at12, at34, at0;
};

}  // namespace

TEST(LoadFont, Type1FontsTakeTheirProgramsEncodingWhenNoneIsNamed) {
  const PDFObject diffs = PDFObject(dict({{"Differences", PDFArray({PDFObject(34), Name("quotedblleft")})}}));
  const PDFObject win_base = PDFObject(dict({{"BaseEncoding", Name("WinAnsiEncoding")},
                                             {"Differences", PDFArray({PDFObject(0), Name("bullet")})}}));
  const PDFObject expert_base = PDFObject(dict({{"BaseEncoding", Name("MacExpertEncoding")}}));
  const std::string quote = "\"";
  const std::string bullet = u8(0x2022);
  const FontCase cases[] = {
      {"no Encoding, Type 1 program", "Type1", std::nullopt, "FontFile", "custom.pfa", nullptr, kFi, kRightQuote, kMinus},
      {"no Encoding, compact program", "Type1", std::nullopt, "FontFile3", "custom.cff", "Type1C", kFi, kRightQuote, kMinus},
      {"Differences over the program", "Type1", diffs, "FontFile", "custom.pfa", nullptr, kFi, kLeftQuote, kMinus},
      {"an unknown BaseEncoding is no base", "Type1", expert_base, "FontFile3", "custom.cff", "Type1C", kFi, kRightQuote, kMinus},
      {"a named base encoding wins", "Type1", win_base, "FontFile", "custom.pfa", nullptr, std::nullopt, quote, bullet},
      {"an Encoding name wins", "Type1", Name("StandardEncoding"), "FontFile", "custom.pfa", nullptr, std::nullopt, quote, std::nullopt},
      {"TrueType fonts are left alone", "TrueType", std::nullopt, "FontFile", "custom.pfa", nullptr, std::nullopt, quote, std::nullopt},
      {"FontFile3 of another subtype", "Type1", std::nullopt, "FontFile3", "custom.cff", "OpenType", std::nullopt, quote, std::nullopt},
      {"FontFile3 without subtype", "Type1", std::nullopt, "FontFile3", "custom.cff", nullptr, std::nullopt, quote, std::nullopt},
      {"FontFile2 is not read for this", "Type1", std::nullopt, "FontFile2", "custom.pfa", nullptr, std::nullopt, quote, std::nullopt},
      {"garbage program", "Type1", std::nullopt, "FontFile", nullptr, nullptr, std::nullopt, quote, std::nullopt},
  };
  Bytes garbage(300, 0xA5);
  for (const FontCase& c : cases) {
    SCOPED_TRACE(c.what);
    PDFDict attrs;
    if (c.program_subtype) attrs.set("Subtype", Name(c.program_subtype));
    const Bytes program = c.program_file ? fixture(c.program_file) : garbage;
    PDFDict spec = dict({{"Type", Name("Font")},
                         {"Subtype", Name(c.subtype)},
                         {"BaseFont", Name("ABCDEF+CMR10")},
                         {"FontDescriptor", PDFObject(dict({{c.program_key, program_stream(program, attrs)}}))}});
    if (c.encoding) spec.set("Encoding", *c.encoding);
    const PDFCIDFont f = load_font(spec, "F1", FontResolver{});
    EXPECT_EQ(f.to_unichr(12), c.at12);
    EXPECT_EQ(f.to_unichr(34), c.at34);
    EXPECT_EQ(f.to_unichr(0), c.at0);
    EXPECT_EQ(f.to_unichr(65), "A");
  }
}

// Through a resolver, the program is read once per program object: fonts
// that share it share its table, and Differences make a table of their own
// without changing the shared one.
TEST(LoadFont, ProgramTablesComeFromTheResolversCache) {
  std::map<std::uint32_t, PDFObject> objects;
  objects[7] = program_stream(fixture("custom.pfa"));
  objects[8] = PDFObject(dict({{"FontFile", PDFObject(PDFObjRef{7, 0})}}));
  int reads = 0;
  SharedCodeTable cached;
  FontResolver r;
  r.resolve = [&](const PDFObjRef& ref) -> Result<PDFObject> { return objects.at(ref.objid); };
  r.program_encoding = [&](std::uint32_t objid, const PDFStream& s) -> SharedCodeTable {
    EXPECT_EQ(objid, 7u);
    if (!cached) {
      ++reads;
      cached = std::make_shared<const CodeTable>(*program_builtin_encoding(s.get_data()));
    }
    return cached;
  };
  const PDFDict plain = dict({{"Subtype", Name("Type1")}, {"FontDescriptor", PDFObject(PDFObjRef{8, 0})}});
  PDFDict changed = plain;
  changed.set("Encoding", PDFObject(dict({{"Differences", PDFArray({PDFObject(12), Name("f")})}})));

  const PDFCIDFont a = load_font(plain, "F1", r);
  const PDFCIDFont b = load_font(plain, "F2", r);
  const PDFCIDFont c = load_font(changed, "F3", r);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a.cid2unicode().get(), b.cid2unicode().get());
  EXPECT_EQ(c.to_unichr(12), "f");
  EXPECT_EQ(a.to_unichr(12), kFi);
  EXPECT_EQ(c.to_unichr(34), kRightQuote);
}

// With a ToUnicode map the program is read only when a code misses the map:
// a font whose text the map covers never pays for it; without a map it is
// read while the font loads.
TEST(LoadFont, ProgramIsReadOnlyWhenTheToUnicodeMapMissesACode) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
      "1 beginbfchar\n<41> <005A>\nendbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  std::map<std::uint32_t, PDFObject> objects;
  objects[7] = program_stream(fixture("custom.pfa"));
  objects[8] = PDFObject(dict({{"FontFile", PDFObject(PDFObjRef{7, 0})}}));
  int reads = 0;
  FontResolver r;
  r.resolve = [&](const PDFObjRef& ref) -> Result<PDFObject> { return objects.at(ref.objid); };
  r.program_encoding = [&](std::uint32_t, const PDFStream& s) -> SharedCodeTable {
    ++reads;
    return std::make_shared<const CodeTable>(*program_builtin_encoding(s.get_data()));
  };
  PDFDict spec = dict({{"Subtype", Name("Type1")}, {"FontDescriptor", PDFObject(PDFObjRef{8, 0})}});

  const PDFCIDFont plain = load_font(spec, "F1", r);
  EXPECT_EQ(reads, 1);

  spec.set("ToUnicode", program_stream(Bytes(cmap.begin(), cmap.end())));
  const PDFCIDFont mapped = load_font(spec, "F2", r);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(mapped.to_unichr(0x41), "Z");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(mapped.to_unichr(12), kFi);  // not in the map: the program's table
  EXPECT_EQ(mapped.to_unichr(34), kRightQuote);
  EXPECT_EQ(mapped.to_unichr(1), std::nullopt);
  EXPECT_EQ(reads, 2);
  const PDFCIDFont copy = mapped;  // copies share the table read
  EXPECT_EQ(copy.to_unichr(0), kMinus);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(plain.cid2unicode()->get(12) != nullptr, true);
}
