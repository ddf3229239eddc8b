// Helpers of resource loading, usable without an interpreter: the JBIG2
// globals rewrite of image streams kept for export (the image writer has no
// document to follow references with). Fonts are loaded by load_font of the
// font layer. Nothing here fails: what cannot be used is left as it is.
#pragma once

#include <optional>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PDFDocument;

// True when the Filter (not followed when a reference) names JBIG2Decode, in
// any letter case.
bool stream_has_jbig2_filter(const PDFStream& stream);
// Replaces JBIG2Globals references in filter parameters by their streams.
// A parameter object that refers back to itself is left as the reference.
PDFObject resolve_decode_parms(PDFObject obj, const PDFDocument& doc);
void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc);

}  // namespace quarnel
