// FlateDecode through zlib. Damaged data is not an error: the bytes decoded
// before the damage are the result (a bad zlib header gives none). The one
// failure is output that would pass `max_out` bytes (codec/output_limit.hpp),
// so a small stream that would inflate to gigabytes costs at most that much
// memory and is never taken for its first `max_out` bytes.
#pragma once

#include <cstddef>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

// Inflates a zlib-wrapped deflate stream; on damage, returns what was decoded
// before it.
Result<Bytes> flate_decode(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);

// The bytes a damaged zlib stream yields before the damage; fails only past
// `max_out`. (flate_decode already falls back to this; it is exposed for
// callers that know their data is damaged.)
Result<Bytes> decompress_corrupted(ByteView in, std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
