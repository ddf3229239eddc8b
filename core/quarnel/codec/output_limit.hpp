// The bound on a decoder's output. Every decoder takes one (`max_out`, by
// default limits::kMaxDecodedStreamSize) so that a small hostile input cannot
// inflate without end. Output that would pass the bound is never returned
// cut: the decoder fails with output_limit_error(max_out), so no caller can
// take the first `max_out` bytes for the whole data. Output of exactly
// `max_out` bytes is complete and succeeds.
#pragma once

#include <cstddef>

#include "quarnel/error.hpp"

namespace quarnel::codec {

// The decode error "decoded data exceeds the limit of {} bytes", with the bound.
PdfError output_limit_error(std::size_t max_out);

}  // namespace quarnel::codec
