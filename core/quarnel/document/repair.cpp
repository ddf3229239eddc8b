#include "quarnel/document/repair.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "quarnel/utils/numbers.hpp"

namespace quarnel::document {

namespace {

// The whitespace of box arrays: ISO 32000's set without NUL.
bool is_box_ws(std::uint8_t b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

// A box body: four tokens with the whitespace runs before them and after the
// last; reordered so that x1 <= x2 and y1 <= y2 where they compare.
void reorder_body(std::uint8_t* body, std::size_t len) {
  struct Token {
    std::size_t begin, end;
  };
  std::array<Token, 4> toks{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < len) {
    while (i < len && is_box_ws(body[i])) ++i;
    if (i == len) break;
    if (count == toks.size()) return;  // a fifth token
    const std::size_t begin = i;
    while (i < len && !is_box_ws(body[i])) ++i;
    toks[count++] = Token{begin, i};
  }
  if (count != toks.size()) return;

  std::array<double, 4> v{};
  for (std::size_t k = 0; k < 4; ++k) {
    auto n = parse_decimal(std::string_view(reinterpret_cast<const char*>(body) + toks[k].begin,
                                            toks[k].end - toks[k].begin));
    if (!n) return;
    v[k] = *n;
  }
  std::array<std::size_t, 4> order{0, 1, 2, 3};
  if (v[0] > v[2]) std::swap(order[0], order[2]);
  if (v[1] > v[3]) std::swap(order[1], order[3]);
  if (order == std::array<std::size_t, 4>{0, 1, 2, 3}) return;

  // Each run keeps its place; the tokens, each with its own text, move.
  Bytes out;
  out.reserve(len);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t run_begin = k == 0 ? 0 : toks[k - 1].end;
    out.insert(out.end(), body + run_begin, body + toks[k].begin);
    const Token& src = toks[order[k]];
    out.insert(out.end(), body + src.begin, body + src.end);
  }
  out.insert(out.end(), body + toks[3].end, body + len);
  std::copy(out.begin(), out.end(), body);
}

}  // namespace

void fix_box(Bytes& data, std::string_view key) {
  if (key.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t pos = 0;
  while (pos + key.size() <= text.size()) {
    const std::size_t at = text.find(key, pos);
    if (at == std::string_view::npos) return;
    std::size_t p = at + key.size();
    while (p < text.size() && is_box_ws(data[p])) ++p;
    if (p >= text.size() || text[p] != '[') {
      pos = p;
      continue;
    }
    const std::size_t close = text.find(']', p + 1);
    if (close == std::string_view::npos) return;
    reorder_body(data.data() + p + 1, close - p - 1);
    pos = close + 1;
  }
}

Result<Bytes> repair_bytes(ByteView input) {
  Bytes out(input.begin(), input.end());
  fix_box(out, "/MediaBox");
  fix_box(out, "/CropBox");
  return out;
}

}  // namespace quarnel::document
