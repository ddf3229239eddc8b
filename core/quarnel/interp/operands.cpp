// The operand routines every operator group takes its operands with.
#include <array>
#include <cstdint>

#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/utils/numbers.hpp"

namespace quarnel {

namespace {

// Strict check that also decodes each character, because the bit patterns alone would let bad
// forms through. E2 82 AC gives 0x20AC and passes; C0 80 gives 0, which needs no second byte, and
// fails.
bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // A character cut off by the end of the text fails here, before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Refuses values written with more bytes than they need, values above 0x10FFFF and the
    // surrogate range.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::int32_t> pop_int(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  // Keeps the low 32 bits, so 4294967295 becomes -1. Reals take another route because casting an
  // out-of-range double to an integer is undefined.
  if (const auto* i = t->int_ptr()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  if (const auto* r = t->real_ptr()) return saturating_trunc_i32(*r);
  return std::nullopt;
}

std::optional<ByteView> pop_string(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  if (const Bytes* b = t->string_ptr()) return ByteView(*b);
  return std::nullopt;
}

// Accepts a bare keyword as well as a name, but only if its bytes are valid UTF-8. The view
// borrows from the token and ends with it.
std::optional<std::string_view> pop_name(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  if (const std::string* s = t->literal_ptr()) return std::string_view(*s);
  if (const Keyword* k = t->keyword_ptr()) {
    const std::string_view w = k->as_bytes();
    if (valid_utf8(w)) return w;
  }
  return std::nullopt;
}

std::optional<std::vector<double>> pop_array(OperandStack& args) {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  const PSTokenArray* arr = t->array_ptr();
  if (!arr) return std::nullopt;
  std::vector<double> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    // Items that are not numbers are skipped, so [3 (a) 2] gives {3, 2}; an empty array gives an
    // empty vector, not none.
    if (auto v = token_number(item)) out.push_back(*v);
  }
  return out;
}

bool pop_text_seq(OperandStack& args, std::vector<PDFTextSeqItem>& out) {
  // Cleared before any check, so a failed call leaves no items of an earlier show behind.
  out.clear();
  const PSToken* t = args.pop();
  if (!t) return false;
  const PSTokenArray* arr = t->array_ptr();
  if (!arr) return false;
  for (const auto& item : *arr) {
    if (auto v = token_number(item)) {
      out.push_back(PDFTextSeqItem::num(*v));
    } else if (const Bytes* b = item.string_ptr()) {
      // Strings and numbers keep their order, and other items are dropped: [(A) -120 (B)] gives a
      // string, a number and a string.
      out.push_back(PDFTextSeqItem::str(*b));
    }
  }
  return true;
}

namespace {
// The top N operands as numbers, oldest first; false when fewer are left or
// one of them is not a number (operators drop their operands either way).
template <std::size_t N>
bool pop_numbers(OperandStack& args, std::array<double, N>& out) noexcept {
  // With too few operands none are taken; with a wrong type among them all N are already gone.
  const auto top = args.pop_n(N);
  if (top.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const auto v = token_number(top[i]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}
}  // namespace

std::optional<Point> pop_point(OperandStack& args) noexcept {
  Point p;
  if (!pop_numbers(args, p)) return std::nullopt;
  return p;
}

// Unlike pop_coords, which puts 0 for an operand that is not a number, one such operand here voids
// the whole matrix.
std::optional<Matrix> pop_matrix(OperandStack& args) noexcept {
  Matrix m;
  if (!pop_numbers(args, m)) return std::nullopt;
  return m;
}

}  // namespace quarnel
