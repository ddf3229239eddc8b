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
// Three layers: SegmentedCursor (a position across the stream buffers) and
// SegmentedContentLexer (one PSToken at a time), both in content_lexer.hpp,
// and PDFContentParser here (operands, containers, inline images, recovery).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/interp/content_lexer.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/parser/keyword.hpp"
#include "quarnel/parser/token.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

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

  // The interpreter's reading: on Operator, op() is the operator and
  // operands() its operands (oldest first), both readable until the next
  // call; on InlineImage, `image` holds the image and operands() is empty.
  // Operands left at the end of the content are dropped. The operands stay
  // where the lexer wrote them, with the operator on top: nothing is moved
  // or allocated per operator.
  Step next_step(InlineImageToken& image) {
    // The previous step's operands and operator go now.
    operand_stack_.clear();
    operand_pos_.clear();
    std::size_t p = 0;
    const Step s = advance(image, p);
    operator_on_top_ = s == Step::Operator;
    return s;
  }
  std::span<PSToken> operands() noexcept {
    return {operand_stack_.data(), operator_on_top_ ? operand_stack_.size() - 1 : 0};
  }
  // Only after a step that gave Operator.
  const Keyword& op() const noexcept { return *operand_stack_.back().keyword_ptr(); }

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

  // Reads until an operator or inline image is ready, or the end. An
  // operator is left on top of the operand stack. The operands' positions
  // are kept (operand_pos_) only for the token-wise reading
  // (keep_positions_); the interpreter's has no use for them.
  Step advance(InlineImageToken& image, std::size_t& step_pos);
  void push_operand(PSToken&& token, std::size_t pos);
  void trim_before_top() {
    if (operand_stack_.size() > limits::kMaxContentOperands) [[unlikely]]
      drop_oldest_half();
  }
  // Above the operand cap: the oldest half goes (the token on top stays).
  void drop_oldest_half();
  void push_to_context(PSToken&& token);
  void close_context(Kw closer);
  InlineImageDict build_inline_dict();
  static const char* get_inline_eos(const InlineImageDict& dict);

  SegmentedContentLexer lexer_;
  std::size_t pos_ = 0;
  std::size_t total_len_ = 0;
  bool in_inline_dict_ = false;
  bool done_ = false;
  bool keep_positions_ = false;
  bool operator_on_top_ = false;  // the last step gave Operator
  std::vector<PSToken> operand_stack_;
  std::vector<std::size_t> operand_pos_;
  std::vector<Context> context_stack_;
  std::size_t overflow_depth_ = 0;         // containers opened past the nesting cap
  std::deque<std::pair<std::size_t, ContentToken>> pending_;
  PSToken token_;
  // Recovery memo: from any resume position in [fail_ws_from_, fail_at_] the
  // lexer fails again at fail_at_.
  std::size_t fail_ws_from_ = 0;
  std::size_t fail_at_ = 0;
};

}  // namespace quarnel
