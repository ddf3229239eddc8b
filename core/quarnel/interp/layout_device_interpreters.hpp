// The page interpreter compiled for the layout devices. Include this (not
// interpreter_impl.hpp) to run a page with a PDFPageAggregator or a
// PDFTableCollector: the instantiations live in one translation unit of the
// library.
#pragma once

#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/device/table_collector.hpp"
#include "quarnel/interp/interpreter.hpp"

namespace quarnel {

extern template class PDFPageInterpreter<PDFPageAggregator>;
extern template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace quarnel
