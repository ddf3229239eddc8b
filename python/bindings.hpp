// Declarations shared by the binding files of the _quarnel module. Each area
// registers its classes and functions through one init_<area> function; the
// module file calls them in registration order.
#pragma once

#include <nanobind/nanobind.h>

namespace quarnel::py {

namespace nb = nanobind;

// Decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder classes.
void init_codec(nb::module_& m);

}  // namespace quarnel::py
