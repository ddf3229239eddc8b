#include "quarnel/layout/params.hpp"

#include <cmath>

namespace quarnel {

Result<LAParams> LAParams::create(const LAParamsArgs& args) {
  // Written so that NaN fails the test too.
  if (args.boxes_flow && !(std::fabs(*args.boxes_flow) <= 1.0)) {
    return fail(PdfError::invalid_argument("boxes_flow should be None, or a number between -1 and +1"));
  }
  return LAParams(args);
}

}  // namespace quarnel
