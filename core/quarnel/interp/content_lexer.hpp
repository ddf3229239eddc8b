// The content-stream lexer: a reading position across the decoded content
// streams of one page or form (SegmentedCursor), read as one byte sequence
// without joining the buffers, and the lexer that cuts it into PSTokens one at
// a time (SegmentedContentLexer). The lexical rules themselves are shared with
// the object tokenizer (quarnel/parser/syntax.hpp); what is particular here is
// reading across buffers, the operator table for one- and two-byte keywords,
// saturating numbers, inline image data and the memo that keeps recovery from
// unclosed strings linear. Positions are byte offsets into the concatenation
// of the non-empty streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarnel/parser/keyword.hpp"
#include "quarnel/parser/syntax.hpp"
#include "quarnel/parser/token.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// A reading position in a list of non-empty byte buffers. Moving by reading
// never leaves it at the end of a buffer: past a buffer's last byte it stands
// at offset 0 of the next, or in the end state.
class SegmentedCursor {
 public:
  SegmentedCursor() = default;
  // Empty buffers are dropped.
  explicit SegmentedCursor(std::vector<SharedBytes> segments);

  // Asked for at every token: kept to one subtraction from the current
  // buffer's start and its offset (in the end state both pointers are null
  // and the offset is the total length).
  std::size_t tell() const noexcept { return seg_offset_ + static_cast<std::size_t>(cur_ - seg_begin_); }
  bool at_end() const noexcept { return cur_ == end_; }
  std::size_t total_len() const noexcept { return total_len_; }
  std::size_t segment_count() const noexcept { return segs_.size(); }
  std::size_t segment_index() const noexcept { return seg_index_; }
  const std::vector<std::size_t>& offsets() const noexcept { return offsets_; }

  // The byte at the cursor, or -1 at the end.
  int peek() const noexcept { return cur_ != end_ ? *cur_ : -1; }
  // The byte n positions after the cursor across buffers, or -1 past the end.
  int peek_at(std::size_t n) const noexcept {
    if (static_cast<std::size_t>(end_ - cur_) > n) return cur_[n];
    return peek_at_slow(n);
  }
  bool match_bytes(ByteView pattern) const noexcept;
  // The rest of the current buffer (empty at the end).
  ByteView current_slice() const noexcept { return {cur_, static_cast<std::size_t>(end_ - cur_)}; }
  // Moves one byte; returns the byte passed over, or -1 at the end.
  int advance_one() noexcept {
    if (cur_ == end_) return -1;
    int c = *cur_++;
    if (cur_ == end_) next_segment();
    return c;
  }
  // Moves n bytes; inline for the common case of staying in the buffer.
  void advance(std::size_t n) noexcept {
    if (n < static_cast<std::size_t>(end_ - cur_)) {
      cur_ += n;
      return;
    }
    advance_slow(n);
  }
  // Limits p to the total length; binary search over the buffer offsets.
  void set_pos(std::size_t p) noexcept;
  // True when the byte at the cursor is the last one of its buffer and
  // another buffer follows.
  bool at_segment_last_byte() const noexcept { return end_ - cur_ == 1 && seg_index_ + 1 < segs_.size(); }
  // The first byte of the buffer after the current one, or -1.
  int next_segment_first() const noexcept {
    return seg_index_ + 1 < segs_.size() ? segs_[seg_index_ + 1][0] : -1;
  }
  // Moves to the first byte of the next buffer (or the end state).
  void next_segment() noexcept;

 private:
  int peek_at_slow(std::size_t n) const noexcept;
  void advance_slow(std::size_t n) noexcept;
  void enter(std::size_t index, std::size_t offset) noexcept;

  std::vector<SharedBytes> segs_;
  std::vector<std::size_t> offsets_;
  std::size_t seg_index_ = 0;
  std::size_t total_len_ = 0;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const std::uint8_t* seg_begin_ = nullptr;  // first byte of the current buffer
  std::size_t seg_offset_ = 0;               // its offset in the sequence
};

namespace interp::detail {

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
    const std::string_view w = parser::kKeywordSpellings[i];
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
inline constexpr ShortKeywords kShortKeywords = make_short_keywords();

// The known keyword spelled by the n (1 or 2) bytes at p, or Unknown.
inline Kw short_keyword(const std::uint8_t* p, std::size_t n) noexcept {
  if (n == 1) return kShortKeywords.one[p[0]];
  const auto key = static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
  for (std::size_t s = pair_slot(key);; s = (s + 1) & 255) {
    if (kShortKeywords.pair[s] == key) return kShortKeywords.pair_kw[s];
    if (kShortKeywords.pair[s] == 0) return Kw::Unknown;
  }
}

}  // namespace interp::detail

// Reads one PSToken at a time from a cursor. Errors are reported as a status,
// not as PdfError values: the parser drops them without a trace.
class SegmentedContentLexer {
 public:
  enum class Status : std::uint8_t { Token, End, InvalidNumber, UnexpectedEof };

  SegmentedContentLexer() = default;
  explicit SegmentedContentLexer(std::vector<SharedBytes> segments) : cursor_(std::move(segments)) {}

  // Skips whitespace and comments, then reads one token into `out` with its
  // start in `start`. On an error `start` is the failed token's start.
  // Inline for the usual token: a few whitespace bytes and a plain number
  // or a known keyword of one or two bytes, inside the current buffer.
  [[gnu::always_inline]] Status next_token(PSToken& out, std::size_t& start) {
    const ByteView rest = cursor_.current_slice();
    std::size_t skip = 0;
    while (skip < rest.size() && parser::is_white(rest[skip])) ++skip;
    if (skip == rest.size() || rest[skip] == '%') [[unlikely]] {
      skip_whitespace();  // comments, or whitespace up to a buffer's end
      start = cursor_.tell();
    } else {
      cursor_.advance(skip);
      start = cursor_.tell();
      ws_run_start_ = start - skip;
    }
    const ByteView tok = cursor_.current_slice();
    // Three bytes: the longest short keyword and the byte that ends it.
    if (tok.size() >= 3) {
      const std::uint8_t c = tok[0];
      if (parser::is_digit(c) || c == '-' || c == '.' || c == '+') {
        if (const std::size_t n = read_plain_number(tok.data(), tok.data() + tok.size(), out)) {
          cursor_.advance(n);
          return Status::Token;
        }
      } else if (parser::is_regular(c)) {
        const std::size_t n = !parser::is_regular(tok[1]) ? 1 : !parser::is_regular(tok[2]) ? 2 : 0;
        if (n > 0) {
          if (const Kw k = interp::detail::short_keyword(tok.data(), n); k != Kw::Unknown) {
            out.set_keyword(k);
            cursor_.advance(n);
            return Status::Token;
          }
        }
      }
    }
    return read_token(out, start);
  }
  // Where the run of plain whitespace before the last token (or failed token)
  // began: from any position in [ws_run_start, start] the next token read
  // starts at `start`.
  std::size_t ws_run_start() const noexcept { return ws_run_start_; }
  // The bytes of an inline image up to a two-byte end marker (see the .cpp).
  Bytes read_inline_data(const char (&marker)[3]);

  std::size_t tell() const noexcept { return cursor_.tell(); }
  void set_pos(std::size_t p) noexcept { cursor_.set_pos(p); }
  // Reads every failed token again in full, as the plain recovery rule does
  // (quadratic on hostile input); for differential tests of the memo.
  void set_recovery_memo(bool on) noexcept { memo_enabled_ = on; }
  bool recovery_memo() const noexcept { return memo_enabled_; }
  std::size_t total_len() const noexcept { return cursor_.total_len(); }
  SegmentedCursor& cursor() noexcept { return cursor_; }

 private:
  // Powers of ten up to 10^18 are exact doubles.
  static constexpr std::array<double, 19> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

  // Most content tokens are short plain numbers. This reads one in the forms
  // the general reader (parse_number) takes without its slow steps: an
  // optional sign, at most 15 integer digits, an optional "." with at most 18
  // fraction digits, at least one digit, and the byte after it before `end`
  // (inside the same buffer). The value is the one parse_number computes for
  // the same bytes. Returns the number of bytes read, or 0 with `out`
  // untouched when the general reader must decide (other forms, or a number
  // that may go on in the next buffer).
  static std::size_t read_plain_number(const std::uint8_t* const first, const std::uint8_t* const end,
                                       PSToken& out) noexcept {
    const std::uint8_t* p = first;
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    const std::uint8_t* const int_start = p;
    // Unsigned arithmetic: a run too long to keep wraps harmlessly and is
    // refused by the digit count below.
    std::uint64_t ipart = 0;
    while (p != end && parser::is_digit(*p)) ipart = ipart * 10 + static_cast<unsigned>(*p++ - '0');
    const auto idigits = p - int_start;
    if (p == end || idigits > 15) return 0;
    if (*p != '.') {
      if (idigits == 0) return 0;
      const auto v = static_cast<std::int64_t>(ipart);
      out.set_integer(negative ? -v : v);
      return static_cast<std::size_t>(p - first);
    }
    const std::uint8_t* const frac_start = ++p;
    std::uint64_t fpart = 0;
    while (p != end && parser::is_digit(*p)) fpart = fpart * 10 + static_cast<unsigned>(*p++ - '0');
    const auto fdigits = p - frac_start;
    if (p == end || fdigits > 18 || idigits + fdigits == 0) return 0;
    double value = static_cast<double>(ipart);
    if (fdigits > 0) value = value + static_cast<double>(fpart) / kPow10[static_cast<std::size_t>(fdigits)];
    out.set_real(negative ? -value : value);
    return static_cast<std::size_t>(p - first);
  }

  // next_token past the whitespace, for every token but a plain number.
  Status read_token(PSToken& out, std::size_t start);
  void skip_whitespace();
  void skip_comment();
  Status parse_number(PSToken& out);
  void parse_keyword(PSToken& out);
  void parse_literal(PSToken& out);
  Status parse_string(PSToken& out, std::size_t start);
  Status parse_hex_string(PSToken& out, std::size_t start);
  // Literal-string recovery memo.
  Status scan_string(Bytes& out);
  void remember_failed_string(std::size_t start);
  bool known_unclosed_string(std::size_t start);

  SegmentedCursor cursor_;
  Bytes scratch_;
  bool memo_enabled_ = true;
  std::size_t ws_run_start_ = 0;

  // An unclosed literal string starting at fail_start_ ran to the end. For a
  // later "(" at q inside it, the string from q closes exactly when the depth
  // of the failed scan later falls below its depth at q; last_at_depth_[k] is
  // the last position where that scan stood at depth k + 1, and prefix maxima
  // turn it into "last position below depth k". A shadow scanner follows the
  // failed scan to q to learn its depth there. Queries come in increasing
  // order of q; one before the shadow's position rescans.
  struct StringMemo {
    bool active = false;
    std::size_t start = 0;
    std::vector<std::size_t> last_below;  // [k]: last position with depth < k + 1, or SIZE_MAX
    // Shadow scanner: the failed reading, followed up to the last query.
    SegmentedCursor shadow;
    std::size_t shadow_depth = 1;
  } smemo_;
  std::optional<std::size_t> failed_hex_start_;
};

}  // namespace quarnel
