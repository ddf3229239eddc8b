// Fuzz target for a document's filter chain (run_filter_chain): chains of one
// to three of FlateDecode, LZWDecode, ASCII85Decode, ASCIIHexDecode,
// RunLengthDecode and CCITTFaxDecode, each with decode parameters (PNG and
// TIFF predictors, EarlyChange, the fax parameters; values of the wrong type
// too), over the rest of the input as the stream's bytes.
//
// The chain is first decoded one filter at a time with a large cap, which
// gives each decoder's output size, the most the chain's cap must allow.
// Then the output cap's contract is checked: under a cap that every decoder
// output fits, the chain gives exactly the large-cap result; under a smaller
// one it fails with the limit error of that cap. A cut result is never
// reported as success. Caps tried: one picked by the input, the exact need
// and one byte less. Also: a predictor never makes its input longer.
//
// Input layout: one byte for the chain length, five bytes per filter (see
// entry_of), two bytes for the picked cap, then the stream's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "quarnel/codec/output_limit.hpp"
#include "quarnel/document/filter_chain.hpp"
#include "quarnel/document/pdf_document.hpp"

using namespace quarnel;

namespace {

// The reference cap: far above what inputs of the fuzzer's length decode
// to, except bombs, which must fail under every cap alike.
constexpr std::size_t kLargeCap = std::size_t{16} << 20;

[[noreturn]] void fail() { __builtin_trap(); }

std::string spelled(std::uint8_t b) {
  static const char* const kNames[][2] = {{"FlateDecode", "Fl"},       {"LZWDecode", "LZW"},
                                          {"ASCII85Decode", "A85"},    {"ASCIIHexDecode", "AHx"},
                                          {"RunLengthDecode", "RL"},   {"CCITTFaxDecode", "CCF"}};
  // Mostly the six filters; now and then an image codec, which ends the chain.
  if (b >= 0xF8) return b & 1 ? "DCTDecode" : "JPXDecode";
  std::string name = kNames[(b & 0x1F) % 6][(b >> 5) & 1];
  if ((b & 0x40) != 0) {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return name;
}

// Value number v (from 1) of a parameter: one of `values`, a real (the wrong
// type, which counts as absent) or v itself.
PDFObject pick(unsigned v, std::initializer_list<std::int64_t> values) {
  const std::size_t n = values.size(), k = (v - 1) % (n + 2);
  if (k < n) return PDFObject(values.begin()[k]);
  if (k == n) return PDFObject(2.5);
  return PDFObject(std::int64_t{v});
}

// A filter and its parameters from five input bytes: the name; the
// predictor (high bit: no parameters at all); Colors and BitsPerComponent;
// Columns (shared by the predictors and the fax filter); the filter's own
// parameters. A value byte (or nibble) of 0 leaves the key out.
FilterEntry entry_of(fuzz::FuzzInput& in) {
  FilterEntry e;
  e.name = spelled(in.byte());
  const std::uint8_t pred = in.byte(), shape = in.byte(), columns = in.byte(), own = in.byte();
  if ((pred & 0x80) != 0) return e;
  PDFDict d;
  if ((pred & 0x7F) != 0) d.set("Predictor", pick(pred & 0x7F, {2, 10, 11, 12, 13, 14, 15, 1, 3, -1}));
  if ((shape & 0x0F) != 0) d.set("Colors", pick(shape & 0x0F, {1, 2, 3, 4, 0, -1}));
  if ((shape >> 4) != 0) d.set("BitsPerComponent", pick(shape >> 4, {8, 1, 2, 4, 16, 3, 0}));
  if (columns != 0) {
    static constexpr std::int64_t kOdd[] = {0, -4, 1728, 2048, std::int64_t{1} << 20, std::int64_t{1} << 40};
    d.set("Columns", columns < 0xF0 ? PDFObject(std::int64_t{columns}) : columns < 0xF6 ? PDFObject(kOdd[columns - 0xF0])
                                                                                          : PDFObject(2.5));
  }
  if ((own & 0x03) != 3) d.set("K", PDFObject(std::int64_t{-1}));
  else if ((own & 0x04) != 0) d.set("K", pick((own >> 3) & 7, {0, 1, -2}));
  if ((own & 0x08) != 0) d.set("BlackIs1", PDFObject((own & 0x10) != 0));
  if ((own & 0x20) != 0) d.set("EncodedByteAlign", true);
  if ((own & 0x40) != 0) d.set("EarlyChange", pick(1 + ((own >> 7) | ((own & 0x10) >> 3)), {0, 1}));
  e.params = std::move(d);
  return e;
}

bool limit_error(const Result<Bytes>& r, std::size_t cap) {
  return !r && codec::is_output_limit_error(r.error(), cap);
}

// What the chain must give under `cap`: the large-cap result when every
// decoder output fits, otherwise the limit error of `cap`.
void expect_under(const Bytes& input, const std::vector<FilterEntry>& chain, std::size_t cap, std::size_t need,
                  const Result<Bytes>& reference, bool reference_hit_limit) {
  const Result<Bytes> got = document::run_filter_chain(input, chain, cap);
  if (reference_hit_limit || need > cap) {
    if (!limit_error(got, cap)) fail();
    return;
  }
  if (got.has_value() != reference.has_value()) fail();
  if (got) {
    if (*got != *reference) fail();
  } else if (!(got.error() == reference.error())) {
    fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const int length = 1 + in.byte() % 3;
  std::vector<FilterEntry> chain;
  for (int i = 0; i < length; ++i) chain.push_back(entry_of(in));
  const std::size_t picked = std::size_t{in.byte()} << 8 | in.byte();
  const std::size_t header = 1 + 5 * static_cast<std::size_t>(length) + 2;
  const Bytes input(data + std::min(header, size), data + size);

  // One filter at a time under the large cap: each decoder's output size
  // (its parameters without Predictor) and the bytes the next filter gets.
  std::size_t need = 0;
  bool hit_limit = false;
  std::optional<PdfError> stage_error;
  Bytes current = input;
  for (const FilterEntry& f : chain) {
    // An image codec ends the chain with the bytes as they are: no decoder
    // output, nothing the cap bounds.
    const document::FilterKind kind = document::filter_kind(f.name);
    if (kind == document::FilterKind::DCT || kind == document::FilterKind::JPX) break;
    FilterEntry bare = f;
    if (bare.params) bare.params->erase("Predictor");
    Result<Bytes> decoded = document::run_filter_chain(current, {bare}, kLargeCap);
    if (!decoded) {
      hit_limit = codec::is_output_limit_error(decoded.error(), kLargeCap);
      stage_error = decoded.error();
      break;
    }
    need = std::max(need, decoded->size());
    Result<Bytes> predicted = document::run_filter_chain(current, {f}, kLargeCap);
    if (!predicted) fail();  // a predictor never fails
    if (predicted->size() > decoded->size()) fail();
    current = std::move(*predicted);
  }

  // The whole chain under the large cap agrees with the filters one by one.
  const Result<Bytes> reference = document::run_filter_chain(input, chain, kLargeCap);
  if (stage_error) {
    if (reference || !(reference.error() == *stage_error)) fail();
  } else if (!reference || *reference != current) {
    fail();
  }
  if (hit_limit) {
    expect_under(input, chain, picked, need, reference, true);
    return 0;
  }
  expect_under(input, chain, picked, need, reference, false);
  expect_under(input, chain, need, need, reference, false);
  if (need > 0) expect_under(input, chain, need - 1, need, reference, false);
  return 0;
}
