// The whole-file searches of damaged-file recovery (the keyword search, the
// object-header scan, the index of "endstream" positions) against plain
// reference versions written here, on random and adversarial byte strings:
// dense keywords, digits and whitespace of several scripts, word characters,
// invalid UTF-8, and keywords at the very start and end.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "doc_test_util.hpp"
#include "quarnel/document/xref_syntax.hpp"
#include "quarnel/limits.hpp"

using namespace quarnel;
using namespace quarnel::document;
using quarnel::testing::bv;

namespace {

// ---- Reference versions -----------------------------------------------------

// One UTF-8 character decoded forwards by the table of well-formed sequences
// (code point, length); none for an ill-formed byte.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t p) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(p);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  struct Row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    std::size_t len;
  };
  static constexpr Row rows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Row& r : rows) {
    if (c < r.lead_lo || c > r.lead_hi) continue;
    if (s.size() - p < r.len) return std::nullopt;
    if (b(p + 1) < r.second_lo || b(p + 1) > r.second_hi) return std::nullopt;
    for (std::size_t i = 2; i < r.len; ++i) {
      if (b(p + i) < 0x80 || b(p + i) > 0xBF) return std::nullopt;
    }
    char32_t cp = c & (0xFFu >> (r.len + 1));
    for (std::size_t i = 1; i < r.len; ++i) cp = (cp << 6) | (b(p + i) & 0x3Fu);
    return std::pair<char32_t, std::size_t>{cp, r.len};
  }
  return std::nullopt;
}

bool ref_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool ref_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }
bool ref_word(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(u, UCHAR_ALPHABETIC) != 0 || c == 0x200C || c == 0x200D;
}

template <class Pred>
std::size_t run_forward(std::string_view s, std::size_t p, Pred pred) {
  while (p < s.size()) {
    auto c = decode_at(s, p);
    if (!c || !pred(c->first)) break;
    p += c->second;
  }
  return p;
}

// The pattern (\d+)\s+(\d+)\s+obj\b tried at every position from the left,
// each search resuming at the end of the previous match.
std::vector<std::string> reference_headers(std::string_view s) {
  std::vector<std::string> out;
  std::size_t st = 0;
  while (st < s.size()) {
    std::size_t g1e = run_forward(s, st, ref_digit);
    std::size_t g2s = run_forward(s, g1e, ref_space);
    std::size_t g2e = run_forward(s, g2s, ref_digit);
    std::size_t kw = run_forward(s, g2e, ref_space);
    bool ok = g1e > st && g2s > g1e && g2e > g2s && kw > g2e && s.substr(kw, 3) == "obj";
    if (ok && kw + 3 < s.size()) {
      auto next = decode_at(s, kw + 3);
      ok = !next || !ref_word(next->first);
    }
    if (!ok) {
      ++st;
      continue;
    }
    out.push_back(std::to_string(st) + ":" + std::string(s.substr(st, g1e - st)) + "/" +
                  std::string(s.substr(g2s, g2e - g2s)) + ":" + std::to_string(kw + 3));
    st = kw + 3;
  }
  return out;
}

std::vector<std::string> scanned_headers(std::string_view s) {
  std::vector<std::string> out;
  ObjectHeaderScanner sc(as_bytes(s));
  while (auto m = sc.next()) {
    out.push_back(std::to_string(m->start) + ":" + std::string(m->objid_text) + "/" + std::string(m->genno_text) +
                  ":" + std::to_string(m->end));
  }
  return out;
}

// The end of stream data starting at `start`: the first "endstream" at or
// after it, then back over spaces, CRs and LFs, not below `start`.
std::optional<std::size_t> reference_data_end(std::string_view s, std::size_t start) {
  std::size_t hit = s.find("endstream", start);
  if (hit == std::string_view::npos) return std::nullopt;
  while (hit > start && (s[hit - 1] == ' ' || s[hit - 1] == '\r' || s[hit - 1] == '\n')) --hit;
  return hit;
}

// Every position where `needle` begins.
std::vector<std::size_t> reference_positions(std::string_view s, std::string_view needle) {
  std::vector<std::size_t> out;
  for (std::size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + 1)) out.push_back(p);
  return out;
}

// The object-stream pre-check read literally: "ObjStm" anywhere, or a "#"
// inside a name whose bytes are the name's letters, hex digits and "#"
// only, that starts at most 19 bytes before it and is seen as at least 6
// bytes long, looking at no more than 18 of them.
bool reference_may_name(std::string_view s) {
  if (s.find("ObjStm") != std::string_view::npos) return true;
  const auto allowed = [](char c) {
    return std::string_view("#0123456789ABCDEFabcdefOSjmt").find(c) != std::string_view::npos;
  };
  for (std::size_t h = s.find('#'); h != std::string_view::npos; h = s.find('#', h + 1)) {
    std::size_t start = h;  // the name's first byte after its "/"
    while (start > 0 && allowed(s[start - 1])) --start;
    if (start == 0 || s[start - 1] != '/' || h - start > 18) continue;
    std::size_t run_end = h + 1;
    while (run_end < s.size() && allowed(s[run_end])) ++run_end;
    const std::size_t seen = std::max(h + 1, std::min(run_end, start + 18)) - start;
    if (seen >= 6) return true;
  }
  return false;
}

// ---- Inputs -----------------------------------------------------------------

// Pieces that make the searches' hard cases likely when strung together.
struct Pieces {
  std::vector<std::string> digits = {"0", "1", "7", "42", "65535", "4294967296",  // one beyond 32 bits
                                     "\xD9\xA1", "\xEF\xBC\x91", "\xF0\x9D\x9F\x8F"};  // Arabic-Indic, fullwidth, math
  std::vector<std::string> blanks = {" ", " ", "\t", "\r", "\n", "\r\n", "\f", "\v",
                                     "\x1C",  // not White_Space
                                     "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\xA8"};  // NBSP, NEL, U+3000, LS
  // After "obj": word characters (letters, a combining mark, ZWJ, a
  // fullwidth low line), then characters that end a word.
  std::vector<std::string> after = {"_", "a", "\xC3\xA9", "\xCC\x81", "\xE2\x80\x8D", "\xEF\xBC\xBF", "0",
                                    "", "(", " ", "\xC2\xA0"};
  std::vector<std::string> other = {
      "obj", "endstream", "endobj", "ObjStm", "ob", "bj", "o", "j", "endstrea", "ndstream", "e", "m",
      "\xC3", "\x80", "\xFF", "\xE2\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",  // ill-formed
      "stream\n", "<< /Length 5 >>"};
};

std::string random_input(std::mt19937& rng, std::size_t max_pieces) {
  static const Pieces p;
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  // Runs of one to three pieces of a class; now and then a piece of another
  // class breaks the run.
  auto run = [&](const std::vector<std::string>& v) {
    std::string r;
    for (std::size_t i = 0, n = 1 + rng() % 3; i < n; ++i) r += rng() % 12 == 0 ? pick(p.other) : pick(v);
    return r;
  };
  std::string s;
  for (std::size_t i = 0, n = rng() % (max_pieces + 1); i < n; ++i) {
    switch (rng() % 6) {
      case 0:  // a header, perhaps damaged
        s += run(p.digits) + run(p.blanks) + run(p.digits) + run(p.blanks) + "obj" + pick(p.after);
        break;
      case 1: s += pick(p.digits); break;
      case 2: s += pick(p.blanks); break;
      case 3: s += static_cast<char>(rng() & 0xFF); break;  // noise
      default: s += pick(p.other); break;
    }
  }
  return s;
}

// Fixed cases: empty input, keywords at the very start and end, dense runs,
// and long runs that cross the search's block boundaries.
std::vector<std::string> adversarial_inputs() {
  std::vector<std::string> v = {
      "", "o", "obj", "endstream", "0 0 obj", "1 0 obj", " endstream", "1\xC2\xA0" "0\xE3\x80\x80obj",
      "1 0 objobj", "1 0 obj1 0 obj", "endstreamendstream", "\r\n \nendstream\n",
  };
  std::string dense_headers, dense_end, zeros;
  for (int i = 0; i < 40; ++i) dense_headers += std::to_string(i) + " 0 obj";
  for (int i = 0; i < 40; ++i) dense_end += "endstream";
  v.push_back(dense_headers);
  v.push_back(dense_end);
  for (std::size_t pad = 0; pad < 80; ++pad) {
    std::string filler(pad, 'x');
    v.push_back(filler + "7 0 obj");
    v.push_back("7 0 obj" + filler + "8 0 obj");
    v.push_back(filler + "endstream");
    v.push_back(filler + "\n endstream" + filler);
    v.push_back(std::string(pad, '\0') + "ObjStm");
  }
  return v;
}

std::vector<std::string> all_inputs(std::size_t random_count, std::size_t max_pieces) {
  std::vector<std::string> v = adversarial_inputs();
  std::mt19937 rng(20240611);
  for (std::size_t i = 0; i < random_count; ++i) v.push_back(random_input(rng, max_pieces));
  return v;
}

// Names made of the pre-check's letters, escapes and other bytes, with and
// without their slash, of lengths around its bounds.
std::vector<std::string> name_inputs(std::size_t count) {
  static const std::vector<std::string> parts = {"/", "/", "#", "#4F", "#62", "#6a", "#53", "#74", "#6D", "O", "b",
                                                 "j", "S", "t", "m", "4", "F", "x", " ", "e", "ObjSt", "\xff"};
  std::mt19937 rng(7);
  std::vector<std::string> v;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    for (std::size_t k = 0, n = rng() % 16; k < n; ++k) s += parts[rng() % parts.size()];
    v.push_back(s);
  }
  for (std::size_t len = 0; len < 24; ++len) {
    v.push_back("/" + std::string(len, 'a') + "#");
    v.push_back("/#" + std::string(len, 'a'));
    v.push_back("/" + std::string(len, '#'));
  }
  return v;
}

// ---- Comparisons ------------------------------------------------------------

// The one-pass scan (its portable loop and, where the processor has it, its
// wide one) lists every "obj" and "endstream" up to its cap, answers every
// later lookup as the substring search does, feeds the header scan the same
// matches, and gives the pre-check's answer.
TEST(ScanDifferential, OnePassKeywordScanMatchesThePlainSearches) {
  std::vector<std::pair<std::size_t, bool>> cap_and_width;
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, limits::kMaxKeywordIndexEntries}) {
    for (bool wide : {false, true}) cap_and_width.emplace_back(cap, wide);
  }
  std::vector<std::string> inputs = all_inputs(800, 60);
  for (std::string& s : name_inputs(3000)) inputs.push_back(std::move(s));
  for (const std::string& s : inputs) {
    SCOPED_TRACE(::testing::PrintToString(s));
    const std::vector<std::size_t> objs = reference_positions(s, "obj");
    const bool may = reference_may_name(s);
    ASSERT_EQ(may_name_object_stream(bv(s)), may);
    for (const auto& [cap, wide] : cap_and_width) {
      SCOPED_TRACE(wide ? "wide blocks" : "portable blocks");
      FileKeywords kw = scan_file_keywords(bv(s), cap, wide);
      ASSERT_EQ(kw.may_name_object_stream, may) << "cap " << cap;
      ASSERT_EQ(kw.obj.size(), std::min(cap, objs.size())) << "cap " << cap;
      ASSERT_EQ(kw.endstream.size(), std::min(cap, reference_positions(s, "endstream").size())) << "cap " << cap;
      for (std::size_t from = 0; from <= s.size() + 1; ++from) {
        ASSERT_EQ(kw.obj.find_from(from).value_or(std::string_view::npos), std::string_view(s).find("obj", from))
            << "cap " << cap << " from " << from;
      }
      std::vector<std::string> listed;
      ObjectHeaderScanner sc(kw.obj);
      while (auto m = sc.next()) {
        listed.push_back(std::to_string(m->start) + ":" + std::string(m->objid_text) + "/" +
                         std::string(m->genno_text) + ":" + std::to_string(m->end));
      }
      ASSERT_EQ(listed, scanned_headers(s)) << "cap " << cap;
    }
  }
}

TEST(ScanDifferential, KeywordSearchMatchesAPlainSubstringSearch) {
  const std::vector<std::string_view> needles = {"obj", "endstream", "ObjStm", "o", "", "endstreamendstream"};
  for (const std::string& s : all_inputs(600, 80)) {
    SCOPED_TRACE(::testing::PrintToString(s));
    for (std::string_view needle : needles) {
      for (std::size_t from = 0; from <= s.size() + 1; ++from) {
        std::size_t want = std::string_view(s).find(needle, from);
        auto got = find_keyword(bv(s), from, needle);
        ASSERT_EQ(got.value_or(std::string_view::npos), want) << "needle " << needle << " from " << from;
      }
    }
  }
}

TEST(ScanDifferential, LastTrailerMatchesABackwardSearch) {
  std::vector<std::string> inputs = all_inputs(400, 60);
  for (std::size_t pad = 0; pad < 20; ++pad) {
    inputs.push_back(std::string(pad, 't') + "trailer" + std::string(pad % 3, 't'));
    inputs.push_back("trailer" + std::string(pad, 'x') + "trailer");
  }
  for (const std::string& s : inputs) {
    SCOPED_TRACE(::testing::PrintToString(s));
    // The last "trailer" that ends before the last byte.
    std::optional<std::size_t> want;
    if (s.size() >= 8) {
      const std::size_t p = std::string_view(s).substr(0, s.size() - 1).rfind("trailer");
      if (p != std::string_view::npos) want = p;
    }
    ASSERT_EQ(find_last_trailer(bv(s)), want);
  }
}

TEST(ScanDifferential, HeaderScanMatchesTheForwardPattern) {
  for (const std::string& s : all_inputs(4000, 60)) {
    SCOPED_TRACE(::testing::PrintToString(s));
    ASSERT_EQ(scanned_headers(s), reference_headers(s));
  }
}

TEST(ScanDifferential, EndstreamIndexMatchesTheSearchFromEveryStart) {
  // A cap of 0 searches every time; small caps send later starts past the
  // listed positions; the last is the document's own cap.
  const std::size_t caps[] = {0, 1, 2, 5, limits::kMaxKeywordIndexEntries};
  for (const std::string& s : all_inputs(800, 60)) {
    SCOPED_TRACE(::testing::PrintToString(s));
    for (std::size_t cap : caps) {
      EndstreamIndex index(bv(s), cap);
      EXPECT_LE(index.size(), cap);
      for (std::size_t start = 0; start <= s.size(); ++start) {
        auto want = reference_data_end(s, start);
        ASSERT_EQ(index.data_end(start), want) << "cap " << cap << " start " << start;
        auto plain = find_endstream(bv(s).subspan(start));
        ASSERT_EQ(plain ? std::optional<std::size_t>(start + *plain) : std::nullopt, want) << "start " << start;
      }
    }
  }
}

TEST(ScanDifferential, EndstreamIndexOfAFileOfNothingButTheKeywordStaysWithinItsCap) {
  std::string s;
  for (int i = 0; i < 10000; ++i) s += "endstream";
  EndstreamIndex full(bv(s), limits::kMaxKeywordIndexEntries);
  EXPECT_EQ(full.size(), 10000u);
  EndstreamIndex capped(bv(s), 100);
  EXPECT_EQ(capped.size(), 100u);
  for (std::size_t start : {std::size_t{0}, std::size_t{899}, std::size_t{900}, std::size_t{901}, s.size() - 9,
                            s.size() - 8, s.size()}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(capped.data_end(start), reference_data_end(s, start));
    EXPECT_EQ(full.data_end(start), reference_data_end(s, start));
  }
}

// A scanned document whose streams many threads read at once, the first of
// them racing to build the index: every thread sees the single-thread data.
TEST(ScanDifferential, ThreadsReadingAScannedFileSeeTheSameStreams) {
  using namespace quarnel::testing;
  PdfBuilder b;
  b.add_text_pages(20, false);
  for (int i = 0; i < 20; ++i) b.add_stream("", std::string(std::size_t(100 + i), 'q') + " \r\n", false);
  std::string pdf = with_startxref(b.build(), "1");
  std::vector<std::size_t> offsets;
  std::vector<std::string> want;
  {
    auto single = must_open(pdf, true, 0);
    ASSERT_TRUE(single);
    for (const auto& [id, e] : single->xrefs().back().offsets) {
      auto obj = single->parse_object_at(e.offset, true);
      ASSERT_TRUE(obj);
      if (!obj->is_stream()) continue;
      offsets.push_back(e.offset);
      want.emplace_back(as_chars(obj->stream_ptr()->get_rawdata()));
    }
  }
  // The blanks before each keyword are cut off.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(std::count(want.begin(), want.end(), std::string(std::size_t(100 + i), 'q')), 1);
  ASSERT_EQ(offsets.size(), 40u);
  auto doc = must_open(pdf, true, 0);
  ASSERT_TRUE(doc);
  std::barrier start(8);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        auto obj = doc->parse_object_at(offsets[i], true);
        if (!obj || !obj->is_stream() || as_chars(obj->stream_ptr()->get_rawdata()) != want[i]) mismatches++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

namespace quarnel::document {
namespace {

// The object-stream pre-check may say yes without cause, never no with one.
TEST(ObjectStreamPreCheck, NamesThatCouldSpellObjStm) {
  struct Case {
    const char* bytes;
    bool may;
  };
  const Case cases[] = {
      {"", false},
      {"1 0 obj << /Type /XRef >> endobj", false},
      {"<< /Type /ObjStm /N 2 >>", true},
      {"<< /Type /Obj#53tm >>", true},
      {"<< /Type /#4F#62#6A#53#74#6D >>", true},
      {"<< /Type /#4f#62#6a#53#74#6d >>", true},
      {"<< /Foo#20bar /Ab#20 >>", false},      // escapes in names too short or with other letters
      {"#53tm /O#62 # /ObjS#", false},         // runs shorter than the name
      {"binary \x01#\xff/##", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string_view s(c.bytes);
    EXPECT_EQ(may_name_object_stream(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())), c.may);
  }
}

}  // namespace
}  // namespace quarnel::document
