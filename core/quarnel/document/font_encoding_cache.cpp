// The document's cache of simple-font code tables, one per indirect Encoding
// object, so that every font naming the same Encoding shares one table. The
// lock is held for the lookup and for the store, never while a table is built;
// two threads that miss together both build, and the later store wins.
#include <utility>

#include "quarnel/document/pdf_document.hpp"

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
    auto [it, inserted] = font_encoding_cache_.try_emplace(objid, table);
    if (!inserted) replaced = std::exchange(it->second, table);
  }
  return table;
}

}  // namespace quarnel
