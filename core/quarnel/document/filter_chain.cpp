/*
 * Turns a stream's raw data into its decoded bytes. decode_stream takes the object and generation
 * numbers from the stream and passes them to decode_stream_with_objid, which decrypts the data if
 * that is still to be done. apply_filters then has get_filters build the list of filter names and
 * parameters, following references through the document, and gives it to run_filter_chain. Each
 * decoder there reads what the step before it produced, so list order matters. Decryption must
 * come first, because nothing in the chain consults the security handler.
 */
#include "quarnel/document/filter_chain.hpp"

#include <fmt/format.h>

#include <limits>

#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/runlength.hpp"
#include "quarnel/codec/flate.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/codec/predictors.hpp"

namespace quarnel {

namespace document {

namespace {

// Folds only A to Z, so the result does not depend on the locale. The length test also keeps b[i]
// in range, and it stops a prefix from matching: "fl" equals "Fl", but "Flate" does not.
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Each kind accepts its long name and, for most, a short form. An empty or unlisted name gives
// Unknown, which makes run_filter_chain fail rather than pass the data on undecoded.
FilterKind filter_kind(std::string_view n) noexcept {
  if (iequals(n, "FlateDecode") || iequals(n, "Fl")) return FilterKind::Flate;
  if (iequals(n, "LZWDecode") || iequals(n, "LZW")) return FilterKind::LZW;
  if (iequals(n, "ASCII85Decode") || iequals(n, "A85")) return FilterKind::ASCII85;
  if (iequals(n, "ASCIIHexDecode") || iequals(n, "AHx")) return FilterKind::ASCIIHex;
  if (iequals(n, "RunLengthDecode") || iequals(n, "RL")) return FilterKind::RunLength;
  if (iequals(n, "CCITTFaxDecode") || iequals(n, "CCF")) return FilterKind::CCITTFax;
  if (is_dct_decode(n)) return FilterKind::DCT;
  if (is_jpx_decode(n)) return FilterKind::JPX;
  if (is_jbig2_decode(n)) return FilterKind::JBIG2;
  if (iequals(n, "Crypt")) return FilterKind::Crypt;
  return FilterKind::Unknown;
}

bool is_dct_decode(std::string_view n) noexcept { return iequals(n, "DCTDecode") || iequals(n, "DCT"); }
bool is_jpx_decode(std::string_view n) noexcept { return iequals(n, "JPXDecode") || iequals(n, "JPX"); }
bool is_jbig2_decode(std::string_view n) noexcept { return iequals(n, "JBIG2Decode"); }

codec::CcittParams ccitt_params(const PDFDict* params) noexcept {
  codec::CcittParams p;
  p.k = 0;
  p.columns = 1728;
  p.encoded_byte_align = false;
  p.black_is_1 = false;
  if (params == nullptr) return p;
  if (const PDFObject* k = params->get("K"); k != nullptr && k->is_int()) {
    // Keeps the low 32 bits and reads them as signed, so -1 stays -1 while 4294967296 becomes 0.
    p.k = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*k->as_int()) & 0xFFFFFFFFu));
  }
  if (const PDFObject* c = params->get("Columns"); c != nullptr && c->is_int()) {
    // A negative width is no width at all; the decoder refuses it.
    std::int64_t v = *c->as_int();
    p.columns = v < 0 ? 0 : static_cast<std::size_t>(v);
  }
  if (const PDFObject* b = params->get("EncodedByteAlign"); b != nullptr && b->is_bool()) p.encoded_byte_align = *b->as_bool();
  if (const PDFObject* b = params->get("BlackIs1"); b != nullptr && b->is_bool()) p.black_is_1 = *b->as_bool();
  return p;
}

Result<Bytes> run_filter_chain(Bytes bytes, const std::vector<FilterEntry>& filters, std::size_t max_out) {
  for (const FilterEntry& f : filters) {
    const PDFDict* params = f.params ? &*f.params : nullptr;
    Result<Bytes> decoded;
    switch (filter_kind(f.name)) {
      case FilterKind::Flate:
        decoded = codec::flate_decode(bytes, max_out);
        break;
      case FilterKind::LZW: {
        // Stays 1 when EarlyChange is absent or not an integer.
        std::int32_t early = 1;
        if (params != nullptr) {
          if (const PDFObject* ec = params->get("EarlyChange"); ec != nullptr && ec->is_int()) {
            early = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*ec->as_int()) & 0xFFFFFFFFu));
          }
        }
        decoded = codec::lzwdecode_with_earlychange(bytes, early, max_out);
        break;
      }
      case FilterKind::ASCII85:
        decoded = codec::ascii85decode(bytes, max_out);
        break;
      case FilterKind::ASCIIHex:
        decoded = codec::asciihexdecode(bytes, max_out);
        break;
      case FilterKind::RunLength:
        decoded = codec::rldecode(bytes, max_out);
        break;
      case FilterKind::CCITTFax:
        decoded = codec::ccittfaxdecode(bytes, ccitt_params(params), max_out);
        break;
      case FilterKind::DCT:
      case FilterKind::JPX:
      case FilterKind::JBIG2:
        return bytes;
      case FilterKind::Crypt:
        return fail(PdfError::not_implemented("/Crypt filter is unsupported"));
      case FilterKind::Unknown:
        return fail(PdfError::not_implemented(fmt::format("Unsupported filter: /'{}'", f.name)));
    }
    // A failed step ends the whole chain; the output of earlier steps is dropped, not returned.
    if (!decoded) return fail(std::move(decoded.error()));
    bytes = std::move(*decoded);
    if (params != nullptr) {
      if (const PDFObject* pred = params->get("Predictor"); pred != nullptr && pred->is_int()) {
        // The predictor undoes its transform on this step's output, before the next filter sees
        // it. Value 2 selects the TIFF form and 12, like any other value from 10 up, the PNG form;
        // 0, 1 and 3 to 9 leave the bytes as decoded.
        auto p = static_cast<std::uint64_t>(*pred->as_int());
        if (p == 2) {
          bytes = codec::apply_tiff_predictor(bytes, *params);
        } else if (p >= 10) {
          bytes = codec::apply_png_predictor(bytes, *params);
        }
      }
    }
  }
  return bytes;
}

}  // namespace document

// A stream without an object number counts as object 0. The generation number is cut to 16 bits,
// so 65536 becomes 0.
Result<Bytes> PDFDocument::decode_stream(const PDFStream& stream) const {
  std::uint32_t objid = stream.objid.value_or(0);
  auto genno = static_cast<std::uint16_t>(stream.genno.value_or(0) & 0xFFFFu);
  return decode_stream_with_objid(stream, objid, genno);
}

Result<Bytes> PDFDocument::decode_stream_with_objid(const PDFStream& stream, std::uint32_t objid,
                                                    std::uint16_t genno) const {
  Bytes bytes;
  // decrypt_object marks the streams it has handled, and decrypting those a second time would
  // garble them.
  if (!stream.rawdata_decrypted && security_handler_) {
    bytes = security_handler_->decrypt_stream(objid, genno, stream.get_rawdata(), stream.attrs);
  } else {
    bytes.assign(stream.rawdata.begin(), stream.rawdata.end());
  }
  return apply_filters(std::move(bytes), stream);
}

// Resolves the value and, for an array, its direct elements, but nothing nested deeper. A
// reference that fails to resolve is left in place, and get_filters then treats it as neither a
// name nor a dictionary. The work is done on a copy, so the stream's own attributes do not change.
PDFObject PDFDocument::resolve_filter_object(const PDFObject& value) const {
  auto resolved = resolve(value);
  if (!resolved) return value;
  if (PDFArray* arr = resolved->array_ptr()) {
    for (PDFObject& e : *arr) {
      if (!e.is_ref()) continue;
      if (auto r = resolve(e)) e = std::move(*r);
    }
  }
  return std::move(*resolved);
}

std::vector<FilterEntry> PDFDocument::get_filters(const PDFStream& stream) const {
  std::vector<FilterEntry> out;
  const PDFObject* filter = stream.get("Filter");
  if (filter == nullptr) return out;
  PDFObject f = resolve_filter_object(*filter);
  PDFArray filters;
  if (f.is_name()) {
    filters.push_back(std::move(f));
  } else if (f.is_array()) {
    filters = std::move(*f.array_ptr());
  } else {
    // An empty list is not an error: run_filter_chain then returns the bytes unchanged.
    return out;
  }

  std::vector<std::optional<PDFDict>> params;
  if (const PDFObject* dp = stream.get("DecodeParms")) {
    PDFObject p = resolve_filter_object(*dp);
    if (PDFArray* arr = p.array_ptr()) {
      for (PDFObject& e : *arr) {
        if (PDFDict* d = e.dict_ptr()) {
          params.emplace_back(std::move(*d));
        } else {
          // The empty entry holds the position: with [null, dict] the dictionary still belongs to
          // the second filter.
          params.emplace_back(std::nullopt);
        }
      }
    } else if (PDFDict* d = p.dict_ptr()) {
      params.emplace_back(std::move(*d));
    }
  }
  // A single dictionary beside several filters is given to each of them, so it is copied below,
  // not moved.
  const bool one_for_all = params.size() == 1 && filters.size() != 1;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const std::string* name = filters[i].name_ptr();
    // Skipping a non-name leaves i counting positions in the original array, so the filters after
    // it keep their own parameters.
    if (name == nullptr) continue;
    FilterEntry e;
    e.name = *name;
    if (one_for_all) {
      e.params = params[0];
    } else if (i < params.size()) {
      e.params = params[i];
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<Bytes> PDFDocument::apply_filters(Bytes bytes, const PDFStream& stream) const {
  return document::run_filter_chain(std::move(bytes), get_filters(stream), limits::kMaxDecodedStreamSize);
}

}  // namespace quarnel
