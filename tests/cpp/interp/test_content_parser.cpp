/*
 * Feeds page content to the parser and compares the tokens, written as text, with expected text.
 * The content is handed over as a list of streams that the parser reads as one, so many tests cut
 * the same bytes in different places and ask for the same result. Others compare two ways of
 * reading: by token or by operator step, and with or without the memo used when a damaged token is
 * read again. The last ones feed very large or deeply nested input, to hold the parser to its
 * limits.
 */
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/interp/content_parser.hpp"
#include "quarnel/limits.hpp"
#include "token_text.hpp"

namespace quarnel {
namespace {

using testing::tokens_of;

struct Case {
  const char* name;
  std::vector<std::string> streams;
  // Unknown words stand between question marks, reals end in r, and keywords held inside an array
  // start with @.
  const char* expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens_of(c.streams), c.expected);
  }
}

TEST(ContentParser, TokensAcrossStreams) {
  // The end of a stream closes a known keyword before a digit, unless the digit makes another
  // known one: Q then 1 stays two tokens, d then 1 is d1. An unknown word runs on, so foo and 1
  // join.
  run_cases({
      {"digits join across a boundary", {"1", "0"}, "10"},
      {"keyword letters join", {"T", "j"}, "Tj"},
      {"known keyword ends at a boundary before digits", {"Q", "1 0 0 1 0 0 cm"}, "Q 1 0 0 1 0 0 cm"},
      {"d before 0 reads as d0", {"d", "0 "}, "d0"},
      {"d before 1 reads as d1", {"d", "1"}, "d1"},
      {"unknown run goes on into digits", {"foo", "1"}, "?foo1?"},
      {"true ends at a boundary before a digit", {"q true", "1 2 m"}, "q true 1 2 m"},
      {"empty streams take no room", {"", "q ", "", "Q", ""}, "q Q"},
      {"only empty streams", {"", "", ""}, ""},
      {"no streams", {}, ""},
      {"string across streams", {"(ab", "c) Tj"}, "\"abc\" Tj"},
      {"name across streams", {"/F", "1 12 Tf"}, "/F1 12 Tf"},
      {"comment runs across streams", {"% a", "b\nq"}, "q"},
  });
}

TEST(ContentParser, OperandsContainersAndWords) {
  // A closing sign that does not match discards the open array with all it holds, so after [1 2>>
  // just 3 Tj is left. A dictionary takes names as keys: in << /A 1 2 /B >> the 2 stands where a
  // key should be and /B has no value, so both go. A number ends where it can grow no further:
  // 1.2.3 gives 1.2 and 0.3, and 5-3 gives 5 and -3.
  run_cases({
      {"array operand", {"[1 2] TJ"}, "[1 2] TJ"},
      {"dict end closes an array: both dropped", {"[1 2>> 3 Tj"}, "3 Tj"},
      {"stray closing bracket", {"] q"}, "q"},
      {"procedure becomes an array", {"{1}"}, "[1]"},
      {"dict pairing drops a key-position operand and a dangling name", {"<< /A 1 2 /B >>"}, "<</A 1>>"},
      {"nested containers", {"[1 [2 <</K [3]>>] /N] x"}, "[1 [2 <</K [3]>>] /N] ?x?"},
      {"keywords inside arrays stay tokens", {"[null q] Q"}, "[@null @q] Q"},
      {"true and false are operands", {"true false q"}, "true false q"},
      {"null is an operator", {"1 null 2"}, "1 null 2"},
      {"a short keyword ends only at a delimiter", {"Tjx Tj f*1 Q(a)"}, "?Tjx? Tj ?f*1? Q \"a\""},
      {"operands without operator are yielded at the end", {"1 2 3"}, "1 2 3"},
      {"content ending inside an array yields nothing of it", {"q [1 2"}, "q"},
      {"numbers", {"+1 -2 .5 -.5 3. 1.2.3 12abc 3e5 5-3 x"}, "1 -2 0.5r -0.5r 3r 1.2r 0.3r 12 ?abc? 3 ?e5? 5 -3 ?x?"},
      {"minus zero real", {"-0.0 x"}, "-0r ?x?"},
      {"saturated integers", {"99999999999999999999 -99999999999999999999 x"},
       "9223372036854775807 -9223372036854775808 ?x?"},
      {"long fractions stay accurate", {"0.1234567890123456789012345 x"}, "0.12345678901234568r ?x?"},
      {"lone >", {"> q"}, "?>? q"},
  });
}

// A number read whole inside one buffer and the same bytes cut anywhere by a
// buffer boundary give the same token: the reader for plain numbers inside a
// buffer and the general one agree on every value, at the digit-count limits
// of the first too.
TEST(ContentParser, NumbersReadAlikeWhereverBuffersEnd) {
  // Spellings of 15 and 16 digits, and of 18 and 19 fraction digits, stand on both sides of the
  // limits.
  const std::vector<std::string> spellings = {
      "0", "-0", "+7", "007", "123456789012345", "1234567890123456", "-999999999999999", "-9999999999999999",
      "9223372036854775808", "0.5", "-.5", "+.25", "3.", "-3.", "-0.0", "0.1", "2.675", "0.123456789012345678",
      "0.1234567890123456789", "123456789012345.678", "1234567890123456.5", "999999999999999.999999999999999999",
  };
  for (const auto& n : spellings) {
    SCOPED_TRACE(n);
    const std::string whole = tokens_of({n + " x"});
    EXPECT_EQ(whole.substr(whole.size() - 4), " ?x?");
    // The number ends with its buffer here, so the parser has to look into the next one before it
    // knows that no digit follows.
    EXPECT_EQ(tokens_of({n, " x"}), whole);
    for (std::size_t cut = 1; cut < n.size(); ++cut) {
      EXPECT_EQ(tokens_of({n.substr(0, cut), n.substr(cut) + " x"}), whole) << "cut at " << cut;
    }
  }
  // The loop shows that readings agree; these rows pin the values themselves.
  run_cases({
      {"fifteen digits", {"123456789012345 -999999999999999 x"}, "123456789012345 -999999999999999 ?x?"},
      {"sixteen digits", {"1234567890123456 x"}, "1234567890123456 ?x?"},
      {"eighteen fraction digits", {"0.123456789012345678 x"}, "0.12345678901234568r ?x?"},
      {"sign or point alone is a keyword", {"+ - . x"}, "?+? ?-? ?.? ?x?"},
      {"number runs into a name and a string", {"1/a 2.5(s) x"}, "1 /a 2.5r \"s\" ?x?"},
  });
}

// Random runs of number bytes (signs, points, digits, invalid forms) read
// the same whole and one byte per stream, where every number takes the
// general reader.
TEST(ContentParser, NumberSoupReadsAlikeByteByByte) {
  // x is the one letter and no known keyword, so the rule that ends a known keyword at a stream's
  // end cannot make the two readings differ.
  const std::string alphabet = "0123456789+-.. \nx";
  std::mt19937 rng(2024);
  for (int round = 0; round < 500; ++round) {
    std::string content;
    const std::size_t n = 1 + rng() % 24;
    for (std::size_t i = 0; i < n; ++i) content += alphabet[rng() % alphabet.size()];
    std::vector<std::string> bytes;
    for (char c : content) bytes.emplace_back(1, c);
    SCOPED_TRACE(content);
    ASSERT_EQ(tokens_of(bytes, true), tokens_of({content}, true));
  }
}

TEST(ContentParser, CommentsNamesStrings) {
  // An octal escape takes up to three digits: \0612 is octal 061, the character 1, and then a
  // plain 2. \777 is 511 and keeps its low byte, ff. A missing last hex digit counts as 0, so
  // <414> is 41 40. The name byte ff comes out as the UTF-8 form of U+00FF, c3 bf.
  run_cases({
      {"comment ending in CR LF", {"%c\r\nq"}, "q"},
      {"comment at the end", {"q %c"}, "q"},
      {"percent inside a string", {"(a%b) Tj"}, "\"a%b\" Tj"},
      {"name escape", {"/a#20b"}, "/a b"},
      {"hash with one hex digit is dropped", {"/a#4 x"}, "/a4 ?x?"},
      {"hash with no digit is dropped", {"/a#zz x"}, "/azz ?x?"},
      {"name bytes read like object names", {"/a#ff"}, "/a\xc3\xbf"},
      {"empty name", {"/ x"}, "/ ?x?"},
      {"nested parentheses", {"(a(b)c)"}, "\"a(b)c\""},
      {"escaped CR LF is removed", {"(a\\\r\nb)"}, "\"ab\""},
      {"escaped LF is removed", {"(a\\\nb)"}, "\"ab\""},
      {"raw CR LF stays", {"(a\r\nb)"}, "\"a\\x0d\\x0ab\""},
      {"escapes", {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q\\8)"}, "\"\\x0a\\x0d\\x09\\x08\\x0c()\\x5cq8\""},
      {"octal escapes", {"(\\101\\7\\0612\\777)"}, "\"A\\x0712\\xff\""},
      {"hex with whitespace", {"<41 42\n43>"}, "\"ABC\""},
      {"hex odd digit count", {"<414>"}, "\"A@\""},
      {"hex ended by another byte", {"<41 4g>"}, "\"A@\" g ?>?"},
      {"empty hex", {"<>"}, "\"\""},
  });
}

TEST(ContentParser, Recovery) {
  // An unclosed string costs its opening byte and reading goes on behind it, so (a (b) c still
  // yields the string b. In the last row the % is lost too, and x, which was comment text, comes
  // out as a word.
  run_cases({
      {"invalid number", {"1 -. 2"}, "1 ?.? 2"},
      {"unclosed string", {"BT (abc"}, "BT ?abc?"},
      {"unclosed string with a closed one inside", {"(a (b) c"}, "?a? \"b\" c"},
      {"unclosed hex string", {"q <41"}, "q 41"},
      {"stray ) right after a token", {"q)"}, "q ??"},
      {"stray ) after whitespace", {"q )"}, "q ?? ??"},
      {"unclosed string after a comment", {"1 %x\n(a"}, "1 ?x? ?a?"},
  });
}

TEST(ContentParser, InlineImages) {
  // ASCII85 data ends at ~> if that filter comes first in the list, since it is then the outermost
  // encoding; in [/Fl /A85] the same bytes are data and EI ends it. Before EI one end-of-line is
  // dropped but a space is kept, which is why x EI q prints as x, two spaces and q: one space is
  // data, one separates tokens.
  run_cases({
      {"plain image", {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02\nEI Q"}, "BI{/W 2;/H 1;/BPC 8;/CS /G;}:\\x01\\x02 Q"},
      {"array value", {"BI /D [1 0] ID x EI q"}, "BI{/D [1 0];}:x  q"},
      {"A85 ends at ~>", {"BI /F /A85 ID abc~> EI q"}, "BI{/F /A85;}:abc q"},
      {"A85 ends at ~> at the end", {"BI /Filter /ASCII85Decode ID ab~>"}, "BI{/Filter /ASCII85Decode;}:ab"},
      {"A85 in an array", {"BI /F [/A85 /Fl] ID ab~> q"}, "BI{/F [/A85 /Fl];}:ab q"},
      {"other array filter ends at EI", {"BI /F [/Fl /A85] ID a~> EI q"}, "BI{/F [/Fl /A85];}:a~>  q"},
      {"EI followed by a non-space is data", {"BI ID aEIb EI q"}, "BI{}:aEIb  q"},
      {"one whitespace byte after ID, the rest is data", {"BI ID   xy EI"}, "BI{}:  xy "},
      {"CR LF after ID counts as one", {"BI ID\r\n\nxy EI"}, "BI{}:\\x0axy "},
      {"one end-of-line before EI is dropped", {"BI ID xy\r\n\r\nEI"}, "BI{}:xy\\x0d\\x0a"},
      {"operands before BI are dropped", {"1 2 BI ID x EI m"}, "BI{}:x  m"},
      {"marker across streams", {"BI ID ab E", "I q"}, "BI{}:ab  q"},
      {"image without end marker", {"BI ID abc\n"}, "BI{}:abc"},
      {"BI without ID yields its operands at the end", {"BI /W 1 q"}, "/W 1 @q"},
      {"stray ID and EI", {"ID EI q"}, "ID q"},
      {"later key replaces earlier", {"BI /W 1 /W 2 ID x EI"}, "BI{/W 2;}:x "},
  });
}

TEST(ContentParser, Positions) {
  EXPECT_EQ(tokens_of({"  1 /A (x) [1 [2]] <</K 1>> q"}, true), "2:1 4:/A 7:\"x\" 11:[1 [2]] 19:<</K 1>> 28:q");
  // The image's position is that of ID, not BI: BI starts at 2, after the two bytes of the first
  // stream, and ID at 5.
  EXPECT_EQ(tokens_of({"q ", "", "BI ID x EI Q"}, true), "0:q 5:BI{}:x  13:Q");
  EXPECT_EQ(tokens_of({"ab", "c 1 m"}, true), "0:?abc? 4:1 6:m");
}

// The interpreter's step-wise reading yields the same operators and operands
// as the token-wise one.
TEST(ContentParser, StepsMatchTokens) {
  const std::string content = "1 2 m (x) Tj [1 (a)] TJ BI /W 1 ID z EI q 3 4";
  PDFContentParser parser(std::vector<Bytes>{Bytes(content.begin(), content.end())});
  InlineImageToken image;
  std::string out;
  for (;;) {
    const auto step = parser.next_step(image);
    // The 3 and 4 at the end have no operator, so they are not printed here; reading token by
    // token would yield them.
    if (step == PDFContentParser::Step::End) break;
    // At the image step this prints nothing: /W 1 belongs to the image, not to the operands.
    for (const auto& t : parser.operands()) out += testing::token_text(t) + " ";
    if (step == PDFContentParser::Step::Operator) {
      out += std::string(parser.op().as_bytes()) + " ";
    } else {
      out += "image:" + testing::bytes_text(image.data) + " ";
    }
  }
  EXPECT_EQ(out, "1 2 m \"x\" Tj [1 \"a\"] TJ image:z  q ");
}

// Splitting the content into streams at random points gives the same tokens
// and positions, wherever no known keyword is directly followed by a digit.
TEST(ContentParser, SplittingAtRandomPointsKeepsTokens) {
  // A new piece must end in whitespace, or it could join the next one, and must not put a digit
  // right behind a known keyword, where a cut may change the tokens. d0 is allowed, as d and 0
  // join again across a cut.
  const std::vector<std::string> pieces = {
      "q 1 0 0 1 72 720 cm ", "BT /F1 12 Tf ", "(Hello \\(world\\)) Tj ", "[(A) -120 (B) 3.5] TJ ",
      "<48656c6c6f> Tj ", "% comment line\n", "/Span <</MCID 3 /Alt (x)>> BDC ", "EMC ",
      "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02\nEI ", "0.5 g 1 0 0 RG ", "10 20 m 30 40 l S ",
      "{1 2} [3 [4]] ", "/a#20b ", "(unbalanced ( string) ", "-.5 +3 ", "d0 ", ") ", "(\\101\\n) ",
      "ET Q\n", "1 -. 2 ", "BI /F /A85 ID 87cUR~> ", "<</A [1 2] /B <</C 3>>>> ",
  };
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) content += pieces[rng() % pieces.size()];
    // About one round in four ends in an open string, so recovery has to work across stream
    // boundaries too.
    if (rng() % 4 == 0) content += "(tail never closed";
    const std::string whole = tokens_of({content}, true);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < content.size()) {
      // Lengths run from 0 to 8. A 0 adds an empty stream without moving on, and substr shortens
      // the last part to what is left.
      const std::size_t len = rng() % 9;  // empty streams included
      parts.push_back(content.substr(at, len));
      at += len;
    }
    SCOPED_TRACE(content);
    ASSERT_EQ(tokens_of(parts, true), whole);
  }
}

std::string tokens_without_memo(const std::string& content) {
  PDFContentParser parser(std::vector<Bytes>{Bytes(content.begin(), content.end())});
  // Set before the first token is read; the two readers differ in this call alone.
  parser.set_recovery_memo(false);
  std::string out;
  while (auto t = parser.next_with_pos()) {
    out += std::to_string(t->first) + ":" + testing::content_token_text(t->second) + " ";
  }
  return out;
}
std::string tokens_with_memo(const std::string& content) {
  PDFContentParser parser(std::vector<Bytes>{Bytes(content.begin(), content.end())});
  std::string out;
  while (auto t = parser.next_with_pos()) {
    out += std::to_string(t->first) + ":" + testing::content_token_text(t->second) + " ";
  }
  return out;
}

// The recovery memo is an optimisation only: on random damaged content it
// yields exactly what re-reading every failed token yields.
TEST(ContentParser, RecoveryMemoMatchesPlainRecovery) {
  // The ( is listed twice to make unclosed strings frequent. The backslash with r, digits, newline
  // or parentheses forms escapes, which read differently once recovery starts inside a string.
  const char alphabet[] = {'(', '(', ')', '\\', 'a', ' ', '\n', '%', '<', '4', '-', '.', '1', '>', 'r', '7'};
  std::mt19937 rng(777);
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) content.push_back(alphabet[rng() % sizeof(alphabet)]);
    SCOPED_TRACE(testing::bytes_text(as_bytes(content)));
    ASSERT_EQ(tokens_with_memo(content), tokens_without_memo(content));
  }
}

TEST(ContentParser, PathologicalInputsStayLinear) {
  {
    SCOPED_TRACE("a megabyte of (");
    // No ( is ever closed, so all of them fail. Reading to the end again for each would take about
    // 2^39 byte steps, half of 2^20 squared.
    EXPECT_EQ(tokens_of({std::string(1 << 20, '(')}), "");
  }
  {
    SCOPED_TRACE("a megabyte of ( then a closed string");
    EXPECT_EQ(tokens_of({std::string(1 << 20, '(') + " (x) Tj"}), "\"x\" Tj");
  }
  {
    SCOPED_TRACE("unclosed hex after a long whitespace run");
    EXPECT_EQ(tokens_of({"q" + std::string(1 << 20, ' ') + "<41"}), "q 41");
  }
  {
    SCOPED_TRACE("invalid numbers after long whitespace");
    EXPECT_EQ(tokens_of({"1" + std::string(1 << 20, ' ') + "-. Q"}), "1 ?.? Q");
  }
  {
    SCOPED_TRACE("a million [ then ]");
    std::string s(1000000, '[');
    s += std::string(1000000, ']');
    s += " q";
    // The levels within the nesting cap are kept, the deeper ones dropped.
    const std::string kept =
        std::string(limits::kMaxNestingDepth, '[') + std::string(limits::kMaxNestingDepth, ']');
    EXPECT_EQ(tokens_of({s}), kept + " q");
  }
  {
    SCOPED_TRACE("a million operands");
    std::string s;
    for (int i = 0; i < 1000000; ++i) s += "1 ";
    s += "2 3 m";
    PDFContentParser parser(std::vector<Bytes>{Bytes(s.begin(), s.end())});
    InlineImageToken image;
    ASSERT_EQ(parser.next_step(image), PDFContentParser::Step::Operator);
    const auto operands = parser.operands();
    // Old operands may be dropped to keep the list bounded, but the newest have to stay: m takes
    // its point from the last two, 2 and 3.
    EXPECT_LE(operands.size(), limits::kMaxContentOperands);
    ASSERT_GE(operands.size(), 2u);
    EXPECT_EQ(*operands.back().int_ptr(), 3);
    EXPECT_EQ(*operands[operands.size() - 2].int_ptr(), 2);
  }
}

TEST(ContentParser, NestingBelowTheCapIsKept) {
  const std::size_t depth = limits::kMaxNestingDepth;
  std::string s(depth, '[');
  s += "1";
  s += std::string(depth, ']');
  std::string expected(depth, '[');
  expected += "1";
  expected += std::string(depth, ']');
  EXPECT_EQ(tokens_of({s + " q"}), expected + " q");
  // One level more: the innermost array is discarded, the rest is kept.
  std::string deeper = "[" + s + "]";
  // The 1 sat in the discarded array, so the kept levels hold nothing but each other.
  std::string kept(depth, '[');
  kept += std::string(depth, ']');
  EXPECT_EQ(tokens_of({deeper + " q"}), kept + " q");
}

}  // namespace
}  // namespace quarnel
