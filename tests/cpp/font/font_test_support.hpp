// Shared pieces of the font tests.
#pragma once

#include <string>

#include "support/encodings.hpp"

namespace quarnel::testing {


}  // namespace quarnel::testing
