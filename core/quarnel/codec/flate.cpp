#include "quarnel/codec/flate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "quarnel/codec/output_limit.hpp"

namespace quarnel::codec {

namespace {

// Whether `in` begins with a zlib header that zlib itself accepts without a
// preset dictionary: deflate, a window of at most 32 KiB, the check bits.
bool plain_zlib_header(ByteView in) noexcept {
  if (in.size() < 2) return false;
  const unsigned cmf = in[0];
  const unsigned flg = in[1];
  const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
  const bool checked = (cmf * 256 + flg) % 31 == 0;
  const bool preset_dictionary = (flg & 0x20) != 0;
  return deflate && checked && !preset_dictionary;
}

// One inflate pass over the whole input. Every byte zlib produces before it
// reports the end of the stream, damage or the end of the input is kept, and
// pending output is always drained, so nothing decoded is lost. Output that
// would pass `max_out` fails the whole pass.
//
// The header is checked here and the deflate data after it inflated raw, so
// the Adler-32 sum of the output (about two instructions per byte) is never
// computed: a wrong sum would not change the result, as everything decoded
// before it is kept anyway. A header zlib refuses gives nothing, as before.
Result<Bytes> inflate_tolerant(ByteView in, std::size_t max_out) {
  Bytes out;
  if (!plain_zlib_header(in)) return out;
  in = in.subspan(2);
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return out;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  // Reserve a guess from the input size, never more than the cap: content
  // streams inflate to five to ten times their size, and a guess too small
  // copies and writes the output again at every doubling (reserved but
  // unwritten room costs no memory).
  std::size_t guess = in.size() > max_out / 8 ? max_out : std::max<std::size_t>(in.size() * 8, 4096);
  out.reserve(std::min(guess, max_out));

  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  std::uint8_t window[16384];
  for (;;) {
    // zlib counts in 32-bit units; feed huge inputs in pieces.
    auto feed = static_cast<uInt>(std::min<std::size_t>(avail_in, std::numeric_limits<uInt>::max()));
    zs.next_in = const_cast<Bytef*>(next_in);
    zs.avail_in = feed;
    zs.next_out = window;
    zs.avail_out = sizeof window;
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t consumed = feed - zs.avail_in;
    next_in += consumed;
    avail_in -= consumed;
    std::size_t produced = sizeof window - zs.avail_out;
    if (produced > max_out - out.size()) return fail(codec::output_limit_error(max_out));
    out.insert(out.end(), window, window + produced);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // damage: keep what came before it
    if (rc == Z_BUF_ERROR && produced == 0 && consumed == 0) break;  // input exhausted
    if (avail_in == 0 && produced == 0) break;
  }
  return out;
}

}  // namespace

Result<Bytes> flate_decode(ByteView in, std::size_t max_out) { return inflate_tolerant(in, max_out); }

Result<Bytes> decompress_corrupted(ByteView in, std::size_t max_out) { return inflate_tolerant(in, max_out); }

}  // namespace quarnel::codec
