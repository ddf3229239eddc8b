// Declarations shared by the binding files of the _quarnel module. Each area
// registers its classes and functions through one init_<area> function; the
// module file calls them in registration order.
#pragma once

#include <nanobind/nanobind.h>

namespace quarnel::py {

namespace nb = nanobind;

// The LAParams class.
void init_params(nb::module_& m);

// The synchronous extraction functions (extract_text, extract_text_from_path).
void init_table(nb::module_& m);

// repair_pdf, added after the synchronous extraction functions.
void init_repair(nb::module_& m);

// Decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder classes.
void init_codec(nb::module_& m);

}  // namespace quarnel::py
