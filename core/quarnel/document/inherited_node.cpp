#include "quarnel/document/inherited_node.hpp"

#include <string_view>

namespace quarnel {

namespace {
constexpr std::string_view kKeyNames[] = {"Resources", "MediaBox", "CropBox", "Rotate"};
}

std::shared_ptr<const InheritedNode> InheritedNode::from_dict(std::shared_ptr<const InheritedNode> parent,
                                                              const PDFDict& dict) {
  std::shared_ptr<InheritedNode> node(new InheritedNode());
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (const PDFObject* v = dict.get(kKeyNames[k])) node->values_[k] = *v;
  }
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (node->values_[k]) {
      node->nearest_[k] = &*node->values_[k];
    } else if (parent) {
      node->nearest_[k] = parent->nearest_[k];
    }
  }
  node->depth_ = parent ? parent->depth_ + 1 : 0;
  node->parent_ = std::move(parent);
  return node;
}

InheritedNode::~InheritedNode() {
  // Unlink the chain iteratively: while this node holds the last reference to
  // its parent, take the parent's own parent before the parent dies, so that
  // no destructor recurses into the next one.
  std::shared_ptr<const InheritedNode> p = std::move(parent_);
  while (p && p.use_count() == 1) {
    // Sole owner: nobody else can reach the node, so detaching is safe.
    std::shared_ptr<const InheritedNode> next = std::move(const_cast<InheritedNode&>(*p).parent_);
    p = std::move(next);
  }
}

void InheritedNode::apply_to(PDFDict& attrs) const {
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (attrs.contains(kKeyNames[k])) continue;
    if (const PDFObject* v = nearest_[k]) attrs.set(std::string(kKeyNames[k]), *v);
  }
}

}  // namespace quarnel
