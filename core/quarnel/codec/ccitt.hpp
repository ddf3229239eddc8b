// CCITT Group 4 (ITU-T T.6, K = -1) decoding. `CCITTG4Parser` walks the bit
// stream through four static code trees and rebuilds scan lines one at a time
// against the previous (reference) line; `CCITTFaxDecoder` packs each
// completed line into bytes as soon as it completes, so memory stays two
// lines plus the packed output. `ccittfaxdecode` (ccitt_params.hpp) is the
// filter entry point.
//
// With EncodedByteAlign (`bytealign`) each line's code starts on a byte
// boundary, and the fill bits after a completed line are skipped; ignoring
// the flag would misread every line after the first of such data.
//
// Bad input never fails: undefined codes lose their bits, runs are clipped at
// the line end and positions are clamped to the line. Widths above
// limits::kMaxCcittColumns are refused when the object is made. The line
// operations are public so that callers (the Python hooks) can drive the
// parser; whatever state they set (a line of another length, a position
// outside the line, colours other than 0 and 1) never makes an operation read
// or write outside a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/codec/ccitt_params.hpp"
#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

enum class CcittMode : std::uint8_t { Vertical, Horizontal, Pass, Uncompressed, Extension, Eofb };

// What a leaf of a code tree stands for.
struct HuffValue {
  enum class Kind : std::uint8_t { Int, Mode, Uncompressed };
  Kind kind = Kind::Int;
  CcittMode mode = CcittMode::Vertical;
  // Int: the run length; Vertical: dx (-3..3); Extension: its number (1..7).
  std::int32_t n = 0;
  // Uncompressed: pixel digits, a leading "T" ending uncompressed mode.
  std::string_view text;
};

// A binary code trie kept in one flat array. A child index above 0 is a
// branch, 0 means no code continues that way, and a negative value -(k + 1)
// is leaf k. The root is node 0, which is never anyone's child.
class HuffTree {
 public:
  struct Node {
    std::int32_t child[2] = {0, 0};
  };

  HuffTree();
  // Adds a code written as "0"/"1" characters. A code that runs into an
  // existing leaf, or ends on a branch, is "Conflicting Huffman codes".
  Result<void> add(std::string_view code, const HuffValue& value);

  const Node& node(std::int32_t index) const noexcept { return nodes_[static_cast<std::size_t>(index)]; }
  const HuffValue& leaf(std::int32_t child) const noexcept { return leaves_[static_cast<std::size_t>(-child - 1)]; }
  std::size_t leaf_count() const noexcept { return leaves_.size(); }

  // The value a whole code reaches, or nullptr (for tests and table checks).
  const HuffValue* lookup(std::string_view code) const noexcept;

 private:
  std::vector<Node> nodes_;
  std::vector<HuffValue> leaves_;
};

// The four static trees, built once per process on first use, read-only after.
const HuffTree& ccitt_mode_tree();
const HuffTree& ccitt_white_tree();
const HuffTree& ccitt_black_tree();
const HuffTree& ccitt_uncompressed_tree();

// One entry of the generated run-length and mode code tables.
struct CcittRunCode {
  const char* code;
  std::int32_t run;
};
struct CcittModeCode {
  const char* code;
  CcittMode mode;
  std::int32_t param;
};
std::span<const CcittRunCode> ccitt_white_run_codes() noexcept;
std::span<const CcittRunCode> ccitt_black_run_codes() noexcept;
std::span<const CcittModeCode> ccitt_two_dim_mode_codes() noexcept;

// Receives each line as it completes. Returning false stops the current
// `feedbytes` call and every later one (the output is full).
class CcittLineSink {
 public:
  virtual bool on_line(std::size_t y, std::span<const std::int8_t> bits) = 0;

 protected:
  ~CcittLineSink() = default;
};

class CCITTG4Parser {
 public:
  enum class ParseState : std::uint8_t { Mode, Horiz1, Horiz2, Uncompressed };

  struct CompletedLine {
    std::size_t y;
    std::vector<std::int8_t> bits;
  };

  // A parser with both lines all white. A width above kMaxCcittColumns is an
  // invalid-argument error.
  static Result<CCITTG4Parser> create(std::size_t width, bool bytealign = false);

  // Back to the first line: y 0, both lines white, no queued lines, cursor at
  // the root of the mode tree.
  void reset();

  // Decodes the bits of `data`, most significant first. Codes may continue
  // from one call into the next. Without a sink, completed lines are queued
  // for take_completed_lines(); with one, each goes to the sink at once.
  void feedbytes(ByteView data);
  void feedbytes(ByteView data, CcittLineSink& sink);

  // The coding actions; they complete no line themselves.
  void do_vertical(std::int32_t dx);
  void do_pass();
  void do_horizontal(std::size_t n1, std::size_t n2);
  void do_uncompressed(std::string_view bits);

  // Completes the line when the position has reached the width; returns
  // whether it did.
  bool flush_line();
  // The current line becomes the reference line; a new white line of `width`.
  void reset_line();

  std::vector<CompletedLine> take_completed_lines();

  // The first `width` values of the current line as "0"/"1" characters.
  std::string get_bits() const;
  // The values before the current position, each as its decimal text (one
  // digit for the values 0 to 9).
  std::string get_bits_before_curpos() const;

  std::size_t width() const noexcept { return width_; }
  bool bytealign() const noexcept { return bytealign_; }
  std::size_t y() const noexcept { return y_; }
  ParseState state() const noexcept { return state_; }
  bool stopped() const noexcept { return stopped_; }
  std::int64_t curpos() const noexcept { return curpos_; }
  void set_curpos(std::int64_t pos) noexcept { curpos_ = pos; }
  std::int8_t color() const noexcept { return color_; }
  void set_color(std::int8_t c) noexcept { color_ = c; }
  const std::vector<std::int8_t>& curline() const noexcept { return curline_; }
  void set_curline(std::vector<std::int8_t> line) noexcept { curline_ = std::move(line); }
  const std::vector<std::int8_t>& refline() const noexcept { return refline_; }

 private:
  CCITTG4Parser(std::size_t width, bool bytealign);

  // Runs the action of the current state for one leaf; false ends the call.
  bool on_leaf(const HuffValue& v);
  void to_root(const HuffTree& tree) noexcept {
    tree_ = &tree;
    cursor_ = 0;
  }
  // First changing element of colour `c` on the reference line after `after`,
  // or the reference line's length.
  std::size_t changing_element(std::int64_t after, std::int8_t c) const noexcept;
  // Sets [from, to) of the current line to `c`, clipped to the line.
  void fill(std::int64_t from, std::int64_t to, std::int8_t c) noexcept;
  void feed(ByteView data);

  std::size_t width_;
  bool bytealign_;
  std::vector<std::int8_t> curline_;
  std::vector<std::int8_t> refline_;
  std::int64_t curpos_ = -1;
  std::int8_t color_ = 1;
  std::size_t y_ = 0;
  ParseState state_ = ParseState::Mode;
  const HuffTree* tree_;
  std::int32_t cursor_ = 0;
  std::size_t n1_ = 0;
  std::size_t n2_ = 0;
  bool stopped_ = false;
  CcittLineSink* sink_ = nullptr;  // set only for the duration of one feedbytes call
  std::vector<CompletedLine> completed_;
};

class CCITTFaxDecoder {
 public:
  // `reversed` is BlackIs1. Packed output is bounded by `max_out` bytes: a
  // line that would pass it is not packed, the decoder is over its bound
  // from then on, and this and every later feedbytes or output_line call
  // fails with codec::output_limit_error (the output so far is whole lines,
  // but not the whole image).
  static Result<CCITTFaxDecoder> create(std::size_t width, bool bytealign = false, bool reversed = false,
                                        std::size_t max_out = limits::kMaxDecodedStreamSize);

  // Decodes and packs every line completed by `data`.
  Result<void> feedbytes(ByteView data);
  // Packs `bits` into ceil(n / 8) bytes, most significant bit first, a bit set
  // where the value is not 0 (after v -> 1 - v when reversed). `y` is unused.
  Result<void> output_line(std::size_t y, std::span<const std::int8_t> bits);
  // A copy of everything packed so far; the decoder stays usable.
  Bytes close() const { return buf_; }

  const Bytes& output() const noexcept { return buf_; }
  // Whether a line was refused because it would have passed the bound.
  bool over() const noexcept { return over_; }
  bool reversed() const noexcept { return reversed_; }
  CCITTG4Parser& parser() noexcept { return parser_; }
  const CCITTG4Parser& parser() const noexcept { return parser_; }

 private:
  CCITTFaxDecoder(CCITTG4Parser parser, bool reversed, std::size_t max_out)
      : parser_(std::move(parser)), reversed_(reversed), max_out_(max_out) {}

  CCITTG4Parser parser_;
  bool reversed_;
  std::size_t max_out_;
  bool over_ = false;
  Bytes buf_;
};

}  // namespace quarnel::codec
