// Compiles the page interpreter for the table collector (see
// layout_device_interpreters.cpp).
#include "quarnel/interp/layout_device_interpreters.hpp"

#include "quarnel/interp/interpreter_impl.hpp"

namespace quarnel {

template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace quarnel
