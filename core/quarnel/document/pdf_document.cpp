// The document record and the opening sequence: find "startxref", load the
// chain of cross-reference sections, fall back to the recovery scan, set up
// decryption, pick the catalog and the information dictionaries.
#include "quarnel/document/pdf_document.hpp"

#include <algorithm>
#include <set>

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/document/xref_syntax.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

PDFDocument::PDFDocument(PdfBytes data, std::size_t cache_capacity)
    : data_(std::move(data)),
      cache_capacity_(cache_capacity),
      cache_(cache_capacity),
      page_cache_(kPageCacheCapacity),
      objstm_cache_(limits::kObjectStreamCacheEntries, limits::kObjectStreamCacheBytes) {}

PDFDocument::~PDFDocument() = default;

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_with_cache_inner(PdfBytes data, std::string_view password,
                                                                       std::size_t cache_capacity,
                                                                       bool allow_xref_fallback) {
  std::shared_ptr<PDFDocument> doc(new PDFDocument(std::move(data), cache_capacity));
  auto r = doc->parse(password, allow_xref_fallback);
  if (!r) return fail(std::move(r.error()));
  return doc;
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_with_cache_and_fallback(Bytes data, std::string_view password,
                                                                              std::size_t cache_capacity,
                                                                              bool allow_xref_fallback) {
  return new_with_cache_inner(PdfBytes::owned(std::move(data)), password, cache_capacity, allow_xref_fallback);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_from_bytes_with_cache_and_fallback(SharedBytes data,
                                                                                         std::string_view password,
                                                                                         std::size_t cache_capacity,
                                                                                         bool allow_xref_fallback) {
  return new_with_cache_inner(PdfBytes::shared(std::move(data)), password, cache_capacity, allow_xref_fallback);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::from_path(const std::string& path, std::string_view password,
                                                            std::size_t cache_capacity, bool allow_xref_fallback) {
  auto mapped = PdfBytes::map_file(path);
  if (!mapped) return fail(std::move(mapped.error()));
  return new_with_cache_inner(std::move(*mapped), password, cache_capacity, allow_xref_fallback);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::from_bytes(ByteView data, std::string_view password,
                                                             std::size_t cache_capacity, bool allow_xref_fallback) {
  return new_with_cache_inner(PdfBytes::owned_copy(data), password, cache_capacity, allow_xref_fallback);
}

// ---- Record queries ---------------------------------------------------------

bool PDFDocument::is_printable() const { return !security_handler_ || security_handler_->is_printable(); }
bool PDFDocument::is_modifiable() const { return !security_handler_ || security_handler_->is_modifiable(); }
bool PDFDocument::is_extractable() const { return !security_handler_ || security_handler_->is_extractable(); }

std::vector<std::uint32_t> PDFDocument::get_objids() const {
  std::vector<std::uint32_t> out;
  std::size_t total = 0;
  for (const XRef& x : xrefs_) total += x.offsets.size();
  out.reserve(total);
  for (const XRef& x : xrefs_) {
    for (const auto& [objid, entry] : x.offsets) out.push_back(objid);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::vector<std::uint32_t>> PDFDocument::get_xref_objids() const {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(xrefs_.size());
  for (const XRef& x : xrefs_) {
    auto ids = x.get_objids();
    std::sort(ids.begin(), ids.end());
    out.push_back(std::move(ids));
  }
  return out;
}

std::vector<PDFDict> PDFDocument::get_trailers() const {
  std::vector<PDFDict> out;
  out.reserve(xrefs_.size());
  for (const XRef& x : xrefs_) out.push_back(x.trailer);
  return out;
}

std::vector<bool> PDFDocument::get_xref_fallbacks() const {
  std::vector<bool> out;
  out.reserve(xrefs_.size());
  for (const XRef& x : xrefs_) out.push_back(x.is_fallback);
  return out;
}

// ---- Opening sequence -------------------------------------------------------

namespace {

// An integer trailer entry as an unsigned offset; negative values wrap to
// offsets beyond any file, as the chain expects.
std::optional<std::uint64_t> offset_entry(const PDFDict& trailer, std::string_view key) {
  const PDFObject* v = trailer.get(key);
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return static_cast<std::uint64_t>(*v->as_int());
}

// The Encrypt dictionary with the references among its values, its CF
// dictionary's values and each crypt filter's values replaced by what they
// name. Resolved before the handler exists, so nothing here is decrypted; a
// reference that does not resolve stays, for the handler to refuse.
PDFDict resolve_encrypt_values(const PDFDocument& doc, const PDFDict& encrypt) {
  auto resolve_values = [&doc](PDFDict& dict) {
    for (auto& [key, value] : dict) {
      if (!value.is_ref()) continue;
      if (auto r = doc.resolve(value)) value = std::move(*r);
    }
  };
  PDFDict out = encrypt;
  resolve_values(out);
  if (PDFObject* cf = out.get("CF"); cf != nullptr && cf->is_dict()) {
    resolve_values(*cf->dict_ptr());
    for (auto& [name, filter] : *cf->dict_ptr()) {
      if (PDFDict* f = filter.dict_ptr()) resolve_values(*f);
    }
  }
  return out;
}

}  // namespace

Result<void> PDFDocument::load_xrefs(std::uint64_t start) {
  std::set<std::uint64_t> visited;
  std::uint64_t current = start;
  for (;;) {
    if (!visited.insert(current).second) return {};
    auto section = load_xref_at(current);
    if (!section) return fail(std::move(section.error()));
    xrefs_.push_back(std::move(*section));
    const PDFDict& trailer = xrefs_.back().trailer;
    std::optional<std::uint64_t> prev = offset_entry(trailer, "Prev");
    if (auto stm = offset_entry(trailer, "XRefStm"); stm && !visited.contains(*stm)) {
      if (*stm < data_.len()) {
        auto xs = load_xref_stream(static_cast<std::size_t>(*stm));
        if (xs) {
          xrefs_.push_back(std::move(*xs));
          visited.insert(*stm);
        }
      }
    }
    if (!prev) return {};
    current = *prev;
  }
}

Result<void> PDFDocument::parse(std::string_view password, bool allow_xref_fallback) {
  allow_xref_fallback_ = allow_xref_fallback;
  // 2-4: the cross-reference chain, or the recovery scan.
  std::optional<std::uint64_t> start = document::find_startxref(data_.as_slice());
  bool scan = false;
  if (!start) {
    scan = allow_xref_fallback;
  } else {
    auto chain = load_xrefs(*start);
    if (!chain) {
      scan = allow_xref_fallback;
    } else {
      scan = allow_xref_fallback && xrefs_.empty();
    }
  }
  if (scan) {
    // A misplaced entry read while the chain was loaded may have run the
    // scan already; its section is taken over instead of scanning again.
    if (recovery_xref_) {
      xrefs_.push_back(std::move(*recovery_xref_));
      recovery_xref_.reset();
    } else {
      auto section = load_xref_fallback();
      if (!section) return fail(std::move(section.error()));
      xrefs_.push_back(std::move(*section));
    }
  }

  // 5: decryption, from the first trailer that names Encrypt.
  for (const XRef& x : xrefs_) {
    const PDFObject* enc = x.trailer.get("Encrypt");
    if (enc == nullptr) continue;
    auto resolved = resolve_shared(*enc);
    if (!resolved) return fail(std::move(resolved.error()));
    const PDFDict* enc_dict = (*resolved)->dict_ptr();
    if (enc_dict == nullptr) return fail(PdfError::type_error("dict", (*resolved)->type_name()));
    PDFDict encrypt = resolve_encrypt_values(*this, *enc_dict);
    std::vector<Bytes> ids;
    if (const PDFObject* id = x.trailer.get("ID"); id != nullptr && id->is_array()) {
      for (const PDFObject& e : *id->array_ptr()) {
        if (const Bytes* s = e.string_ptr()) ids.push_back(*s);
      }
    }
    auto handler = document::create_security_handler(encrypt, ids, password);
    if (!handler) return fail(std::move(handler.error()));
    security_handler_ = std::move(*handler);
    break;
  }

  // Objects stored in object streams have no header of their own, so the
  // scan cannot see them; without this, a damaged file that keeps its pages
  // in object streams would open without pages. Done once decryption is set
  // up, so that the object streams of encrypted files decode.
  if (scan) add_object_stream_members(xrefs_.back());

  // 6: catalog and information dictionaries.
  for (const XRef& x : xrefs_) {
    if (x.trailer.empty()) continue;
    if (const PDFObject* root = x.trailer.get("Root"); root != nullptr && catalog_.empty()) {
      if (auto r = resolve_shared(*root); r && (*r)->is_dict()) catalog_ = *(*r)->dict_ptr();
    }
    if (const PDFObject* info = x.trailer.get("Info")) {
      if (auto r = resolve_shared(*info); r && (*r)->is_dict()) info_.push_back(*(*r)->dict_ptr());
    }
  }

  // 7: a document needs a catalog, except a scanned file without any trailer.
  if (catalog_.empty()) {
    bool any_trailer = std::any_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return !x.trailer.empty(); });
    if (allow_xref_fallback) recover_catalog();
    if (catalog_.empty() && !(allow_xref_fallback && !any_trailer)) {
      return fail(PdfError::syntax("No /Root object! - Is this really a PDF?"));
    }
  }
  return {};
}

void PDFDocument::recover_catalog() {
  if (recovery_section() == nullptr) return;
  // The scanned section joins the chain's sections (after them, so that
  // their entries keep precedence), as if the chain had failed.
  xrefs_.push_back(std::move(*recovery_xref_));
  recovery_xref_.reset();
  add_object_stream_members(xrefs_.back());
  if (const PDFObject* root = xrefs_.back().trailer.get("Root")) {
    if (auto r = resolve_shared(*root); r && (*r)->is_dict()) catalog_ = *(*r)->dict_ptr();
  }
}

}  // namespace quarnel
