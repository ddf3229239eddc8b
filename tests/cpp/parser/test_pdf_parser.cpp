/*
 * Checks how PDFParser builds objects from tokens, above all the lookahead that decides whether an
 * integer stands alone or opens a reference such as "12 0 R". parse_all reads an input object by
 * object until an error, so each row of the value table also states how its input ends. The error
 * tests call parse_object once and compare the message, which includes the position for token
 * errors. The closing tests build nested brackets up to and beyond limits::kMaxNestingDepth.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/parser_test_support.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/parser/pdf_parser.hpp"

using namespace quarnel;
using namespace quarnel::test;

namespace {

// Objects from successive parse_object calls until the first error, which
// is returned too (end of input is UnexpectedEof).
struct Parsed {
  std::vector<PDFObject> objects;
  // Only a starting value; parse_all returns solely through an error, which replaces it.
  PdfError error = PdfError::unexpected_eof();
};

Parsed parse_all(std::string_view input) {
  PDFParser p(as_bytes(input));
  Parsed out;
  for (;;) {
    auto r = p.parse_object();
    if (!r) {
      out.error = r.error();
      return out;
    }
    out.objects.push_back(std::move(*r));
  }
}

struct ObjectCase {
  const char* label;
  std::string_view input;
  std::vector<PDFObject> expected;
  // Rows that leave this out expect the input to be used up completely.
  std::string final_error = "unexpected end of input";
};

TEST(PDFParser, Values) {
  // A reference needs two integers and then R, tried afresh at each integer: in "[ 1 2 3 R ]" the
  // 1 is followed by 2 and 3, so it stands alone and 2 3 R is the reference. Both numbers keep
  // their low 32 bits, so -1 becomes 4294967295 and 4294967297 becomes 1. An error met while
  // looking ahead does not spoil the integer before it; the next call reports it.
  const std::vector<ObjectCase> cases = {
      {"reference", "12 0 R", {Ref(12, 0)}},
      {"two integers", "12 0", {PDFObject(12), PDFObject(0)}},
      {"integers before an operator", "12 0 Tj", {PDFObject(12), PDFObject(0)},
       "invalid token at position 7: unexpected keyword: Tj"},
      {"reference inside array", "[1 2 R 3]", {Array({Ref(1, 2), PDFObject(3)})}},
      {"reference after integer in array", "[ 1 2 3 R ]", {Array({PDFObject(1), Ref(2, 3)})}},
      {"negative object number wraps", "-1 0 R", {Ref(4294967295u, 0)}},
      {"numbers keep low 32 bits", "4294967297 4294967298 R", {Ref(1, 2)}},
      {"object stream header", "1 0 2 15 3 40",
       {PDFObject(1), PDFObject(0), PDFObject(2), PDFObject(15), PDFObject(3), PDFObject(40)}},
      {"duplicate key replaces", "<< /A 1 /A 2 >>", {Dict({{"A", PDFObject(2)}})}},
      {"unknown words are names", "[ /A foo ]", {Array({Name("A"), Name("foo")})}},
      {"stray parenthesis is a name", "[ ) ]", {Array({Name(")")})}},
      {"latin-1 word as name", "\xe9t\xe9", {Name("\xc3\xa9t\xc3\xa9")}},
      {"null", "null", {PDFObject()}},
      {"booleans", "true false", {PDFObject(true), PDFObject(false)}},
      {"strings", "(a\\)b) <4142>", {PDFObject::string("a)b"), PDFObject::string("AB")}},
      {"reals", "[1.5 -.5 5.]", {Array({PDFObject(1.5), PDFObject(-0.5), PDFObject(5.0)})}},
      {"empty containers", "[] <<>>", {Array({}), Dict({})}},
      {"reference as dict value", "<< /A 1 0 R /B 2 >>", {Dict({{"A", Ref(1, 0)}, {"B", PDFObject(2)}})}},
      {"nested", "<< /Type /Page /Kids [3 0 R 4 0 R] /Res << /X (s) /Y <41> >> >>",
       {Dict({{"Type", Name("Page")},
              {"Kids", Array({Ref(3, 0), Ref(4, 0)})},
              {"Res", Dict({{"X", PDFObject::string("s")}, {"Y", PDFObject::string("A")}})}})}},
      {"reference then stray R", "0 0 R R", {Ref(0, 0)}, "invalid token at position 7: unexpected keyword: R"},
      {"peek error dropped, met again", "1 -.x", {PDFObject(1)}, "invalid token at position 2: invalid number"},
      {"integers before unterminated string", "1 2 (abc", {PDFObject(1), PDFObject(2)}},
      {"comments between tokens", "[1 % one\n 2]", {Array({PDFObject(1), PDFObject(2)})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Parsed got = parse_all(c.input);
    ASSERT_EQ(got.objects.size(), c.expected.size());
    for (std::size_t i = 0; i < got.objects.size(); ++i) EXPECT_EQ(got.objects[i], c.expected[i]) << "object " << i;
    EXPECT_EQ(got.error.message(), c.final_error);
  }
}

// Shares its name with a struct in the lexer tests; the unnamed namespace keeps the two apart.
struct ErrorCase {
  const char* label;
  std::string_view input;
  PdfErrorKind kind;
  std::string message;
};

TEST(PDFParser, Errors) {
  // Errors about an unexpected keyword or key give the position behind the token: "endobj" reports
  // 6 and "<< 1 2 >>" reports 4. This holds even if the token was already read as lookahead, as
  // with the "]" in "<< /A 1 ] >>". Tokenizer errors give the start of the token instead, 2 for "[
  // -. ]".
  const ErrorCase cases[] = {
      {"empty input", "", PdfErrorKind::UnexpectedEof, "unexpected end of input"},
      {"unclosed array", "[ 1 2", PdfErrorKind::UnexpectedEof, "unexpected end of input"},
      {"unclosed dict", "<< /A 1", PdfErrorKind::UnexpectedEof, "unexpected end of input"},
      {"missing value after key", "<< /A >>", PdfErrorKind::TokenError,
       "invalid token at position 8: unexpected keyword: DictEnd"},
      {"number as key", "<< 1 2 >>", PdfErrorKind::TokenError, "invalid token at position 4: expected name as dict key"},
      {"bracket as key, read from lookahead", "<< /A 1 ] >>", PdfErrorKind::TokenError,
       "invalid token at position 9: expected name as dict key"},
      {"object header keyword", "endobj", PdfErrorKind::TokenError, "invalid token at position 6: unexpected keyword: EndObj"},
      {"stray close bracket", "]", PdfErrorKind::TokenError, "invalid token at position 1: unexpected keyword: ArrayEnd"},
      {"dict end in array", "[ >> ]", PdfErrorKind::TokenError, "invalid token at position 4: unexpected keyword: DictEnd"},
      {"brace", "{", PdfErrorKind::TokenError, "invalid token at position 1: unexpected keyword: BraceOpen"},
      {"tokenizer error inside array", "[ -. ]", PdfErrorKind::TokenError, "invalid token at position 2: invalid number"},
      {"unterminated string inside dict", "<< /A (x", PdfErrorKind::UnexpectedEof, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PDFParser p(as_bytes(c.input));
    auto r = p.parse_object();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(PDFParser, RemainingStartsAfterTopLevelDict) {
  const std::string_view input = "<< /Length 5 >>\nstream\nhello";
  PDFParser p(as_bytes(input));
  auto r = p.parse_object();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Dict({{"Length", PDFObject(5)}}));
  // The dict is 15 bytes long and nothing behind its ">>" has been read. Code that goes on to read
  // stream data depends on this exact offset.
  EXPECT_EQ(p.tell(), 15u);
  EXPECT_EQ(as_chars(p.remaining()).substr(0, 7), "\nstream");
}

TEST(PDFParser, PushedBackTokensComeFirst) {
  PDFParser p(as_bytes("0 R"));
  // The pushed token acts as if it stood before the input, so lookahead joins it with "0 R" from
  // the buffer.
  p.push_back(PSToken::integer(7));
  auto r = p.parse_object();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Ref(7, 0));

  PDFParser q(as_bytes("x"));
  q.push_back(PSToken::array({}));
  auto e = q.parse_object();
  ASSERT_FALSE(e.has_value());
  // Position 0 shows that the pushed token was refused before any of the input was read.
  EXPECT_EQ(e.error().message(), "invalid token at position 0: unexpected compound token");
}

TEST(PDFParser, FromBytesOwnsACopy) {
  std::string source = "[/A 1 0 R]";
  PDFParser p = PDFParser::from_bytes(as_bytes(source));
  // With the source blanked out, a parser that only pointed at it would find no object at all.
  source.assign(source.size(), ' ');
  auto r = p.parse_object();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Array({Name("A"), Ref(1, 0)}));
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PDFParser, NestingUpToTheLimitParses) {
  const std::size_t depth = limits::kMaxNestingDepth;
  // The joined string is a temporary that lives until the end of this statement, long enough for
  // the parser to read it. Splitting the line would require a named string.
  auto r = PDFParser(as_bytes(repeat("[", depth) + repeat("]", depth))).parse_object();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const PDFObject* cur = &*r;
  std::size_t levels = 0;
  // Walks down through the first elements in a loop. The level is counted before the test for an
  // empty array, so the innermost one is included: "[[]]" gives 2.
  while (const PDFArray* a = cur->array_ptr()) {
    ++levels;
    if (a->empty()) break;
    cur = &a->front();
  }
  EXPECT_EQ(levels, depth);

  // The innermost dict has no key, so depth - 1 keyed openings and one bare "<<" make exactly
  // depth levels.
  auto d = PDFParser(as_bytes(repeat("<</K ", depth - 1) + "<<" + repeat(">>", depth))).parse_object();
  ASSERT_TRUE(d.has_value()) << d.error().message();
}

TEST(PDFParser, NestingBeyondTheLimitIsAnError) {
  const std::size_t limit = limits::kMaxNestingDepth;
  struct Case {
    const char* label;
    std::string input;
    std::size_t pos;
  };
  // The error position lies behind the bracket that opens level 513. For arrays that is byte 513.
  // Each "<</A " takes 5 bytes, so the 513th "<<" ends at 5 * 512 + 2 = 2562. In the mixed case 6
  // bytes open two levels, so 256 groups fill 1536 bytes and the next "[" ends at 1537.
  const Case cases[] = {
      {"one level too many", repeat("[", limit + 1) + repeat("]", limit + 1), limit + 1},
      {"a million arrays", repeat("[", 1'000'000), limit + 1},
      {"a million dicts", repeat("<</A ", 1'000'000), 5 * limit + 2},
      {"mixed", repeat("[<</A ", 1'000'000), 6 * (limit / 2) + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = PDFParser(as_bytes(c.input)).parse_object();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfErrorKind::TokenError);
    EXPECT_EQ(r.error().pos(), c.pos);
    // The limit is spelled out in this text, so changing kMaxNestingDepth means changing it here
    // too.
    EXPECT_EQ(r.error().text(), "nesting deeper than 512 levels");
  }
}

}  // namespace
