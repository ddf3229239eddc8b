// Building a font from a font resource as it stands in a document: the
// entries that hold references are followed, the ToUnicode and FontFile2
// streams decoded, and a Type0 font's first descendant taken as the font
// dictionary, then PDFCIDFont::new_with_ttf_and_cid2unicode builds the font.
//
// The font code knows nothing of documents: the caller plugs in a
// FontResolver that follows references, decodes streams and (optionally)
// shares simple-font code tables per Encoding object. Every member may be
// left empty, which is how a font is loaded without a document: references
// then count as absent and streams give the bytes they hold. Loading never
// fails; whatever cannot be resolved or decoded is left out.
//
// What is followed: the Type0 font's DescendantFonts and its first element;
// Encoding, Widths, W and FontDescriptor of the font dictionary (one level:
// references nested inside them stay as they are, and so count as absent);
// the ToUnicode stream; the descriptor's FontFile2 stream.
//
// A simple Type 1 font whose Encoding names no base encoding (no Encoding,
// or a dictionary without one of the four known BaseEncoding names) takes
// its base encoding from its embedded program (the descriptor's FontFile, or
// FontFile3 of subtype Type1C), with the Differences applied on top. A
// program that gives no table leaves the font as it would be without one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quarnel/error.hpp"
#include "quarnel/font/encoding.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

struct FontResolver {
  // The object a reference names, or an error when it cannot be resolved.
  std::function<Result<PDFObject>(const PDFObjRef&)> resolve;
  // A stream's decoded data (decryption, then its filter chain), or an error.
  // Empty: the stream's own data, with no filter applied.
  std::function<Result<Bytes>(const PDFStream&)> decode_stream;
  // The shared code table of the Encoding object `objid` (resolved to
  // `encoding`), or null when it has none. Empty: each font builds its own.
  std::function<SharedCodeTable(std::uint32_t objid, const PDFObject& encoding)> encoding_table;
  // The shared built-in encoding of the embedded font program `objid`
  // (resolved to `program`), or null when it has none. Empty: the program is
  // decoded and read for each font.
  std::function<SharedCodeTable(std::uint32_t objid, const PDFStream& program)> program_encoding;
};
// A loaded simple font may keep a copy of the resolver to read its embedded
// program later (PDFCIDFont's deferred program table): what the resolver
// refers to must outlive the fonts loaded through it.

// Loads one font resource. `fallback_fontname` names the font when neither
// its descriptor's FontName nor its BaseFont does (the resource name, such as
// "F1").
PDFCIDFont load_font(const PDFDict& spec, std::optional<std::string> fallback_fontname, const FontResolver& resolver);

}  // namespace quarnel
