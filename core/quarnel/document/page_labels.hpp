// Page labels: the catalog's PageLabels number tree flattened into ranges,
// each with a numbering style (D decimal, R/r roman, A/a letters), a prefix
// and a start value, producing one label per call in page order. The tree is
// read once when the iterator is made; the iterator itself never touches the
// document again and never fails.
//
// The tree walk is iterative, ignores nodes deeper than
// limits::kMaxNumberTreeDepth and nodes reached again through a reference
// (cycles), so a damaged tree cannot loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

class PDFDocument;

class PageLabels {
 public:
  using Range = std::pair<std::int64_t, PDFDict>;

  // The iterator over the tree `root` (already resolved; `root_objid` is the
  // object number it was reached through, if any), for `page_count` pages.
  static Result<PageLabels> create(const PDFDocument& doc, const PDFObject& root, std::optional<std::uint32_t> root_objid,
                                   std::size_t page_count);
  // The flattened ranges of a number tree, sorted by start (stable).
  static Result<std::vector<Range>> parse_number_tree(const PDFDocument& doc, const PDFDict& node,
                                                      std::optional<std::uint32_t> node_objid = std::nullopt);

  // The next label, or none once page_count labels are done (a range that
  // starts where the next one starts adds one label).
  std::optional<std::string> next();
  void init_range(std::size_t idx);
  std::size_t page_count() const noexcept { return page_count_; }
  const std::vector<Range>& ranges() const noexcept { return ranges_; }

 private:
  PageLabels() = default;
  std::string format_label() const;

  std::vector<Range> ranges_;
  std::size_t range_idx_ = 0;
  std::int64_t current_value_ = 1;
  std::int64_t current_page_ = 0;
  std::optional<std::int64_t> range_end_;
  std::optional<std::string> style_;
  std::string prefix_;
  std::size_t page_count_ = 0;
};

namespace document {

// Lower-case roman numeral; 0 gives "". Values above
// limits::kMaxRomanPageNumber are written in decimal digits instead.
std::string format_roman(std::uint32_t n);
// Lower-case letters in bijective base 26 (1 a, 26 z, 27 aa); 0 gives "".
std::string format_alpha(std::uint32_t n);

}  // namespace document
}  // namespace quarnel
