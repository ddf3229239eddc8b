// RunLengthDecode: the whole input to the whole output; truncated runs are
// skipped, never an error. Output stops at `max_out` bytes.
#pragma once

#include <cstddef>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

Result<Bytes> rldecode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
