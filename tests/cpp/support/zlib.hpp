// The tests' zlib: data compressed the way FlateDecode reads it, and gzip
// files (reference data kept compressed) read back. Streams that need
// zlib's low-level settings (window size, flushes, strategy) are written
// with zlib directly where they are used.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

namespace detail {

template <class Buffer>
Buffer zlib_compress(const void* data, std::size_t size, int level) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  Buffer out(bound, 0);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data),
                static_cast<uLong>(size), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(bound);
  return out;
}

}  // namespace detail

// `data` as a zlib stream (header, deflate data, Adler-32 sum), in the
// caller's kind of buffer.
inline std::string deflate_bytes(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  return detail::zlib_compress<std::string>(data.data(), data.size(), level);
}
inline Bytes deflate_bytes(ByteView data, int level = Z_DEFAULT_COMPRESSION) {
  return detail::zlib_compress<Bytes>(data.data(), data.size(), level);
}

// The contents of a gzip file; what inflated before an error when it is
// damaged.
inline Bytes gunzip(ByteView gz) {
  z_stream zs{};
  Bytes out;
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  std::uint8_t buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace quarnel::testing
