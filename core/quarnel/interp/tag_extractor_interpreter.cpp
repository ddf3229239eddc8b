// Compiles the page interpreter for the tag extractor.
#include "quarnel/device/tag_extractor.hpp"
#include "quarnel/interp/tag_extractor_interpreter.hpp"
#include "quarnel/interp/interpreter_impl.hpp"

namespace quarnel {

template class PDFPageInterpreter<TagExtractor>;

}  // namespace quarnel
