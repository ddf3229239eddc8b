#include "quarnel/codec/ccitt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "quarnel/codec/output_limit.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel::codec {

namespace {

#include "quarnel/codec/ccitt_tables.inc"

constexpr std::int8_t kWhite = 1;

std::int8_t opposite(std::int8_t c) noexcept { return static_cast<std::int8_t>(1 - c); }

// The builder of a tree from fixed tables that are known to be prefix-free;
// a conflict there is a build mistake, so the tree is left as far as it got.
template <class F>
auto built_by(F fill) {
  return [fill] {
    HuffTree t;
    fill(t);
    return t;
  };
}

HuffValue run_value(std::int32_t run) { return HuffValue{HuffValue::Kind::Int, CcittMode::Vertical, run, {}}; }
HuffValue mode_value(CcittMode m, std::int32_t n = 0) { return HuffValue{HuffValue::Kind::Mode, m, n, {}}; }

}  // namespace

HuffTree::HuffTree() { nodes_.emplace_back(); }

Result<void> HuffTree::add(std::string_view code, const HuffValue& value) {
  if (code.empty()) return fail(PdfError::invalid_argument("Conflicting Huffman codes"));
  std::int32_t at = 0;
  for (std::size_t k = 0; k < code.size(); ++k) {
    if (code[k] != '0' && code[k] != '1') return fail(PdfError::invalid_argument("Conflicting Huffman codes"));
    const int bit = code[k] == '1' ? 1 : 0;
    std::int32_t& child = nodes_[static_cast<std::size_t>(at)].child[bit];
    if (child < 0) return fail(PdfError::invalid_argument("Conflicting Huffman codes"));
    if (k + 1 == code.size()) {
      if (child != 0) return fail(PdfError::invalid_argument("Conflicting Huffman codes"));
      leaves_.push_back(value);
      child = -static_cast<std::int32_t>(leaves_.size());
      return {};
    }
    if (child == 0) {
      child = static_cast<std::int32_t>(nodes_.size());
      nodes_.emplace_back();  // `child` may dangle from here on
    }
    at = nodes_[static_cast<std::size_t>(at)].child[bit];
  }
  return {};
}

const HuffValue* HuffTree::lookup(std::string_view code) const noexcept {
  std::int32_t at = 0;
  for (std::size_t k = 0; k < code.size(); ++k) {
    const std::int32_t child = node(at).child[code[k] == '1' ? 1 : 0];
    if (child == 0) return nullptr;
    if (child < 0) return k + 1 == code.size() ? &leaf(child) : nullptr;
    at = child;
  }
  return nullptr;
}

std::span<const CcittRunCode> ccitt_white_run_codes() noexcept { return kWhiteRunCodes; }
std::span<const CcittRunCode> ccitt_black_run_codes() noexcept { return kBlackRunCodes; }
std::span<const CcittModeCode> ccitt_two_dim_mode_codes() noexcept { return kTwoDimModeCodes; }

const HuffTree& ccitt_mode_tree() {
  static constinit LazyStatic<HuffTree> tree;
  return tree.get(built_by([](HuffTree& t) {
    for (const auto& m : kTwoDimModeCodes) (void)t.add(m.code, mode_value(m.mode, m.param));
    // The T.6 extension codes: uncompressed mode, the seven other
    // extensions, and the end of the block (two EOL codes).
    (void)t.add("0000001111", mode_value(CcittMode::Uncompressed));
    for (std::int32_t n = 1; n <= 7; ++n) {
      // Extension(n) is 0000001 followed by n - 1 in three bits.
      char code[] = "0000001000";
      const std::int32_t v = n - 1;
      code[7] = static_cast<char>('0' + ((v >> 2) & 1));
      code[8] = static_cast<char>('0' + ((v >> 1) & 1));
      code[9] = static_cast<char>('0' + (v & 1));
      (void)t.add(code, mode_value(CcittMode::Extension, n));
    }
    (void)t.add("000000000001000000000001", mode_value(CcittMode::Eofb));
  }));
}

const HuffTree& ccitt_white_tree() {
  static constinit LazyStatic<HuffTree> tree;
  return tree.get(built_by([](HuffTree& t) {
    for (const auto& c : kWhiteRunCodes) (void)t.add(c.code, run_value(c.run));
  }));
}

const HuffTree& ccitt_black_tree() {
  static constinit LazyStatic<HuffTree> tree;
  return tree.get(built_by([](HuffTree& t) {
    for (const auto& c : kBlackRunCodes) (void)t.add(c.code, run_value(c.run));
  }));
}

const HuffTree& ccitt_uncompressed_tree() {
  // T.6 uncompressed mode: pixel patterns, and the exit codes "T" + the
  // colour to continue with + the pixels still to write.
  static constinit LazyStatic<HuffTree> tree;
  return tree.get(built_by([](HuffTree& t) {
    static constexpr std::pair<const char*, const char*> kCodes[] = {
        {"1", "1"},          {"01", "01"},         {"001", "001"},       {"0001", "0001"},
        {"00001", "00001"},  {"000001", "00000"},  {"00000011", "T00"},  {"00000010", "T10"},
        {"000000011", "T000"}, {"000000010", "T100"}, {"0000000011", "T0000"}, {"0000000010", "T1000"},
        {"00000000011", "T00000"}, {"00000000010", "T10000"},
    };
    for (const auto& [code, text] : kCodes) {
      (void)t.add(code, HuffValue{HuffValue::Kind::Uncompressed, CcittMode::Vertical, 0, text});
    }
  }));
}

// ---------------------------------------------------------------------------

CCITTG4Parser::CCITTG4Parser(std::size_t width, bool bytealign)
    : width_(width), bytealign_(bytealign), tree_(&ccitt_mode_tree()) {
  reset();
}

Result<CCITTG4Parser> CCITTG4Parser::create(std::size_t width, bool bytealign) {
  if (width > limits::kMaxCcittColumns) {
    return fail(PdfError::invalid_argument(
        fmt::format("CCITT width {} exceeds the limit of {} pixels", width, limits::kMaxCcittColumns)));
  }
  return CCITTG4Parser(width, bytealign);
}

void CCITTG4Parser::reset() {
  y_ = 0;
  curline_.assign(width_, kWhite);
  refline_.assign(width_, kWhite);
  curpos_ = -1;
  color_ = kWhite;
  state_ = ParseState::Mode;
  to_root(ccitt_mode_tree());
  n1_ = n2_ = 0;
  stopped_ = false;
  completed_.clear();
}

void CCITTG4Parser::reset_line() {
  // The finished line becomes the reference; its storage is reused for the
  // next line instead of copying.
  std::swap(refline_, curline_);
  curline_.assign(width_, kWhite);
  curpos_ = -1;
  color_ = kWhite;
}

bool CCITTG4Parser::flush_line() {
  if (curpos_ < 0 || static_cast<std::uint64_t>(curpos_) < width_) return false;
  if (sink_ != nullptr) {
    if (!sink_->on_line(y_, curline_)) stopped_ = true;
  } else {
    completed_.push_back(CompletedLine{y_, curline_});
  }
  ++y_;
  reset_line();
  return true;
}

std::vector<CCITTG4Parser::CompletedLine> CCITTG4Parser::take_completed_lines() {
  std::vector<CompletedLine> out;
  out.swap(completed_);
  return out;
}

std::size_t CCITTG4Parser::changing_element(std::int64_t after, std::int8_t c) const noexcept {
  const std::size_t len = refline_.size();
  const std::size_t start = after < 0 ? 0 : static_cast<std::size_t>(after) + 1;
  if (start >= len || after == std::numeric_limits<std::int64_t>::max()) return len;
  const std::int8_t* ref = refline_.data();
  std::size_t x = start;
  // Position x changes to colour c when ref[x] == c and the pixel before it
  // (white before the line) is not c.
  if (x == 0) {
    if (ref[0] == c && c != kWhite) return 0;
    x = 1;
  }
  while (x < len) {
    // Skip to the next pixel of colour c, then check what precedes it.
    const void* hit = std::memchr(ref + x, static_cast<unsigned char>(c), len - x);
    if (hit == nullptr) return len;
    x = static_cast<std::size_t>(static_cast<const std::int8_t*>(hit) - ref);
    if (ref[x - 1] != c) return x;
    // Inside a run of c: go to its end.
    while (x < len && ref[x] == c) ++x;
  }
  return len;
}

void CCITTG4Parser::fill(std::int64_t from, std::int64_t to, std::int8_t c) noexcept {
  const auto size = static_cast<std::int64_t>(curline_.size());
  from = std::clamp<std::int64_t>(from, 0, size);
  to = std::clamp<std::int64_t>(to, 0, size);
  if (to > from) {
    std::memset(curline_.data() + from, static_cast<unsigned char>(c), static_cast<std::size_t>(to - from));
  }
}

void CCITTG4Parser::do_vertical(std::int32_t dx) {
  const auto b1 = static_cast<std::int64_t>(changing_element(curpos_, opposite(color_)));
  const std::int64_t a1 = std::clamp<std::int64_t>(b1 + dx, 0, static_cast<std::int64_t>(width_));
  const std::int64_t a0 = std::max<std::int64_t>(curpos_, 0);
  if (a1 > a0) {
    fill(a0, a1, color_);
  } else if (a1 < a0) {
    fill(a1, a0, color_);
  }
  curpos_ = a1;
  color_ = opposite(color_);
}

void CCITTG4Parser::do_pass() {
  const std::size_t b1 = changing_element(curpos_, opposite(color_));
  const std::size_t b2 = b1 >= refline_.size() ? refline_.size()
                                                : changing_element(static_cast<std::int64_t>(b1), color_);
  const std::int64_t a0 = std::max<std::int64_t>(curpos_, 0);
  const auto b2s = static_cast<std::int64_t>(b2);
  fill(a0, b2s, color_);
  curpos_ = b2s;
}

void CCITTG4Parser::do_horizontal(std::size_t n1, std::size_t n2) {
  const std::uint64_t size = curline_.size();
  std::uint64_t x = curpos_ < 0 ? 0 : static_cast<std::uint64_t>(curpos_);
  if (x < size) {
    const std::uint64_t w1 = std::min<std::uint64_t>(n1, size - x);
    fill(static_cast<std::int64_t>(x), static_cast<std::int64_t>(x + w1), color_);
    x += w1;
    const std::uint64_t w2 = std::min<std::uint64_t>(n2, size - x);
    fill(static_cast<std::int64_t>(x), static_cast<std::int64_t>(x + w2), opposite(color_));
    x += w2;
  }
  curpos_ = static_cast<std::int64_t>(x);
}

void CCITTG4Parser::do_uncompressed(std::string_view bits) {
  std::int64_t pos = std::max<std::int64_t>(curpos_, 0);
  for (const char ch : bits) {
    if (stopped_ || pos >= static_cast<std::int64_t>(curline_.size())) break;
    curline_[static_cast<std::size_t>(pos)] = static_cast<std::int8_t>(ch == '1' ? 1 : 0);
    curpos_ = pos + 1;
    pos = flush_line() ? 0 : curpos_;
  }
}

std::string CCITTG4Parser::get_bits() const {
  const std::size_t n = std::min(width_, curline_.size());
  std::string s(n, '0');
  for (std::size_t k = 0; k < n; ++k) {
    if (curline_[k] != 0) s[k] = '1';
  }
  return s;
}

std::string CCITTG4Parser::get_bits_before_curpos() const {
  const std::size_t n =
      curpos_ < 0 ? 0 : std::min(curline_.size(), static_cast<std::size_t>(curpos_));
  std::string s;
  s.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int8_t v = curline_[k];
    if (v >= 0 && v <= 9) {
      s.push_back(static_cast<char>('0' + v));
    } else {
      s += fmt::format("{}", v);
    }
  }
  return s;
}

bool CCITTG4Parser::on_leaf(const HuffValue& v) {
  switch (state_) {
    case ParseState::Mode:
      if (v.kind != HuffValue::Kind::Mode) return true;
      switch (v.mode) {
        case CcittMode::Vertical:
          do_vertical(v.n);
          flush_line();
          to_root(ccitt_mode_tree());
          return true;
        case CcittMode::Pass:
          do_pass();
          flush_line();
          to_root(ccitt_mode_tree());
          return true;
        case CcittMode::Horizontal:
          n1_ = 0;
          state_ = ParseState::Horiz1;
          to_root(color_ == kWhite ? ccitt_white_tree() : ccitt_black_tree());
          return true;
        case CcittMode::Uncompressed:
          state_ = ParseState::Uncompressed;
          to_root(ccitt_uncompressed_tree());
          return true;
        case CcittMode::Extension:
          // Not supported: the code is ignored and reading goes on from the
          // extension leaf's parent.
          return true;
        case CcittMode::Eofb:
          return false;
      }
      return true;
    case ParseState::Horiz1:
    case ParseState::Horiz2: {
      if (v.kind != HuffValue::Kind::Int) return true;
      const auto r = static_cast<std::size_t>(v.n);
      std::size_t& acc = state_ == ParseState::Horiz1 ? n1_ : n2_;
      // Saturating: a long chain of make-up codes must not wrap.
      acc = acc > std::numeric_limits<std::size_t>::max() - r ? std::numeric_limits<std::size_t>::max() : acc + r;
      if (r >= 64) {
        cursor_ = 0;  // make-up code: the same colour's tree again
        return true;
      }
      color_ = opposite(color_);
      if (state_ == ParseState::Horiz1) {
        n2_ = 0;
        state_ = ParseState::Horiz2;
        to_root(color_ == kWhite ? ccitt_white_tree() : ccitt_black_tree());
      } else {
        state_ = ParseState::Mode;
        do_horizontal(n1_, n2_);
        flush_line();
        to_root(ccitt_mode_tree());
      }
      return true;
    }
    case ParseState::Uncompressed:
      if (v.kind != HuffValue::Kind::Uncompressed) return true;
      if (!v.text.empty() && v.text[0] == 'T') {
        state_ = ParseState::Mode;
        color_ = static_cast<std::int8_t>(v.text.size() > 1 && v.text[1] == '1' ? 1 : 0);
        do_uncompressed(v.text.size() > 2 ? v.text.substr(2) : std::string_view{});
        to_root(ccitt_mode_tree());
      } else {
        do_uncompressed(v.text);
        to_root(ccitt_uncompressed_tree());
      }
      return true;
  }
  return true;
}

void CCITTG4Parser::feed(ByteView data) {
  const HuffTree* tree = tree_;
  std::int32_t cursor = cursor_;
  for (const std::uint8_t byte : data) {
    for (int shift = 7; shift >= 0; --shift) {
      const std::int32_t child = tree->node(cursor).child[(byte >> shift) & 1];
      if (child > 0) {
        cursor = child;
        continue;
      }
      if (child == 0) continue;  // no code goes this way: the bit is dropped
      tree_ = tree;
      cursor_ = cursor;
      const std::size_t lines_before = y_;
      const bool go_on = on_leaf(tree->leaf(child));
      if (!go_on || stopped_) return;  // end of block, or the sink is full
      tree = tree_;
      cursor = cursor_;
      // With EncodedByteAlign every line's code starts on a byte boundary:
      // the fill bits after a completed line are skipped.
      if (bytealign_ && y_ != lines_before && state_ == ParseState::Mode) break;
    }
  }
  tree_ = tree;
  cursor_ = cursor;
}

void CCITTG4Parser::feedbytes(ByteView data) {
  if (stopped_) return;
  sink_ = nullptr;
  feed(data);
}

void CCITTG4Parser::feedbytes(ByteView data, CcittLineSink& sink) {
  if (stopped_) return;
  sink_ = &sink;
  feed(data);
  sink_ = nullptr;
}

// ---------------------------------------------------------------------------

Result<CCITTFaxDecoder> CCITTFaxDecoder::create(std::size_t width, bool bytealign, bool reversed,
                                                std::size_t max_out) {
  auto parser = CCITTG4Parser::create(width, bytealign);
  if (!parser) return fail(std::move(parser.error()));
  return CCITTFaxDecoder(std::move(*parser), reversed, max_out);
}

Result<void> CCITTFaxDecoder::output_line(std::size_t /*y*/, std::span<const std::int8_t> bits) {
  const std::size_t nbytes = bits.size() / 8 + (bits.size() % 8 != 0 ? 1 : 0);
  if (over_ || nbytes > max_out_ - buf_.size()) {
    over_ = true;
    return fail(output_limit_error(max_out_));
  }
  const std::size_t at = buf_.size();
  buf_.resize(at + nbytes, 0);
  std::uint8_t* dst = buf_.data() + at;
  // A bit is set where the (possibly inverted) value is not 0: v != 0, or
  // 1 - v != 0 when reversed.
  const std::int8_t zero = reversed_ ? 1 : 0;
  const std::size_t npix = bits.size();
  std::size_t i = 0;
  for (; i + 8 <= npix; i += 8) {
    unsigned b = 0;
    for (std::size_t k = 0; k < 8; ++k) b = (b << 1) | (bits[i + k] != zero ? 1u : 0u);
    dst[i / 8] = static_cast<std::uint8_t>(b);
  }
  if (i < npix) {
    unsigned b = 0;
    for (std::size_t k = i; k < npix; ++k) b |= (bits[k] != zero ? 1u : 0u) << (7 - (k - i));
    dst[i / 8] = static_cast<std::uint8_t>(b);
  }
  return {};
}

namespace {
// Packs each completed line; a line refused at the bound stops the parser.
class PackingSink final : public CcittLineSink {
 public:
  explicit PackingSink(CCITTFaxDecoder& d) : d_(d) {}
  bool on_line(std::size_t y, std::span<const std::int8_t> bits) override {
    return d_.output_line(y, bits).has_value();
  }

 private:
  CCITTFaxDecoder& d_;
};
}  // namespace

Result<void> CCITTFaxDecoder::feedbytes(ByteView data) {
  if (!over_) {
    PackingSink sink(*this);
    parser_.feedbytes(data, sink);
  }
  if (over_) return fail(output_limit_error(max_out_));
  return {};
}

Result<Bytes> ccittfaxdecode(ByteView in, const CcittParams& params, std::size_t max_out) {
  if (params.k != -1) return fail(PdfError::decode(fmt::format("Unsupported K value: {}", params.k)));
  if (params.columns > limits::kMaxCcittColumns) {
    return fail(PdfError::decode(
        fmt::format("CCITT Columns {} exceeds the limit of {}", params.columns, limits::kMaxCcittColumns)));
  }
  auto decoder = CCITTFaxDecoder::create(params.columns, params.encoded_byte_align, params.black_is_1, max_out);
  if (!decoder) return fail(std::move(decoder.error()));
  if (auto fed = decoder->feedbytes(in); !fed) return fail(std::move(fed.error()));
  return decoder->close();
}

}  // namespace quarnel::codec
