/*
 * Turns page content held in separate buffers into tokens, as if the buffers were one unbroken run
 * of bytes. The cursor maps a position in the whole content to a buffer and an offset; the lexer
 * scans the current buffer directly and crosses into the next when it runs out. Once white space
 * and comments are skipped, read_token picks a parser by the first byte. The parsers share
 * scratch_, so its content lasts only until the next one fills it. Failed strings leave notes that
 * let later attempts over the same bytes give up early.
 */
#include "quarnel/interp/content_lexer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quarnel/limits.hpp"
#include "quarnel/parser/syntax.hpp"

namespace quarnel {

namespace {

using parser::is_regular;
using parser::is_white;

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

}  // namespace

// ---------------------------------------------------------------- cursor

SegmentedCursor::SegmentedCursor(std::vector<SharedBytes> segments) {
  segs_.reserve(segments.size());
  for (auto& s : segments) {
    // Dropping empty buffers keeps a rule the cursor rests on: a buffer it enters has at least one
    // byte, so cur_ == end_ means the end of the content.
    if (s.empty()) continue;
    offsets_.push_back(total_len_);
    // The total saturates instead of wrapping, which would put later offsets out of order for the
    // binary search in set_pos.
    const std::size_t room = std::numeric_limits<std::size_t>::max() - total_len_;
    total_len_ += std::min(room, s.size());
    segs_.push_back(std::move(s));
  }
  enter(0, 0);
}

// The offset must lie inside the buffer, or cur_ would equal end_ with content still to come. An
// index past the last buffer gives the end state, with null pointers and the total length as
// offset.
void SegmentedCursor::enter(std::size_t index, std::size_t offset) noexcept {
  seg_index_ = index;
  if (index < segs_.size()) {
    seg_begin_ = segs_[index].data();
    seg_offset_ = offsets_[index];
    cur_ = seg_begin_ + offset;
    end_ = seg_begin_ + segs_[index].size();
  } else {
    seg_index_ = segs_.size();
    cur_ = end_ = seg_begin_ = nullptr;
    seg_offset_ = total_len_;
  }
}

void SegmentedCursor::next_segment() noexcept { enter(seg_index_ + 1, 0); }

// Needs n to be at least the bytes left in the current buffer, as the subtraction is unsigned.
// With 2 bytes left, n = 3 reads index 1 of the next buffer.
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
    // Past the end peek_at gives a negative value, which equals no byte, so a pattern cut off by
    // the end does not match. The cursor stays where it is.
    if (peek_at(i) != pattern[i]) return false;
  }
  return true;
}

void SegmentedCursor::advance_slow(std::size_t n) noexcept {
  while (n > 0 && cur_ != end_) {
    const auto rem = static_cast<std::size_t>(end_ - cur_);
    // Strictly less: using up exactly the rest of a buffer must enter the next one, so that the
    // cursor never rests at the end of a buffer with more behind it.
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
  // Finds the first buffer that starts after p; the one before it holds p. With buffers of 5 and 3
  // bytes the offsets are 0 and 5, so p = 5 lands on the first byte of the second. The first
  // offset is 0, so the step back cannot underflow.
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), p);
  const auto idx = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  enter(idx, p - offsets_[idx]);
}

// ---------------------------------------------------------------- lexer

void SegmentedContentLexer::skip_whitespace() {
  // Marks where the white space directly before the next token begins. It is set again after each
  // comment, so neither the comment nor the line end that closed it counts as part of the run.
  ws_run_start_ = cursor_.tell();
  for (;;) {
    if (cursor_.at_end()) return;
    const ByteView s = cursor_.current_slice();
    std::size_t i = 0;
    while (i < s.size() && is_white(s[i])) ++i;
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

// Consumes one CR or LF along with the comment. The LF of a CR LF pair is left for the white space
// loop. A comment may cross buffers, and the end of the content closes it too.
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

// The position of the token's first byte is passed as start. The string parsers use it to
// recognise a string that has already failed, so it must name the opening bracket and not the byte
// after it.
SegmentedContentLexer::Status SegmentedContentLexer::read_token(PSToken& out, std::size_t start) {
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
      // peek_at looks across buffers, so a pair split between two of them is still read as one
      // token.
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
        // A lone ">" becomes a keyword holding just that byte, so reading moves on instead of
        // failing.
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
    default:
      // next_token has read most plain numbers already; the rest come here.
      if (parser::starts_number(c, [this] { return cursor_.peek_at(1); })) return parse_number(out);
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
    // The cursor catches up before the next buffer is loaded, so p - base counts only bytes not
    // yet consumed and the final advance takes no byte twice.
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
  while (parser::is_digit(c = at()) && idigits < 15) {
    ipart = ipart * 10 + static_cast<std::uint64_t>(c - '0');
    ++idigits;
    ++p;
  }
  bool any_digit = idigits > 0;
  bool ioverflow = false;
  double ipart_d = static_cast<double>(ipart);
  while (parser::is_digit(c = at())) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // After an overflow ipart is no longer updated or used: integers clamp to the 64-bit limits
    // and reals take ipart_d.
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
    while (parser::is_digit(c = at())) {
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
  // The cursor has already moved past the sign or point, so a lone "-" or "." is reported once and
  // not met again.
  if (!any_digit) return Status::InvalidNumber;
  if (!point) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::int64_t v;
    if (negative) {
      // The negative range reaches one further than the positive, hence kMax + 1. Negating as
      // unsigned gives the smallest value without signed overflow.
      v = (ioverflow || ipart > kMax + 1) ? std::numeric_limits<std::int64_t>::min()
                                          : static_cast<std::int64_t>(std::uint64_t{0} - ipart);
    } else {
      v = (ioverflow || ipart > kMax) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ipart);
    }
    out.set_integer(v);
    return Status::Token;
  }
  // "12.345" gives ipart 12, fpart 345 and fdigits 3, so the value is 12 + 345 / kPow10[3]. "4."
  // has no fraction digits but is still a real, because the point was seen.
  double value = ioverflow ? ipart_d : static_cast<double>(ipart);
  if (fdigits > 0) value = value + static_cast<double>(fpart) / kPow10[static_cast<std::size_t>(fdigits)];
  out.set_real(negative ? -value : value);
  return Status::Token;
}

void SegmentedContentLexer::parse_keyword(PSToken& out) {
  // Fast path: the keyword ends inside the current buffer.
  const ByteView s = cursor_.current_slice();
  std::size_t i = 0;
  while (i < s.size() && is_regular(s[i])) ++i;
  if (i < s.size()) {
    // True for lengths 1 and 2 only, since a length of 0 wraps to a huge value. Short words that
    // short_keyword does not know still go through the full lookup.
    if (i - 1 < 2) {
      const Kw k = interp::detail::short_keyword(s.data(), i);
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
  // A known word that ends its buffer is kept apart from a number starting the next: "true" then
  // "5" gives a boolean and a number. A "d" before 0 or 1 is the exception and goes on as one
  // word, so that "d0" and "d1" survive a split.
  if (parser::is_digit(next) || next == '+' || next == '-' || next == '.') {
    const std::string_view w = as_chars(scratch_);
    const bool known = w == "true" || w == "false" || Keyword::lookup(scratch_) != Kw::Unknown;
    const bool d_operator = w == "d" && (next == '0' || next == '1');
    if (known && !d_operator) {
      set_token_from_bytes(out, scratch_);
      return;
    }
  }
  // Otherwise the word goes on through as many buffers as it spans, so "tr" and "ue" still make a
  // boolean.
  for (;;) {
    const int c = cursor_.peek();
    if (c < 0 || parser::is_delim(c)) break;
    const ByteView rest = cursor_.current_slice();
    std::size_t j = 0;
    while (j < rest.size() && is_regular(rest[j])) ++j;
    scratch_.insert(scratch_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(j));
    cursor_.advance(j);
  }
  set_token_from_bytes(out, scratch_);
}

void SegmentedContentLexer::parse_literal(PSToken& out) {
  scratch_.clear();
  parser::read_name_body(cursor_, scratch_);
  // Names are read like names everywhere else in the library, so a name in
  // the content matches its resource key byte for byte.
  out.set_literal(name_from_bytes(scratch_));
}

// Records enough about a string that never closed to answer, for a later "(" inside it, whether
// that one closes, without reading to the end each time. It places its own cursor from start, so
// it does not matter where the failed read stopped.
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
    const int delta = parser::skip_string_unit(walk);
    if (delta == 2) break;
    unit_end = walk.tell() - 1;
    if (delta == 1) {
      ++depth;
    } else if (delta == -1) {
      --depth;
    }
    // Caps the table, so deeply nested input cannot make it grow without bound.
    if (depth <= limits::kMaxRecoveredStringDepth) {
      if (depth >= last_at.size()) last_at.resize(depth + 1, SIZE_MAX);
      last_at[depth] = unit_end;
    }
  }
  // last_below[k]: the last unit end with depth below k (SIZE_MAX: none).
  smemo_.last_below.assign(last_at.size() + 1, SIZE_MAX);
  // The running best is stored before depth k itself is added, which keeps the comparison strictly
  // below k.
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

// True means the string at q cannot close; false only means that it must be read. The shadow
// cursor moves forward only, so queries should come in rising order: one behind it gets false.
bool SegmentedContentLexer::known_unclosed_string(std::size_t q) {
  if (!memo_enabled_ || !smemo_.active || q < smemo_.start) return false;
  if (q == smemo_.start) return true;
  SegmentedCursor& walk = smemo_.shadow;
  if (q < walk.tell()) return false;
  // Follow the failed string's own reading up to the unit holding q.
  while (walk.tell() <= q) {
    const int delta = parser::skip_string_unit(walk);
    if (delta == 2) break;
    if (delta == 1) ++smemo_.shadow_depth;
    if (delta == -1) --smemo_.shadow_depth;
  }
  const std::size_t d = smemo_.shadow_depth;
  // Depths beyond the table count as unclosed.
  if (d >= smemo_.last_below.size()) return true;
  const std::size_t below = smemo_.last_below[d];
  // The string at q closes only if the depth later falls below d. In "(a(b)c(d" both inner
  // brackets have d = 2 and a bound of 5: the one at 2 may close and is read, the one at 6 cannot.
  return below == SIZE_MAX || below <= q;
}

SegmentedContentLexer::Status SegmentedContentLexer::parse_string(PSToken& out, std::size_t start) {
  if (known_unclosed_string(start)) return Status::UnexpectedEof;
  scratch_.clear();
  if (!parser::read_string_body(cursor_, scratch_)) {
    if (memo_enabled_) remember_failed_string(start);
    return Status::UnexpectedEof;
  }
  // The token gets its own copy, which leaves scratch_ free for the next token.
  out.set_string(Bytes(scratch_.begin(), scratch_.end()));
  return Status::Token;
}

SegmentedContentLexer::Status SegmentedContentLexer::parse_hex_string(PSToken& out, std::size_t start) {
  // Only the latest failure is remembered, by its start alone, so a retry at the same place ends
  // at once.
  if (memo_enabled_ && failed_hex_start_ == start) return Status::UnexpectedEof;
  scratch_.clear();
  if (!parser::read_hex_body(cursor_, scratch_)) {
    failed_hex_start_ = start;
    return Status::UnexpectedEof;
  }
  out.set_string(Bytes(scratch_.begin(), scratch_.end()));
  return Status::Token;
}

// The marker is two characters and a terminator. It counts only when white space or the end of the
// content follows, so with "EI" the bytes "EIx" stay data. Content that ends without a marker
// returns what was gathered.
Bytes SegmentedContentLexer::read_inline_data(const char (&marker)[3]) {
  const int m0 = static_cast<unsigned char>(marker[0]);
  const int m1 = static_cast<unsigned char>(marker[1]);
  // Exactly one whitespace byte separates "ID" from the data; CR LF counts
  // as one. The data may itself begin with whitespace bytes.
  const int first = cursor_.peek();
  if (first == '\r') {
    cursor_.advance_one();
    if (cursor_.peek() == '\n') cursor_.advance_one();
  } else if (is_white(first)) {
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
    if (cursor_.peek_at(1) == m1 && (after < 0 || is_white(after))) {
      cursor_.advance(2);
      if (is_white(cursor_.peek())) cursor_.advance_one();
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

}  // namespace quarnel
