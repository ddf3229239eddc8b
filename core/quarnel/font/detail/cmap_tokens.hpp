// The token reading shared by the font code's CMap readers (ToUnicode maps
// and embedded code-to-CID maps). A CMap is PostScript: a line break is white
// space like any other, and producers write whole CMaps on one line as
// readily as an entry per line. So a block opens at its begin keyword and
// closes at its end keyword wherever they stand, and its entries are its
// operands taken in groups of the block's shape (source and destination hex
// strings for bfchar, two hex strings and a hex string or array for bfrange,
// ...), an entry or an array running on across line breaks. A token that
// does not fit where it stands ends the group begun before it, so a
// malformed entry costs that entry only, as a malformed line used to.
//
// Keywords count only as tokens of their own: never inside a comment, a
// literal string or a name (a "beginbfchar" in "/Ordering (x beginbfchar)"
// or in "% endbfchar" opens or closes nothing), and the text between blocks
// is read by the same tokenizer as the blocks, so both always agree.
//
// Tokens: a comment from "%" to the end of its line is white space. A hex
// string "<...>" holds hex digits, "+" and white space, which may include
// line breaks and is read as nothing ("<00 41>" is "<0041>"); a "<" followed
// by anything else makes a token up to the next ">" on its line, whatever
// lies between (so that "<zz>" costs its own entry), or, with no ">" there,
// a bad token that costs the line's rest. "<<" is a word of its own, "["
// and "]" are tokens. A literal string runs from "(" to its balancing ")",
// across lines, a backslash escaping the byte after it; one never closed
// runs to the end of the data (a bad token), as in PostScript. Words are
// runs of the other bytes, a leading "/" kept. Every byte up to the blank
// is white space, a stray ">" is passed over, and a stray "]" in a block
// closes nothing.
//
// Nothing here copies the data or fails: memory is constant whatever the
// input, and a pass costs time in proportion to the data's length (each
// byte is read by a bounded number of token scans; a pass tokenizes the text
// up to its last block, and each block at most twice).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "quarnel/font/detail/hex.hpp"
#include "quarnel/utils/hex.hpp"

namespace quarnel::font::detail {

constexpr bool is_cmap_space(unsigned char c) noexcept { return c <= 0x20; }

// White space and the delimiters of PostScript syntax end a word.
constexpr bool is_cmap_boundary(unsigned char c) noexcept {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return is_cmap_space(c);
  }
}

// What a hex string may hold: hex digits, "+" and white space.
constexpr bool is_cmap_hex_content(unsigned char c) noexcept {
  return hex_digit_value(c) >= 0 || c == '+' || is_cmap_space(c);
}

// The classes above as bits of one table, looked up once per byte in the
// scanning loops.
inline constexpr std::uint8_t kCMapSpace = 1, kCMapBoundary = 2, kCMapHexContent = 4;
inline constexpr std::array<std::uint8_t, 256> kCMapClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    t[c] = static_cast<std::uint8_t>((is_cmap_space(b) ? kCMapSpace : 0) | (is_cmap_boundary(b) ? kCMapBoundary : 0) |
                                     (is_cmap_hex_content(b) ? kCMapHexContent : 0));
  }
  return t;
}();
constexpr bool has_cmap_class(unsigned char c, std::uint8_t bits) noexcept { return (kCMapClasses[c] & bits) != 0; }

enum class CMapTokenKind : std::uint8_t {
  Hex,         // "<...>", brackets included
  Bad,         // a "<" with no ">" on its line, a "(" never closed
  ArrayOpen,   // "["
  ArrayClose,  // "]"
  String,      // "(...)", parentheses included
  Word,        // keywords, numbers, names ("/Name"), "<<", a lone "{", "}" or ")"
  Array,       // an entry operand only: the tokens between "[" and "]"
};

struct CMapToken {
  CMapTokenKind kind = CMapTokenKind::Word;
  std::string_view text;
};

class CMapTokenizer {
 public:
  explicit CMapTokenizer(std::string_view text, std::size_t pos = 0) noexcept : text_(text), pos_(pos) {}

  // The next token; false at the end.
  bool next(CMapToken& tok) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    for (;;) {
      // A stray ">" is passed over, as between the sequences of a line.
      while (pos_ < n && (has_cmap_class(p[pos_], kCMapSpace) || p[pos_] == '>')) ++pos_;
      if (pos_ >= n) return false;
      if (p[pos_] != '%') break;
      while (pos_ < n && p[pos_] != '\n' && p[pos_] != '\r') ++pos_;
    }
    start_ = pos_;
    const unsigned char c = p[pos_];
    if (c == '<') return hex(tok);
    if (c == '(') return string(tok);
    if (c == '[' || c == ']') {
      tok = {c == '[' ? CMapTokenKind::ArrayOpen : CMapTokenKind::ArrayClose, text_.substr(pos_++, 1)};
      return true;
    }
    std::size_t end = pos_ + 1;
    if (c == '/' || !has_cmap_class(c, kCMapBoundary)) {
      while (end < n && !has_cmap_class(p[end], kCMapBoundary)) ++end;
    }
    tok = {CMapTokenKind::Word, text_.substr(pos_, end - pos_)};
    pos_ = end;
    return true;
  }

  std::size_t pos() const noexcept { return pos_; }
  std::size_t token_start() const noexcept { return start_; }

 private:
  bool hex(CMapToken& tok) noexcept {
    const std::size_t n = text_.size();
    std::size_t i = pos_ + 1;
    if (i < n && text_[i] == '<') {
      tok = {CMapTokenKind::Word, text_.substr(pos_, 2)};
      pos_ += 2;
      return true;
    }
    // Hex digits, "+" and white space, line breaks included, up to ">".
    while (i < n && has_cmap_class(static_cast<unsigned char>(text_[i]), kCMapHexContent)) ++i;
    if (i < n && text_[i] == '>') {
      tok = {CMapTokenKind::Hex, text_.substr(pos_, i + 1 - pos_)};
      pos_ = i + 1;
      return true;
    }
    // Anything else inside: the sequence up to the next ">" on its line.
    i = pos_ + 1;
    while (i < n && text_[i] != '>' && text_[i] != '\n' && text_[i] != '\r') ++i;
    if (i < n && text_[i] == '>') {
      tok = {CMapTokenKind::Hex, text_.substr(pos_, i + 1 - pos_)};
      pos_ = i + 1;
    } else {
      tok = {CMapTokenKind::Bad, text_.substr(pos_, i - pos_)};
      pos_ = i;
    }
    return true;
  }

  bool string(CMapToken& tok) noexcept {
    std::size_t depth = 0;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        tok = {CMapTokenKind::String, text_.substr(pos_, i + 1 - pos_)};
        pos_ = i + 1;
        return true;
      }
    }
    tok = {CMapTokenKind::Bad, text_.substr(pos_)};
    pos_ = text_.size();
    return true;
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t start_ = 0;
};

// Finds the block keywords of one kind. A keyword counts only where the
// tokenizer reads it as a word of its own, so the text is tokenized from the
// start of the search; but only up to the last place where the keyword's
// bytes occur at all (found by a substring search), so that a pass for a
// block kind a CMap does not use, or the text after its last block, costs a
// search and no tokens.
class KeywordFinder {
 public:
  explicit KeywordFinder(std::string_view word) noexcept : word_(word), search_(word.begin(), word.end()) {}

  // The offset of the first token at or after `from` (a token boundary)
  // that is the keyword, or npos.
  std::size_t find(std::string_view text, std::size_t from) const noexcept {
    if (from > text.size()) return std::string_view::npos;
    CMapTokenizer tok(text, from);
    CMapToken t;
    std::size_t at = occurrence(text, from);
    while (at != std::string_view::npos) {
      // Tokens up to the one that starts at or passes the occurrence; one
      // that passes it held it in a string, a comment or a longer word.
      do {
        if (!tok.next(t)) return std::string_view::npos;
        if (t.kind == CMapTokenKind::Word && t.text == word_) return tok.token_start();
      } while (tok.pos() <= at);
      at = occurrence(text, tok.pos());
    }
    return std::string_view::npos;
  }

  std::size_t size() const noexcept { return word_.size(); }

 private:
  std::size_t occurrence(std::string_view text, std::size_t from) const noexcept {
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), search_);
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
  }

  std::string_view word_;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> search_;
};

// What an operand of an entry may be: a hex string, a decimal number (any
// word but a name; it is read later and may fail), or a hex string or an
// array (a bfrange destination).
enum class CMapSlot : std::uint8_t { Hex, Number, HexOrArray };

template <std::size_t N>
using CMapShape = std::array<CMapSlot, N>;

constexpr bool fits(CMapSlot slot, const CMapToken& t) noexcept {
  switch (slot) {
    case CMapSlot::Hex: return t.kind == CMapTokenKind::Hex;
    case CMapSlot::Number: return t.kind == CMapTokenKind::Word && !t.text.starts_with('/');
    case CMapSlot::HexOrArray: return t.kind == CMapTokenKind::Hex || t.kind == CMapTokenKind::Array;
  }
  return false;
}

// One entry of a block: its operands in order. An Array operand's text is
// what lies between its brackets; read its elements with another tokenizer.
template <std::size_t N>
using CMapEntry = std::array<CMapToken, N>;

// Reads the entries of a block from `pos` (just past its begin keyword) up
// to its end keyword, calling handle(entry) for each complete one. Operands
// are grouped by the block's shape: a token that does not fit the next
// operand drops the group begun before it and starts a new one if it fits
// the first operand (else it is passed over), so one malformed entry costs
// that entry only. The begin keyword inside the block also drops a group
// begun before it, and a group left short by the end keyword is dropped. An
// array runs to its "]" or, left open, to the end keyword. Returns the
// offset just past the end keyword, or npos when the data ends first.
template <std::size_t N, class Handle>
std::size_t read_block_entries(std::string_view text, std::size_t pos, std::string_view begin, std::string_view end,
                               const CMapShape<N>& shape, Handle&& handle) {
  CMapTokenizer tok(text, pos);
  CMapEntry<N> entry;
  std::size_t count = 0;
  CMapToken t;
  while (tok.next(t)) {
    bool closed_block = false;
    switch (t.kind) {
      case CMapTokenKind::Word:
        if (t.text == end) return tok.pos();
        if (t.text == begin) {
          count = 0;
          continue;
        }
        break;
      case CMapTokenKind::ArrayClose:  // no array open: nothing to close
        continue;
      case CMapTokenKind::ArrayOpen: {
        const std::size_t first = tok.pos();
        std::size_t last = text.size();
        CMapToken e;
        while (tok.next(e)) {
          if (e.kind == CMapTokenKind::ArrayClose || (e.kind == CMapTokenKind::Word && e.text == end)) {
            last = tok.token_start();
            closed_block = e.kind == CMapTokenKind::Word;
            break;
          }
        }
        t = {CMapTokenKind::Array, text.substr(first, last - first)};
        break;
      }
      default:
        break;
    }
    if (!fits(shape[count], t)) count = 0;
    if (fits(shape[count], t)) {
      entry[count++] = t;
      if (count == N) {
        handle(entry);
        count = 0;
      }
    }
    if (closed_block) return tok.pos();
  }
  return std::string_view::npos;
}

// Blocks whose entries are handled as they are read. Entries of a block that
// is never closed still count, and such a block runs to the end of the data,
// so reading stops there.
template <std::size_t N, class Handle>
void immediate_blocks(std::string_view text, std::string_view begin, std::string_view end, const CMapShape<N>& shape,
                      Handle&& handle) {
  const KeywordFinder opener(begin);
  std::size_t pos = 0;
  while ((pos = opener.find(text, pos)) != std::string_view::npos) {
    pos = read_block_entries<N>(text, pos + opener.size(), begin, end, shape, handle);
    if (pos == std::string_view::npos) return;
  }
}

// Blocks whose entries are handled only once the block is closed: a block
// without its end keyword adds nothing, and the begin keyword inside a block
// drops what came before it. The closing keyword is found first, then the
// block is read again from the data instead of being kept.
template <std::size_t N, class Handle>
void collected_blocks(std::string_view text, std::string_view begin, std::string_view end, const CMapShape<N>& shape,
                      Handle&& handle) {
  const KeywordFinder opener(begin);
  std::size_t pos = 0;
  while ((pos = opener.find(text, pos)) != std::string_view::npos) {
    std::size_t start = pos + opener.size();
    std::optional<std::size_t> close;
    CMapTokenizer tok(text, start);
    CMapToken t;
    while (tok.next(t)) {
      if (t.kind != CMapTokenKind::Word) continue;
      if (t.text == end) {
        close = tok.token_start();
        break;
      }
      if (t.text == begin) start = tok.pos();
    }
    if (!close) return;
    read_block_entries<N>(text.substr(0, *close), start, begin, end, shape, handle);
    pos = tok.pos();
  }
}

inline bool is_hex(const CMapToken& t) noexcept { return t.kind == CMapTokenKind::Hex; }

// A decimal operand: a word read as an unsigned 32-bit number.
inline std::optional<std::uint32_t> decimal_operand(const CMapToken& t) noexcept {
  if (t.kind != CMapTokenKind::Word) return std::nullopt;
  return parse_dec_u32(t.text);
}

}  // namespace quarnel::font::detail
