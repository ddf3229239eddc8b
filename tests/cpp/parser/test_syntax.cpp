// The lexical rules both tokenizers share, run through both: the object
// tokenizer (PSBaseParser, one buffer) and the content-stream lexer (the
// buffers of a page's content streams, here also split at every byte so each
// rule is read across a buffer boundary). One table; a rule changed for one
// tokenizer only fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/token_text.hpp"
#include "quarnel/interp/content_lexer.hpp"
#include "quarnel/interp/content_parser.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/parser/stack_parser.hpp"
#include "quarnel/parser/syntax.hpp"

namespace quarnel {
namespace {

using testing::token_text;

// Writes the tokens in the same space-separated form as content_tokens, so one expected string
// serves both tokenizers. Reading stops at the first error, and ERR is appended after whatever was
// read before it.
std::string object_tokens(const std::string& input) {
  PSBaseParser p(as_bytes(input));
  std::string out;
  for (;;) {
    auto t = p.next_token();
    if (!t) return out + (out.empty() ? "" : " ") + "ERR";
    if (!*t) return out;
    if (!out.empty()) out += ' ';
    out += token_text((*t)->second);
  }
}

// Each part becomes a segment of its own, so the place where the parts meet is a real buffer
// boundary for the lexer.
std::vector<SharedBytes> segments(const std::vector<std::string>& parts) {
  std::vector<SharedBytes> out;
  for (const auto& p : parts) out.push_back(SharedBytes::copy(as_bytes(p)));
  return out;
}

std::string content_tokens(const std::vector<std::string>& parts) {
  SegmentedContentLexer lexer(segments(parts));
  std::string out;
  for (;;) {
    PSToken tok;
    std::size_t start = 0;
    const auto st = lexer.next_token(tok, start);
    if (st == SegmentedContentLexer::Status::End) return out;
    // Any status other than End or Token counts as an error here; the table does not tell kinds of
    // failure apart.
    if (st != SegmentedContentLexer::Status::Token) return out + (out.empty() ? "" : " ") + "ERR";
    if (!out.empty()) out += ' ';
    out += token_text(tok);
  }
}

struct LexCase {
  const char* rule;
  std::string input;
  // The expected text in token_text notation: strings are quoted with \x escapes, reals end in r,
  // words such as null and BT start with @, and others such as e5 stand between question marks.
  const char* tokens;
};

// Inputs both tokenizers read the same way.
const std::vector<LexCase>& lex_cases() {
  // Some rows worked out: \0618 takes three octal digits, giving the character 1, and leaves the 8
  // as text; \777 is 511, which wraps to 255; <414> is padded to 41 40, giving A@; #42 is B. The
  // vertical tab row splits its literal because \x0bb would be read as one longer hex escape.
  static const std::vector<LexCase> cases = {
      {"named escapes", "(a\\nb\\rc\\td\\be\\f)", "\"a\\x0ab\\x0dc\\x09d\\x08e\\x0c\""},
      {"octal escapes of one to three digits", "(\\101\\61\\0618\\7)", "\"A118\\x07\""},
      {"octal escape beyond a byte wraps", "(\\777)", "\"\\xff\""},
      {"unknown escape keeps the byte", "(x\\qy\\(\\)\\\\)", "\"xqy()\\x5c\""},
      {"backslash before LF joins lines", "(a\\\nb)", "\"ab\""},
      {"backslash before CR LF joins lines", "(a\\\r\nb)", "\"ab\""},
      {"backslash before CR alone joins lines", "(a\\\rb)", "\"ab\""},
      {"balanced parentheses stay", "(p(q(r))s)", "\"p(q(r))s\""},
      {"end of line inside a string is kept", "(a\r\nb)", "\"a\\x0d\\x0ab\""},
      {"unclosed string", "(abc", "ERR"},
      {"string ending in a backslash", "(abc\\", "ERR"},
      {"hex digits of both cases with whitespace", "<48 65\n6C6c 6F>", "\"Hello\""},
      {"odd hex digit count gets a zero", "<414>", "\"A@\""},
      {"empty hex string", "<>", "\"\""},
      {"hex string ended by another byte", "<41x>", "\"A\" ?x? ?>?"},
      {"unclosed hex string", "<41", "ERR"},
      {"name escapes", "/A#42C", "/ABC"},
      {"lone # is dropped", "/A#4 /B#zz /C#", "/A4 /Bzz /C"},
      {"escaped high byte is Latin-1", "/#e9t#C3#A9", "/\xc3\xa9t\xc3\x83\xc2\xa9"},
      {"raw high byte is Latin-1", "/\xe9", "/\xc3\xa9"},
      {"name ends at a delimiter", "/a/b(c)", "/a /b \"c\""},
      {"empty name", "/ 1", "/ 1"},
      {"integers with signs", "12 -3 +4 0", "12 -3 4 0"},
      {"reals", "1.25 -.5 .5 5. -0.0", "1.25r -0.5r 0.5r 5r -0r"},
      {"sign or dot without digits is a keyword", "- + . -x", "?-? ?+? ?.? ?-x?"},
      {"number stops at a letter", "1e5", "1 ?e5?"},
      {"booleans and keywords", "true false null BT", "true false @null @BT"},
      {"container delimiters", "[ ] { } << >>", "@[ @] @{ @} @<< @>>"},
      {"comments end at either end of line", "1 % c\r2 %d\n3", "1 2 3"},
      {"vertical tab is not whitespace", "a\x0b" "b 1", "?a\\x0bb? 1"},
  };
  return cases;
}

TEST(SharedSyntax, ObjectTokenizer) {
  for (const auto& c : lex_cases()) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(object_tokens(c.input), c.tokens);
  }
}

TEST(SharedSyntax, ContentLexerInOneBufferAndSplitAtEveryByte) {
  for (const auto& c : lex_cases()) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(content_tokens({c.input}), c.tokens);
    // Both halves are non-empty at every cut, and each inner position is tried, so escapes,
    // numbers and two-byte delimiters such as << are all divided somewhere.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      SCOPED_TRACE(cut);
      // The first bad split ends the whole test, which avoids a flood of failures from one broken
      // rule; the unsplit check above lets the run go on.
      ASSERT_EQ(content_tokens({c.input.substr(0, cut), c.input.substr(cut)}), c.tokens);
    }
  }
}

// Dictionary assembly, through the object side's stack parser and the
// content parser.
TEST(SharedSyntax, DictionaryItemsPairTheSameWayInBothParsers) {
  struct Case {
    const char* rule;
    const char* items;
    const char* dict;
  };
  // Items are taken in turn as key and value. In "/A /B /C 3" the literal /B stands in value
  // position, so it is the value of A and not a new key.
  const Case cases[] = {
      {"later duplicate key wins", "/A 1 /A 2", "<</A 2>>"},
      {"non-literal where a key is expected is dropped", "1 /A 2", "<</A 2>>"},
      {"literal value", "/A /B /C 3", "<</A /B /C 3>>"},
      {"key without a value is dropped", "/A 1 /B", "<</A 1>>"},
      {"nested containers are values", "/A [1 2] /B << /C 3 >>", "<</A [1 2] /B <</C 3>>>>"},
      {"empty", "", "<<>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // Both parsers get the same text, so a difference in the result comes from the parser and not
    // from the input.
    const std::string object_input = std::string("<< ") + c.items + " >>";
    PSStackParser sp(as_bytes(object_input));
    auto obj = sp.next_object();
    ASSERT_TRUE(obj && *obj);
    EXPECT_EQ(token_text((*obj)->second), c.dict);

    // The second buffer supplies the operator n. The content parser hands back control at an
    // operator, with the dictionary waiting as its operand.
    PDFContentParser cp(std::vector<Bytes>{Bytes(object_input.begin(), object_input.end()), Bytes{' ', 'n'}});
    InlineImageToken image;
    ASSERT_EQ(cp.next_step(image), PDFContentParser::Step::Operator);
    // Checked before operands()[0] is read, and it also shows that dropped items did not leak out
    // as operands of their own.
    ASSERT_EQ(cp.operands().size(), 1u);
    EXPECT_EQ(token_text(cp.operands()[0]), c.dict);
  }
}

// Checks the classifiers for every byte value against sets written out here, so the expectation
// does not depend on the tables under test.
TEST(SharedSyntax, ByteClasses) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool white = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    // White space also ends a token, so it counts as a delimiter; regular bytes are exactly the
    // rest.
    const bool delim = white || std::string_view("%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(parser::is_white(c), white);
    EXPECT_EQ(parser::is_delim(c), delim);
    EXPECT_EQ(parser::is_regular(static_cast<std::uint8_t>(c)), !delim);
    // Letters of either case continue after 9, so a and A give 10 and f and F give 15; other bytes
    // give -1.
    const int hex = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')  ? c - 'A' + 10
                                              : -1;
    EXPECT_EQ(hex_digit_value(c), hex);
  }
  // The functions take an int, and values outside 0 to 255 must fall in no class and be no digit.
  EXPECT_FALSE(parser::is_white(-1));
  EXPECT_FALSE(parser::is_delim(-1));
  EXPECT_EQ(hex_digit_value(-1), -1);
  EXPECT_EQ(hex_digit_value(256), -1);
}

}  // namespace
}  // namespace quarnel
