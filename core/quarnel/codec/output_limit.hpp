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

// Whether `e` is output_limit_error(max_out): how a caller that reports the
// bound in its own words tells it from the decoder's other failures.
bool is_output_limit_error(const PdfError& e, std::size_t max_out);

}  // namespace quarnel::codec
