// PDFParser turns tokens into one PDFObject per call: numbers, booleans,
// names, strings, null, arrays, dictionaries and indirect references ("n g R").
// It knows nothing of "obj" headers, streams, xref tables or trailers: the
// document layer places a parser where a value starts, parses one value and
// looks at the bytes after it. Nesting deeper than limits::kMaxNestingDepth is
// a TokenError at the current position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/parser/lexer.hpp"

namespace quarnel {

class PDFParser {
 public:
  // Borrows `data`, which must outlive the parser; offset 0 of the slice.
  explicit PDFParser(ByteView data) noexcept : base_(data) {}
  // A private copy of the bytes.
  static PDFParser from_bytes(ByteView bytes);

  Result<PDFObject> parse_object();
  // The pushed token is the next one read.
  void push_back(PSToken token) { lookahead_.push_back(std::move(token)); }
  // Input bytes from the tokenizer's position on; tokens in the lookahead are not counted.
  ByteView remaining() const noexcept { return base_.remaining(); }
  std::size_t tell() const noexcept { return base_.tell(); }
  PSBaseParser& base() noexcept { return base_; }

  // Pops the lookahead, else asks the tokenizer (dropping the position).
  Result<std::optional<PSToken>> next_token();

 private:
  explicit PDFParser(PSBaseParser base) noexcept : base_(std::move(base)) {}

  using Positioned = Result<std::optional<std::pair<std::size_t, PSToken>>>;
  // The lookahead's last token (position 0), else the tokenizer's next; the
  // caller works on the token in place.
  Positioned read_token();
  // A token as a value (its payload moved out); containers are opened by
  // parse_object itself.
  Result<PDFObject> token_to_object(PSToken& token);
  // `n`, or the reference "n g R" when the next two tokens complete one.
  PDFObject int_or_ref(std::int64_t n);

  PSBaseParser base_;
  std::vector<PSToken> lookahead_;
};

}  // namespace quarnel
