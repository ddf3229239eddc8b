// LZWDecode with MSB-first codes and both code-width switching points
// (EarlyChange 1, the default, and 0). Decoding stops at the end code, an
// undefined code or the end of input and returns what it decoded. The one
// failure is output that would pass `max_out` bytes (codec/output_limit.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

Result<Bytes> lzwdecode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);
Result<Bytes> lzwdecode_with_earlychange(ByteView in, std::int32_t early_change,
                                         std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
