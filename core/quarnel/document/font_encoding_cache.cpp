// The document's cache of simple-font code tables, one per indirect Encoding
// object, so that every font naming the same Encoding shares one table. The
// lock is held for the lookup and for the store, never while a table is built;
// two threads that miss together both build, and the later store wins. The
// cache keeps at most limits::kMaxCachedFontEncodings tables.
#include <utility>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

SharedCodeTable PDFDocument::get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding) const {
  {
    std::lock_guard lock(font_encoding_mutex_);
    auto it = font_encoding_cache_.find(objid);
    if (it != font_encoding_cache_.end()) return it->second;
  }
  std::optional<CodeTable> built = build_font_encoding(encoding);
  if (!built) return nullptr;
  auto table = std::make_shared<const CodeTable>(std::move(*built));
  SharedCodeTable replaced;
  {
    std::lock_guard lock(font_encoding_mutex_);
    auto it = font_encoding_cache_.find(objid);
    if (it != font_encoding_cache_.end()) {
      replaced = std::exchange(it->second, table);
    } else if (font_encoding_cache_.size() < limits::kMaxCachedFontEncodings) {
      font_encoding_cache_.emplace(objid, table);
    }
  }
  return table;
}

}  // namespace quarnel
