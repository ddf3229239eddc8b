#include "quarnel/codec/output_limit.hpp"

#include <fmt/format.h>

namespace quarnel::codec {

PdfError output_limit_error(std::size_t max_out) {
  return PdfError::decode(fmt::format("decoded data exceeds the limit of {} bytes", max_out));
}

bool is_output_limit_error(const PdfError& e, std::size_t max_out) { return e == output_limit_error(max_out); }

}  // namespace quarnel::codec
