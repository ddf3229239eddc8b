// The line-based reading shared by the font code's CMap readers (ToUnicode
// maps and embedded code-to-CID maps): lines split at CR and LF, "<...>"
// sequences of a line, and blocks opened by a line ending with a begin
// keyword and closed by a line that is exactly the end keyword. Nothing here
// copies the data or fails; memory is constant whatever the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarnel/font/detail/hex.hpp"
#include "quarnel/font/detail/unicode_text.hpp"

namespace quarnel::font_detail {

// Lines of the data split at every CR and every LF, trimmed.
class LineReader {
 public:
  explicit LineReader(std::string_view text, std::size_t pos = 0) noexcept : text_(text), pos_(pos) {}
  // The next line, and the offset just past it; false at the end.
  bool next(std::string_view& line) noexcept {
    if (pos_ > text_.size()) return false;
    const std::size_t end = text_.find_first_of("\r\n", pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = trim_space(text_.substr(pos_, stop - pos_));
    line_start_ = pos_;
    pos_ = stop + 1;  // past the text's end after the last line
    return true;
  }
  std::size_t pos() const noexcept { return pos_; }
  std::size_t line_start() const noexcept { return line_start_; }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t line_start_ = 0;
};

class HexScanner {
 public:
  explicit HexScanner(std::string_view line) noexcept : line_(line) {}
  bool next(std::string_view& seq) noexcept {
    const std::size_t open = line_.find('<', pos_);
    if (open == std::string_view::npos) return false;
    const std::size_t close = line_.find('>', open + 1);
    if (close == std::string_view::npos) {
      pos_ = line_.size();
      return false;
    }
    seq = line_.substr(open, close - open + 1);
    pos_ = close + 1;
    return true;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// The decimal number after the last ">" of the line.
inline std::optional<std::uint32_t> trailing_decimal(std::string_view line) noexcept {
  const std::size_t gt = line.rfind('>');
  if (gt == std::string_view::npos) return std::nullopt;
  return parse_dec_u32(trim_space(line.substr(gt + 1)));
}

inline bool ends_with(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Blocks whose lines are handled one at a time as they are read. Entries of
// a block that is never closed still count.
template <class Handle>
void immediate_pass(std::string_view text, std::string_view begin, std::string_view end, Handle&& handle) {
  LineReader reader(text);
  std::string_view line;
  bool inside = false;
  while (reader.next(line)) {
    if (ends_with(line, begin)) {
      inside = true;
    } else if (inside && line == end) {
      inside = false;
    } else if (inside) {
      handle(line);
    }
  }
}

}  // namespace quarnel::font_detail
