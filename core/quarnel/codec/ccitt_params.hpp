// Parameters of the CCITT fax filter, filled from a stream's decode
// parameters by the filter chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

struct CcittParams {
  std::size_t columns = 1728;
  std::int32_t k = 0;
  bool encoded_byte_align = false;
  bool black_is_1 = false;
};

// Group 4 (K = -1) only; any other K is a decode error "Unsupported K value: {}".
// Output that would pass `max_out` bytes fails (codec/output_limit.hpp); an
// absurd width is an error or an empty result, never a huge allocation.
Result<Bytes> ccittfaxdecode(ByteView in, const CcittParams& params,
                             std::size_t max_out = limits::kMaxDecodedStreamSize);

}  // namespace quarnel::codec
