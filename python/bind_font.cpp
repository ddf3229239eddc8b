// The font classes (PDFFont, PDFCIDFont), EncodingDB and the font functions,
// registered after the CMap classes. None of these objects takes part in
// extraction: the interpreter builds its own fonts.
#include <Python.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "font_cmap.hpp"

namespace quarnel::py {

void register_fonts_and_cmaps(nb::module_& m) {
  init_cmap_classes(m);
}

}  // namespace quarnel::py
