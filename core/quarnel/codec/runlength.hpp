// RunLengthDecode: the whole input to the whole output; truncated runs are
// skipped, never an error. The one failure is output that would pass
// `max_out` bytes (codec/output_limit.hpp).
#pragma once

#include <cstddef>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

Result<Bytes> rldecode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
