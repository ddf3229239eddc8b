#include "quarnel/document/pdf_page.hpp"

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/page_iterator.hpp"
#include "quarnel/document/pdf_document.hpp"

namespace quarnel {

std::int64_t normalize_rotation(std::int64_t degrees) noexcept {
  std::int64_t r = degrees % 360;
  return r < 0 ? r + 360 : r;
}

std::optional<PageBox> PDFPage::parse_box_obj(const PDFObject& value, const PDFDocument& doc) {
  auto resolved = doc.resolve_view(value);
  if (!resolved) return std::nullopt;
  const PDFArray* arr = (*resolved)->array_ptr();
  if (arr == nullptr || arr->size() != 4) return std::nullopt;
  PageBox box{};
  for (std::size_t i = 0; i < 4; ++i) {
    const PDFObject& e = (*arr)[i];
    if (!e.is_number()) return std::nullopt;
    box[i] = *e.as_num();
  }
  return box;
}

std::optional<PageBox> PDFPage::parse_box(const PDFDict& attrs, std::string_view key, const PDFDocument& doc) {
  const PDFObject* v = attrs.get(key);
  if (v == nullptr) return std::nullopt;
  return parse_box_obj(*v, doc);
}

Result<PDFPage> PDFPage::from_attrs(std::uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                    const PDFDocument& doc) {
  PDFPage page;
  page.mediabox = parse_box(attrs, "MediaBox", doc);
  if (!page.mediabox) return fail(PdfError::syntax("MediaBox missing"));
  page.cropbox = parse_box(attrs, "CropBox", doc);
  if (!page.cropbox) page.cropbox = page.mediabox;
  page.bleedbox = parse_box(attrs, "BleedBox", doc);
  page.trimbox = parse_box(attrs, "TrimBox", doc);
  page.artbox = parse_box(attrs, "ArtBox", doc);
  if (const PDFObject* r = attrs.get("Rotate"); r != nullptr && r->is_int()) page.rotate = normalize_rotation(*r->as_int());
  if (const PDFObject* u = attrs.get("UserUnit"); u != nullptr && u->is_number()) page.user_unit = *u->as_num();
  if (const PDFObject* a = attrs.get("Annots")) page.annots = *a;
  if (const PDFObject* res = attrs.get("Resources")) {
    if (auto r = doc.resolve_view(*res); r && (*r)->is_dict()) page.resources = *(*r)->dict_ptr();
  }
  page.pageid = pageid;
  page.attrs = std::move(attrs);
  page.label = std::move(label);
  return page;
}

Result<std::vector<Bytes>> PDFPage::parse_contents(const PDFDict& attrs, const PDFDocument& doc) {
  std::vector<Bytes> out;
  const PDFObject* contents = attrs.get("Contents");
  if (contents == nullptr) return out;
  auto resolved = doc.resolve_view(*contents);
  if (!resolved) return fail(std::move(resolved.error()));
  if (const PDFStream* s = (*resolved)->stream_ptr()) {
    auto data = doc.decode_stream(*s);
    if (!data) return fail(std::move(data.error()));
    out.push_back(std::move(*data));
    return out;
  }
  if (const PDFArray* arr = (*resolved)->array_ptr()) {
    out.reserve(arr->size());
    for (const PDFObject& e : *arr) {
      auto item = doc.resolve_view(e);
      if (!item) return fail(std::move(item.error()));
      const PDFStream* s = (*item)->stream_ptr();
      if (s == nullptr) return fail(PdfError::syntax("Contents array item is not a stream"));
      auto data = doc.decode_stream(*s);
      if (!data) return fail(std::move(data.error()));
      out.push_back(std::move(*data));
    }
  }
  return out;
}

Result<PDFPage> PDFPage::get_page_by_index(const PDFDocument& doc, std::size_t index) {
  const PageIndex& pages = doc.page_index();
  const PageRef* ref = pages.get(index);
  if (ref == nullptr) return fail(PdfError::invalid_argument("page index out of range"));
  auto obj = doc.getobj_shared(ref->objid);
  if (!obj) return fail(std::move(obj.error()));
  const PDFDict* dict = (*obj)->dict_ptr();
  if (dict == nullptr) return fail(PdfError::syntax("Page object missing dict"));
  PDFDict attrs = *dict;
  if (ref->inherited) ref->inherited->apply_to(attrs);
  return from_attrs(ref->objid, std::move(attrs), ref->label, doc);
}

PageIterator PDFPage::create_pages(std::shared_ptr<const PDFDocument> doc) { return PageIterator(std::move(doc)); }

PDFPage PDFPage::with_extra_rotation(const PDFPage& page, std::int64_t extra) {
  PDFPage out = page;
  out.rotate = normalize_rotation(page.rotate + normalize_rotation(extra));
  return out;
}

}  // namespace quarnel
