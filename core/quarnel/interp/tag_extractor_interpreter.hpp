// The page interpreter compiled for the tag extractor. Include this (not
// interpreter_impl.hpp) to run a page with a TagExtractor: the instantiation
// lives in one translation unit of the library.
#pragma once

#include "quarnel/device/tag_extractor.hpp"
#include "quarnel/interp/interpreter.hpp"

namespace quarnel {

extern template class PDFPageInterpreter<TagExtractor>;

}  // namespace quarnel
