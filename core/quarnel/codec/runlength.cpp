#include "quarnel/codec/runlength.hpp"

#include <algorithm>

#include "quarnel/codec/output_limit.hpp"

namespace quarnel::codec {

namespace {

// Makes room for `n` more bytes, growing geometrically but never past the
// cap, so a stream that expands to the cap holds no more than that.
void reserve_more(Bytes& out, std::size_t n, std::size_t max_out) {
  const std::size_t want = out.size() + n;
  if (want > out.capacity()) out.reserve(std::min(max_out, std::max(want, out.capacity() * 2)));
}

}  // namespace

Result<Bytes> rldecode(ByteView in, std::size_t max_out) {
  Bytes out;
  out.reserve(std::min(max_out, in.size()));
  std::size_t pos = 0;
  const std::size_t n = in.size();
  while (pos < n) {
    const std::uint8_t len = in[pos];
    if (len == 128) break;
    const std::size_t room = max_out - out.size();
    if (len < 128) {
      const std::size_t count = std::size_t{len} + 1;
      if (n - pos - 1 < count) {
        // A literal run cut short: only its length byte is skipped and the
        // next byte is read as a length byte in its turn.
        ++pos;
        continue;
      }
      if (count > room) return fail(output_limit_error(max_out));
      const auto* src = in.data() + pos + 1;
      reserve_more(out, count, max_out);
      out.insert(out.end(), src, src + count);
      pos += 1 + count;
    } else {
      if (pos + 1 >= n) break;
      const std::size_t count = 257u - len;
      if (count > room) return fail(output_limit_error(max_out));
      reserve_more(out, count, max_out);
      out.insert(out.end(), count, in[pos + 1]);
      pos += 2;
    }
  }
  return out;
}

}  // namespace quarnel::codec
