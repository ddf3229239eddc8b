// Declarations shared by the binding files of the _quarnel module. Each
// register_<what> function adds the named classes and functions to the
// module in its own fixed order; the module file calls them in registration
// order.
#pragma once

#include <nanobind/nanobind.h>

namespace quarnel::py {

namespace nb = nanobind;

// The LAParams class.
void register_laparams(nb::module_& m);

// Decoder functions and the Arcfour, CCITTG4Parser and CCITTFaxDecoder classes.
void register_codecs(nb::module_& m);

// The synchronous extraction functions (extract_text, extract_text_from_path).
void register_extraction_functions(nb::module_& m);

}  // namespace quarnel::py
