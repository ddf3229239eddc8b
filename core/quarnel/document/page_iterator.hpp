// The lazy walk over all pages: the same walk as the page index, one page per
// call, building each page as it is reached. It yields the same pages, in the
// same order and with the same labels, as the page index followed by
// get_page_by_index. A page that fails to build is returned as its error and
// the walk goes on with the next page. The iterator keeps the document alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>


#include "quarnel/document/inherited_node.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/page_labels.hpp"
#include "quarnel/document/pdf_page.hpp"

namespace quarnel {

class PageIterator {
 public:
  explicit PageIterator(std::shared_ptr<const PDFDocument> doc);

  // None when finished; otherwise the next page or that page's error.
  std::optional<Result<PDFPage>> next();

 private:
  std::optional<std::string> next_label();
  std::optional<Result<PDFPage>> next_fallback();

  std::shared_ptr<const PDFDocument> doc_;
  PageTreeWalk walk_;
  std::optional<PageLabels> labels_;
  bool fallback_mode_ = false;
  std::vector<std::uint32_t> fallback_objids_;
  std::size_t fallback_idx_ = 0;
  bool pages_yielded_ = false;
};

}  // namespace quarnel
