/*
 * Feeds short byte strings to PSBaseParser and compares the tokens, their start offsets, the
 * errors and the final position with values worked out by hand. Most tests go through scan, which
 * calls next_token until it gives an error or an empty optional, the latter meaning end of data,
 * and then records tell(). check_tokens runs a table of inputs through scan and accepts no error,
 * while the error tests examine what scan stopped on. Tests that watch the position between
 * tokens, move it, or check who owns the input use the parser directly.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "parser/parser_test_support.hpp"
#include "quarnel/parser/lexer.hpp"

using namespace quarnel;
using namespace quarnel::test;

namespace {

using Positioned = std::pair<std::size_t, PSToken>;

// The fraction scale as the tokenizer builds it: repeated multiplication.
double ten_to(int n) {
  // From 10^23 on, powers of ten are not exact doubles and each multiplication rounds. Computing
  // the scale in another way, for instance with std::pow, could differ in the last bit from the
  // expected value for 28 fraction digits.
  double v = 1.0;
  for (int i = 0; i < n; ++i) v *= 10.0;
  return v;
}

// Every token of `input` up to the end of data; stops at the first error.
struct Scan {
  std::vector<Positioned> tokens;
  // Stays empty when the input simply ran out.
  std::optional<PdfError> error;
  // Set for both kinds of ending, so after an error it tells how much input the failed token used
  // up.
  std::size_t pos_after = 0;
};

Scan scan(std::string_view input) {
  PSBaseParser p(as_bytes(input));
  Scan out;
  for (;;) {
    auto r = p.next_token();
    // The result has two layers: the outer one fails on an error, the inner one is empty at end of
    // data. The outer must be tested first, because *r may only be read when there is no error.
    if (!r) {
      out.error = r.error();
      break;
    }
    if (!*r) break;
    out.tokens.push_back(std::move(**r));
  }
  out.pos_after = p.tell();
  return out;
}

struct TokenCase {
  const char* label;
  // A view with its own length, because some inputs contain NUL bytes and a plain literal would be
  // cut off at the first one.
  std::string_view input;
  // Each pair holds the offset of the token's first byte in the input, then the token.
  std::vector<Positioned> expected;
};

void check_tokens(const std::vector<TokenCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scan s = scan(c.input);
    ASSERT_FALSE(s.error.has_value()) << s.error->message();
    // Has to be fatal, as the loop indexes both lists with one counter. A failed ASSERT leaves
    // check_tokens altogether, so the later cases of that table do not run.
    ASSERT_EQ(s.tokens.size(), c.expected.size());
    for (std::size_t i = 0; i < s.tokens.size(); ++i) {
      EXPECT_EQ(s.tokens[i].first, c.expected[i].first) << "token " << i;
      EXPECT_EQ(s.tokens[i].second, c.expected[i].second) << "token " << i;
    }
  }
}

TEST(Tokenizer, WhitespaceCommentsAndOffsets) {
  // Offsets count skipped bytes as well. In the first case two blanks, nine bytes of comment, CR,
  // LF and one more blank put the 42 at 14.
  check_tokens({
      {"comment then number", "  % comment\r\n 42", {{14, I(42)}}},
      {"comment at end of data", "1 % trailing", {{0, I(1)}}},
      {"comment ended by CR only", "%x\r7", {{3, I(7)}}},
      {"all six whitespace bytes", std::string_view("\x00\t\n\f\r 5", 7), {{6, I(5)}}},
      {"vertical tab is not whitespace", "a\vb c", {{0, Word("a\vb")}, {4, Word("c")}}},
      {"empty input", "", {}},
      {"only blanks and comments", " %a\n %b", {}},
      {"operators between operands", "BT /F1 12 Tf ET",
       {{0, Kwd(Kw::BT)}, {3, Lit("F1")}, {7, I(12)}, {10, Kwd(Kw::Tf)}, {13, Kwd(Kw::ET)}}},
      {"delimiters end words", "q[Q]<</a>>", {{0, Kwd(Kw::Qq)}, {1, Kwd(Kw::ArrayStart)}, {2, Kwd(Kw::Q)},
                                              {3, Kwd(Kw::ArrayEnd)}, {4, Kwd(Kw::DictStart)}, {6, Lit("a")},
                                              {8, Kwd(Kw::DictEnd)}}},
  });
}

TEST(Tokenizer, LiteralStrings) {
  // Octal escapes take one to three digits and keep the low eight bits: \400 is 256 and becomes 0,
  // while \0053 is byte 5 followed by the character 3. Expected values such as "\x05" "3" are
  // split in two because a C++ hex escape would otherwise swallow the digit after it.
  check_tokens({
      {"balanced parentheses kept", "(a(b)c)", {{0, Str("a(b)c")}}},
      {"escaped close parenthesis", "(a\\)b)", {{0, Str("a)b")}}},
      {"octal escapes", "(\\101\\60\\0)", {{0, Str(std::string_view("A0\0", 3))}}},
      {"octal modulo 256", "(\\400)", {{0, Str(std::string_view("\0", 1))}}},
      {"octal takes at most three digits", "(\\0053)", {{0, Str("\x05" "3")}}},
      {"octal stops at a non-octal digit", "(\\18)", {{0, Str("\x01" "8")}}},
      {"named escapes", "(\\n\\r\\t\\b\\f\\(\\)\\\\)", {{0, Str("\n\r\t\b\f()\\")}}},
      {"unknown escape keeps the byte", "(\\8\\q)", {{0, Str("8q")}}},
      {"backslash CR LF continues the line", "(a\\\r\nb)", {{0, Str("ab")}}},
      {"backslash LF continues the line", "(a\\\nb)", {{0, Str("ab")}}},
      {"backslash CR continues the line", "(a\\\rb)", {{0, Str("ab")}}},
      {"backslash CR LF LF keeps one LF", "(a\\\r\n\nb)", {{0, Str("a\nb")}}},
      {"CR LF without backslash kept", "(a\r\nb)", {{0, Str("a\r\nb")}}},
      {"empty string", "()", {{0, Str("")}}},
      {"binary bytes", std::string_view("(\xff\x00\x80)", 5), {{0, Str(std::string_view("\xff\x00\x80", 3))}}},
      {"string then word", "(x)Tj", {{0, Str("x")}, {3, Kwd(Kw::Tj)}}},
  });
}

TEST(Tokenizer, Names) {
  // A hash needs two hex digits to form a byte. If they are not there, only the hash is dropped
  // and the rest stays, so "/A#2" reads as "A2". The resulting bytes are taken as Latin-1 and
  // stored as UTF-8, which turns 0xE9 into C3 A9 whether it was written raw or as #e9.
  check_tokens({
      {"hex escape", "/A#20B", {{0, Lit("A B")}}},
      {"hash with one digit at end", "/A#2", {{0, Lit("A2")}}},
      {"hash without hex digits dropped", "/#GG", {{0, Lit("GG")}}},
      {"hash at end", "/A#", {{0, Lit("A")}}},
      {"hash before delimiter", "/A#2 x", {{0, Lit("A2")}, {5, Word("x")}}},
      {"slash then blank", "/ x", {{0, Lit("")}, {2, Word("x")}}},
      {"slash at end", "/", {{0, Lit("")}}},
      {"names end at slash", "/a/b", {{0, Lit("a")}, {2, Lit("b")}}},
      {"latin-1 byte becomes two utf-8 bytes", "/caf\xe9", {{0, Lit("caf\xc3\xa9")}}},
      {"escaped latin-1 byte", "/A#e9", {{0, Lit("A\xc3\xa9")}}},
      {"escaped NUL", "/A#00B", {{0, Lit(std::string_view("A\0B", 3))}}},
      {"name then string", "/Name(x)", {{0, Lit("Name")}, {5, Str("x")}}},
      {"digits in names", "/F1", {{0, Lit("F1")}}},
  });
}

TEST(Tokenizer, HexStrings) {
  // An odd last digit is padded with a zero on the right: "<901FA>" gives 90 1F A0. A byte that is
  // neither digit, whitespace nor ">" ends the string and is left for the next token, hence the
  // word at offset 3 in "<41x".
  check_tokens({
      {"whitespace skipped", "<48 65\n6C>", {{0, Str("Hel")}}},
      {"odd digit count", "<4>", {{0, Str("\x40")}}},
      {"odd digit count longer", "<901FA>", {{0, Str("\x90\x1f\xa0")}}},
      {"other byte ends the string unconsumed", "<41x", {{0, Str("A")}, {3, Word("x")}}},
      {"empty", "<>", {{0, Str("")}}},
      {"mixed case digits", "<aB>", {{0, Str("\xab")}}},
      {"long block", "<000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021>",
       {{0, Str(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                 "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\x21",
                                 34))}}},
      {"string then number", "<41>12", {{0, Str("A")}, {4, I(12)}}},
  });
}

TEST(Tokenizer, Brackets) {
  // Pairs are taken from the left, so ">>>" is a DictEnd at 0 and a lone ">" at 2. A stray ")" is
  // a word of one byte and does not join with what follows.
  check_tokens({
      {"all brackets", "<< >> [ ] { }",
       {{0, Kwd(Kw::DictStart)}, {3, Kwd(Kw::DictEnd)}, {6, Kwd(Kw::ArrayStart)}, {8, Kwd(Kw::ArrayEnd)},
        {10, Kwd(Kw::BraceOpen)}, {12, Kwd(Kw::BraceClose)}}},
      {"lone greater-than", ">", {{0, Word(">")}}},
      {"stray close parenthesis", ")", {{0, Word(")")}}},
      {"three greater-than", ">>>", {{0, Kwd(Kw::DictEnd)}, {2, Word(">")}}},
      {"close parenthesis before word", ")x", {{0, Word(")")}, {1, Word("x")}}},
  });
}

TEST(Tokenizer, Numbers) {
  // Fractions are expected as digits divided by a power of ten, 3.0 + 14159.0 / 100000.0, because
  // this can differ in the last bit from the literal 3.14159. A number ends at the first byte that
  // cannot continue it, without needing a delimiter: "1.2.3" is 1.2 at 0 and .3 at 3, and "1e5" is
  // 1 and the word "e5".
  check_tokens({
      {"negative fraction without integer digits", "-.5", {{0, F(-0.5)}}},
      {"plus sign", "+7", {{0, I(7)}}},
      {"minus alone is a word", "- 1", {{0, Word("-")}, {2, I(1)}}},
      {"plus then letter is a word", "+x", {{0, Word("+x")}}},
      {"dot then letter is a word", ".x", {{0, Word(".x")}}},
      {"two dots is a word", "..5", {{0, Word("..5")}}},
      {"largest int", "9223372036854775807", {{0, I(std::numeric_limits<std::int64_t>::max())}}},
      {"smallest int", "-9223372036854775808", {{0, I(std::numeric_limits<std::int64_t>::min())}}},
      {"real through the text fallback", "12345678901234567890.5", {{0, F(1.2345678901234567e19)}}},
      {"trailing dot", "5.", {{0, F(5.0)}}},
      {"leading dot", ".5", {{0, F(0.5)}}},
      {"leading zeros", "007", {{0, I(7)}}},
      {"negative zero int", "-0", {{0, I(0)}}},
      {"no delimiter needed after a number", "12abc", {{0, I(12)}, {2, Word("abc")}}},
      {"no exponent form", "1e5", {{0, I(1)}, {1, Word("e5")}}},
      {"second dot starts a new number", "1.2.3", {{0, F(1.0 + 2.0 / 10.0)}, {3, F(3.0 / 10.0)}}},
      {"fraction by repeated tens", "3.14159", {{0, F(3.0 + 14159.0 / 100000.0)}}},
      {"many leading fraction zeros", "0.0000000000000000000000000001", {{0, F(1.0 / ten_to(28))}}},
      {"sign directly before dot and digits", "+.25", {{0, F(0.25)}}},
      {"number then bracket", "5]", {{0, I(5)}, {1, Kwd(Kw::ArrayEnd)}}},
  });
}

// Comparing with == cannot tell -0.0 from 0.0, so the sign bit is read directly. The sign is
// easily lost if the integer part is read as an int, where -0 is just 0.
TEST(Tokenizer, NegativeZeroRealKeepsItsSign) {
  Scan s = scan("-0.0");
  ASSERT_EQ(s.tokens.size(), 1u);
  ASSERT_NE(s.tokens[0].second.real_ptr(), nullptr);
  EXPECT_TRUE(std::signbit(*s.tokens[0].second.real_ptr()));
}

TEST(Tokenizer, LongFractionMatchesDecimalConversion) {
  // These 23 fraction digits do not fit a 64-bit integer, so they cannot be collected in one and
  // scaled as the shorter fractions are.
  const std::string_view text = "0.12345678901234567890123";
  double expected = 0;
  // Gives the double nearest to the text, whatever the locale, and the tokenizer has to match it
  // exactly.
  std::from_chars(text.data(), text.data() + text.size(), expected);
  Scan s = scan(text);
  ASSERT_EQ(s.tokens.size(), 1u);
  ASSERT_NE(s.tokens[0].second.real_ptr(), nullptr);
  EXPECT_EQ(*s.tokens[0].second.real_ptr(), expected);
  EXPECT_EQ(s.pos_after, text.size());
}

TEST(Tokenizer, RealsBeyondDoubleRange) {
  // The ".5" makes this a real. Without a dot, so many digits would be an integer overflow, which
  // is an error and not infinity.
  std::string huge = "1" + std::string(400, '0') + ".5";
  std::string tiny = "-0." + std::string(400, '0') + "12345678901234567890";
  Scan a = scan(huge);
  ASSERT_EQ(a.tokens.size(), 1u);
  EXPECT_EQ(*a.tokens[0].second.real_ptr(), std::numeric_limits<double>::infinity());
  Scan b = scan(tiny);
  ASSERT_EQ(b.tokens.size(), 1u);
  EXPECT_EQ(*b.tokens[0].second.real_ptr(), 0.0);
  // The check above also passes for +0.0; this one shows that the sign survives when the value
  // underflows to zero.
  EXPECT_TRUE(std::signbit(*b.tokens[0].second.real_ptr()));
}

TEST(Tokenizer, KeywordsAndBooleans) {
  // true and false come out as boolean tokens, although Kw has entries for them, while null stays
  // a keyword. Matching is exact, so "True" and "truex" are plain words, and so is "d2", since
  // only d0 and d1 are in the table.
  check_tokens({
      {"booleans and null", "true false True null",
       {{0, B(true)}, {5, B(false)}, {11, Word("True")}, {16, Kwd(Kw::Null)}}},
      {"starred operators", "f* T* W* b*", {{0, Kwd(Kw::FStar)}, {3, Kwd(Kw::TStar)}, {6, Kwd(Kw::WStar)},
                                            {9, Kwd(Kw::BbStar)}}},
      {"quote operators", "' \"", {{0, Kwd(Kw::Quote)}, {2, Kwd(Kw::DoubleQuote)}}},
      {"high bytes", "\x80\xff", {{0, Word("\x80\xff")}}},
      {"word with digits", "d0 d1 d2", {{0, Kwd(Kw::D0)}, {3, Kwd(Kw::D1)}, {6, Word("d2")}}},
      {"true prefix is not a boolean", "truex", {{0, Word("truex")}}},
  });
}

struct ErrorCase {
  const char* label;
  std::string_view input;
  std::size_t tokens_before;  // good tokens read before the error
  PdfErrorKind kind;
  std::size_t error_pos;      // TokenError only
  // The full text, which also fixes the position and the offending digits quoted in it.
  std::string message;
  std::size_t pos_after;      // tell() after the error
};

TEST(Tokenizer, Errors) {
  // Where the parser rests depends on the failure. An invalid number leaves it at the start of the
  // token, an overflowing integer behind its digits: "  -9223372036854775809 " reports position 2
  // but rests at 22. An unterminated literal string runs to the end of data, while the
  // unterminated hex string "<41" leaves it at 0.
  const ErrorCase cases[] = {
      {"unterminated string", "(ab", 0, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 3},
      {"open parenthesis at end", "x (", 1, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 3},
      {"backslash at end", "(ab\\", 0, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 4},
      {"unterminated nested string", "(a(b)", 0, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 5},
      {"unterminated hex string", "<41", 0, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 0},
      {"lone less-than at end", "1 <", 1, PdfErrorKind::UnexpectedEof, 0, "unexpected end of input", 2},
      {"sign and dot", "-. ", 0, PdfErrorKind::TokenError, 0, "invalid token at position 0: invalid number", 0},
      {"plus dot letter", "7 +.x", 1, PdfErrorKind::TokenError, 2, "invalid token at position 2: invalid number", 2},
      {"dot at end after sign", "-.", 0, PdfErrorKind::TokenError, 0, "invalid token at position 0: invalid number", 0},
      {"int overflow", "9223372036854775808", 0, PdfErrorKind::TokenError, 0,
       "invalid token at position 0: invalid int: 9223372036854775808", 19},
      {"negative int overflow", "  -9223372036854775809 ", 0, PdfErrorKind::TokenError, 2,
       "invalid token at position 2: invalid int: -9223372036854775809", 22},
      {"plus int overflow", "+99999999999999999999", 0, PdfErrorKind::TokenError, 0,
       "invalid token at position 0: invalid int: +99999999999999999999", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scan s = scan(c.input);
    EXPECT_EQ(s.tokens.size(), c.tokens_before);
    ASSERT_TRUE(s.error.has_value());
    EXPECT_EQ(s.error->kind(), c.kind);
    if (c.kind == PdfErrorKind::TokenError) {
      EXPECT_EQ(s.error->pos(), c.error_pos);
    }
    EXPECT_EQ(s.error->message(), c.message);
    EXPECT_EQ(s.pos_after, c.pos_after);
  }
}

// As the position does not move past an invalid number, calling again gives the same error. A
// caller that loops must stop on it or move on with set_pos.
TEST(Tokenizer, InvalidNumberFailsAgainAtTheSameToken) {
  PSBaseParser p(as_bytes("-.x"));
  for (int i = 0; i < 2; ++i) {
    auto r = p.next_token();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().pos(), 0u);
    EXPECT_EQ(p.tell(), 0u);
  }
}

TEST(Tokenizer, PositionsAndEndOfData) {
  const std::string_view input = " abc  (x) ";
  PSBaseParser p(as_bytes(input));
  auto t = p.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->first, 1u);
  EXPECT_EQ(p.token_pos(), 1u);
  EXPECT_EQ(p.tell(), 4u);
  // The blanks behind the word are still there: they are skipped when the next token is read, not
  // when the last one ends.
  EXPECT_EQ(as_chars(p.remaining()), "  (x) ");
  t = p.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(p.token_pos(), 6u);
  // Once at the end, further calls keep reporting end of data without an error. The first of them
  // consumes the trailing blank, so tell() equals the full size of 10.
  for (int i = 0; i < 3; ++i) {
    t = p.next_token();
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->has_value());
    EXPECT_EQ(p.tell(), input.size());
    EXPECT_TRUE(p.remaining().empty());
  }
  // A position past the end is stored as given and not clamped. Reading from there counts as end
  // of data.
  p.set_pos(1000);
  EXPECT_EQ(p.tell(), 1000u);
  EXPECT_EQ(p.token_pos(), 1000u);
  EXPECT_TRUE(p.remaining().empty());
  t = p.next_token();
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->has_value());
  // Any offset is accepted, even one inside a word, and reading starts right there: offset 2 cuts
  // "abc" to "bc".
  p.set_pos(2);
  t = p.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->first, 2u);
  EXPECT_EQ((*t)->second, Word("bc"));
}

TEST(Tokenizer, OwnedAndSharedInput) {
  std::string source = "/Copied 1";
  PSBaseParser copied = PSBaseParser::from_bytes(as_bytes(source));
  // Overwrites the source at the same length, so a parser that only pointed at it would now read
  // x's.
  source.assign(source.size(), 'x');
  auto t = copied.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->second, Lit("Copied"));

  SharedBytes buffer = SharedBytes::copy(as_bytes("42"));
  long before = buffer.use_count();
  PSBaseParser shared = PSBaseParser::new_shared(buffer);
  EXPECT_EQ(buffer.use_count(), before + 1);
  // The same address, together with the raised use count, shows that the buffer is shared and not
  // copied.
  EXPECT_EQ(shared.data().data(), buffer.data());
  t = shared.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->second, I(42));
}

TEST(Tokenizer, DeeplyNestedStringParenthesesDoNotRecurse) {
  const std::size_t depth = 1'000'000;
  std::string input = std::string(depth, '(') + std::string(depth, ')');
  Scan s = scan(input);
  ASSERT_FALSE(s.error.has_value());
  ASSERT_EQ(s.tokens.size(), 1u);
  // The outermost pair delimits the string and is dropped; every other parenthesis is content,
  // hence 2 * depth - 2. A tokenizer that recursed once per level would risk running out of stack
  // at this depth.
  EXPECT_EQ(s.tokens[0].second.string_ptr()->size(), 2 * depth - 2);
}

// Every byte value in every position after a prefix: the tokenizer must
// always advance or stop, never loop.
TEST(Tokenizer, AlwaysAdvancesOrStops) {
  const std::string_view prefixes[] = {"", "1", "-", ".", "+", "/", "<", ">", "(", "\\", "#"};
  for (auto prefix : prefixes) {
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
      std::string input(prefix);
      input.push_back(static_cast<char>(b));
      input += " x";
      PSBaseParser p(as_bytes(input));
      // No input is longer than four bytes, so with at least one byte used per token 16 steps are
      // more than enough.
      for (int steps = 0; steps < 16; ++steps) {
        std::size_t before = p.tell();
        auto r = p.next_token();
        // An error is a valid way to stop. It has to leave the loop, since an invalid number does
        // not advance the position and would fail the check below.
        if (!r || !*r) break;
        ASSERT_GT(p.tell(), before) << "input " << bytes_text(input);
        ASSERT_LE(p.tell(), input.size());
      }
    }
  }
}

TEST(NameFromBytes, ReadsLatin1) {
  EXPECT_EQ(name_from_bytes(as_bytes("abc")), "abc");
  // Bytes from 0x80 up take two bytes in UTF-8: 0xE9 becomes C3 A9, 0xFF becomes C3 BF and 0x80
  // becomes C2 80.
  EXPECT_EQ(name_from_bytes(as_bytes("\xe9\xff\x80")), "\xc3\xa9\xc3\xbf\xc2\x80");
  EXPECT_EQ(name_from_bytes({}), "");
}

}  // namespace
