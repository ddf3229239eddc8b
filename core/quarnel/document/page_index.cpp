/*
 * Lists the document's pages by walking the page tree with an explicit stack, and falls back to a
 * scan of the objects if the walk gives no page. Each page takes the next label as it is found, so
 * labels go by position in the list. The walk hands a chain of inherited attributes down to each
 * page, and the media box lookup turns to that chain when a page has no box of its own.
 */
#include "quarnel/document/page_index.hpp"

#include <fmt/format.h>

#include <boost/unordered/unordered_flat_set.hpp>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

// A "Type" that is present but not a name gives Other; the lower-case key is not tried then.
PageNodeKind page_node_kind(const PDFDict& dict) noexcept {
  const PDFObject* t = dict.get("Type");
  if (t == nullptr) t = dict.get("type");
  if (t == nullptr) return PageNodeKind::Other;
  const std::string* name = t->name_ptr();
  if (name == nullptr) return PageNodeKind::Other;
  if (*name == "Pages") return PageNodeKind::Pages;
  if (*name == "Page") return PageNodeKind::Page;
  return PageNodeKind::Other;
}

std::optional<PageLabels> PageIndex::labels_iter(const PDFDocument& doc) {
  auto labels = doc.get_page_labels();
  if (!labels) return std::nullopt;
  return std::move(*labels);
}

namespace {

// Labels run out at the declared page count: with a Count of 2 and three pages found, the third
// page has no label.
std::optional<std::string> next_label(std::optional<PageLabels>& labels) {
  if (!labels) return std::nullopt;
  return labels->next();
}

}  // namespace

bool PageTreeWalk::start(const PDFDocument& doc) {
  stack_.clear();
  visited_.clear();
  const PDFObject* pages = doc.catalog().get("Pages");
  if (pages == nullptr || !pages->is_ref()) return false;
  // The catalog itself is the first link of the inherited chain, above the root node.
  stack_.push_back(Item{pages->as_ref()->objid, InheritedNode::from_dict(nullptr, doc.catalog())});
  return true;
}

std::optional<PageTreeWalk::Leaf> PageTreeWalk::next(const PDFDocument& doc) {
  while (!stack_.empty()) {
    Item item = std::move(stack_.back());
    stack_.pop_back();
    // Marked when popped and before the object is read, so an object listed twice in Kids counts
    // at its first place in page order, and an unreadable one is not tried again.
    if (!visited_.insert(item.objid).second) continue;
    auto obj = doc.getobj_shared(item.objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->dict_ptr();
    if (dict == nullptr) continue;
    switch (page_node_kind(*dict)) {
      case PageNodeKind::Other:
        break;
      case PageNodeKind::Pages: {
        // Nodes below the depth limit contribute nothing.
        if (item.node->depth() >= limits::kMaxPageTreeDepth) break;
        auto child = InheritedNode::from_dict(item.node, *dict);
        const PDFObject* kids = dict->get("Kids");
        if (kids == nullptr) break;
        auto arr = doc.resolve_view(*kids);
        if (!arr || !(*arr)->is_array()) break;
        const PDFArray& a = *(*arr)->array_ptr();
        // Pushed last to first because the stack pops from the end: Kids 3, 4, 5 are pushed as 5,
        // 4, 3, and everything below 3 is walked before 4 is reached.
        for (std::size_t i = a.size(); i-- > 0;) {
          if (a[i].is_ref()) {
            stack_.push_back(Item{a[i].as_ref()->objid, child});
          } else if (a[i].is_int()) {
            // A bare integer kid is taken as an object number, cut to its low 32 bits: 4294967299
            // becomes 3.
            auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*a[i].as_int()) & 0xFFFFFFFFu);
            stack_.push_back(Item{id, child});
          }
        }
        break;
      }
      case PageNodeKind::Page:
        // The dict pointer stays valid because moving the shared pointer does not move the object
        // it points to.
        return Leaf{item.objid, std::move(item.node), std::move(*obj), dict};
    }
  }
  return std::nullopt;
}

// Stricter than page_node_kind: a lower-case "type" key does not count here.
const PDFDict* page_dict_by_type(const PDFObject& obj) noexcept {
  const PDFDict* dict = obj.dict_ptr();
  if (dict == nullptr) return nullptr;
  const PDFObject* t = dict->get("Type");
  if (t == nullptr || t->name_ptr() == nullptr || *t->name_ptr() != "Page") return nullptr;
  return dict;
}

std::optional<std::vector<PageRef>> PageIndex::collect_from_page_tree(const PDFDocument& doc) {
  PageTreeWalk walk;
  if (!walk.start(doc)) return std::nullopt;
  std::optional<PageLabels> labels = labels_iter(doc);
  std::vector<PageRef> out;
  while (auto leaf = walk.next(doc)) out.push_back(PageRef{leaf->objid, std::move(leaf->node), next_label(labels)});
  return out;
}

// Pages come in the order of get_objids and carry no inherited chain, so only their own attributes
// are available later.
std::vector<PageRef> PageIndex::collect_from_fallback(const PDFDocument& doc) {
  std::optional<PageLabels> labels = labels_iter(doc);
  std::vector<PageRef> out;
  for (std::uint32_t objid : doc.get_objids()) {
    auto obj = doc.getobj_shared(objid);
    if (!obj || page_dict_by_type(**obj) == nullptr) continue;
    out.push_back(PageRef{objid, nullptr, next_label(labels)});
  }
  return out;
}

PageIndex PageIndex::build(const PDFDocument& doc) {
  PageIndex index;
  auto tree = collect_from_page_tree(doc);
  if (tree && !tree->empty()) {
    index.pages_ = std::move(*tree);
  } else {
    index.pages_ = collect_from_fallback(doc);
  }
  return index;
}

// Reads each page object again by number, and a single page without a usable box fails the whole
// call.
Result<std::vector<PageBox>> PageIndex::mediaboxes(const PDFDocument& doc) const {
  std::vector<PageBox> out;
  out.reserve(pages_.size());
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PageRef& ref = pages_[i];
    auto obj = doc.getobj_shared(ref.objid);
    if (!obj) return fail(std::move(obj.error()));
    const PDFDict* dict = (*obj)->dict_ptr();
    if (dict == nullptr) return fail(PdfError::syntax("Page object missing dict"));
    const PDFObject* candidate = dict->get("MediaBox");
    // Inheritance applies only when the key is absent. A MediaBox that is present but does not
    // parse is an error, even if a parent has a good one.
    if (candidate == nullptr && ref.inherited) candidate = ref.inherited->resolve_mediabox();
    std::optional<PageBox> box;
    if (candidate != nullptr) box = PDFPage::parse_box_obj(*candidate, doc);
    if (!box) return fail(PdfError::syntax(fmt::format("Page {} missing mediabox", i)));
    out.push_back(*box);
  }
  return out;
}

}  // namespace quarnel
