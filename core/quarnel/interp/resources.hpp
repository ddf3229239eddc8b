// Helpers of resource loading, usable without an interpreter: the first
// descendant of a Type0 font, the decoded ToUnicode and FontFile2 streams of
// a font dictionary, and the JBIG2 globals rewrite of image streams kept for
// export. References are followed only when a document is given; nothing
// here fails: what cannot be used is absent.
#pragma once

#include <optional>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PDFDocument;

std::optional<PDFDict> get_descendant_font_spec(const PDFDict& spec, const PDFDocument* doc);
std::optional<Bytes> extract_tounicode(const PDFDict& spec, const PDFDocument* doc);
std::optional<Bytes> extract_fontfile2(const PDFDict& spec, const PDFDocument* doc);
// True when the Filter (not followed when a reference) names JBIG2Decode, in
// any letter case.
bool stream_has_jbig2_filter(const PDFStream& stream);
// Replaces JBIG2Globals references in filter parameters by their streams.
// A parameter object that refers back to itself is left as the reference.
PDFObject resolve_decode_parms(PDFObject obj, const PDFDocument& doc);
void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc);

}  // namespace quarnel
