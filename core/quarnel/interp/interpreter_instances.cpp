// The one translation unit that compiles the page interpreter for the
// library's device types. A new production device adds its line here (and an
// `extern template` declaration beside the others in interpreter.hpp).
#include "quarnel/interp/interpreter_impl.hpp"

namespace quarnel {

template class PDFPageInterpreter<PDFDevice>;
template class PDFPageInterpreter<PDFNullDevice>;

}  // namespace quarnel
