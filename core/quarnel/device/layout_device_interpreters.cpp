// Compiles the page interpreter for the layout devices, so that the glyph,
// path and figure callbacks are direct calls on the final device types.
#include "quarnel/device/layout_device_interpreters.hpp"

#include "quarnel/interp/interpreter_impl.hpp"

namespace quarnel {

template class PDFPageInterpreter<PDFPageAggregator>;
template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace quarnel
