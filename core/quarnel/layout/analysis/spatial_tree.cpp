/*
 * Builds binary trees over boxes by sorting each node's elements by box centre and halving them
 * until a half fits in a leaf. Nodes lie in one growing vector and refer to each other by index,
 * since appending may move them in memory. The static tree is built once; the dynamic tree also
 * keeps parent links and each element's leaf, so that it can take in new boxes. An insertion goes
 * down to one leaf, splits it when overfull, then renews the statistics on the way back to the
 * root. Elements are never taken out, so node counts include those the planner has already merged.
 */
#include "quarnel/layout/analysis/spatial_tree.hpp"

#include <algorithm>
#include <utility>

namespace quarnel::analysis {

// Starts from the first element, so indices must not be empty.
NodeStats stats_of(std::span<const TreeElem> elements, std::span<const std::size_t> indices) noexcept {
  NodeStats s = NodeStats::from_bbox_and_id(elements[indices[0]].bbox, elements[indices[0]].id);
  for (std::size_t k = 1; k < indices.size(); ++k) {
    const TreeElem& e = elements[indices[k]];
    s = NodeStats::merge(s, NodeStats::from_bbox_and_id(e.bbox, e.id));
  }
  return s;
}

// Reorders indices in place by box centre along the longer side of bbox (x when the sides are
// equal) and returns the size of the first half. An odd count leaves the extra element on the
// right: 9 elements give 4 and 5.
std::size_t split_by_centre(std::span<const TreeElem> elements, const Rect& bbox, std::span<std::size_t> indices) {
  const double w = bbox[2] - bbox[0];
  const double h = bbox[3] - bbox[1];
  const bool by_x = w >= h;
  // (key, position in the list): sorting the pairs is a stable sort by key.
  std::vector<std::pair<std::int64_t, std::size_t>> keyed(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const Rect& b = elements[indices[k]].bbox;
    const double c = by_x ? (b[0] + b[2]) * 0.5 : (b[1] + b[3]) * 0.5;
    keyed[k] = {f64_total_key(c), k};
  }
  // Equal centres keep their order in the list: centres 5, 3, 5 at positions 0, 1, 2 come out as
  // positions 1, 0, 2. The integer keys give the sort a strict order whatever the doubles are.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> sorted(indices.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) sorted[k] = indices[keyed[k].second];
  std::copy(sorted.begin(), sorted.end(), indices.begin());
  return indices.size() / 2;
}

namespace {

// Appends the subtree over indices to nodes in pre-order (a node, then its
// left subtree, then its right) with an explicit stack; records parents when
// asked. Returns the subtree's root.
std::size_t build_preorder(std::span<const TreeElem> elements, std::vector<std::size_t>& indices,
                           std::vector<SpatialNode>& nodes, std::vector<std::size_t>* parents, std::size_t parent) {
  struct Task {
    std::size_t begin, end, parent;
    bool left;
  };
  const std::size_t first = nodes.size();
  std::vector<Task> stack{{0, indices.size(), parent, true}};
  while (!stack.empty()) {
    const Task t = stack.back();
    stack.pop_back();
    // Each task owns its own range of the shared index list, so sorting one range leaves those
    // still on the stack untouched.
    const std::span<std::size_t> list(indices.data() + t.begin, t.end - t.begin);
    SpatialNode node;
    node.stats = stats_of(elements, list);
    node.count = list.size();
    const std::size_t p = nodes.size();
    if (list.size() <= kMaxLeafElements) node.element_indices.assign(list.begin(), list.end());
    nodes.push_back(std::move(node));
    if (parents != nullptr) parents->push_back(t.parent);
    // The subtree's root is not linked from a parent passed in; only its entry in parents records
    // it.
    if (t.parent != kNoNode && p != first) {
      (t.left ? nodes[t.parent].left_child : nodes[t.parent].right_child) = p;
    }
    if (list.size() <= kMaxLeafElements) continue;
    const std::size_t m = split_by_centre(elements, nodes[p].stats.bbox, list);
    // The right half goes on the stack first, so the left subtree is finished before it. A root at
    // 0 with two leaf halves gets its left child at 1 and its right at 2.
    stack.push_back({t.begin + m, t.end, p, false});
    stack.push_back({t.begin, t.begin + m, p, true});
  }
  return first;
}

}  // namespace

std::size_t SpatialNode::build_range(std::span<const TreeElem> elements, std::vector<std::size_t> indices,
                                     std::vector<SpatialNode>& arena) {
  return build_preorder(elements, indices, arena, nullptr, kNoNode);
}

std::size_t SpatialNode::build(std::span<const TreeElem> elements, std::vector<SpatialNode>& arena) {
  std::vector<std::size_t> indices(elements.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  return build_range(elements, std::move(indices), arena);
}

std::size_t DynamicSpatialTree::build_range(std::span<const TreeElem> elements, std::vector<std::size_t> indices,
                                            std::size_t parent) {
  const std::size_t first = build_preorder(elements, indices, nodes, &parents, parent);
  // Children come after their parent in pre-order: a backward pass merges
  // every inner node's statistics from its finished children.
  for (std::size_t p = nodes.size(); p-- > first;) {
    SpatialNode& n = nodes[p];
    if (n.is_leaf()) continue;
    n.stats = NodeStats::merge(nodes[n.left_child].stats, nodes[n.right_child].stats);
    n.count = nodes[n.left_child].count + nodes[n.right_child].count;
  }
  return first;
}

DynamicSpatialTree DynamicSpatialTree::build(std::span<const TreeElem> elements) {
  DynamicSpatialTree t;
  std::vector<std::size_t> indices(elements.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  t.root = t.build_range(elements, std::move(indices), kNoNode);
  t.elem_leaf.assign(elements.size(), 0);
  t.rebuild_elem_leaf();
  return t;
}

void DynamicSpatialTree::rebuild_elem_leaf() {
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    if (!nodes[p].is_leaf()) continue;
    for (const std::size_t e : nodes[p].element_indices) set_elem_leaf(e, p);
  }
}

void DynamicSpatialTree::set_elem_leaf(std::size_t elem, std::size_t leaf) {
  if (elem >= elem_leaf.size()) elem_leaf.resize(elem + 1, 0);
  elem_leaf[elem] = leaf;
}

// Goes down to the child with the smaller bbox_expand_area, left on a tie. Nothing is changed on
// the way.
std::size_t DynamicSpatialTree::choose_leaf(std::size_t start, const Rect& bbox) const noexcept {
  std::size_t p = start;
  while (!nodes[p].is_leaf()) {
    const SpatialNode& n = nodes[p];
    const double el = bbox_expand_area(nodes[n.left_child].stats.bbox, bbox);
    const double er = bbox_expand_area(nodes[n.right_child].stats.bbox, bbox);
    p = el <= er ? n.left_child : n.right_child;
  }
  return p;
}

// Turns an overfull leaf into an inner node at the same index, so its parent's link and the node
// numbers held by the planner's heap entries stay valid; the two halves are appended. The elements
// span must already include the new element, whose box is read here.
std::size_t DynamicSpatialTree::split_leaf(std::size_t leaf, std::size_t elem_idx,
                                           std::span<const TreeElem> elements) {
  std::vector<std::size_t> list(nodes[leaf].element_indices.begin(), nodes[leaf].element_indices.end());
  nodes[leaf].element_indices.clear();
  const std::size_t m = split_by_centre(elements, nodes[leaf].stats.bbox, list);
  const std::span<const std::size_t> left(list.data(), m);
  const std::span<const std::size_t> right(list.data() + m, list.size() - m);

  SpatialNode l;
  l.stats = stats_of(elements, left);
  l.count = left.size();
  l.element_indices.assign(left.begin(), left.end());
  SpatialNode r;
  r.stats = stats_of(elements, right);
  r.count = right.size();
  r.element_indices.assign(right.begin(), right.end());
  const std::size_t li = nodes.size();
  nodes.push_back(std::move(l));
  parents.push_back(leaf);
  const std::size_t ri = nodes.size();
  nodes.push_back(std::move(r));
  parents.push_back(leaf);

  // Taken only now, as the two appends above may have moved the nodes.
  SpatialNode& n = nodes[leaf];
  n.left_child = li;
  n.right_child = ri;
  n.stats = NodeStats::merge(nodes[li].stats, nodes[ri].stats);
  n.count = nodes[li].count + nodes[ri].count;

  for (const std::size_t e : left) set_elem_leaf(e, li);
  for (const std::size_t e : right) set_elem_leaf(e, ri);
  return std::find(left.begin(), left.end(), elem_idx) != left.end() ? li : ri;
}

// The start must be an inner node or kNoNode, since children are read at each step.
void DynamicSpatialTree::update_ancestors(std::size_t start) noexcept {
  for (std::size_t p = start; p != kNoNode; p = parents[p]) {
    SpatialNode& n = nodes[p];
    n.stats = NodeStats::merge(nodes[n.left_child].stats, nodes[n.right_child].stats);
    n.count = nodes[n.left_child].count + nodes[n.right_child].count;
  }
}

std::size_t DynamicSpatialTree::insert(std::size_t elem_idx, const Rect& bbox, std::uint64_t py_id,
                                       std::span<const TreeElem> elements) {
  if (nodes.empty()) {
    SpatialNode leaf;
    leaf.stats = NodeStats::from_bbox_and_id(bbox, py_id);
    leaf.count = 1;
    leaf.element_indices.push_back(elem_idx);
    nodes.push_back(std::move(leaf));
    parents.push_back(kNoNode);
    root = 0;
    set_elem_leaf(elem_idx, 0);
    return 0;
  }
  const std::size_t leaf = choose_leaf(root, bbox);
  SpatialNode& l = nodes[leaf];
  l.element_indices.push_back(elem_idx);
  l.count = l.element_indices.size();
  // The leaf's box must include the new one before a split, which chooses its axis from that box.
  l.stats = NodeStats::merge(l.stats, NodeStats::from_bbox_and_id(bbox, py_id));
  std::size_t holder = leaf;
  if (l.count > kMaxLeafElements) holder = split_leaf(leaf, elem_idx, elements);
  set_elem_leaf(elem_idx, holder);
  // After a split this starts at the former leaf, otherwise at the leaf's parent; for an unsplit
  // root leaf it does nothing.
  update_ancestors(parents[holder]);
  return holder;
}

// Climbs from the element's leaf, so the cost is the depth of the tree, not the size of the
// subtree under node.
bool DynamicSpatialTree::contains_elem(std::size_t node, std::size_t elem_idx) const noexcept {
  if (elem_idx >= elem_leaf.size()) return false;
  for (std::size_t p = elem_leaf[elem_idx]; p != kNoNode; p = parents[p]) {
    if (p == node) return true;
  }
  return false;
}

}  // namespace quarnel::analysis
