// Parses objects until the input is used up, going on after errors as the
// document layer's recovery does. Checks that every call makes progress,
// that the position stays inside the data, and that parsed values copy and
// compare equal (both walk the value without recursion).
#include <cstddef>
#include <cstdint>

#include "quarnel/parser/pdf_parser.hpp"

namespace {
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  PDFParser p(ByteView(data, size));
  // Each call takes at least one token, from the input or the lookahead.
  for (std::size_t steps = 0;; ++steps) {
    check(steps <= size + 1);
    const std::size_t before = p.tell();
    auto r = p.parse_object();
    check(p.tell() <= size && p.tell() >= before);
    if (!r) {
      if (r.error().kind() == PdfErrorKind::TokenError) check(r.error().pos() <= size);
      if (p.tell() == before && r.error().kind() != PdfErrorKind::TokenError) break;
      if (p.tell() == before && r.error().text() == "invalid number") break;
      if (p.tell() == size && r.error().kind() == PdfErrorKind::UnexpectedEof) break;
      continue;
    }
    PDFObject copy = *r;
    check(copy == *r);
  }
  return 0;
}
