#include "quarnel/codec/lzw.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "quarnel/codec/output_limit.hpp"

namespace quarnel::codec {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstEntry = 258;
constexpr unsigned kTableSize = 4096;

// Every table entry's string was written out contiguously once: the earlier
// code's string followed by the first byte of the next one. Remembering where
// lets each code be copied from the output instead of walking a prefix chain.
struct Entry {
  std::size_t offset;
  std::size_t length;
};

class BitReader {
 public:
  explicit BitReader(ByteView in) : in_(in) {}

  // Next `width`-bit code, most significant bit first; false when fewer bits remain.
  bool read(unsigned width, unsigned& code) noexcept {
    while (nbits_ < width) {
      if (pos_ >= in_.size()) return false;
      acc_ = (acc_ << 8) | in_[pos_++];
      nbits_ += 8;
    }
    nbits_ -= width;
    code = static_cast<unsigned>((acc_ >> nbits_) & ((1u << width) - 1u));
    return true;
  }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
};

}  // namespace

Result<Bytes> lzwdecode(ByteView in, std::size_t max_out) { return lzwdecode_with_earlychange(in, 1, max_out); }

Result<Bytes> lzwdecode_with_earlychange(ByteView in, std::int32_t early_change, std::size_t max_out) {
  // With early change the width grows one entry sooner: after entry 510,
  // 1022 and 2046 instead of 511, 1023 and 2047.
  const unsigned early = early_change != 0 ? 1u : 0u;
  // `out` grows geometrically; `n` counts the bytes written. kSlack spare
  // bytes past every write let short strings be copied as one 16-byte block.
  constexpr std::size_t kSlack = 16;
  const std::size_t cap = std::min(max_out, std::numeric_limits<std::size_t>::max() - kSlack);
  Bytes out(std::min(cap, std::max<std::size_t>(4096, in.size() * 2)) + kSlack);
  std::size_t n = 0;
  // Makes room for `length` more bytes; false when they would pass the cap.
  auto room_for = [&](std::size_t length) {
    if (length > cap - n) return false;
    const std::size_t want = n + length;
    if (want + kSlack > out.size()) out.resize(std::max(want + kSlack, std::min(cap + kSlack, out.size() * 2)));
    return true;
  };
  std::array<Entry, kTableSize> table{};
  unsigned next = kFirstEntry;
  unsigned width = 9;
  bool have_prev = false;
  Entry prev{};  // where the previous code's string lies in the output

  BitReader bits(in);
  unsigned code = 0;
  while (bits.read(width, code)) {
    if (code == kClear) {
      next = kFirstEntry;
      width = 9;
      have_prev = false;
      continue;
    }
    if (code == kEnd) break;

    const std::size_t at = n;
    std::size_t length = 0;
    if (code < 256) {
      if (!room_for(1)) return fail(output_limit_error(max_out));
      out[n++] = static_cast<std::uint8_t>(code);
      length = 1;
    } else if (code < next) {
      const Entry e = table[code];
      length = e.length;
      if (!room_for(length)) return fail(output_limit_error(max_out));
      std::uint8_t* dst = out.data() + at;
      const std::uint8_t* src = out.data() + e.offset;
      if (length <= kSlack) {
        // The string ends before `at`, so the block read holds all of it
        // before anything is written; bytes past `length` land in the slack
        // or are overwritten by the next code.
        std::uint8_t block[kSlack];
        std::memcpy(block, src, kSlack);
        std::memcpy(dst, block, kSlack);
      } else {
        std::memcpy(dst, src, length);
      }
      n += length;
    } else if (code == next && have_prev && next < kTableSize) {
      // The entry about to be added: the previous string followed by its own
      // first byte.
      length = prev.length + 1;
      if (!room_for(length)) return fail(output_limit_error(max_out));
      std::memcpy(out.data() + at, out.data() + prev.offset, prev.length);
      out[at + prev.length] = out[prev.offset];
      n += length;
    } else {
      break;  // undefined code: keep what was decoded
    }

    if (have_prev && next < kTableSize) {
      // The new entry is the previous string plus this code's first byte,
      // which already sit next to each other in the output.
      table[next] = Entry{prev.offset, prev.length + 1};
      ++next;
      if (next + early >= 2048) {
        width = 12;
      } else if (next + early >= 1024) {
        width = 11;
      } else if (next + early >= 512) {
        width = 10;
      }
    }
    prev = Entry{at, length};
    have_prev = true;
  }
  out.resize(n);
  return out;
}

}  // namespace quarnel::codec
