// The PostScript-style tokenizer shared by the object parser, the stack parser
// and the Python layer. PSBaseParser cuts PDF/PostScript syntax into tokens,
// one per call, each with the byte offset where it starts; it keeps no state
// between tokens beyond its position and never copies its input per token.
// Malformed input yields PdfError values (TokenError, UnexpectedEof) and the
// caller may go on reading after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/parser/keyword.hpp"
#include "quarnel/parser/token.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// A name literal (marked-content tags and the Python layer's literals).
struct PSLiteral {
  std::string name;
  friend bool operator==(const PSLiteral&, const PSLiteral&) = default;
};

class PSBaseParser {
 public:
  // Borrows `data`, which must outlive the parser.
  explicit PSBaseParser(ByteView data) noexcept : data_(data) {}
  // A private copy of the bytes.
  static PSBaseParser from_bytes(ByteView bytes);
  // Shares an existing buffer without copying.
  static PSBaseParser new_shared(SharedBytes buffer);

  std::size_t tell() const noexcept { return pos_; }
  // Sets both the position and the token start; a position at or past the end reads as end of data.
  void set_pos(std::size_t p) noexcept {
    pos_ = p;
    token_pos_ = p;
  }
  std::size_t token_pos() const noexcept { return token_pos_; }
  ByteView data() const noexcept { return data_; }
  // The bytes from the position to the end (empty past the end).
  ByteView remaining() const noexcept;

  // An error, nothing (end of data), or the next token with its start offset.
  Result<std::optional<std::pair<std::size_t, PSToken>>> next_token();

 private:
  SharedBytes owned_;  // keeps shared/copied input alive; empty when borrowed
  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t token_pos_ = 0;
};

}  // namespace quarnel
