#include "quarnel/document/xref_syntax.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARNEL_WIDE_KEYWORD_SCAN 1
#endif

namespace quarnel::document {

namespace {

bool is_ascii_digit(std::uint8_t b) noexcept { return b >= '0' && b <= '9'; }

// Sixteen bytes compared at once; the compiler maps these operations onto
// the target's vector registers (SSE2 on x86-64, NEON on ARM).
using Block = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(Block);

Block load_block(const std::uint8_t* p) noexcept {
  Block b;
  std::memcpy(&b, p, kBlockSize);
  return b;
}

Block splat(std::uint8_t v) noexcept {
  Block b;
  for (std::size_t i = 0; i < kBlockSize; ++i) b[i] = v;
  return b;
}

bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

// The UTF-8 character that ends exactly at `end` (exclusive), if the bytes
// before it form one valid, shortest-form sequence.
std::optional<std::pair<char32_t, std::size_t>> char_ending_at(ByteView d, std::size_t end) noexcept {
  if (end == 0) return std::nullopt;
  std::uint8_t last = d[end - 1];
  if (last < 0x80) return std::pair<char32_t, std::size_t>{last, 1};
  if (!is_continuation(last)) return std::nullopt;
  for (std::size_t len = 2; len <= 4 && len <= end; ++len) {
    std::uint8_t lead = d[end - len];
    if (is_continuation(lead)) continue;
    char32_t cp = 0;
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      cp = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    if (need != len) return std::nullopt;
    for (std::size_t i = end - len + 1; i < end; ++i) cp = (cp << 6) | (d[i] & 0x3Fu);
    const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair<char32_t, std::size_t>{cp, len};
  }
  return std::nullopt;
}

// The UTF-8 character that starts at `pos`, if valid.
std::optional<char32_t> char_starting_at(ByteView d, std::size_t pos) noexcept {
  if (pos >= d.size()) return std::nullopt;
  std::uint8_t lead = d[pos];
  if (lead < 0x80) return lead;
  std::size_t len = 0;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
  else return std::nullopt;
  if (d.size() - pos < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(d[pos + i])) return std::nullopt;
  }
  auto c = char_ending_at(d, pos + len);
  if (!c || c->second != len) return std::nullopt;
  return c->first;
}

bool is_unicode_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_unicode_digit(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(u)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Moves `end` back over a maximal run of characters of a class; returns the
// new start.
template <class Pred>
std::size_t run_back(ByteView d, std::size_t end, std::size_t floor, Pred pred) noexcept {
  while (end > floor) {
    auto c = char_ending_at(d, end);
    if (!c || end - c->second < floor || !pred(c->first)) break;
    end -= c->second;
  }
  return end;
}

// Whether the "#" at `hash` lies in a name that could spell ObjStm with
// #XX escapes: a "/" followed by the letters of the name and escapes only,
// between 6 characters and 18 (every letter escaped), the "#" among them.
bool escaped_name_at(ByteView data, std::size_t hash) noexcept {
  const auto allowed = [](std::uint8_t c) {
    return c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'O' ||
           c == 'S' || c == 'j' || c == 'm' || c == 't';
  };
  const std::uint8_t* const begin = data.data();
  const std::uint8_t* const end = begin + data.size();
  const std::uint8_t* h = begin + hash;
  const std::uint8_t* first = h;
  while (first > begin && h - first < 18 && allowed(first[-1])) --first;
  const std::uint8_t* last = h + 1;
  while (last != end && last - first < 18 && allowed(*last)) ++last;
  // "/" is not among the allowed bytes, so the walk back stops at the
  // name's start when that is close enough.
  return first > begin && first[-1] == '/' && last - first >= 6;
}

// A comparison of two blocks: each lane all ones or all zeros.
using Mask = signed char __attribute__((vector_size(16)));

// The lanes of a mask that are set, one bit per lane.
std::uint32_t lane_bits(const Mask& m) noexcept {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
#else
  std::uint32_t bits = 0;
  for (std::size_t j = 0; j < kBlockSize; ++j) bits |= (m[j] != 0 ? 1u : 0u) << j;
  return bits;
#endif
}

constexpr std::string_view kObj = "obj";
constexpr std::string_view kEndstream = "endstream";
constexpr std::string_view kObjStm = "ObjStm";

// One keyword's positions while the scan lists them, up to the cap.
class KeywordList {
 public:
  explicit KeywordList(std::size_t cap) noexcept : cap_(cap), open_(cap > 0) {}
  bool open() const noexcept { return open_; }
  void add(std::size_t pos) {
    positions_.push_back(pos);
    if (positions_.size() == cap_) {
      open_ = false;
      covered_ = pos + 1;
    }
  }
  KeywordIndex finish(ByteView data, std::string_view keyword) {
    return KeywordIndex(data, keyword, std::move(positions_), open_ ? data.size() : covered_);
  }

 private:
  std::size_t cap_;
  bool open_;
  std::size_t covered_ = 0;
  std::vector<std::size_t> positions_;
};

}  // namespace

std::optional<std::size_t> KeywordIndex::find_from(std::size_t from) const noexcept {
  if (auto it = std::lower_bound(positions_.begin(), positions_.end(), from); it != positions_.end()) return *it;
  if (covered_ >= data_.size()) return std::nullopt;
  return find_keyword(data_, std::max(from, covered_), keyword_);
}

namespace {

// The state of one keyword scan: what it found so far, and the check of one
// candidate position, whose first byte says which keyword it may begin (the
// whole keyword is compared there).
class KeywordScan {
 public:
  KeywordScan(ByteView data, std::size_t max_entries) noexcept : data_(data), obj_(max_entries), end_(max_entries) {}

  void visit(std::size_t i) {
    switch (data_[i]) {
      case 'o':
        if (obj_.open() && starts_with_at(data_, i, kObj)) obj_.add(i);
        break;
      case 'e':
        if (end_.open() && starts_with_at(data_, i, kEndstream)) end_.add(i);
        break;
      case 'O':
        if (!may_name_) may_name_ = starts_with_at(data_, i, kObjStm);
        break;
      case '#':
        if (!may_name_) may_name_ = escaped_name_at(data_, i);
        break;
      default:
        break;
    }
  }
  bool may_name() const noexcept { return may_name_; }
  bool done() const noexcept { return !obj_.open() && !end_.open() && may_name_; }
  FileKeywords finish() {
    return FileKeywords{obj_.finish(data_, kObj), EndstreamIndex(end_.finish(data_, kEndstream)), may_name_};
  }

 private:
  ByteView data_;
  KeywordList obj_;
  KeywordList end_;
  bool may_name_ = false;
};

// The block loops below find candidates by a position's first byte and the
// byte two places on: "obj" and "ObjStm" have a j there, "endstream" a d. In
// binary data about one position in 65536 passes, plus every "#" until the
// pre-check has its answer. Each loop visits the candidates of whole blocks
// from `from` up to `to` and returns where it stopped: at the last whole
// block, or after the block that finished the scan. A block reads up to two
// bytes past its end, which must lie before `n`.

std::size_t scan_blocks_portable(const std::uint8_t* d, std::size_t from, std::size_t to, std::size_t n,
                                 KeywordScan& scan) {
  const Block lower_o = splat('o'), letter_j = splat('j'), letter_e = splat('e'), letter_d = splat('d'),
              hash = splat('#'), case_bit = splat(0x20);
  Mask hash_wanted = ~Mask{};
  auto candidates = [&](std::size_t at) {
    const Block b0 = load_block(d + at), b2 = load_block(d + at + 2);
    return (((b0 | case_bit) == lower_o) & (b2 == letter_j)) | ((b0 == letter_e) & (b2 == letter_d)) |
           ((b0 == hash) & hash_wanted);
  };
  std::size_t i = from;
  while (to - i >= 2 * kBlockSize && n - i >= 2 * kBlockSize + 2) {
    std::uint32_t bits = lane_bits(candidates(i)) | lane_bits(candidates(i + kBlockSize)) << kBlockSize;
    i += 2 * kBlockSize;
    if (bits == 0) continue;
    do {
      scan.visit(i - 2 * kBlockSize + static_cast<std::size_t>(std::countr_zero(bits)));
      bits &= bits - 1;
    } while (bits != 0);
    if (scan.done()) break;
    if (scan.may_name()) hash_wanted = Mask{};
  }
  return i;
}

#if defined(QUARNEL_WIDE_KEYWORD_SCAN)
// The same loop over 64 bytes a step in 32-byte registers, for processors
// that have them (chosen at run time).
__attribute__((target("avx2"))) std::uint32_t wide_candidates(const std::uint8_t* p, __m256i hash_wanted) {
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  const __m256i obj = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(b0, _mm256_set1_epi8(0x20)),
                                                         _mm256_set1_epi8('o')),
                                       _mm256_cmpeq_epi8(b2, _mm256_set1_epi8('j')));
  const __m256i end =
      _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('e')), _mm256_cmpeq_epi8(b2, _mm256_set1_epi8('d')));
  const __m256i name = _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('#')), hash_wanted);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(obj, end), name)));
}

__attribute__((target("avx2"))) std::size_t scan_blocks_avx2(const std::uint8_t* d, std::size_t from,
                                                            std::size_t to, std::size_t n, KeywordScan& scan) {
  __m256i hash_wanted = _mm256_set1_epi8(-1);
  constexpr std::size_t kStep = 64;
  std::size_t i = from;
  while (to - i >= kStep && n - i >= kStep + 2) {
    std::uint64_t bits =
        wide_candidates(d + i, hash_wanted) | std::uint64_t{wide_candidates(d + i + 32, hash_wanted)} << 32;
    i += kStep;
    if (bits == 0) continue;
    do {
      scan.visit(i - kStep + static_cast<std::size_t>(std::countr_zero(bits)));
      bits &= bits - 1;
    } while (bits != 0);
    if (scan.done()) break;
    if (scan.may_name()) hash_wanted = _mm256_setzero_si256();
  }
  return i;
}
#endif

// The candidates at the positions from `from` up to `to`.
void scan_range(ByteView data, std::size_t from, std::size_t to, bool wide_blocks, KeywordScan& scan) {
  std::size_t i = from;
#if defined(QUARNEL_WIDE_KEYWORD_SCAN)
  // A load of what the C runtime found at start-up: no static to guard.
  const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (wide_blocks && has_avx2) i = scan_blocks_avx2(data.data(), i, to, data.size(), scan);
#else
  (void)wide_blocks;
#endif
  // What the wide loop left (or everything) in 32-byte steps, then the
  // last bytes one at a time.
  if (!scan.done()) i = scan_blocks_portable(data.data(), i, to, data.size(), scan);
  for (; i < to && !scan.done(); ++i) scan.visit(i);
}

}  // namespace

FileKeywords scan_file_keywords(ByteView data, std::size_t max_entries, bool wide_blocks) {
  KeywordScan scan(data, max_entries);
  scan_range(data, 0, data.size(), wide_blocks, scan);
  return scan.finish();
}

bool may_name_object_stream(ByteView data) { return scan_file_keywords(data, 0).may_name_object_stream; }

std::optional<std::size_t> find_keyword(ByteView data, std::size_t from, std::string_view needle) noexcept {
  const std::size_t n = data.size();
  const std::size_t k = needle.size();
  if (from > n || n - from < k) return std::nullopt;
  if (k == 0) return from;
  const std::uint8_t* d = data.data();
  const auto* w = reinterpret_cast<const std::uint8_t*>(needle.data());
  const std::size_t last = k - 1;
  auto at = [&](std::size_t i) { return std::memcmp(d + i, w, k) == 0; };
  // Candidate positions are those whose first and last bytes both match,
  // which in binary data is rare; only they get the full comparison.
  const Block first = splat(w[0]);
  const Block tail = splat(w[last]);
  auto candidates = [&](std::size_t i) { return (load_block(d + i) == first) & (load_block(d + i + last) == tail); };
  using Mask = decltype(candidates(0));
  auto any = [](const Mask& m) {
    std::uint64_t halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  };
  auto first_match = [&](std::size_t i, const Mask& m) -> std::optional<std::size_t> {
    for (std::size_t j = 0; j < kBlockSize; ++j) {
      if (m[j] != 0 && at(i + j)) return i + j;
    }
    return std::nullopt;
  };
  std::size_t i = from;
  // Four blocks per step keep several loads in flight.
  while (n - i >= 4 * kBlockSize + last) {
    const Mask m0 = candidates(i), m1 = candidates(i + kBlockSize), m2 = candidates(i + 2 * kBlockSize),
               m3 = candidates(i + 3 * kBlockSize);
    if (any(m0 | m1 | m2 | m3)) {
      if (auto r = first_match(i, m0)) return r;
      if (auto r = first_match(i + kBlockSize, m1)) return r;
      if (auto r = first_match(i + 2 * kBlockSize, m2)) return r;
      if (auto r = first_match(i + 3 * kBlockSize, m3)) return r;
    }
    i += 4 * kBlockSize;
  }
  while (n - i >= kBlockSize + last) {
    const Mask m = candidates(i);
    if (any(m)) {
      if (auto r = first_match(i, m)) return r;
    }
    i += kBlockSize;
  }
  for (; n - i >= k; ++i) {
    if (d[i] == w[0] && at(i)) return i;
  }
  return std::nullopt;
}

Result<std::pair<std::int64_t, std::size_t>> read_number(ByteView data) {
  std::size_t pos = 0;
  bool negative = false;
  if (!data.empty() && data[0] == '-') {
    negative = true;
    pos = 1;
  }
  std::size_t digits_start = pos;
  // Accumulate as a negative value so that the most negative number fits.
  std::int64_t value = 0;
  bool overflow = false;
  while (pos < data.size() && is_ascii_digit(data[pos])) {
    auto digit = static_cast<std::int64_t>(data[pos] - '0');
    if (!overflow) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        overflow = true;
      } else {
        value = value * 10 - digit;
      }
    }
    ++pos;
  }
  if (pos == digits_start) return fail(PdfError::syntax("expected number"));
  if (overflow) return fail(PdfError::syntax("invalid number"));
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return fail(PdfError::syntax("invalid number"));
    value = -value;
  }
  return std::pair<std::int64_t, std::size_t>{value, pos};
}

namespace {

// Steps back from the keyword at `hit` over spaces, CRs and LFs, never below
// `start`.
std::size_t trim_before(ByteView data, std::size_t start, std::size_t hit) noexcept {
  while (hit > start && is_xref_ws(data[hit - 1])) --hit;
  return hit;
}

}  // namespace

std::optional<std::size_t> find_endstream(ByteView data) {
  auto hit = find_keyword(data, 0, kEndstream);
  if (!hit) return std::nullopt;
  return trim_before(data, 0, *hit);
}

EndstreamIndex::EndstreamIndex(ByteView data, std::size_t max_entries)
    : EndstreamIndex(std::move(scan_file_keywords(data, max_entries).endstream)) {}

std::optional<std::size_t> EndstreamIndex::data_end(std::size_t start) const noexcept {
  const ByteView data = positions_.data();
  if (start > data.size()) return std::nullopt;
  auto hit = positions_.find_from(start);
  if (!hit) return std::nullopt;
  return trim_before(data, start, *hit);
}

std::optional<std::uint64_t> find_startxref(ByteView data) {
  static constexpr std::string_view kw = "startxref";
  if (data.size() < kw.size()) return std::nullopt;
  std::size_t region = data.size() < 1024 ? 0 : data.size() - 1024;
  std::optional<std::size_t> found;
  for (std::size_t p = data.size() - kw.size() + 1; p-- > region;) {
    if (starts_with_at(data, p, kw)) {
      found = p;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::size_t pos = skip_xref_ws(data, *found + kw.size());
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (pos < data.size() && is_ascii_digit(data[pos])) {
    auto digit = static_cast<std::uint64_t>(data[pos] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> find_last_trailer(ByteView data) {
  static constexpr std::string_view kw = "trailer";
  if (data.size() < 8) return std::nullopt;
  // Backwards from the last candidate, from one "t" to the one before it
  // (memrchr reads many bytes a step), so a damaged file without the
  // keyword costs a fast pass instead of a comparison at every byte.
  std::size_t end = data.size() - 8 + 1;  // candidates are below this
  while (end > 0) {
    const void* hit = memrchr(data.data(), kw[0], end);
    if (hit == nullptr) return std::nullopt;
    const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    if (starts_with_at(data, p, kw)) return p;
    end = p;
  }
  return std::nullopt;
}

std::optional<ObjectHeaderMatch> ObjectHeaderScanner::next() {
  static constexpr std::string_view kw = "obj";
  const std::size_t n = data_.size();
  while (pos_ < n) {
    auto hit = listed_ != nullptr ? listed_->find_from(pos_) : find_keyword(data_, pos_, kw);
    if (!hit) {
      pos_ = n;
      break;
    }
    const std::size_t q = *hit;
    // The next search starts after this "obj" whether or not it matches: a
    // match ending at a later "obj" cannot include these letters.
    const std::size_t floor = pos_;
    pos_ = q + 1;

    const std::size_t end = q + kw.size();
    if (end < n) {
      auto c = char_starting_at(data_, end);
      if (c && is_word_char(*c)) continue;
    }
    std::size_t ws2 = run_back(data_, q, floor, is_unicode_space);
    if (ws2 == q) continue;
    std::size_t g2 = run_back(data_, ws2, floor, is_unicode_digit);
    if (g2 == ws2) continue;
    std::size_t ws1 = run_back(data_, g2, floor, is_unicode_space);
    if (ws1 == g2) continue;
    std::size_t g1 = run_back(data_, ws1, floor, is_unicode_digit);
    if (g1 == ws1) continue;

    pos_ = end;
    ObjectHeaderMatch m;
    m.start = g1;
    m.end = end;
    m.objid_text = as_chars(data_.subspan(g1, ws1 - g1));
    m.genno_text = as_chars(data_.subspan(g2, ws2 - g2));
    return m;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_header_number(std::string_view digits, std::uint64_t max) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quarnel::document
