// Page access of the document: the page index (built once), the 64-page
// cache of built pages, the declared page count, media boxes and labels.
#include <algorithm>

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/page_labels.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"

namespace quarnel {

const PageIndex& PDFDocument::page_index() const {
  // call_once lets concurrent first callers wait for the one build, and lets
  // a later caller retry if a build ever ends in an exception.
  std::call_once(page_index_once_, [this] { page_index_ = std::make_unique<PageIndex>(PageIndex::build(*this)); });
  return *page_index_;
}

std::shared_ptr<const PDFPage> PDFDocument::get_cached_page(std::size_t index) const {
  std::optional<std::shared_ptr<const PDFPage>> hit;
  {
    std::lock_guard lock(page_cache_mutex_);
    hit = page_cache_.get(index);
  }
  return hit ? std::move(*hit) : nullptr;
}

void PDFDocument::cache_page(std::size_t index, std::shared_ptr<const PDFPage> page) const {
  std::optional<std::shared_ptr<const PDFPage>> dropped;
  {
    std::lock_guard lock(page_cache_mutex_);
    dropped = page_cache_.insert(index, std::move(page));
  }
}

Result<std::shared_ptr<const PDFPage>> PDFDocument::get_page_cached(std::size_t index) const {
  if (auto hit = get_cached_page(index)) return hit;
  auto page = PDFPage::get_page_by_index(*this, index);
  if (!page) return fail(std::move(page.error()));
  auto shared = std::make_shared<const PDFPage>(std::move(*page));
  cache_page(index, shared);
  return shared;
}

std::size_t PDFDocument::get_page_count() const {
  if (catalog_.empty()) return 0;
  const PDFObject* pages = catalog_.get("Pages");
  if (pages == nullptr) return 0;
  auto resolved = resolve_view(*pages);
  if (!resolved) return 0;
  const PDFDict* dict = (*resolved)->dict_ptr();
  if (dict == nullptr) return 0;
  const PDFObject* count = dict->get("Count");
  if (count == nullptr || !count->is_int()) return 0;
  std::int64_t n = *count->as_int();
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

Result<std::vector<PageBox>> PDFDocument::page_mediaboxes() const { return page_index().mediaboxes(*this); }

Result<PageLabels> PDFDocument::get_page_labels() const {
  const PDFObject* entry = catalog_.get("PageLabels");
  if (entry == nullptr) return fail(PdfError::no_page_labels());
  auto resolved = resolve_view(*entry);
  if (!resolved) return fail(std::move(resolved.error()));
  std::optional<std::uint32_t> root_objid;
  if (entry->is_ref()) root_objid = entry->as_ref()->objid;
  return PageLabels::create(*this, **resolved, root_objid, get_page_count());
}

Result<std::vector<std::string>> PDFDocument::collect_page_labels() const {
  auto labels = get_page_labels();
  if (!labels) return fail(std::move(labels.error()));
  // Never more labels than pages: the declared count alone could ask for
  // billions.
  const std::size_t limit = std::min(labels->page_count(), page_index().len());
  std::vector<std::string> out;
  out.reserve(limit);
  while (out.size() < limit) {
    auto label = labels->next();
    if (!label) break;
    out.push_back(std::move(*label));
  }
  return out;
}

}  // namespace quarnel
