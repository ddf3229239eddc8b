// The content-stream tokenizer. It reads the decoded content streams of one
// page, or of one form, as one byte sequence without joining them, and turns
// it into what the interpreter runs: operands in the order written, each
// operator keyword after its operands, every array, dictionary and procedure
// as one operand, and every inline image (BI ... ID ... EI) as one token with
// its dictionary and bytes. Positions are byte offsets into the concatenation
// of the non-empty streams.
//
// It never fails: a lexical error is dropped and reading resumes one byte
// after the last recorded position, so a damaged stream still yields what can
// be read. Recovery remembers where it failed (the start of a failed token,
// the whitespace before it, the depth profile of an unclosed literal string),
// so hostile input such as a megabyte of "(" is read in linear time. Containers
// nest at most limits::kMaxNestingDepth deep (deeper ones are discarded with
// their content) and hold at most limits::kMaxContentOperands items, and at
// most that many operands gather before an operator (the oldest go first).
//
// Three layers: SegmentedCursor (a position across the stream buffers),
// SegmentedContentLexer (one PSToken at a time) and PDFContentParser (operands,
// containers, inline images, recovery).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/parser/keyword.hpp"
#include "quarnel/parser/lexer.hpp"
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

  std::size_t tell() const noexcept {
    return seg_index_ < segs_.size() ? offsets_[seg_index_] + static_cast<std::size_t>(cur_ - segs_[seg_index_].data())
                                     : total_len_;
  }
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
};

// Reads one PSToken at a time from a cursor. Errors are reported as a status,
// not as PdfError values: the parser drops them without a trace.
class SegmentedContentLexer {
 public:
  enum class Status : std::uint8_t { Token, End, InvalidNumber, UnexpectedEof };

  SegmentedContentLexer() = default;
  explicit SegmentedContentLexer(std::vector<SharedBytes> segments) : cursor_(std::move(segments)) {}

  // Skips whitespace and comments, then reads one token into `out` with its
  // start in `start`. On an error `start` is the failed token's start.
  Status next_token(PSToken& out, std::size_t& start);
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

// The inline image dictionary: keys in first-seen order, unique.
using InlineImageDict = std::vector<std::pair<std::string, PSToken>>;

struct InlineImageToken {
  InlineImageDict dict;
  Bytes data;
};

// What the tokenizer yields: an operand, an operator, or an inline image.
struct ContentToken {
  std::variant<PSToken, Keyword, InlineImageToken> v;

  bool is_operand() const noexcept { return v.index() == 0; }
  bool is_keyword() const noexcept { return v.index() == 1; }
  bool is_inline_image() const noexcept { return v.index() == 2; }
  const PSToken* operand() const noexcept { return std::get_if<0>(&v); }
  const Keyword* keyword() const noexcept { return std::get_if<1>(&v); }
  const InlineImageToken* inline_image() const noexcept { return std::get_if<2>(&v); }
};

class PDFContentParser {
 public:
  // One step of the interpreter's reading: an operator with the operands
  // written before it, an inline image, or the end of the content.
  enum class Step : std::uint8_t { Operator, InlineImage, End };

  // The streams are taken over; empty ones take no room.
  explicit PDFContentParser(std::vector<SharedBytes> streams);
  explicit PDFContentParser(std::vector<Bytes> streams);

  // Token by token, each with the position of its first byte; none at the end.
  std::optional<std::pair<std::size_t, ContentToken>> next_with_pos();
  std::optional<ContentToken> next() {
    auto t = next_with_pos();
    if (!t) return std::nullopt;
    return std::move(t->second);
  }

  // The interpreter's reading: on Operator, `operands` holds the operator's
  // operands (oldest first) and `op` the operator; on InlineImage, `image`
  // holds the image and `operands` is empty. Operands left at the end of the
  // content are dropped. `operands` is swapped with the parser's own buffer,
  // so both keep their storage and nothing is allocated per operator.
  Step next_step(std::vector<PSToken>& operands, Keyword& op, InlineImageToken& image);

  std::size_t total_len() const noexcept { return total_len_; }
  // See SegmentedContentLexer::set_recovery_memo.
  void set_recovery_memo(bool on) noexcept { lexer_.set_recovery_memo(on); }

 private:
  struct Context {
    enum class Kind : std::uint8_t { Array, Dict, Proc };
    Kind kind;
    std::size_t pos;
    PSTokenArray items;
  };

  // Reads until an operator or inline image is ready, or the end.
  Step advance(Keyword& op, InlineImageToken& image, std::size_t& step_pos);
  void push_operand(PSToken&& token, std::size_t pos);
  void trim_before_top();
  void push_to_context(PSToken&& token);
  void close_context(Kw closer);
  static PSToken build_dict(PSTokenArray& items);
  InlineImageDict build_inline_dict();
  static const char* get_inline_eos(const InlineImageDict& dict);

  SegmentedContentLexer lexer_;
  std::size_t pos_ = 0;
  std::size_t total_len_ = 0;
  bool in_inline_dict_ = false;
  bool done_ = false;
  std::vector<PSToken> operand_stack_;
  std::vector<std::size_t> operand_pos_;
  std::vector<Context> context_stack_;
  std::vector<PSTokenArray> spare_items_;  // item vectors kept for reuse
  std::size_t overflow_depth_ = 0;         // containers opened past the nesting cap
  std::deque<std::pair<std::size_t, ContentToken>> pending_;
  PSToken token_;
  // Recovery memo: from any resume position in [fail_ws_from_, fail_at_] the
  // lexer fails again at fail_at_.
  bool have_fail_memo_ = false;
  std::size_t fail_ws_from_ = 0;
  std::size_t fail_at_ = 0;
};

}  // namespace quarnel
