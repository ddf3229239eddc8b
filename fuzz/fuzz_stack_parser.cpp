// Reads every top-level operand of the input with the stack parser, going on
// after errors. Checks progress, offsets inside the data, the nesting limit
// and that assembled arrays and dictionaries copy and compare equal.
#include <cstddef>
#include <cstdint>

#include "quarnel/limits.hpp"
#include "quarnel/parser/stack_parser.hpp"

namespace {
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  PSStackParser p(ByteView(data, size));
  // Each call hands out a queued operand or reads at least one token.
  for (std::size_t steps = 0;; ++steps) {
    check(steps <= 2 * size + 2);
    const std::size_t before = p.tell();
    auto r = p.next_object();
    check(p.tell() <= size && p.depth() <= limits::kMaxNestingDepth);
    if (!r) {
      if (p.tell() == before) break;
      continue;
    }
    if (!*r) break;
    const auto& [pos, token] = **r;
    check(pos < size);
    PSToken copy = token;
    check(copy == token);
  }
  return 0;
}
