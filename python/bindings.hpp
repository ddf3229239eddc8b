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

// Decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder classes.
void init_codec(nb::module_& m);

// The tolerant cast functions (safe_int, safe_float, ...).
void init_casting(nb::module_& m);

// The CMap, CMapDB, font and encoding classes and the font functions.
void init_font(nb::module_& m);

// The matrix, formatting and text utility functions and the Plane class.
void init_utils(nb::module_& m);

}  // namespace quarnel::py
