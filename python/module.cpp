// The _quarnel module: identity, registration order and the constants the
// module body adds itself. Nothing runs at import beyond registration: no
// thread is started and no file is read.
#include "bindings.hpp"

namespace nb = nanobind;

NB_MODULE(_quarnel, m) {
  m.doc() = "Python module for quarnel PDF library.";
  m.attr("__version__") = "1.7.0";
  // Order: version, LAParams, the tolerant casts, then the codecs.
  quarnel::py::init_codec(m);
  m.attr("INF") = nb::int_(2147483647);
  m.attr("MATRIX_IDENTITY") = nb::make_tuple(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
}
