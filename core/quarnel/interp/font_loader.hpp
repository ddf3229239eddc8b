// The interpreter's link to font construction: everything resource loading
// gathered for one font entry goes in, a shared immutable font comes out.
// Kept apart so that resource loading does not depend on how fonts are built.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PDFCIDFont;
class PDFDocument;

struct FontBuildInputs {
  PDFDict spec;                          // final font dictionary
  std::optional<Bytes> tounicode_data;   // decoded ToUnicode stream
  std::optional<Bytes> ttf_data;         // decoded FontFile2 stream
  bool is_type0 = false;
  std::string fallback_fontname;         // the resource name
  std::optional<PDFObjRef> encoding_ref; // the Encoding reference, when it was one
  std::optional<PDFObject> encoding;     // ... and what it resolved to
};

// Never fails: missing or malformed inputs fall back to defaults. The
// document, when given, supplies its shared simple-font code tables.
std::shared_ptr<const PDFCIDFont> build_font(FontBuildInputs&& in, const PDFDocument* doc);

}  // namespace quarnel
