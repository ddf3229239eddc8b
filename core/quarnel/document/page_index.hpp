// The document's pages in page order, built once on first use by walking the
// page tree from the catalog's Pages entry (or, when the tree yields no page,
// by scanning every object for page dictionaries). Each entry keeps the page's
// object number, its label and its shared chain of inherited attributes; no
// page dictionary is held. Building never fails: unreadable nodes, cycles and
// nodes deeper than limits::kMaxPageTreeDepth are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "quarnel/document/inherited_node.hpp"
#include "quarnel/document/page_box.hpp"
#include "quarnel/document/page_labels.hpp"
#include "quarnel/error.hpp"

namespace quarnel {

class PDFDocument;

struct PageRef {
  std::uint32_t objid = 0;
  // The node of the page's parent; null for pages found by the object scan.
  std::shared_ptr<const InheritedNode> inherited;
  std::optional<std::string> label;
};

// The kind of a page-tree node: "Type", or "type" only when "Type" is absent.
enum class PageNodeKind : std::uint8_t { Pages, Page, Other };
PageNodeKind page_node_kind(const PDFDict& dict) noexcept;

// Depth-first walk of the page tree from the catalog's "Pages" entry, leaves
// in document order. Each node is visited once (a cycle ends there) and
// "Pages" nodes at kMaxPageTreeDepth or deeper contribute nothing. Shared by
// the eager page index and the lazy page iterator.
class PageTreeWalk {
 public:
  struct Leaf {
    std::uint32_t objid;
    std::shared_ptr<const InheritedNode> node;  // the inherited attributes above the page
    std::shared_ptr<const PDFObject> obj;       // keeps `dict` alive
    const PDFDict* dict;
  };

  // False, with nothing to walk, when the catalog has no "Pages" reference.
  bool start(const PDFDocument& doc);
  std::optional<Leaf> next(const PDFDocument& doc);

 private:
  struct Item {
    std::uint32_t objid;
    std::shared_ptr<const InheritedNode> node;
  };
  std::vector<Item> stack_;
  boost::unordered_flat_set<std::uint32_t> visited_;
};

// The dictionary of a fallback-scan candidate whose "Type" is exactly the name
// Page, else nullptr.
const PDFDict* page_dict_by_type(const PDFObject& obj) noexcept;

class PageIndex {
 public:
  static PageIndex build(const PDFDocument& doc);

  std::size_t len() const noexcept { return pages_.size(); }
  const PageRef* get(std::size_t i) const noexcept { return i < pages_.size() ? &pages_[i] : nullptr; }
  const std::vector<PageRef>& pages() const noexcept { return pages_; }

  // Each page's media box (its own, else inherited), or the first error.
  Result<std::vector<PageBox>> mediaboxes(const PDFDocument& doc) const;
  // The document's page labels, none when it has none or they are unusable.
  static std::optional<PageLabels> labels_iter(const PDFDocument& doc);

 private:
  static std::optional<std::vector<PageRef>> collect_from_page_tree(const PDFDocument& doc);
  static std::vector<PageRef> collect_from_fallback(const PDFDocument& doc);

  std::vector<PageRef> pages_;
};

}  // namespace quarnel
