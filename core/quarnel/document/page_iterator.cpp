/*
 * Builds pages one at a time from the page tree walk, and turns to a scan of the objects when the
 * tree cannot be started or ends without a page. The switch to the scan is final, and both ways
 * draw from one label sequence.
 */
#include "quarnel/document/page_iterator.hpp"

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

PageIterator::PageIterator(std::shared_ptr<const PDFDocument> doc) : doc_(std::move(doc)) {
  labels_ = PageIndex::labels_iter(*doc_);
  fallback_objids_ = doc_->get_objids();
  if (!walk_.start(*doc_)) fallback_mode_ = true;
}

std::optional<std::string> PageIterator::next_label() {
  if (!labels_) return std::nullopt;
  return labels_->next();
}

std::optional<Result<PDFPage>> PageIterator::next_fallback() {
  while (fallback_idx_ < fallback_objids_.size()) {
    // The position moves on before any check, so a skipped object is not met again.
    std::uint32_t objid = fallback_objids_[fallback_idx_++];
    auto obj = doc_->getobj_shared(objid);
    if (!obj) continue;
    const PDFDict* dict = page_dict_by_type(**obj);
    if (dict == nullptr) continue;
    auto label = next_label();
    return PDFPage::from_attrs(objid, *dict, std::move(label), *doc_);
  }
  return std::nullopt;
}

std::optional<Result<PDFPage>> PageIterator::next() {
  if (fallback_mode_) return next_fallback();
  if (auto leaf = walk_.next(*doc_)) {
    // A copy, since the inherited attributes are merged into it and the document's object is
    // shared and const.
    PDFDict attrs = *leaf->dict;
    leaf->node->apply_to(attrs);
    // Drawn before the page is built, so a page that fails still uses up its label and later pages
    // keep theirs.
    auto label = next_label();
    pages_yielded_ = true;
    return PDFPage::from_attrs(leaf->objid, std::move(attrs), std::move(label), *doc_);
  }
  if (!pages_yielded_) {
    fallback_mode_ = true;
    return next_fallback();
  }
  return std::nullopt;
}

}  // namespace quarnel
