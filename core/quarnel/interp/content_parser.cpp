#include "quarnel/interp/content_parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

// Byte classes: 1 whitespace, 2 delimiter (whitespace bytes are delimiters too).
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[static_cast<std::size_t>(c)] = 3;
  for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[static_cast<unsigned char>(c)] = 2;
  return t;
}
constexpr auto kClasses = make_classes();

inline bool is_ws(int c) noexcept { return c >= 0 && (kClasses[static_cast<std::size_t>(c)] & 1) != 0; }
inline bool is_delim(int c) noexcept { return kClasses[static_cast<std::size_t>(c)] != 0; }
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_octal(int c) noexcept { return c >= '0' && c <= '7'; }
inline int hex_value(int c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "true", "false", a known keyword, or Unknown owning the bytes.
void set_token_from_bytes(PSToken& out, ByteView run) {
  const Kw k = Keyword::lookup(run);
  if (k == Kw::True || k == Kw::False) {
    out.set_boolean(k == Kw::True);
  } else if (k != Kw::Unknown) {
    out.set_keyword(k);
  } else {
    out.set_keyword(Keyword::from_bytes(run));
  }
}

// Operators of one or two bytes are most of a content stream's keywords;
// they are found here without hashing the word or calling out of line.
// One byte: indexed by the byte. Two bytes: open addressing on the pair,
// every entry holding its pair so a lookup verifies what it finds.
struct ShortKeywords {
  std::array<Kw, 256> one{};
  std::array<std::uint16_t, 256> pair{};  // first byte | second << 8; 0 = empty
  std::array<Kw, 256> pair_kw{};
};

constexpr std::size_t pair_slot(std::uint32_t key) noexcept { return (key * 0x9E3779B1u) >> 24; }

constexpr ShortKeywords make_short_keywords() {
  ShortKeywords t;
  t.one.fill(Kw::Unknown);
  t.pair_kw.fill(Kw::Unknown);
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    const std::string_view w = detail::kKeywordSpellings[i];
    const auto k = static_cast<Kw>(i);
    if (w.size() == 1) {
      t.one[static_cast<unsigned char>(w[0])] = k;
    } else if (w.size() == 2) {
      const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(w[0]) |
                                                  (static_cast<unsigned>(static_cast<unsigned char>(w[1])) << 8));
      std::size_t s = pair_slot(key);
      while (t.pair[s] != 0) s = (s + 1) & 255;
      t.pair[s] = key;
      t.pair_kw[s] = k;
    }
  }
  return t;
}
constexpr auto kShortKeywords = make_short_keywords();

// The known keyword spelled by the n (1 or 2) bytes at p, or Unknown.
inline Kw short_keyword(const std::uint8_t* p, std::size_t n) noexcept {
  if (n == 1) return kShortKeywords.one[p[0]];
  const auto key = static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
  for (std::size_t s = pair_slot(key);; s = (s + 1) & 255) {
    if (kShortKeywords.pair[s] == key) return kShortKeywords.pair_kw[s];
    if (kShortKeywords.pair[s] == 0) return Kw::Unknown;
  }
}

}  // namespace

// ---------------------------------------------------------------- cursor

SegmentedCursor::SegmentedCursor(std::vector<SharedBytes> segments) {
  segs_.reserve(segments.size());
  for (auto& s : segments) {
    if (s.empty()) continue;
    offsets_.push_back(total_len_);
    const std::size_t room = std::numeric_limits<std::size_t>::max() - total_len_;
    total_len_ += std::min(room, s.size());
    segs_.push_back(std::move(s));
  }
  enter(0, 0);
}

void SegmentedCursor::enter(std::size_t index, std::size_t offset) noexcept {
  seg_index_ = index;
  if (index < segs_.size()) {
    cur_ = segs_[index].data() + offset;
    end_ = segs_[index].data() + segs_[index].size();
  } else {
    seg_index_ = segs_.size();
    cur_ = end_ = nullptr;
  }
}

void SegmentedCursor::next_segment() noexcept { enter(seg_index_ + 1, 0); }

int SegmentedCursor::peek_at_slow(std::size_t n) const noexcept {
  if (cur_ == end_) return -1;
  n -= static_cast<std::size_t>(end_ - cur_);
  for (std::size_t i = seg_index_ + 1; i < segs_.size(); ++i) {
    if (n < segs_[i].size()) return segs_[i][n];
    n -= segs_[i].size();
  }
  return -1;
}

bool SegmentedCursor::match_bytes(ByteView pattern) const noexcept {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (peek_at(i) != pattern[i]) return false;
  }
  return true;
}

void SegmentedCursor::advance_slow(std::size_t n) noexcept {
  while (n > 0 && cur_ != end_) {
    const auto rem = static_cast<std::size_t>(end_ - cur_);
    if (n < rem) {
      cur_ += n;
      return;
    }
    n -= rem;
    next_segment();
  }
}

void SegmentedCursor::set_pos(std::size_t p) noexcept {
  if (p >= total_len_) {
    enter(segs_.size(), 0);
    return;
  }
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), p);
  const auto idx = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  enter(idx, p - offsets_[idx]);
}

// ---------------------------------------------------------------- lexer

void SegmentedContentLexer::skip_whitespace() {
  ws_run_start_ = cursor_.tell();
  for (;;) {
    if (cursor_.at_end()) return;
    const ByteView s = cursor_.current_slice();
    std::size_t i = 0;
    while (i < s.size() && (kClasses[s[i]] & 1) != 0) ++i;
    if (i == s.size()) {
      cursor_.next_segment();
      continue;
    }
    cursor_.advance(i);
    if (s[i] != '%') return;
    cursor_.advance_one();
    skip_comment();
    ws_run_start_ = cursor_.tell();
  }
}

void SegmentedContentLexer::skip_comment() {
  for (;;) {
    if (cursor_.at_end()) return;
    const ByteView s = cursor_.current_slice();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' || s[i] == '\n') {
        cursor_.advance(i + 1);
        return;
      }
    }
    cursor_.next_segment();
  }
}

SegmentedContentLexer::Status SegmentedContentLexer::next_token(PSToken& out, std::size_t& start) {
  skip_whitespace();
  start = cursor_.tell();
  const int c = cursor_.peek();
  if (c < 0) return Status::End;
  switch (c) {
    case '(':
      cursor_.advance_one();
      return parse_string(out, start);
    case '/':
      cursor_.advance_one();
      parse_literal(out);
      return Status::Token;
    case '<':
      if (cursor_.peek_at(1) == '<') {
        cursor_.advance(2);
        out.set_keyword(Kw::DictStart);
        return Status::Token;
      }
      cursor_.advance_one();
      return parse_hex_string(out, start);
    case '>':
      if (cursor_.peek_at(1) == '>') {
        cursor_.advance(2);
        out.set_keyword(Kw::DictEnd);
      } else {
        cursor_.advance_one();
        out.set_keyword(Keyword::from_bytes(std::string_view(">")));
      }
      return Status::Token;
    case '[':
      cursor_.advance_one();
      out.set_keyword(Kw::ArrayStart);
      return Status::Token;
    case ']':
      cursor_.advance_one();
      out.set_keyword(Kw::ArrayEnd);
      return Status::Token;
    case '{':
      cursor_.advance_one();
      out.set_keyword(Kw::BraceOpen);
      return Status::Token;
    case '}':
      cursor_.advance_one();
      out.set_keyword(Kw::BraceClose);
      return Status::Token;
    case '+':
    case '-': {
      const int n = cursor_.peek_at(1);
      if (is_digit(n) || n == '.') return parse_number(out);
      break;
    }
    case '.':
      if (is_digit(cursor_.peek_at(1))) return parse_number(out);
      break;
    default:
      if (is_digit(c)) return parse_number(out);
      break;
  }
  parse_keyword(out);
  return Status::Token;
}

SegmentedContentLexer::Status SegmentedContentLexer::parse_number(PSToken& out) {
  // Scans the current buffer directly; a number running past the end of its
  // buffer goes on in the next one.
  const std::uint8_t* base = nullptr;
  const std::uint8_t* p = nullptr;
  const std::uint8_t* e = nullptr;
  const auto load = [&] {
    const ByteView s = cursor_.current_slice();
    base = p = s.data();
    e = p + s.size();
  };
  // The byte at p, or -1 at the end of the content.
  const auto at = [&]() -> int {
    if (p != e) return *p;
    cursor_.advance(static_cast<std::size_t>(p - base));
    load();
    return p != e ? *p : -1;
  };
  load();
  bool negative = false;
  int c = at();
  if (c == '-' || c == '+') {
    negative = c == '-';
    ++p;
  }
  // Up to 15 digits the value stays below 2^53, so the integer accumulator
  // alone holds it exactly and the double copy is taken only past that.
  std::uint64_t ipart = 0;
  int idigits = 0;
  while (is_digit(c = at()) && idigits < 15) {
    ipart = ipart * 10 + static_cast<std::uint64_t>(c - '0');
    ++idigits;
    ++p;
  }
  bool any_digit = idigits > 0;
  bool ioverflow = false;
  double ipart_d = static_cast<double>(ipart);
  while (is_digit(c = at())) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    ioverflow = ioverflow || __builtin_mul_overflow(ipart, 10u, &ipart) || __builtin_add_overflow(ipart, d, &ipart);
    ipart_d = ipart_d * 10.0 + static_cast<double>(d);
    any_digit = true;
    ++p;
  }
  bool point = false;
  std::uint64_t fpart = 0;
  int fdigits = 0;
  if (c == '.') {
    point = true;
    ++p;
    while (is_digit(c = at())) {
      // Digits past the 18th cannot change a double; keeping them would
      // overflow the accumulator.
      if (fdigits < 18) {
        fpart = fpart * 10 + static_cast<std::uint64_t>(c - '0');
        ++fdigits;
      }
      any_digit = true;
      ++p;
    }
  }
  cursor_.advance(static_cast<std::size_t>(p - base));
  if (!any_digit) return Status::InvalidNumber;
  if (!point) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::int64_t v;
    if (negative) {
      v = (ioverflow || ipart > kMax + 1) ? std::numeric_limits<std::int64_t>::min()
                                          : static_cast<std::int64_t>(std::uint64_t{0} - ipart);
    } else {
      v = (ioverflow || ipart > kMax) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ipart);
    }
    out.set_integer(v);
    return Status::Token;
  }
  double value = ioverflow ? ipart_d : static_cast<double>(ipart);
  if (fdigits > 0) {
    // Powers of ten up to 10^18 are exact doubles.
    static constexpr std::array<double, 19> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    value = value + static_cast<double>(fpart) / kPow10[static_cast<std::size_t>(fdigits)];
  }
  out.set_real(negative ? -value : value);
  return Status::Token;
}

void SegmentedContentLexer::parse_keyword(PSToken& out) {
  // Fast path: the keyword ends inside the current buffer.
  const ByteView s = cursor_.current_slice();
  std::size_t i = 0;
  while (i < s.size() && kClasses[s[i]] == 0) ++i;
  if (i < s.size()) {
    if (i - 1 < 2) {
      const Kw k = short_keyword(s.data(), i);
      if (k != Kw::Unknown) {
        out.set_keyword(k);
        cursor_.advance(i);
        return;
      }
    }
    set_token_from_bytes(out, s.first(i));
    cursor_.advance(i);
    return;
  }
  // The run reaches the end of its buffer.
  scratch_.assign(s.begin(), s.end());
  const int next = cursor_.next_segment_first();
  cursor_.advance(i);
  if (is_digit(next) || next == '+' || next == '-' || next == '.') {
    const std::string_view w = as_chars(scratch_);
    const bool known = w == "true" || w == "false" || Keyword::lookup(scratch_) != Kw::Unknown;
    const bool d_operator = w == "d" && (next == '0' || next == '1');
    if (known && !d_operator) {
      set_token_from_bytes(out, scratch_);
      return;
    }
  }
  for (;;) {
    const int c = cursor_.peek();
    if (c < 0 || is_delim(c)) break;
    const ByteView rest = cursor_.current_slice();
    std::size_t j = 0;
    while (j < rest.size() && kClasses[rest[j]] == 0) ++j;
    scratch_.insert(scratch_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(j));
    cursor_.advance(j);
  }
  set_token_from_bytes(out, scratch_);
}

void SegmentedContentLexer::parse_literal(PSToken& out) {
  scratch_.clear();
  for (;;) {
    const ByteView s = cursor_.current_slice();
    std::size_t i = 0;
    while (i < s.size() && kClasses[s[i]] == 0 && s[i] != '#') ++i;
    scratch_.insert(scratch_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    cursor_.advance(i);
    const int c = cursor_.peek();
    if (c < 0 || is_delim(c)) break;
    if (c != '#') continue;  // the name goes on in the next buffer
    const int h1 = hex_value(cursor_.peek_at(1));
    const int h2 = h1 >= 0 ? hex_value(cursor_.peek_at(2)) : -1;
    if (h2 >= 0) {
      scratch_.push_back(static_cast<std::uint8_t>(h1 * 16 + h2));
      cursor_.advance(3);
    } else {
      cursor_.advance_one();
    }
  }
  // Names are read like names everywhere else in the library, so a name in
  // the content matches its resource key byte for byte.
  out.set_literal(name_from_bytes(scratch_));
}

SegmentedContentLexer::Status SegmentedContentLexer::scan_string(Bytes& out) {
  std::size_t depth = 1;
  for (;;) {
    // Copy plain runs of the current buffer in one go.
    const ByteView s = cursor_.current_slice();
    std::size_t i = 0;
    while (i < s.size() && s[i] != '(' && s[i] != ')' && s[i] != '\\') ++i;
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    cursor_.advance(i);
    if (i == s.size() && !cursor_.at_end()) continue;  // the next buffer starts a new run
    const int c = cursor_.advance_one();
    if (c < 0) return Status::UnexpectedEof;
    if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c == ')') {
      if (depth == 1) return Status::Token;
      --depth;
      out.push_back(')');
    } else {
      const int e = cursor_.advance_one();
      switch (e) {
        case -1: return Status::UnexpectedEof;
        case 'n': out.push_back(0x0A); break;
        case 'r': out.push_back(0x0D); break;
        case 't': out.push_back(0x09); break;
        case 'b': out.push_back(0x08); break;
        case 'f': out.push_back(0x0C); break;
        case '\n': break;
        case '\r':
          if (cursor_.peek() == '\n') cursor_.advance_one();
          break;
        default:
          if (is_octal(e)) {
            int v = e - '0';
            for (int k = 0; k < 2 && is_octal(cursor_.peek()); ++k) v = v * 8 + (cursor_.advance_one() - '0');
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
          } else {
            out.push_back(static_cast<std::uint8_t>(e));
          }
          break;
      }
    }
  }
}

namespace {
// Consumes one unit of a literal string's body (a byte, or an escape with
// what it takes) and returns how the depth changes: +1, -1 or 0; 2 at the end.
int string_unit(SegmentedCursor& c) {
  const int b = c.advance_one();
  if (b < 0) return 2;
  if (b == '(') return 1;
  if (b == ')') return -1;
  if (b != '\\') return 0;
  const int e = c.advance_one();
  if (e == '\r') {
    if (c.peek() == '\n') c.advance_one();
  } else if (is_octal(e)) {
    for (int k = 0; k < 2 && is_octal(c.peek()); ++k) c.advance_one();
  }
  return 0;
}
}  // namespace

void SegmentedContentLexer::remember_failed_string(std::size_t start) {
  // Second pass over the failed string: for each depth, the last unit that
  // ended there. Depth never reaches 0 in a string that failed to close.
  SegmentedCursor walk = cursor_;
  walk.set_pos(start + 1);
  std::vector<std::size_t> last_at(1, SIZE_MAX);  // [v]: last unit end at depth v; [0] unused
  std::size_t depth = 1;
  std::size_t unit_end = start;
  last_at.resize(2, SIZE_MAX);
  last_at[1] = start;
  for (;;) {
    const int delta = string_unit(walk);
    if (delta == 2) break;
    unit_end = walk.tell() - 1;
    if (delta == 1) {
      ++depth;
    } else if (delta == -1) {
      --depth;
    }
    if (depth <= limits::kMaxRecoveredStringDepth) {
      if (depth >= last_at.size()) last_at.resize(depth + 1, SIZE_MAX);
      last_at[depth] = unit_end;
    }
  }
  // last_below[k]: the last unit end with depth below k (SIZE_MAX: none).
  smemo_.last_below.assign(last_at.size() + 1, SIZE_MAX);
  std::size_t best = SIZE_MAX;
  for (std::size_t k = 1; k < smemo_.last_below.size(); ++k) {
    smemo_.last_below[k] = best;
    if (k < last_at.size() && last_at[k] != SIZE_MAX && (best == SIZE_MAX || last_at[k] > best)) best = last_at[k];
  }
  smemo_.active = true;
  smemo_.start = start;
  walk.set_pos(start + 1);
  smemo_.shadow = std::move(walk);
  smemo_.shadow_depth = 1;
}

bool SegmentedContentLexer::known_unclosed_string(std::size_t q) {
  if (!memo_enabled_ || !smemo_.active || q < smemo_.start) return false;
  if (q == smemo_.start) return true;
  SegmentedCursor& walk = smemo_.shadow;
  if (q < walk.tell()) return false;
  // Follow the failed string's own reading up to the unit holding q.
  while (walk.tell() <= q) {
    const int delta = string_unit(walk);
    if (delta == 2) break;
    if (delta == 1) ++smemo_.shadow_depth;
    if (delta == -1) --smemo_.shadow_depth;
  }
  const std::size_t d = smemo_.shadow_depth;
  if (d >= smemo_.last_below.size()) return true;
  const std::size_t below = smemo_.last_below[d];
  return below == SIZE_MAX || below <= q;
}

SegmentedContentLexer::Status SegmentedContentLexer::parse_string(PSToken& out, std::size_t start) {
  if (known_unclosed_string(start)) return Status::UnexpectedEof;
  scratch_.clear();
  const Status st = scan_string(scratch_);
  if (st != Status::Token) {
    if (memo_enabled_) remember_failed_string(start);
    return st;
  }
  out.set_string(Bytes(scratch_.begin(), scratch_.end()));
  return Status::Token;
}

SegmentedContentLexer::Status SegmentedContentLexer::parse_hex_string(PSToken& out, std::size_t start) {
  if (memo_enabled_ && failed_hex_start_ == start) return Status::UnexpectedEof;
  scratch_.clear();
  int held = -1;
  for (;;) {
    const int c = cursor_.peek();
    if (c < 0) {
      failed_hex_start_ = start;
      return Status::UnexpectedEof;
    }
    if (c == '>') {
      cursor_.advance_one();
      break;
    }
    const int h = hex_value(c);
    if (h >= 0) {
      if (held < 0) {
        held = h;
      } else {
        scratch_.push_back(static_cast<std::uint8_t>(held * 16 + h));
        held = -1;
      }
    } else if (!is_ws(c)) {
      break;
    }
    cursor_.advance_one();
  }
  if (held >= 0) scratch_.push_back(static_cast<std::uint8_t>(held * 16));
  out.set_string(Bytes(scratch_.begin(), scratch_.end()));
  return Status::Token;
}

Bytes SegmentedContentLexer::read_inline_data(const char (&marker)[3]) {
  const int m0 = static_cast<unsigned char>(marker[0]);
  const int m1 = static_cast<unsigned char>(marker[1]);
  // Exactly one whitespace byte separates "ID" from the data; CR LF counts
  // as one. The data may itself begin with whitespace bytes.
  const int first = cursor_.peek();
  if (first == '\r') {
    cursor_.advance_one();
    if (cursor_.peek() == '\n') cursor_.advance_one();
  } else if (is_ws(first)) {
    cursor_.advance_one();
  }
  Bytes data;
  while (!cursor_.at_end()) {
    const ByteView s = cursor_.current_slice();
    const void* hit = std::memchr(s.data(), m0, s.size());
    const std::size_t i = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.data()) : s.size();
    data.insert(data.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
    cursor_.advance(i);
    if (cursor_.at_end()) break;
    const int after = cursor_.peek_at(2);
    if (cursor_.peek_at(1) == m1 && (after < 0 || is_ws(after))) {
      cursor_.advance(2);
      if (is_ws(cursor_.peek())) cursor_.advance_one();
      break;
    }
    data.push_back(static_cast<std::uint8_t>(cursor_.advance_one()));
  }
  // One end-of-line before the marker belongs to the syntax, not the image.
  if (data.size() >= 2 && data[data.size() - 2] == '\r' && data.back() == '\n') {
    data.resize(data.size() - 2);
  } else if (!data.empty() && (data.back() == '\n' || data.back() == '\r')) {
    data.pop_back();
  }
  return data;
}

// ---------------------------------------------------------------- parser

namespace {
std::vector<SharedBytes> adopt_all(std::vector<Bytes> streams) {
  std::vector<SharedBytes> out;
  out.reserve(streams.size());
  for (auto& s : streams) {
    if (!s.empty()) out.push_back(SharedBytes::adopt(std::move(s)));
  }
  return out;
}
}  // namespace

PDFContentParser::PDFContentParser(std::vector<SharedBytes> streams) : lexer_(std::move(streams)) {
  total_len_ = lexer_.total_len();
}

PDFContentParser::PDFContentParser(std::vector<Bytes> streams) : PDFContentParser(adopt_all(std::move(streams))) {}

void PDFContentParser::push_operand(PSToken&& token, std::size_t pos) {
  if (operand_stack_.size() >= limits::kMaxContentOperands) {
    // Operators read from the top; the oldest half can only be discarded.
    const auto half = static_cast<std::ptrdiff_t>(operand_stack_.size() / 2);
    operand_stack_.erase(operand_stack_.begin(), operand_stack_.begin() + half);
    operand_pos_.erase(operand_pos_.begin(), operand_pos_.begin() + half);
  }
  operand_stack_.push_back(std::move(token));
  operand_pos_.push_back(pos);
}

void PDFContentParser::push_to_context(PSToken&& token) {
  auto& items = context_stack_.back().items;
  if (items.size() < limits::kMaxContentOperands) items.push_back(std::move(token));
}

PSToken PDFContentParser::build_dict(PSTokenArray& items) {
  PSTokenDict dict;
  std::size_t i = 0;
  while (i < items.size()) {
    std::string* key = items[i].literal_ptr();
    if (key == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= items.size()) break;
    dict.set(std::move(*key), std::move(items[i + 1]));
    i += 2;
  }
  return PSToken::dict(std::move(dict));
}

void PDFContentParser::close_context(Kw closer) {
  if (overflow_depth_ > 0) {
    --overflow_depth_;
    return;
  }
  if (context_stack_.empty()) return;
  Context ctx = std::move(context_stack_.back());
  context_stack_.pop_back();
  const bool match = (closer == Kw::ArrayEnd && ctx.kind == Context::Kind::Array) ||
                     (closer == Kw::DictEnd && ctx.kind == Context::Kind::Dict) ||
                     (closer == Kw::BraceClose && ctx.kind == Context::Kind::Proc);
  if (!match) return;
  PSToken token = ctx.kind == Context::Kind::Dict ? build_dict(ctx.items) : PSToken::array(std::move(ctx.items));
  if (!context_stack_.empty()) {
    push_to_context(std::move(token));
  } else {
    push_operand(std::move(token), ctx.pos);
  }
}

InlineImageDict PDFContentParser::build_inline_dict() {
  InlineImageDict dict;
  boost::unordered_flat_map<std::string, std::size_t, NameHash, NameEqual> index;
  std::size_t i = 0;
  while (i < operand_stack_.size()) {
    std::string* key = operand_stack_[i].literal_ptr();
    if (key == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= operand_stack_.size()) break;
    auto it = index.find(*key);
    if (it != index.end()) {
      dict[it->second].second = std::move(operand_stack_[i + 1]);
    } else {
      index.emplace(*key, dict.size());
      dict.emplace_back(std::move(*key), std::move(operand_stack_[i + 1]));
    }
    i += 2;
  }
  return dict;
}

const char* PDFContentParser::get_inline_eos(const InlineImageDict& dict) {
  const PSToken* filter = nullptr;
  for (const char* key : {"F", "Filter"}) {
    for (const auto& [k, v] : dict) {
      if (k == key) filter = &v;
    }
    if (filter) break;
  }
  if (filter) {
    const std::string* name = filter->literal_ptr();
    if (const PSTokenArray* arr = filter->array_ptr(); arr && !arr->empty()) name = arr->front().literal_ptr();
    if (name && (*name == "A85" || *name == "ASCII85Decode")) return "~>";
  }
  return "EI";
}

void PDFContentParser::trim_before_top() {
  // The token just read sits on top of the stack already; the rule is the
  // one applied before pushing it (see push_operand).
  const std::size_t below = operand_stack_.size() - 1;
  if (below >= limits::kMaxContentOperands) {
    const auto half = static_cast<std::ptrdiff_t>(below / 2);
    operand_stack_.erase(operand_stack_.begin(), operand_stack_.begin() + half);
    operand_pos_.erase(operand_pos_.begin(), operand_pos_.begin() + half);
  }
}

PDFContentParser::Step PDFContentParser::advance(Keyword& op, InlineImageToken& image, std::size_t& step_pos) {
  for (;;) {
    if (done_) return Step::End;
    std::size_t start = 0;
    // Outside containers an operand is read straight into its place on the
    // operand stack; whatever else turns up there is taken off again.
    const bool direct = overflow_depth_ == 0 && context_stack_.empty();
    PSToken& tok = direct ? operand_stack_.emplace_back() : token_;
    const auto st = lexer_.next_token(tok, start);
    if (st != SegmentedContentLexer::Status::Token) {
      if (direct) operand_stack_.pop_back();
      if (st == SegmentedContentLexer::Status::End) {
        done_ = true;
        return Step::End;
      }
      // Resume one byte after the last recorded position. Every resumption
      // inside the whitespace run before the failed token would land on it and
      // fail the same way, so those are passed over at once.
      fail_ws_from_ = lexer_.ws_run_start();
      fail_at_ = start;
      std::size_t next = pos_ + 1;
      if (lexer_.recovery_memo() && next >= fail_ws_from_ && next <= fail_at_) next = fail_at_ + 1;
      pos_ = std::min(next, total_len_);
      lexer_.set_pos(pos_);
      continue;
    }
    // Progress: every token moves the recorded position forward.
    const std::size_t last = pos_;
    pos_ = lexer_.tell();
    if (pos_ <= last && last < total_len_) pos_ = last + 1;
    if (lexer_.tell() != pos_) lexer_.set_pos(pos_);

    if (Keyword* kw = tok.keyword_ptr()) {
      const Kw id = kw->id();
      switch (id) {
        case Kw::ArrayStart:
        case Kw::DictStart:
        case Kw::BraceOpen: {
          if (direct) operand_stack_.pop_back();
          if (overflow_depth_ > 0 || context_stack_.size() >= limits::kMaxNestingDepth) {
            ++overflow_depth_;
            continue;
          }
          const auto kind = id == Kw::ArrayStart  ? Context::Kind::Array
                            : id == Kw::DictStart ? Context::Kind::Dict
                                                  : Context::Kind::Proc;
          context_stack_.push_back(Context{kind, start, {}});
          continue;
        }
        case Kw::ArrayEnd:
        case Kw::DictEnd:
        case Kw::BraceClose:
          if (direct) operand_stack_.pop_back();
          close_context(id);
          continue;
        case Kw::BI:
          in_inline_dict_ = true;
          operand_stack_.clear();
          operand_pos_.clear();
          continue;
        case Kw::EI:
          if (direct) operand_stack_.pop_back();
          continue;
        case Kw::ID:
          if (in_inline_dict_) {
            if (direct) operand_stack_.pop_back();
            in_inline_dict_ = false;
            image.dict = build_inline_dict();
            operand_stack_.clear();
            operand_pos_.clear();
            image.data = lexer_.read_inline_data(get_inline_eos(image.dict)[0] == '~' ? "~>" : "EI");
            pos_ = lexer_.tell();
            step_pos = start;
            return Step::InlineImage;
          }
          break;
        default:
          break;
      }
      if (!direct) {
        if (overflow_depth_ == 0) push_to_context(std::move(token_));
      } else if (in_inline_dict_) {
        trim_before_top();
        operand_pos_.push_back(start);
      } else {
        op = std::move(*kw);
        operand_stack_.pop_back();
        step_pos = start;
        return Step::Operator;
      }
      continue;
    }
    if (!direct) {
      if (overflow_depth_ == 0) push_to_context(std::move(token_));
    } else {
      trim_before_top();
      operand_pos_.push_back(start);
    }
  }
}

PDFContentParser::Step PDFContentParser::next_step(std::vector<PSToken>& operands, Keyword& op,
                                                   InlineImageToken& image) {
  std::size_t p = 0;
  const Step s = advance(op, image, p);
  operands.clear();
  if (s == Step::Operator) operands.swap(operand_stack_);
  operand_stack_.clear();
  operand_pos_.clear();
  return s;
}

std::optional<std::pair<std::size_t, ContentToken>> PDFContentParser::next_with_pos() {
  if (pending_.empty()) {
    Keyword op;
    InlineImageToken image;
    std::size_t p = 0;
    const Step s = advance(op, image, p);
    if (s == Step::InlineImage) return std::pair{p, ContentToken{std::move(image)}};
    for (std::size_t i = 0; i < operand_stack_.size(); ++i) {
      pending_.emplace_back(operand_pos_[i], ContentToken{std::move(operand_stack_[i])});
    }
    operand_stack_.clear();
    operand_pos_.clear();
    if (s == Step::Operator) pending_.emplace_back(p, ContentToken{std::move(op)});
    if (pending_.empty()) return std::nullopt;
  }
  auto out = std::move(pending_.front());
  pending_.pop_front();
  return out;
}

}  // namespace quarnel
