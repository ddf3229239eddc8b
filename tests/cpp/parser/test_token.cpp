/*
 * Checks the value behaviour of tokens: equality, independent copies, and copying, comparing and
 * destroying very deep nesting. Small values come from the shared helper constructors, while the
 * deep ones are built from the inside out by two loops here. The dictionary and literal types that
 * tokens are made of get short tests of their own.
 */
#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"
#include "quarnel/parser/lexer.hpp"

using namespace quarnel;
using namespace quarnel::test;

namespace {

TEST(PSToken, Equality) {
  struct Case {
    const char* label;
    PSToken a;
    PSToken b;
    bool equal;
  };
  std::vector<Case> cases;
  // The two zeros differ in their bits but compare equal as numbers, whereas an integer and a real
  // of the same value in the next row do not match.
  cases.push_back({"zero and negative zero", F(0.0), F(-0.0), true});
  cases.push_back({"int is not real", I(1), F(1.0), false});
  cases.push_back({"literal is not keyword", Lit("q"), Word("q"), false});
  cases.push_back({"literal is not string", Lit("a"), Str("a"), false});
  cases.push_back({"unknown words by bytes", Word("xy"), Word("xy"), true});
  cases.push_back({"different unknown words", Word("xy"), Word("xz"), false});
  cases.push_back({"bool", B(true), B(false), false});
  cases.push_back({"array order matters", Arr({I(1), I(2)}), Arr({I(2), I(1)}), false});
  cases.push_back({"array lengths", Arr({I(1)}), Arr({I(1), I(1)}), false});
  cases.push_back({"dict insertion order irrelevant", Dct({{"A", I(1)}, {"B", I(2)}}), Dct({{"B", I(2)}, {"A", I(1)}}), true});
  cases.push_back({"dict values differ", Dct({{"A", I(1)}}), Dct({{"A", I(2)}}), false});
  cases.push_back({"dict keys differ", Dct({{"A", I(1)}}), Dct({{"B", I(1)}}), false});
  // The smaller dictionary is contained in the larger, so a comparison that just looked up the
  // keys of one side would pass in one direction. That is why each pair is compared both ways
  // round.
  cases.push_back({"dict sizes differ", Dct({{"A", I(1)}}), Dct({{"A", I(1)}, {"B", I(1)}}), false});
  cases.push_back({"nested", Arr({Dct({{"K", Arr({Str("s")})}})}), Arr({Dct({{"K", Arr({Str("s")})}})}), true});
  cases.push_back({"nested differ deep inside", Arr({Dct({{"K", Arr({Str("s")})}})}), Arr({Dct({{"K", Arr({Str("t")})}})}), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(PSToken, CopyIsDeep) {
  PSToken original = Arr({I(1), Dct({{"Name", Lit("x")}, {"List", Arr({Word("an-unknown-operator-word")})}}), Str("s")});
  PSToken copy = original;
  EXPECT_EQ(copy, original);
  PSTokenDict* d = (*copy.array_ptr())[1].dict_ptr();
  ASSERT_NE(d, nullptr);
  // Changes the copy at two depths, a direct entry and a list inside the dictionary, so a copy
  // that shared any inner level would show up in the original.
  d->set("Name", Lit("changed"));
  d->get("List")->array_ptr()->push_back(I(9));
  EXPECT_NE(copy, original);
  const PSTokenDict* od = (*original.array_ptr())[1].dict_ptr();
  EXPECT_EQ(*od->get("Name"), Lit("x"));
  EXPECT_EQ(od->get("List")->array_ptr()->size(), 1u);

  PSToken assigned = I(0);
  assigned = original;
  EXPECT_EQ(assigned, original);
  const PSToken& alias = assigned;
  // Source and destination are the same object here, so an assignment that cleared its target
  // first would lose the value.
  assigned = alias;  // self-assignment keeps the value
  EXPECT_EQ(assigned, original);
}

// Each round wraps the previous value, so a depth of 2 gives [1 [0 []]]. Moving the inner value
// keeps the build linear; copying it at each level would make it quadratic.
PSToken nested_arrays(std::size_t depth) {
  PSToken t = Arr({});
  for (std::size_t i = 0; i < depth; ++i) {
    PSTokenArray items;
    items.push_back(I(static_cast<std::int64_t>(i)));
    items.push_back(std::move(t));
    t = PSToken::array(std::move(items));
  }
  return t;
}

PSToken nested_dicts(std::size_t depth) {
  PSToken t = Dct({});
  for (std::size_t i = 0; i < depth; ++i) {
    PSTokenDict d;
    d.set("Next", std::move(t));
    // A second entry beside the nested one means each level holds more than a plain chain.
    d.set("V", I(1));
    t = PSToken::dict(std::move(d));
  }
  return t;
}

// Far deeper than any parser produces: copy, compare and destroy must not
// use the C++ stack in proportion to depth.
TEST(PSToken, DeepValuesDoNotRecurse) {
  const std::size_t depth = 1'000'000;
  for (bool dicts : {false, true}) {
    SCOPED_TRACE(dicts ? "dicts" : "arrays");
    PSToken a = dicts ? nested_dicts(depth / 4) : nested_arrays(depth);
    PSToken b = a;
    EXPECT_EQ(a, b);
    // Built separately from a, so equality has to walk both structures and cannot rest on anything
    // a copy might share.
    PSToken c = dicts ? nested_dicts(depth / 4) : nested_arrays(depth);
    EXPECT_EQ(a, c);
    b = I(0);  // replaces (and destroys) the deep copy
    EXPECT_NE(a, b);
  }
}

TEST(PSTokenDict, Operations) {
  PSTokenDict d;
  EXPECT_TRUE(d.empty());
  d.set("A", I(1));
  d.set("A", I(2));
  d.set("B", Lit("x"));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(*d.get("A"), I(2));
  EXPECT_TRUE(d.contains("B"));
  EXPECT_EQ(d.get("C"), nullptr);
  EXPECT_TRUE(d.erase("B"));
  EXPECT_FALSE(d.erase("B"));
  PSTokenDict e;
  // After the erase, d must equal a dictionary that never held B.
  e.set("A", I(2));
  EXPECT_EQ(d, e);
}

TEST(PSLiteral, HoldsName) {
  PSLiteral a{"Span"};
  EXPECT_EQ(a.name, "Span");
  EXPECT_EQ(a, (PSLiteral{"Span"}));
  EXPECT_NE(a, (PSLiteral{"P"}));
}

}  // namespace
