// PSStackParser reads PostScript-style syntax (CMaps, font programs, other
// fragments) as a sequence of complete operands: it assembles arrays ("[ ]"),
// procedures ("{ }", also handed out as arrays) and dictionaries ("<< >>")
// from the tokenizer's tokens and hands out each completed top-level operand
// with the offset of its first byte. Nothing is executed: operators and other
// keywords are dropped. Closing brackets that do not match the innermost open
// container are dropped too. Opening a container deeper than
// limits::kMaxNestingDepth is a TokenError; containers still open at the end
// of the input are lost.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PSStackParser {
 public:
  enum class ContextKind : std::uint8_t { Array, Dict, Proc };
  using Entry = std::pair<std::size_t, PSToken>;

  // Borrows `data`, which must outlive the parser.
  explicit PSStackParser(ByteView data) noexcept : base_(data) {}
  // A private copy of the bytes.
  static PSStackParser from_bytes(ByteView bytes) { return PSStackParser(PSBaseParser::from_bytes(bytes)); }
  // Shares an existing buffer without copying.
  static PSStackParser new_shared(SharedBytes buffer) { return PSStackParser(PSBaseParser::new_shared(std::move(buffer))); }

  // An error (the parser's state unchanged, reading resumes where the
  // tokenizer left off), nothing (end of input), or the next completed
  // top-level operand with its start offset.
  Result<std::optional<Entry>> next_object();

  // Closes the innermost open container when it is of `kind`: its offset and
  // items, the enclosing level's operands restored. Otherwise nothing changes.
  std::optional<std::pair<std::size_t, PSTokenArray>> end_context(ContextKind kind);

  std::size_t tell() const noexcept { return base_.tell(); }
  PSBaseParser& base() noexcept { return base_; }
  // Number of containers currently open.
  std::size_t depth() const noexcept { return context_.size(); }

 private:
  explicit PSStackParser(PSBaseParser base) noexcept : base_(std::move(base)) {}

  struct Context {
    std::size_t pos;
    ContextKind kind;
    std::vector<Entry> saved;  // the enclosing level's operands
  };

  PSBaseParser base_;
  std::vector<Entry> stack_;
  std::vector<Context> context_;
  std::deque<Entry> results_;
};

// "array", "dict" or "proc".
std::string_view context_kind_name(PSStackParser::ContextKind kind) noexcept;

}  // namespace quarnel
