/*
 * Tests the small text helpers that cross-reference reading is built on, and the
 * least-recently-used cache, without opening a document. The helpers take a view of bytes and
 * return a value, a position or nothing, so the tables pair short inputs with exact results.
 * Header recognition has two steps: ObjectHeaderScanner returns the matched digits as text, and
 * parse_header_number decides whether that text is a usable number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_test_util.hpp"
#include "quarnel/document/lru_cache.hpp"
#include "quarnel/document/xref_syntax.hpp"

using namespace quarnel;
using namespace quarnel::document;
using quarnel::testing::bv;

namespace {

// The result pairs the value with the count of characters consumed, sign and leading zeros
// included: "0000000015" gives 15 and 10. Without a digit at the start the error is "expected
// number"; digits that do not fit in 64 bits give "invalid number". Blanks are not skipped, so
// callers must already stand on the number.
TEST(ReadNumber, Table) {
  struct Case {
    const char* in;
    bool ok;
    std::int64_t value;
    std::size_t used;
    const char* error;
  };
  const Case cases[] = {
      {"123 0", true, 123, 3, ""},
      {"-17x", true, -17, 3, ""},
      {"0000000015", true, 15, 10, ""},
      {"9223372036854775807", true, INT64_MAX, 19, ""},
      {"-9223372036854775808", true, INT64_MIN, 20, ""},
      {"9223372036854775808", false, 0, 0, "PDF syntax error: invalid number"},
      {"+5", false, 0, 0, "PDF syntax error: expected number"},
      {" 5", false, 0, 0, "PDF syntax error: expected number"},
      {"-", false, 0, 0, "PDF syntax error: expected number"},
      {"", false, 0, 0, "PDF syntax error: expected number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = read_number(bv(c.in));
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->first, c.value);
      EXPECT_EQ(r->second, c.used);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The result is where the data ends, not where the keyword starts: in "abc\r\n \nendstream" the
// keyword is at 7 and the result is 3. A result of 0 means empty data, which differs from no
// keyword found.
TEST(FindEndstream, TrimsEveryBlankRunBeforeTheKeyword) {
  struct Case {
    const char* in;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"abc\r\n \nendstream", 3},
      {"abcendstream", 3},
      {"endstream", 0},
      {"ab\tendstream", 3},           // a tab is data
      {"data endstream endstream", 4},  // the first occurrence wins
      {"endstrea", std::nullopt},
      {"no end here at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(find_endstream(bv(c.in)), c.end);
  }
}

TEST(FindStartxref, Table) {
  // The keyword lies 1118 bytes before the end (13 + 1100 + 5), outside the searched window. The
  // filler is blanks, so distance is the only reason it is missed.
  std::string far = "startxref 10\n" + std::string(1100, ' ') + "%%EOF";
  struct Case {
    std::string in;
    std::optional<std::uint64_t> start;
  };
  const Case cases[] = {
      {"startxref\n123\n%%EOF", 123},
      {"startxref 1\nstartxref\r\n  42\n%%EOF", 42},  // the later one wins
      {"startxref\t42", std::nullopt},                  // a tab is not skipped
      {"startxref\nabc", std::nullopt},
      {"startxref\n99999999999999999999999", std::nullopt},
      {"startxre", std::nullopt},
      {far, std::nullopt},  // before the last 1024 bytes
  };
  for (const auto& c : cases) {
    // Cut short so that the long row does not fill the trace with blanks.
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(find_startxref(bv(c.in)), c.start);
  }
}

// At least one byte must follow the keyword. In the first input the second keyword, at 8, is
// followed by a newline and wins; in the other two nothing follows, so there is no match.
TEST(FindLastTrailer, IgnoresAKeywordEndingAtTheLastByte) {
  EXPECT_EQ(find_last_trailer(bv("trailer trailer\n")), 8u);
  EXPECT_EQ(find_last_trailer(bv("xx trailer")), std::nullopt);
  EXPECT_EQ(find_last_trailer(bv("trailer")), std::nullopt);
}

// Writes each match as start:objid/genno, so "1 0 obj" at the beginning gives "0:1/0". The digits
// stay text, which lets a row show non-ASCII ones unchanged.
std::vector<std::string> scan(const std::string& s) {
  std::vector<std::string> out;
  ObjectHeaderScanner sc(bv(s));
  while (auto m = sc.next()) {
    out.push_back(std::to_string(m->start) + ":" + std::string(m->objid_text) + "/" + std::string(m->genno_text));
  }
  return out;
}

// A header is digits, whitespace, digits, whitespace and obj, with no word character after it. No
// boundary is needed in front, so "x12 0 obj" matches at 1. In "5 1 0 obj" the try at 0 fails
// because a third number stands where obj should be, and the match starts at 2. After a failed or
// finished match the scan goes on, which finds "2 0 obj" at 9 behind "1 0 objx ".
TEST(ObjectHeaderScanner, MatchesThePatternLeftmostWithoutOverlap) {
  struct Case {
    std::string label;
    std::string in;
    std::vector<std::string> matches;
  };
  // Some literals are split in two because a hex escape would otherwise take the following 0 as
  // another of its digits.
  const std::vector<Case> cases = {
      {"plain", "1 0 obj", {"0:1/0"}},
      {"digits glued to a word", "x12 0 obj", {"1:12/0"}},
      {"three numbers", "5 1 0 obj", {"2:1/0"}},
      {"tabs and newlines", "7\t\r\n0\n\nobj<<", {"0:7/0"}},
      {"no boundary after obj", "1 0 objx 2 0 obj", {"9:2/0"}},
      {"underscore is a word character", "1 0 obj_", {}},
      {"boundary at a delimiter", "1 0 obj<</A 1>>", {"0:1/0"}},
      {"missing space", "1 0obj", {}},
      {"no generation", "1 obj", {}},
      {"inside stream data", "stream\n3 0 obj\nendstream", {"7:3/0"}},
      {"two headers", "1 0 obj\nendobj\n2 0 obj", {"0:1/0", "15:2/0"}},
      {"NEL counts as whitespace", "1\xC2\x85" "0 obj", {"0:1/0"}},
      {"no-break space counts as whitespace", "1\xC2\xA0" "0\xE3\x80\x80obj", {"0:1/0"}},
      {"accented letter after obj is a word character", "1 0 obj\xC3\xA9", {}},
      {"invalid UTF-8 after obj is a boundary", "1 0 obj\xC3(", {"0:1/0"}},
      {"Arabic-Indic digits are digits", "\xD9\xA1 0 obj", {"0:\xD9\xA1/0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(scan(c.in), c.matches);
  }
}

// The bound itself is accepted and one more is refused. Non-ASCII digits that the scanner matches
// are refused here, so such a header never yields a number.
TEST(ParseHeaderNumber, AsciiDigitsWithinTheBound) {
  EXPECT_EQ(parse_header_number("4294967295", 0xFFFFFFFFu), 4294967295u);
  EXPECT_EQ(parse_header_number("4294967296", 0xFFFFFFFFu), std::nullopt);
  EXPECT_EQ(parse_header_number("65536", 0xFFFF), std::nullopt);
  EXPECT_EQ(parse_header_number("\xD9\xA1", 0xFFFF), std::nullopt);
}

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<int, int> c(2);
  (void)c.insert(1, 10);
  (void)c.insert(2, 20);
  // Reading counts as use. Without this call key 1 would be the oldest, and the insert below would
  // evict it instead of 2.
  EXPECT_EQ(c.get(1), 10);
  auto evicted = c.insert(3, 30);  // 2 is the least recently used
  EXPECT_EQ(evicted, 20);
  // Keys are listed from least to most recently used.
  EXPECT_EQ(c.keys(), (std::vector<int>{1, 3}));
  EXPECT_EQ(c.get(2), std::nullopt);
}

// Inserting a key already present returns the old value and evicts nothing, even when the cache is
// full, as it is here with three of three.
TEST(LruCache, ReplacingAKeyMovesItToTheEndWithoutGrowing) {
  LruCache<int, int> c(3);
  (void)c.insert(1, 10);
  (void)c.insert(2, 20);
  (void)c.insert(3, 30);
  auto replaced = c.insert(1, 11);
  EXPECT_EQ(replaced, 10);
  EXPECT_EQ(c.keys(), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(c.get(1), 11);
}

TEST(LruCache, CapacityZeroStoresNothing) {
  LruCache<int, int> c(0);
  // With no room, insert hands back the very value it was given. A returned value can thus be
  // evicted, replaced or not stored at all, and the caller cannot tell which from the value alone.
  EXPECT_EQ(c.insert(1, 10), 10);
  EXPECT_EQ(c.get(1), std::nullopt);
  EXPECT_EQ(c.size(), 0u);
}

}  // namespace
