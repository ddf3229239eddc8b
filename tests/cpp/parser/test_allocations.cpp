// Counts heap allocations to show that the tokenizer and the object parser
// allocate nothing for numbers and known keywords. The global operator new of
// this test program is replaced; it counts only while a test enables it, so
// the other tests of the program are unaffected.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/counting_allocator.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/parser/pdf_parser.hpp"
#include "quarnel/parser/stack_parser.hpp"


using namespace quarnel;

namespace {

using quarnel::testing::AllocationCounter;

// Numbers of every form (including the overflow text fallback), booleans,
// brackets and operators from all parts of the keyword table.
constexpr std::string_view kContent =
    "q 1 0 0 1 72.5 -720.25 cm BT /F1 12 Tf 14.4 TL T* 0 Tw 100 Tz 0 0 Td ET Q "
    "0 0 612 792 re f* W n 0.5 0.25 0 rg 1 G [ ] { } << >> true false null "
    "-.5 +7 .5 5. 9223372036854775807 -9223372036854775808 12345678901234567890.5 "
    "0.12345678901234567890123 begincodespacerange endcidrange FontDirectory currentfile eexec "
    "' \" d0 d1 BDC EMC sh Do BI ID EI SCN scn ";

TEST(Allocations, TokenizerNumbersAndKnownKeywordsAllocateNothing) {
  PSBaseParser p(as_bytes(kContent));
  std::size_t tokens = 0;
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    for (;;) {
      auto r = p.next_token();
      if (!r || !*r) break;
      ++tokens;
    }
    allocations = counter.count();
  }
  EXPECT_EQ(p.tell(), kContent.size());
  EXPECT_EQ(tokens, 73u);
  EXPECT_EQ(allocations, 0u);
}

TEST(Allocations, ObjectParserNumbersAllocateNothingOnceWarm) {
  // The lookahead keeps its capacity, so after the first reference check no
  // integer, real, boolean or null costs an allocation.
  constexpr std::string_view input = "1 2 3 R 4 5.5 -6 true null 7 8 9 10 11 12.25 false 13 0 R 14";
  PDFParser p(as_bytes(input));
  ASSERT_TRUE(p.parse_object().has_value());
  std::size_t objects = 0;
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    for (;;) {
      auto r = p.parse_object();
      if (!r) break;
      ++objects;
    }
    allocations = counter.count();
  }
  EXPECT_EQ(objects, 15u);
  EXPECT_EQ(allocations, 0u);
}

TEST(Allocations, CounterSeesAllocations) {
  // Guards the two tests above against a counter that never counts.
  PSBaseParser p(as_bytes("(a string) /AVeryLongNameThatDoesNotFitInline"));
  AllocationCounter counter;
  auto a = p.next_token();
  auto b = p.next_token();
  EXPECT_GE(counter.count(), 2u);
}

}  // namespace
