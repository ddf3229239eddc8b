// CID-to-text maps and the ToUnicode reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "quarnel/font/tounicode.hpp"
#include "quarnel/font/unicode_map.hpp"

#include "font_test_support.hpp"

using namespace quarnel;

namespace {

using quarnel::testing::u8;

// Read from a heap copy, whose bounds AddressSanitizer watches on both sides
// (a read before a string literal may land in another literal unseen).
UnicodeMap parse(std::string_view text) {
  // The copy ends with this function while the returned map lives on, so the map must not keep
  // views into the text.
  const std::string copy(text);
  return parse_tounicode_cmap(as_bytes(copy));
}

using Expect = std::vector<std::pair<std::uint32_t, std::optional<std::string>>>;

// One row of the block table: a CMap fragment and the CIDs to look up in it. A CID paired with
// nullopt must have no text, and CIDs not listed are left unchecked by the Blocks test.
struct BlockCase {
  const char* what;
  const char* text;
  Expect expect;
  // The row is about where a line ends, so the same text on one line means
  // something else.
  bool line_bound = false;
};

// A CMap written in the way Microsoft Print to PDF writes them: everything on
// one line.
constexpr const char* kOneLineCMap =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def 1 "
    "begincodespacerange <0000> <FFFF> endcodespacerange 15 beginbfchar <0061> <004D> <0093> <0054> "
    "<0003> <0020> <0044> <0061> <0045> <0062> <004C> <0069> <0010> <002E> <0011> <002C> <0012> <003A> "
    "<0013> <0031> <0014> <0032> <0015> <0033> <0026> <0043> <0027> <0044> <0028> <0045> endbfchar 1 "
    "beginbfrange <0030> <0032> <0070> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end";

// The table is built on first use and then shared, so the reference stays valid for both tests
// that loop over it.
const std::vector<BlockCase>& block_cases() {
  // Destinations in a bfrange grow with the CID: <0001> <0005> <0041> gives CID 3 the unit 0x41 +
  // 2, "C". Only the last 16-bit unit changes, so <006600660069> at offset 1 gives "ffj", D835
  // DC00 becomes D835 DC01, and FFFF + 1 becomes 0000 without a carry. A cidrange counts in whole
  // code points and skips surrogates: from 55295, CID 1 gets U+D7FF and CIDs 2 and 3 get nothing.
  // bfchar and cidchar entries take effect as they are read, bfrange and cidrange entries only at
  // their end keyword.
  static const std::vector<BlockCase> cases = {
      {"bfchar block", "1 beginbfchar\n<0003> <0020>\nendbfchar\n", {{3, " "}}},
      {"block on one line", "1 beginbfchar <0003> <0020> endbfchar\n", {{3, " "}}},
      {"two pairs on a line", "2 beginbfchar\n<01> <0041> <02> <0042>\nendbfchar", {{1, "A"}, {2, "B"}}},
      {"odd last sequence ignored", "2 beginbfchar\n<01> <0041> <02>\nendbfchar", {{1, "A"}, {2, std::nullopt}}},
      {"bad pair skipped, next pair read", "beginbfchar\n<zz> <0041> <02> <0042>\nendbfchar", {{2, "B"}}},
      {"unclosed bfchar still counts", "beginbfchar\n<05> <0061>\n", {{5, "a"}}},
      {"CR and CRLF line ends", "beginbfchar\r<05> <0061>\r\n<06> <0062>\rendbfchar\r\n", {{5, "a"}, {6, "b"}}},
      {"closing keyword sharing its line closes", "beginbfchar\n<05> <0061> endbfchar\n<06> <0062>\n", {{5, "a"}, {6, std::nullopt}}},
      {"outside blocks ignored", "<05> <0061>\nbeginbfchar\nendbfchar\n<06> <0062>\n", {{5, std::nullopt}, {6, std::nullopt}}},
      {"indented lines are trimmed", "  1 beginbfchar  \n\t<07> <0063>\t\n   endbfchar   \n", {{7, "c"}}},
      {"bfrange stored range", "beginbfrange\n<0001> <0005> <0041>\nendbfrange",
       {{3, "C"}, {1, "A"}, {5, "E"}, {6, std::nullopt}, {0, std::nullopt}}},
      {"reversed bfrange never matches", "beginbfrange\n<0005> <0001> <0041>\nendbfrange", {{3, std::nullopt}}},
      {"array form", "beginbfrange\n<0001> <0003> [<0041> <0042>]\nendbfrange", {{1, "A"}, {2, "B"}, {3, std::nullopt}}},
      {"array beyond the range ignored", "beginbfrange\n<0001> <0002> [<0041> <0042> <0043>]\nendbfrange",
       {{1, "A"}, {2, "B"}, {3, std::nullopt}}},
      {"array element that fails uses its number", "beginbfrange\n<0001> <0003> [<0041> <4> <0043>]\nendbfrange",
       {{1, "A"}, {2, std::nullopt}, {3, "C"}}},
      {"array continued on the next line", "beginbfrange\n<0001> <0003> [<0041>\n<0042>]\nendbfrange",
       {{1, "A"}, {2, "B"}, {3, std::nullopt}}},
      {"surrogate pair incremented", "beginbfrange\n<0010> <0020> <D835DC00>\nendbfrange", {{0x11, u8(0x1D401)}}},
      {"multi-unit destination", "beginbfrange\n<0020> <0030> <006600660069>\nendbfrange", {{0x21, "ffj"}}},
      {"carry lost in the tail", "beginbfrange\n<0000> <0001> <FFFF>\nendbfrange", {{1, std::string("\0", 1)}}},
      {"empty destination", "beginbfrange\n<0000> <0001> <>\nendbfrange", {{1, ""}}},
      {"unclosed bfrange adds nothing", "beginbfrange\n<0001> <0005> <0041>\n", {{1, std::nullopt}}},
      {"second begin drops earlier lines", "beginbfrange\n<0001> <0001> <0041>\nbeginbfrange\n<0002> <0002> <0042>\nendbfrange",
       {{1, std::nullopt}, {2, "B"}}},
      // A begin keyword inside an open bfchar block drops the entry begun
      // before it, whose source is never paired with what follows, and
      // keeps the entries it completed (they are taken as they come).
      {"a begin keyword inside a bfchar block drops a half entry",
       "beginbfchar <01> beginbfchar <02> <0042> endbfchar", {{1, std::nullopt}, {2, "B"}, {0x42, std::nullopt}}},
      {"a begin keyword inside a bfchar block keeps whole entries",
       "beginbfchar <01> <0041> beginbfchar <02> <0042> endbfchar", {{1, "A"}, {2, "B"}}},
      {"first bfrange wins", "beginbfrange\n<0001> <0005> <0041>\n<0003> <0009> <0061>\nendbfrange",
       {{3, "C"}, {6, "d"}, {9, "g"}}},
      {"explicit entry wins over bfrange", "beginbfchar\n<0003> <0078>\nendbfchar\nbeginbfrange\n<0001> <0005> <0041>\nendbfrange",
       {{3, "x"}, {4, "D"}}},
      {"cidchar", "begincidchar\n<0041> 97\nendcidchar", {{0x41, "a"}}},
      {"cidchar nbsp keeps an existing space", "beginbfchar\n<0020> <0020>\nendbfchar\nbegincidchar\n<0020> 160\nendcidchar",
       {{0x20, " "}}},
      {"cidchar nbsp without a space", "begincidchar\n<0020> 160\nendcidchar", {{0x20, u8(0xA0)}}},
      {"cidchar surrogate target ignored", "begincidchar\n<0001> 55296\nendcidchar", {{1, std::nullopt}}},
      {"cidchar bad decimal", "begincidchar\n<0001> 9x\n<0002> +66\nendcidchar", {{1, std::nullopt}, {2, "B"}}},
      {"cidrange", "begincidrange\n<0041> <0043> 97\nendcidrange", {{0x41, "a"}, {0x42, "b"}, {0x43, "c"}, {0x44, std::nullopt}}},
      {"reversed cidrange maps nothing", "begincidrange\n<0043> <0041> 97\nendcidrange", {{0x41, std::nullopt}, {0x43, std::nullopt}}},
      {"cidrange into surrogates", "begincidrange\n<0001> <0003> 55295\nendcidrange",
       {{1, u8(0xD7FF)}, {2, std::nullopt}, {3, std::nullopt}}},
      {"cidrange overrides bfchar", "beginbfchar\n<0042> <0078>\nendbfchar\nbegincidrange\n<0041> <0043> 97\nendcidrange",
       {{0x42, "b"}}},
      {"cidrange nbsp keeps space", "beginbfchar\n<0005> <0020>\nendbfchar\nbegincidrange\n<0004> <0006> 159\nendcidrange",
       {{4, u8(0x9F)}, {5, " "}, {6, u8(0xA1)}}},
      {"later cidrange wins", "begincidrange\n<0001> <0009> 65\n<0003> <0004> 97\nendcidrange",
       {{2, "B"}, {3, "a"}, {4, "b"}, {5, "E"}}},
      {"code point wraps to zero", "begincidrange\n<0000> <0003> 4294967295\nendcidrange",
       {{0, std::nullopt}, {1, std::string("\0", 1)}, {2, u8(1)}}},
      {"hex values of any width", "beginbfchar\n<000041> <0041>\n<+42> <+4+2>\nendbfchar", {{0x41, "A"}, {0x42, u8(0x0402)}}},
      {"hex value above 32 bits fails", "beginbfchar\n<100000000> <0041>\nendbfchar", {{0, std::nullopt}}},
      {"invalid UTF-8 elsewhere is harmless", "\xFF\xFE beginbfchar\n<05> <0061>\n\xC3\nendbfchar", {{5, "a"}}},
      // Blocks are read by tokens: where a line ends does not matter.
      {"one-line CMap as Microsoft Print to PDF writes it", kOneLineCMap,
       {{0x61, "M"}, {0x93, "T"}, {3, " "}, {0x28, "E"}, {0x31, "q"}, {0x33, std::nullopt}, {0x29, std::nullopt}}},
      {"bfchar entry continued on the next line", "beginbfchar\n<0003>\n<0020>\nendbfchar", {{3, " "}}},
      {"bfrange entry continued on the next line", "beginbfrange\n<0001>\n<0003> <0041>\nendbfrange", {{2, "B"}}},
      {"keywords against delimiters", "beginbfchar<01><0041>endbfchar beginbfrange[<02>]<0002> <0003> <0062>endbfrange",
       {{1, "A"}, {2, "b"}, {3, "c"}}},
      {"one-line bfrange block without its end adds nothing", "1 beginbfrange <0001> <0005> <0041>", {{1, std::nullopt}}},
      {"one-line cid blocks", "1 begincidrange <0041> <0043> 97 endcidrange 1 begincidchar <0050> 65 endcidchar",
       {{0x42, "b"}, {0x50, "A"}}},
      {"a word ending in the begin keyword opens nothing", "xbeginbfchar\n<01> <0041>\nendbfchar", {{1, std::nullopt}}},
      {"a name spelled as the begin keyword opens nothing", "/beginbfchar\n<01> <0041>\nendbfchar", {{1, std::nullopt}}},
      {"a name spelled as the end keyword does not close", "beginbfchar\n<01> <0041> /endbfchar <02> <0042>\nendbfchar",
       {{1, "A"}, {2, "B"}}},
      {"entries after the end keyword are outside", "1 beginbfchar <01> <0041> endbfchar <02> <0042>",
       {{1, "A"}, {2, std::nullopt}}},
      {"a name destination costs its own entry only", "beginbfchar\n<01> /space <02> <0042>\nendbfchar",
       {{1, std::nullopt}, {2, "B"}}},
      {"a literal destination costs its own entry only", "beginbfchar <01> (a) <02> <0042> endbfchar",
       {{1, std::nullopt}, {2, "B"}}},
      {"a short cidrange entry costs itself only", "begincidrange <0001> <0002> <0041> <0042> 97 endcidrange",
       {{1, std::nullopt}, {0x42, "b"}}},
      {"array closed by the end keyword", "beginbfrange <0001> <0003> [<0041> <0042> endbfrange", {{2, "B"}}},
      {"stray brackets are passed over", "beginbfchar ] <01> > <0041> endbfchar", {{1, "A"}}},
      {"an unclosed sequence costs the rest of its line", "beginbfchar\n<01> <0041> <02\n<03> <0043>\nendbfchar",
       {{1, "A"}, {2, std::nullopt}, {3, "C"}}, true},
      // Keywords count only as tokens: inside a literal string or a comment
      // they open and close nothing, and a comment's entries add nothing.
      {"a begin keyword inside a header string opens nothing",
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (x beginbfchar) /Supplement 0 >> def\n"
       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n1 beginbfchar\n<0001> <0041>\nendbfchar\n",
       {{0, std::nullopt}, {1, "A"}}},
      {"a string holding a closing bracket and a begin keyword", "<< /Ordering (x >> beginbfchar) >> def\n<00> <0041>\n"
       "beginbfchar <01> <0042> endbfchar", {{0, std::nullopt}, {1, "B"}}},
      {"escaped and nested parentheses stay inside the string", "(a\\) beginbfchar (b) c) <00> <0041>\n"
       "beginbfchar <01> <0042> endbfchar", {{0, std::nullopt}, {1, "B"}}},
      {"a string across lines hides its keywords", "(x\nbeginbfchar\n)\n<00> <0041>\nbeginbfchar <01> <0042> endbfchar",
       {{0, std::nullopt}, {1, "B"}}},
      {"an end keyword inside a string within a block does not close it",
       "beginbfchar\n<01> <0041> (endbfchar) <02> <0042>\nendbfchar", {{1, "A"}, {2, "B"}}},
      // Parentheses balance inside a string: a keyword after an inner ")"
      // is still inside it.
      {"a bfchar begin keyword after a nested string's inner bracket opens nothing",
       "/Ordering (x (y) beginbfchar) <00> <0041>\nbeginbfchar <01> <0042> endbfchar", {{0, std::nullopt}, {1, "B"}}},
      {"a bfrange begin keyword after a nested string's inner bracket opens nothing",
       "(x (y) beginbfrange) <00> <00> <0041> endbfrange\nbeginbfrange <01> <01> <0042> endbfrange",
       {{0, std::nullopt}, {1, "B"}}},
      {"an end keyword after a nested string's inner bracket does not close",
       "beginbfchar <01> <0041> (x (y) endbfchar) <02> <0042> endbfchar", {{1, "A"}, {2, "B"}}},
      {"a string never closed runs to the end", "beginbfchar <01> <0041> endbfchar (x beginbfchar <02> <0042> endbfchar",
       {{1, "A"}, {2, std::nullopt}}},
      {"a percent sign inside a string starts no comment", "(50%) beginbfchar <01> <0041> endbfchar", {{1, "A"}}},
      {"an end keyword in a comment does not close a bfchar block",
       "beginbfchar\n<01> <0041>\n% endbfchar\n<02> <0042>\nendbfchar", {{1, "A"}, {2, "B"}}, true},
      {"an end keyword in a comment does not close a bfrange block",
       "beginbfrange\n<01> <01> <0041>\n% endbfrange\n<02> <03> <0042>\nendbfrange", {{1, "A"}, {2, "B"}, {3, "C"}},
       true},
      {"an end keyword in a comment does not close a cidrange block",
       "begincidrange\n<01> <01> 65\n% endcidrange\n<02> <03> 66\nendcidrange", {{1, "A"}, {3, "C"}}, true},
      {"an entry in a comment adds nothing", "beginbfchar\n<01> <0041>\n% <03> <0043>\n<02> <0042>\nendbfchar",
       {{1, "A"}, {2, "B"}, {3, std::nullopt}}, true},
      {"a begin keyword in a comment opens nothing", "% beginbfchar\n<01> <0041>\nendbfchar", {{1, std::nullopt}}, true},
      {"a bfrange begin keyword in a comment opens nothing", "% 1 beginbfrange\n<01> <02> <0041>\nendbfrange",
       {{1, std::nullopt}}, true},
      {"a comment ends at a carriage return", "beginbfchar % note\r<01> <0041>\rendbfchar", {{1, "A"}}, true},
      {"a comment against a word", "beginbfchar <01> <0041>%endbfchar\n<02> <0042> endbfchar", {{1, "A"}, {2, "B"}},
       true},
      {"a comment inside a bfrange array", "beginbfrange\n<01> <03> [<0041> % <0058>]\n<0042>] endbfrange",
       {{1, "A"}, {2, "B"}, {3, std::nullopt}}, true},
      // White space inside a hex string, line breaks included, is nothing.
      {"blanks inside hex strings", "beginbfchar\n<00 41> <00 61>\n< 0042 > <0\t0 6 2>\nendbfchar",
       {{0x41, "a"}, {0x42, "b"}}},
      {"line breaks inside hex strings", "beginbfchar\n<00\n41> <00\r\n61>\nendbfchar\nbeginbfrange <00\n43> <0044> "
       "[<00\n63> <00 64>] endbfrange", {{0x41, "a"}, {0x43, "c"}, {0x44, "d"}}},
      {"blanks in a cidrange source", "begincidrange <00 01> <00\n03> 65 endcidrange", {{1, "A"}, {3, "C"}}},
      // A block never closed ends the reading: the blocks before it count,
      // and so do its own entries where the block kind takes entries as
      // they come. Each text begins with its begin keyword less the "b",
      // the shape in which a search for a further block after the unclosed
      // one read the byte before the data (which AddressSanitizer reports).
      {"an unclosed bfchar block after a closed one",
       "eginbfchar 1 beginbfchar <01> <0041> endbfchar 1 beginbfchar\n<02> <0042>\n", {{1, "A"}, {2, "B"}}},
      {"an unclosed bfchar block alone", "eginbfchar beginbfchar", {{0, std::nullopt}}},
      {"an unclosed cidchar block after a closed one",
       "egincidchar 1 begincidchar <41> 97 endcidchar 1 begincidchar\n<42> 98\n", {{0x41, "a"}, {0x42, "b"}}},
      {"an unclosed bfrange block after a closed one",
       "eginbfrange 1 beginbfrange <01> <01> <0041> endbfrange 1 beginbfrange\n<02> <02> <0042>\n",
       {{1, "A"}, {2, std::nullopt}}},
      {"an unclosed cidrange block after a closed one",
       "egincidrange 1 begincidrange <41> <41> 97 endcidrange 1 begincidrange\n<42> <42> 98\n",
       {{0x41, "a"}, {0x42, std::nullopt}}},
  };
  return cases;
}

}  // namespace

TEST(ParseToUnicode, Blocks) {
  for (const auto& c : block_cases()) {
    SCOPED_TRACE(c.what);
    const UnicodeMap m = parse(c.text);
    // Comparing optionals keeps a missing mapping apart from one to an empty string, which the
    // "empty destination" row needs.
    for (const auto& [cid, text] : c.expect) EXPECT_EQ(m.get_unichr(cid), text) << cid;
  }
}

// The same CMap with its line breaks turned into blanks maps the same.
TEST(ParseToUnicode, OneLineMapsAsMultiLine) {
  for (const auto& c : block_cases()) {
    // These rows hold a comment or an unclosed sequence that ends with its line. Joined into one
    // line, it would swallow the entries that follow.
    if (c.line_bound) continue;
    SCOPED_TRACE(c.what);
    std::string joined = c.text;
    // Each line-end character becomes one blank, so a CRLF turns into two and the length doesn't
    // change. Blanks also replace breaks inside hex strings, where both are ignored.
    std::replace_if(joined.begin(), joined.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    const UnicodeMap lines = parse(c.text);
    const UnicodeMap one = parse(joined);
    // The row's own expectations come first, because they may name CIDs of 0x100 and above, which
    // the next loop doesn't reach.
    for (const auto& [cid, text] : c.expect) EXPECT_EQ(one.get_unichr(cid), text) << cid;
    // Comparing the two maps over the first 256 CIDs also catches stray entries that the row
    // doesn't list.
    for (std::uint32_t cid = 0; cid < 0x100; ++cid) EXPECT_EQ(one.get_unichr(cid), lines.get_unichr(cid)) << cid;
  }
}

TEST(ParseToUnicode, EmptyAndNonMappingData) {
  EXPECT_TRUE(parse("").is_empty());
  // A codespace range says which codes exist and maps none of them, so the map stays empty.
  EXPECT_TRUE(parse("/CIDInit /ProcSet findresource begin\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n").is_empty());
  // 55296 is 0xD800, so all three targets are surrogates and nothing is stored.
  EXPECT_TRUE(parse("begincidrange\n<0001> <0003> 55296\nendcidrange\n").is_empty());
  // A reversed bfrange is stored although it can match no CID. The map therefore isn't empty,
  // unlike the one above, whose entries were dropped.
  EXPECT_FALSE(parse("beginbfrange\n<0005> <0001> <0041>\nendbfrange\n").is_empty());
}

TEST(ParseHexBytes, Forms) {
  EXPECT_EQ(parse_hex_bytes("<0041>"), (Bytes{0x00, 0x41}));
  EXPECT_EQ(parse_hex_bytes("<>"), Bytes{});
  // All the angle brackets at the ends are removed, not just one pair.
  EXPECT_EQ(parse_hex_bytes("<<aBcD>>"), (Bytes{0xAB, 0xCD}));
  // Characters are taken in pairs and each pair is read as a number that may have a leading plus,
  // so "+5" is the single byte 5.
  EXPECT_EQ(parse_hex_bytes("+5"), (Bytes{0x05}));
  // Three digits leave one without a partner, and the whole string is refused instead of being
  // padded.
  EXPECT_EQ(parse_hex_bytes("<041>"), std::nullopt);
  EXPECT_EQ(parse_hex_bytes("<00GG>"), std::nullopt);
  // A plus counts only in front of a digit, and a minus is refused in any place.
  EXPECT_EQ(parse_hex_bytes("5+"), std::nullopt);
  EXPECT_EQ(parse_hex_bytes("-5"), std::nullopt);
  // White space between the digits is nothing, wherever it stands.
  EXPECT_EQ(parse_hex_bytes("<00 41>"), (Bytes{0x00, 0x41}));
  // Breaks may split a pair of digits: the blanks go first, and 0041 is then paired as 00 and 41.
  EXPECT_EQ(parse_hex_bytes("<0 0\n4\r\n1>"), (Bytes{0x00, 0x41}));
  EXPECT_EQ(parse_hex_bytes("< >"), Bytes{});
  // Pairs form across the gap once the blank is gone, so four digits in uneven groups are still
  // two bytes.
  EXPECT_EQ(parse_hex_bytes("<004 1>"), (Bytes{0x00, 0x41}));
  // Three digits remain after the blank is removed, so this fails like the odd string without
  // blanks.
  EXPECT_EQ(parse_hex_bytes("<00 4>"), std::nullopt);
}

TEST(UnicodeMap, SpaceRuleAndReplacement) {
  UnicodeMap m;
  m.add_cid2unichr(1, " ");
  // A no-break space must not replace a plain space that the CID already has.
  m.add_cid2unichr(1, u8(0xA0));
  EXPECT_EQ(m.get_unichr(1), " ");
  // The byte form isn't bound by that rule, so the same character now replaces the space.
  m.add_cid2unichr_bytes(1, Bytes{0x00, 0xA0});
  EXPECT_EQ(m.get_unichr(1), u8(0xA0));
  m.add_cid2unichr(2, "x");
  // The rule protects only a plain space; other text gives way to a no-break space.
  m.add_cid2unichr(2, u8(0xA0));
  EXPECT_EQ(m.get_unichr(2), u8(0xA0));
  // An explicit entry added after a code-point range wins for its CID only.
  m.add_cid_code_range(10, 20, 0x41);
  m.add_cid2unichr(15, "z");
  // CID 14 is 4 past the start of the range, so its text is 0x41 + 4, "E". CID 16 gets "G" in the
  // same way, and the entry for 15 doesn't shift it.
  EXPECT_EQ(m.get_unichr(14), "E");
  EXPECT_EQ(m.get_unichr(15), "z");
  EXPECT_EQ(m.get_unichr(16), "G");
  m.add_cid2unichr(30, " ");
  // The range gives 29 the code point 0x9F and 31 the code point 0xA1. Only the middle CID falls
  // under the space rule.
  m.add_cid_code_range(29, 31, 0x9F);  // 30 would be U+00A0 over " "
  EXPECT_EQ(m.get_unichr(30), " ");
  // The space must have survived the range as a real entry, because it still holds off a no-break
  // space added afterwards.
  m.add_cid2unichr(30, u8(0xA0));
  EXPECT_EQ(m.get_unichr(30), " ");
}

TEST(UnicodeMap, RangesMatchPerCodeInsertionOnRandomInput) {
  // add_cid_code_range and add_bf_range against a literal model: one entry
  // per CID for code-point ranges, first covering range for bfranges.
  std::mt19937 gen(777);
  auto rng = [&] { return static_cast<std::uint32_t>(gen()); };
  for (int round = 0; round < 200; ++round) {
    UnicodeMap m;
    std::map<std::uint32_t, std::string> model;
    // Kept apart from the model, in insertion order, because a bfrange answers only where no
    // explicit entry does and the first one that covers the CID wins.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> bf;  // first, last, base unit
    for (int op = 0, n = static_cast<int>(rng() % 12); op < n; ++op) {
      // The two ends are drawn independently, so many ranges are reversed. These must map nothing,
      // whichever kind they are.
      const std::uint32_t a = rng() % 40, b = rng() % 40;
      switch (rng() % 4) {
        case 0: {
          // The bases aim at the edges. 0x9E to 0xA1 start at or near the no-break space, 0xD7F0
          // reaches the surrogates at offset 16, and 0x41 is an ordinary letter.
          const std::uint32_t base = (rng() % 3 == 0) ? 0x9E + rng() % 4 : (rng() % 2 ? 0xD7F0 : 0x41);
          m.add_cid_code_range(a, b, base);
          // With a greater than b the body never runs, which models a reversed range.
          for (std::uint32_t k = 0; a + k <= b; ++k) {
            const std::uint32_t cp = base + k;
            // A surrogate is skipped, not erased: the CID keeps any text it had before.
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            const std::string text = u8(cp);
            // The count check goes first because model[a + k] would otherwise insert an empty
            // entry for a CID that has none.
            if (text == u8(0xA0) && model.count(a + k) && model[a + k] == " ") continue;
            model[a + k] = text;
          }
          break;
        }
        case 1: {
          const std::string text = rng() % 2 ? " " : u8(0xA0);
          m.add_cid2unichr(a, text);
          // The same space rule as for ranges, written the other way round: assign unless a
          // no-break space would replace a plain space.
          if (!(text == u8(0xA0) && model.count(a) && model[a] == " ")) model[a] = text;
          break;
        }
        case 2:
          // The byte form replaces whatever is there, so the model assigns without a condition.
          m.add_cid2unichr_bytes(a, Bytes{0x00, 0x78});
          model[a] = "x";
          break;
        default: {
          // The highest unit is 0x65 and the largest offset 39, which gives 0x8C. The sum stays
          // within one byte, so the model needs no rule for overflow.
          const std::uint32_t unit = 0x61 + rng() % 5;
          m.add_bf_range(Bytes{0x00, static_cast<std::uint8_t>(unit)}, a, b);
          // Reversed ranges are recorded too; the test f <= cid && cid <= l below can't match
          // them.
          bf.emplace_back(a, b, unit);
        }
      }
    }
    // Ranges end at 39 at most, so CIDs 40 to 44 must have no text.
    for (std::uint32_t cid = 0; cid < 45; ++cid) {
      std::optional<std::string> want;
      // Explicit entries are asked first, even where a bfrange was added later.
      if (auto it = model.find(cid); it != model.end()) {
        want = it->second;
      } else {
        for (const auto& [f, l, unit] : bf) {
          if (f <= cid && cid <= l) {
            // The text grows with the distance from the start of the range, not with the CID
            // itself.
            want = u8(unit + (cid - f));
            break;
          }
        }
      }
      SCOPED_TRACE(round);
      ASSERT_EQ(m.get_unichr(cid), want) << cid;
    }
  }
}

TEST(UnicodeMap, HostileRangesStayRanges) {
  // A cidrange over every 32-bit code and many overlapping bfranges finish at
  // once and hold a handful of segments.
  std::string text = "begincidrange\n<00000000> <FFFFFFFF> 0\n<00000000> <ffffffff> 4294967000\nendcidrange\n";
  text += "beginbfrange\n";
  for (int i = 0; i < 20000; ++i) {
    // i % 10 followed by a 0 gives ten different starts, from <00> to <90>, and all the ranges run
    // to the last CID. The first one starts at 0 and so covers all the others.
    text += "<" + std::to_string(i % 10) + "0> <FFFFFFFF> <0041>\n";
  }
  text += "endbfrange\n";
  const UnicodeMap m = parse(text);
  // Each range is kept as it was read, including those that can never win a lookup.
  EXPECT_EQ(m.ranges().size(), 20000u);
  // Code-point ranges aren't unrolled into entries per CID. Unrolling the first line would try
  // more than a million of them.
  EXPECT_EQ(m.explicit_count(), 0u);
  // The lookup index must not grow with the 20000 overlapping ranges, because each CID needs just
  // the first range that covers it.
  EXPECT_LT(m.index_segment_count(), 16u);
  // Line one maps CID k to U+k; line two's code points 4294967000 + k wrap to
  // 0 at k = 296, and CIDs below that keep line one's text.
  EXPECT_EQ(m.get_unichr(0), std::string("\0", 1));
  // At CID 295 the second line gives 4294967295, which is no code point, so the first line's text
  // stays.
  EXPECT_EQ(m.get_unichr(295), u8(295));
  EXPECT_EQ(m.get_unichr(296), std::string("\0", 1));
  // 4294967000 + 296 is 2^32, which wraps to 0. Another 0x41 further on, the second line gives
  // U+0041 and wins as the later one.
  EXPECT_EQ(m.get_unichr(296 + 0x41), "A");
  // Beyond both: the first bfrange, its last unit plus the offset, 16 bits kept.
  EXPECT_EQ(m.get_unichr(0x20000000), "A");
  // The first range starts at 0, so the offset is the CID itself: 0x41 + 0xFFFFFFFF, cut to 16
  // bits, is 0x40. The code-point lines don't reach here, since their sums lie far above U+10FFFF.
  EXPECT_EQ(m.get_unichr(0xFFFFFFFF), "@");
}

TEST(IdentityUnicodeMap, ScalarValuesOnly) {
  const IdentityUnicodeMap m;
  EXPECT_EQ(m.get_unichr(65), "A");
  EXPECT_EQ(m.get_unichr(0x1F600), u8(0x1F600));
  // 55296 is 0xD800, the first surrogate, and surrogates have no text.
  EXPECT_EQ(m.get_unichr(55296), std::nullopt);
  // The first value past U+10FFFF, the last Unicode code point, so the upper bound is tested
  // exactly.
  EXPECT_EQ(m.get_unichr(0x110000), std::nullopt);
  EXPECT_EQ(m.get_unichr(0xFFFFFFFF), std::nullopt);
}

TEST(JisUnicodeMap, BuiltInRowsAndKanji) {
  const UnicodeMap m = create_jis_unicode_map();
  // The map is held as 176 explicit entries, so adding or removing any built-in pair changes this
  // count.
  EXPECT_EQ(m.explicit_count(), 176u);
  EXPECT_EQ(m.get_unichr(0x2421), u8(0x3041));
  EXPECT_EQ(m.get_unichr(0x2422), u8(0x3042));
  // Codes and code points run in step: 0x2473 is 0x52 past 0x2421, and 0x3041 + 0x52 is 0x3093.
  EXPECT_EQ(m.get_unichr(0x2473), u8(0x3093));
  EXPECT_EQ(m.get_unichr(0x2522), u8(0x30A2));
  // The katakana row keeps step as well: 0x2576 is 0x54 past 0x2522, and 0x30A2 + 0x54 is 0x30F6.
  EXPECT_EQ(m.get_unichr(0x2576), u8(0x30F6));
  EXPECT_EQ(m.get_unichr(0x3026), u8(0x611B));
  // One past the last hiragana code there must be no text, so the row doesn't run on.
  EXPECT_EQ(m.get_unichr(0x2474), std::nullopt);
  // The kanji don't form a full row: 0x3026 has text, but 0x3028, two codes later, has none.
  EXPECT_EQ(m.get_unichr(0x3028), std::nullopt);
}
