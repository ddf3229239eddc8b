// Tokenizes the input to the end, checking what every token promises: it
// starts where it says, the position only moves forward and stays inside the
// data, keywords spell exactly the bytes they came from, numbers read the
// same on their own, and copies compare equal to their originals.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarnel/parser/lexer.hpp"

namespace {
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  ByteView input(data, size);
  PSBaseParser p(input);
  // Every token or error either consumes a byte or stops the loop.
  for (std::size_t steps = 0;; ++steps) {
    check(steps <= size + 1);
    const std::size_t before = p.tell();
    auto r = p.next_token();
    check(p.tell() <= size);
    if (!r) {
      if (p.tell() == before) break;  // "invalid number" and unterminated hex strings stay put
      continue;
    }
    if (!*r) {
      check(p.next_token().value_or(std::nullopt) == std::nullopt);
      break;
    }
    const auto& [pos, token] = **r;
    check(pos >= before && pos < size && p.tell() > pos && pos == p.token_pos());
    ByteView text = input.subspan(pos, p.tell() - pos);

    PSToken copy = token;
    check(copy == token);

    if (const Keyword* kw = token.keyword_ptr()) {
      check(kw->as_bytes() == as_chars(text));
      check(Keyword::from_bytes(kw->as_bytes()) == *kw);
      check(kw->id() == Kw::Unknown || Keyword::lookup(text) == kw->id());
    } else if (token.kind() == PSTokenKind::Int || token.kind() == PSTokenKind::Real) {
      PSBaseParser alone(text);
      auto again = alone.next_token();
      check(again && *again && (*again)->second == token && alone.tell() == text.size());
    } else if (const bool* b = token.bool_ptr()) {
      check(as_chars(text) == (*b ? "true" : "false"));
    }
  }
  return 0;
}
