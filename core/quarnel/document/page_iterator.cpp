#include "quarnel/document/page_iterator.hpp"

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

PageIterator::PageIterator(std::shared_ptr<const PDFDocument> doc) : doc_(std::move(doc)) {
  labels_ = PageIndex::labels_iter(*doc_);
  fallback_objids_ = doc_->get_objids();
  const PDFObject* pages = doc_->catalog().get("Pages");
  if (pages != nullptr && pages->is_ref()) {
    stack_.push_back(Item{pages->as_ref()->objid, InheritedNode::from_dict(nullptr, doc_->catalog())});
  } else {
    fallback_mode_ = true;
  }
}

std::optional<std::string> PageIterator::next_label() {
  if (!labels_) return std::nullopt;
  return labels_->next();
}

std::optional<Result<PDFPage>> PageIterator::next_fallback() {
  while (fallback_idx_ < fallback_objids_.size()) {
    std::uint32_t objid = fallback_objids_[fallback_idx_++];
    auto obj = doc_->getobj_shared(objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->dict_ptr();
    if (dict == nullptr) continue;
    const PDFObject* t = dict->get("Type");
    if (t == nullptr || t->name_ptr() == nullptr || *t->name_ptr() != "Page") continue;
    auto label = next_label();
    return PDFPage::from_attrs(objid, *dict, std::move(label), *doc_);
  }
  return std::nullopt;
}

std::optional<Result<PDFPage>> PageIterator::next() {
  if (fallback_mode_) return next_fallback();
  while (!stack_.empty()) {
    Item item = std::move(stack_.back());
    stack_.pop_back();
    if (!visited_.insert(item.objid).second) continue;
    auto obj = doc_->getobj_shared(item.objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->dict_ptr();
    if (dict == nullptr) continue;
    switch (page_node_kind(*dict)) {
      case PageNodeKind::Other:
        break;
      case PageNodeKind::Pages: {
        if (item.node->depth() >= limits::kMaxPageTreeDepth) break;
        auto child = InheritedNode::from_dict(item.node, *dict);
        const PDFObject* kids = dict->get("Kids");
        if (kids == nullptr) break;
        auto arr = doc_->resolve_view(*kids);
        if (!arr || !(*arr)->is_array()) break;
        const PDFArray& a = *(*arr)->array_ptr();
        for (std::size_t i = a.size(); i-- > 0;) {
          if (a[i].is_ref()) {
            stack_.push_back(Item{a[i].as_ref()->objid, child});
          } else if (a[i].is_int()) {
            auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*a[i].as_int()) & 0xFFFFFFFFu);
            stack_.push_back(Item{id, child});
          }
        }
        break;
      }
      case PageNodeKind::Page: {
        PDFDict attrs = *dict;
        item.node->apply_to(attrs);
        auto label = next_label();
        pages_yielded_ = true;
        return PDFPage::from_attrs(item.objid, std::move(attrs), std::move(label), *doc_);
      }
    }
  }
  if (!pages_yielded_) {
    fallback_mode_ = true;
    return next_fallback();
  }
  return std::nullopt;
}

}  // namespace quarnel
