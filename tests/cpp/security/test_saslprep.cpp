/*
 * Checks password preparation on three levels: whole strings through saslprep, the code-point
 * predicates beneath it, and the lookup tables behind those. The string cases pin the prepared
 * text or, on failure, the check that reports first. The table test runs a Python script through a
 * shell pipe and compares its dump with the C++ predicates for every code point up to U+10FFFF, so
 * it needs python3 and the source tree at run time. The tests share no state and may run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quarnel/document/security/saslprep.hpp"

namespace quarnel {
namespace {

struct SaslCase {
  const char* what;
  std::string input;
  bool prohibit_unassigned;
  std::string expected;  // the prepared text, or the error text when `fails`
  bool fails;
};

TEST(Saslprep, PreparesOrRejects) {
  const std::string hebrew = "\xD7\x90\xD7\x91";  // U+05D0 U+05D1
  // Several literals are split before a letter such as b because a hex escape takes every hex
  // digit that follows; written together, \xA0b would be one escape too large for a char.
  const SaslCase cases[] = {
      {"empty text", "", true, "", false},
      {"only soft hyphens", "\xC2\xAD\xC2\xAD", true, "", false},
      {"plain ASCII", "user", true, "user", false},
      {"ASCII space kept", "a b", true, "a b", false},
      {"no-break space becomes a space", "a\xC2\xA0" "b", true, "a b", false},
      {"line separator becomes a space", "a\xE2\x80\xA8" "b", true, "a b", false},
      {"paragraph separator becomes a space", "a\xE2\x80\xA9" "b", true, "a b", false},
      {"zero width space is dropped, not spaced", "a\xE2\x80\x8B" "b", true, "ab", false},
      {"soft hyphen dropped inside", "I\xC2\xAD" "X", true, "IX", false},
      {"fullwidth A folds to A", "\xEF\xBC\xA1", true, "A", false},
      {"roman numeral nine folds", "\xE2\x85\xA8", true, "IX", false},
      {"ideographic space becomes a space", "x\xE3\x80\x80y", true, "x y", false},
      {"ASCII control character", "a\x07", true, "failed prohibited character check", true},
      {"private use", "\xEE\x80\x80", true, "failed prohibited character check", true},
      {"left-to-right mark", "a\xE2\x80\x8E", true, "failed prohibited character check", true},
      {"tag character", "a\xF3\xA0\x81\x81", true, "failed prohibited character check", true},
      {"non-character", "a\xEF\xBF\xBF", true, "failed prohibited character check", true},
      {"unassigned in 3.2, prohibited", "\xC8\xA1", true, "failed prohibited character check", true},
      {"unassigned in 3.2, allowed", "\xC8\xA1", false, "\xC8\xA1", false},
      {"unassigned after a mapped character", "pa\xC2\xADss\xC8\xA1", true, "failed prohibited character check",
       true},
      // U+1D2C is NFKC-equivalent to "A" in later Unicode versions only; it
      // must stay unnormalised and so stay unassigned.
      {"later character not folded", "\xE1\xB4\xAC", false, "\xE1\xB4\xAC", false},
      {"Hebrew only", hebrew, true, hebrew, false},
      {"Hebrew then Latin", hebrew + "a", true, "failed bidirectional check", true},
      {"Hebrew, Latin, Hebrew", "\xD7\x90" "a\xD7\x91", true, "failed prohibited character check", true},
      {"Latin then Hebrew", "a\xD7\x90", true, "failed prohibited character check", true},
      {"CJK between Hebrew", "\xD7\x90\xE4\xB8\x80\xD7\x91", true, "failed prohibited character check", true},
      {"bidi check comes before prohibited", "\xD7\x90\x07" "a", true, "failed bidirectional check", true},
      {"truncated UTF-8", "a\xC3", true, "invalid UTF-8", true},
      {"encoded surrogate", "\xED\xA0\x80", true, "invalid UTF-8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = document::saslprep(c.input, c.prohibit_unassigned);
    if (c.fails) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), PdfErrorKind::SaslPrepError);
      EXPECT_EQ(r.error().text(), c.expected);
      EXPECT_EQ(r.error().message(), "SASLprep: " + c.expected);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(Saslprep, SpaceSetIsExactlyTheLibrarysOwn) {
  std::vector<char32_t> members;
  // Walks the code points in ascending order, so the members can be compared with a sorted list.
  // U+200B is not among them, in line with the row above where it is dropped and not turned into a
  // space.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (document::detail::in_table_c12(c)) members.push_back(c);
  }
  const std::vector<char32_t> expected = {0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(members, expected);
  // With the same flags the plain space is accepted and U+3000 refused; saslprep still takes
  // U+3000 in a password because it has become a plain space before this check.
  EXPECT_FALSE(document::detail::is_prohibited(0x20, true, false, true));
  EXPECT_TRUE(document::detail::is_prohibited(0x3000, true, false, true));
}

// Compares every generated table with Python's stringprep module, code point
// by code point. The Python side prints each table's ranges.
TEST(Saslprep, TablesMatchPythonStringprep) {
  const std::string cmd =
      std::string("python3 \"") + QUARNEL_SOURCE_DIR + "/scripts/gen_stringprep_tables.py\" --dump 2>/dev/null";
  // The shell starts even when python3 is absent, so popen still succeeds then and the empty
  // output is what reveals it. The deleter closes the pipe on each early return of an ASSERT.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe) << "python3 not available";
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  ASSERT_FALSE(out.empty()) << "python3 produced no dump";

  using Pred = bool (*)(char32_t) noexcept;
  const std::map<std::string, Pred> preds = {
      {"kTableA1", document::detail::in_table_a1},   {"kTableB1", document::detail::in_table_b1},
      {"kTableC21", document::detail::in_table_c21}, {"kTableC22", document::detail::in_table_c22},
      {"kTableC3", document::detail::in_table_c3},   {"kTableC4", document::detail::in_table_c4},
      {"kTableC6", document::detail::in_table_c6},   {"kTableC7", document::detail::in_table_c7},
      {"kTableC8", document::detail::in_table_c8},   {"kTableC9", document::detail::in_table_c9},
      {"kTableD1", document::detail::in_table_d1},   {"kTableD2", document::detail::in_table_d2},
  };
  std::istringstream lines(out);
  std::string line;
  std::size_t tables_seen = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    auto it = preds.find(name);
    // The dump must use exactly the names in the map, so a table added to the script fails here
    // until a predicate is listed for it.
    ASSERT_NE(it, preds.end()) << name;
    ++tables_seen;
    std::vector<bool> python(0x110000, false);
    for (std::string range; fields >> range;) {
      // Both ends are hexadecimal and inclusive: 2000-200A sets eleven entries. A token without a
      // dash gives npos, whose successor is 0, so both ends read the whole token and one entry is
      // set.
      const auto dash = range.find('-');
      const auto first = std::stoul(range.substr(0, dash), nullptr, 16);
      const auto last = std::stoul(range.substr(dash + 1), nullptr, 16);
      for (auto c = first; c <= last; ++c) python[c] = true;
    }
    std::size_t mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      // The right side of the && runs only for a difference, so all are counted but just the first
      // five are printed.
      if (it->second(c) != python[c] && ++mismatches <= 5) {
        ADD_FAILURE() << name << " differs at U+" << std::hex << static_cast<unsigned>(c);
      }
    }
    EXPECT_EQ(mismatches, 0u) << name;
  }
  // Catches a table that the dump leaves out, which the loop alone would pass over.
  EXPECT_EQ(tables_seen, preds.size());
}

}  // namespace
}  // namespace quarnel
