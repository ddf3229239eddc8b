// ASCII85Decode and ASCIIHexDecode. Each turns the whole encoded input into
// the whole decoded output in one call; malformed input yields what could be
// decoded, never an error. The one failure is output that would pass
// `max_out` bytes (codec/output_limit.hpp).
#pragma once

#include <cstddef>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

Result<Bytes> ascii85decode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);
Result<Bytes> asciihexdecode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
