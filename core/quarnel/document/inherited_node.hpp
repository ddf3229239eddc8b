// One link of a page's chain of inheritable attributes (Resources, MediaBox,
// CropBox, Rotate): the values a "Pages" node of the page tree (or the
// catalog, at the root) holds, and a shared pointer to the node above it.
// Siblings share their parent's node, so attributes are never copied per
// page. Values are kept as stored: references stay references.
//
// Each node also remembers the nearest node of its chain that holds each key,
// so a lookup costs the same at any depth, and dropping a long chain does not
// recurse.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "quarnel/model/objects.hpp"

namespace quarnel {

class InheritedNode {
 public:
  static std::shared_ptr<const InheritedNode> from_dict(std::shared_ptr<const InheritedNode> parent,
                                                        const PDFDict& dict);

  InheritedNode(const InheritedNode&) = delete;
  InheritedNode& operator=(const InheritedNode&) = delete;
  ~InheritedNode();

  const std::shared_ptr<const InheritedNode>& parent() const noexcept { return parent_; }
  // Number of nodes above this one (0 at the root).
  std::size_t depth() const noexcept { return depth_; }

  // This node's own values (present exactly when its dictionary has the key).
  const std::optional<PDFObject>& resources() const noexcept { return values_[kResources]; }
  const std::optional<PDFObject>& mediabox() const noexcept { return values_[kMediaBox]; }
  const std::optional<PDFObject>& cropbox() const noexcept { return values_[kCropBox]; }
  const std::optional<PDFObject>& rotate() const noexcept { return values_[kRotate]; }

  // The value of the nearest node of the chain (this one first) that has the
  // key; null when none has it. References are not followed.
  const PDFObject* resolve_resources() const noexcept { return nearest_[kResources]; }
  const PDFObject* resolve_mediabox() const noexcept { return nearest_[kMediaBox]; }
  const PDFObject* resolve_cropbox() const noexcept { return nearest_[kCropBox]; }
  const PDFObject* resolve_rotate() const noexcept { return nearest_[kRotate]; }

  // Adds to a page's attributes each inheritable key it lacks and the chain has.
  void apply_to(PDFDict& attrs) const;

 private:
  enum Key : std::size_t { kResources, kMediaBox, kCropBox, kRotate, kKeyCount };
  InheritedNode() = default;

  std::shared_ptr<const InheritedNode> parent_;
  std::optional<PDFObject> values_[kKeyCount];
  const PDFObject* nearest_[kKeyCount] = {};
  std::size_t depth_ = 0;
};

}  // namespace quarnel
