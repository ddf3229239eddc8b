/*
 * Feeds short byte strings to the stack parser and compares the operands it returns, with their
 * start offsets, against expected tokens. The table tests drain a parser through read_all, which
 * stops at end of input or at the first error. The tests on error recovery and open containers
 * call the parser step by step instead, because what matters there happens between two calls. A
 * new parser is built for each input, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/parser_test_support.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/parser/stack_parser.hpp"

using namespace quarnel;
using namespace quarnel::test;

namespace {

using Positioned = std::pair<std::size_t, PSToken>;

struct Objects {
  std::vector<Positioned> items;
  std::optional<PdfError> error;
};

// Items read before a failure are kept beside the error, so a test can check both: "1 (abc" gives
// the operand 1 and then an end-of-file error.
Objects read_all(std::string_view input) {
  PSStackParser p = PSStackParser::from_bytes(as_bytes(input));
  Objects out;
  for (;;) {
    auto r = p.next_object();
    if (!r) {
      out.error = r.error();
      return out;
    }
    // A successful result that holds no object means end of input, which is different from a
    // failed result.
    if (!*r) return out;
    out.items.push_back(std::move(**r));
  }
}

struct Case {
  const char* label;
  std::string_view input;
  std::vector<Positioned> expected;
};

TEST(PSStackParser, Operands) {
  // Offsets are where an operand starts, counted from zero. In "1 0 R null def true" the words R,
  // null and def give no item, so true follows at 15. In "<< 1 /A 2 3 >>" the 1 is no key and the
  // 3 comes where a key is due, so just /A 2 is left.
  const std::vector<Case> cases = {
      {"plain operands", "/A 1 (x)", {{0, Lit("A")}, {3, I(1)}, {5, Str("x")}}},
      {"nested arrays", "[1 [2 3] /n]", {{0, Arr({I(1), Arr({I(2), I(3)}), Lit("n")})}}},
      {"procedure drops operators", "{ 1 2 add }", {{0, Arr({I(1), I(2)})}}},
      {"later key replaces", "<< /A 1 /B /C /A 2 >>", {{0, Dct({{"A", I(2)}, {"B", Lit("C")}})}}},
      {"non-key and unpaired items dropped", "<< 1 /A 2 3 >>", {{0, Dct({{"A", I(2)}})}}},
      {"key without value dropped", "<< /A >>", {{0, Dct({})}}},
      {"only the innermost container closes", "<< /A [ >> ] >>", {{0, Dct({{"A", Arr({})}})}}},
      {"brace inside array dropped", "[ 1 } 2 ]", {{0, Arr({I(1), I(2)})}}},
      {"stray closers dropped", "] >> }", {}},
      {"unclosed array lost", "[ 1 2", {}},
      {"operators dropped", "1 0 R null def true", {{0, I(1)}, {2, I(0)}, {15, B(true)}}},
      {"offsets after whitespace", "  [ ] 5", {{2, Arr({})}, {6, I(5)}}},
      {"procedure as dict value", "<< /A { 1 } >>", {{0, Dct({{"A", Arr({I(1)})}})}}},
      {"cmap header", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
       {{0, Lit("CIDInit")}, {9, Lit("ProcSet")}, {37, I(12)}}},
      {"cmap ranges", "2 begincodespacerange <00> <FF> endcodespacerange",
       {{0, I(2)}, {22, Str(std::string_view("\0", 1))}, {27, Str("\xff")}}},
      {"dict value is a dict", "<< /R << /S 1 >> >>", {{0, Dct({{"R", Dct({{"S", I(1)}})}})}}},
      {"dict keeps reals and strings", "<</X 1.5/Y(s)>>", {{0, Dct({{"X", F(1.5)}, {"Y", Str("s")}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Objects got = read_all(c.input);
    ASSERT_FALSE(got.error.has_value()) << got.error->message();
    // Must stop here on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.items.size(), c.expected.size());
    for (std::size_t i = 0; i < got.items.size(); ++i) {
      EXPECT_EQ(got.items[i].first, c.expected[i].first) << "item " << i;
      EXPECT_EQ(got.items[i].second, c.expected[i].second) << "item " << i;
    }
  }
}

TEST(PSStackParser, TokenizerErrorsLeaveStateForTheNextCall) {
  PSStackParser p = PSStackParser::from_bytes(as_bytes("[ 1 -. ] 2"));
  auto r = p.next_object();
  ASSERT_FALSE(r.has_value());
  // Position 4 is the minus sign, the start of the bad token, and not the place where scanning
  // gave up.
  EXPECT_EQ(r.error().message(), "invalid token at position 4: invalid number");
  // The array opened before the error is still on the stack with its 1, which is what lets the
  // last read below complete it.
  EXPECT_EQ(p.depth(), 1u);
  r = p.next_object();  // same token, same error
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().pos(), 4u);
  // Offset 7 is the closing bracket, so the next call closes the array that began at 0.
  p.base().set_pos(7);  // the caller skips the bad token
  r = p.next_object();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->first, 0u);
  EXPECT_EQ((*r)->second, Arr({I(1)}));

  Objects eof = read_all("1 (abc");
  ASSERT_EQ(eof.items.size(), 1u);
  ASSERT_TRUE(eof.error.has_value());
  EXPECT_EQ(eof.error->kind(), PdfErrorKind::UnexpectedEof);
}

TEST(PSStackParser, EndContextClosesOnlyMatchingKind) {
  PSStackParser p = PSStackParser::from_bytes(as_bytes("[ 1"));
  auto r = p.next_object();
  // Input ended inside the array: the call succeeds without an object and the container stays open
  // for end_context.
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(p.depth(), 1u);
  // Asking for the wrong kind returns nothing and must not pop the open array.
  EXPECT_FALSE(p.end_context(PSStackParser::ContextKind::Dict).has_value());
  EXPECT_EQ(p.depth(), 1u);
  auto closed = p.end_context(PSStackParser::ContextKind::Array);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->first, 0u);
  EXPECT_EQ(PSToken::array(closed->second), Arr({I(1)}));
  EXPECT_EQ(p.depth(), 0u);
  EXPECT_EQ(context_kind_name(PSStackParser::ContextKind::Proc), "proc");
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PSStackParser, NestingLimit) {
  const std::size_t limit = limits::kMaxNestingDepth;
  // Exactly the permitted depth still parses, and the nested procedures come back as one object.
  Objects ok = read_all(repeat("{", limit) + repeat("}", limit));
  ASSERT_FALSE(ok.error.has_value());
  ASSERT_EQ(ok.items.size(), 1u);

  struct LimitCase {
    const char* label;
    std::string input;
    std::size_t pos;
  };
  // The reported position lies just past the opener that exceeds the limit. With 512 levels the
  // 513th bracket is at offset 512, giving 513; the 513th "<<" is at 6 * 512 = 3072, giving 3074.
  const LimitCase cases[] = {
      {"one level too many", repeat("[", limit + 1) + repeat("]", limit + 1), limit + 1},
      {"a million arrays", repeat("[", 1'000'000) + repeat("]", 1'000'000), limit + 1},
      {"a million dicts", repeat("<< /A ", 1'000'000), 6 * limit + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Objects got = read_all(c.input);
    EXPECT_TRUE(got.items.empty());
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.error->kind(), PdfErrorKind::TokenError);
    EXPECT_EQ(got.error->pos(), c.pos);
    EXPECT_EQ(got.error->text(), "nesting deeper than 512 levels");
  }
}

// A caller that keeps reading after the depth error still terminates, and
// everything it gets stays within the limit.
TEST(PSStackParser, ReadingOnAfterTheNestingErrorTerminates) {
  PSStackParser p = PSStackParser::from_bytes(as_bytes(repeat("[", 5000) + repeat("]", 5000)));
  std::size_t errors = 0;
  std::size_t objects = 0;
  for (;;) {
    auto r = p.next_object();
    if (!r) {
      ++errors;
      continue;
    }
    if (!*r) break;
    ++objects;
  }
  // Every opener beyond the limit costs one error and is consumed, otherwise this loop would never
  // end. With a limit of 512 that makes 4488 errors.
  EXPECT_EQ(errors, 5000u - limits::kMaxNestingDepth);
  EXPECT_GE(objects, 1u);
}

}  // namespace
