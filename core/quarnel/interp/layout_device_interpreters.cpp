// Compiles the page interpreter for the page aggregator, so that the glyph,
// path and figure callbacks are direct calls on the final device type. The
// table collector's interpreter has its own file, so that a program that
// only collects tables does not link the aggregator and the analysis.
#include "quarnel/interp/layout_device_interpreters.hpp"

#include "quarnel/interp/interpreter_impl.hpp"

namespace quarnel {

template class PDFPageInterpreter<PDFPageAggregator>;

}  // namespace quarnel
