#include "quarnel/codec/output_limit.hpp"

#include <fmt/format.h>

namespace quarnel::codec {

PdfError output_limit_error(std::size_t max_out) {
  return PdfError::decode(fmt::format("decoded data exceeds the limit of {} bytes", max_out));
}

}  // namespace quarnel::codec
