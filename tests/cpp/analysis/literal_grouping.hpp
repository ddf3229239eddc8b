// The hierarchical grouping exactly as its procedure reads: one heap of node
// pairs and candidates, every candidate its own entry, nothing dropped
// before it comes out, the heap drained to the end, merged elements left in
// the plane. Kept as the reference for the grouping's shortcuts (dropping
// node pairs that can yield nothing, candidate blocks, heap sweeps).
#pragma once

#include <cstdint>
#include <queue>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/merge_planner.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/layout/plane.hpp"

namespace quarnel::testing {

// Plans the merges as pairs of element indices: the input boxes are 0 to n-1 and each merge
// appends the next index. With three boxes, a first merge {0, 2} makes element 3, and the second
// is {3, 1}. No boxes or a single one give an empty plan.
inline analysis::MergePlan literal_grouping(std::span<const Rect> boxes) {
  using namespace analysis;
  constexpr std::uint64_t kNoId = ~std::uint64_t{0};
  const std::size_t n = boxes.size();
  MergePlan plan;
  if (n == 0) return plan;

  struct Frontier {
    std::int64_t lb;
    std::uint64_t id1, id2;
    std::size_t a, b;
    bool dynamic;
    std::uint64_t g;  // the group of a dynamic pair (its id equals its index)
  };
  struct Pair {
    bool skip;
    std::int64_t dist;
    std::uint64_t id1, id2;
    std::size_t e1, e2;
  };
  using Entry = std::variant<Frontier, Pair>;
  // Compared left to right: candidates put back come after everything else, then distance and ids
  // decide, and on a full tie a node pair (0) comes before a candidate (1), so it is opened first.
  const auto key = [](const Entry& e) {
    if (const auto* f = std::get_if<Frontier>(&e)) return std::tuple{false, f->lb, f->id1, f->id2, 0};
    const auto& p = std::get<Pair>(e);
    return std::tuple{p.skip, p.dist, p.id1, p.id2, 1};
  };
  // std::priority_queue keeps the greatest entry on top, so the reversed comparison makes the
  // smallest key come out first.
  const auto after = [&](const Entry& x, const Entry& y) { return key(x) > key(y); };
  std::priority_queue<Entry, std::vector<Entry>, decltype(after)> heap(after);

  // bb, area, done and elems share one index per element and grow together at each merge.
  std::vector<Rect> bb(boxes.begin(), boxes.end());
  std::vector<double> area;
  std::vector<bool> done(n, false);
  std::vector<TreeElem> elems;
  std::vector<PlaneElem> pe;
  for (std::size_t i = 0; i < n; ++i) {
    area.push_back(bbox_area(bb[i]));
    elems.push_back({bb[i], i});
    pe.push_back({bb[i], i});
  }
  Plane<PlaneElem> plane;
  plane.extend(pe);
  // The static tree holds the input boxes only and serves the pairs among them. The dynamic tree
  // starts from the same boxes and also receives each merged group.
  std::vector<SpatialNode> st;
  SpatialNode::build(elems, st);
  DynamicSpatialTree dyn = DynamicSpatialTree::build(elems);

  const auto new_initial = [&](std::size_t x, std::size_t y) {
    const NodeStats& sx = st[x].stats;
    const NodeStats& sy = st[y].stats;
    std::uint64_t id1 = 0, id2 = 0;
    if (x == y) {
      // A node with a single element has no pair within itself.
      if (sx.second_min_py_id == kNoId) return;
      id1 = sx.min_py_id;
      id2 = sx.second_min_py_id;
    } else {
      id1 = std::min(sx.min_py_id, sy.min_py_id);
      id2 = std::max(sx.min_py_id, sy.min_py_id);
    }
    // The bound stands in for all pairs below the two nodes. The order holds only while it does
    // not exceed the distance of any of them, or a farther candidate could come out first.
    heap.push(Frontier{calc_dist_lower_bound(sx, sy), id1, id2, x, y, false, 0});
  };
  const auto new_group_other = [&](std::uint64_t g, std::size_t x, std::size_t y) {
    const NodeStats& sx = dyn.nodes[x].stats;
    const NodeStats& sy = dyn.nodes[y].stats;
    heap.push(Frontier{calc_dist_lower_bound(sx, sy), g, sy.min_py_id, x, y, true, g});
  };
  const auto pair = [&](std::size_t e1, std::size_t e2, std::int64_t d) {
    heap.push(Pair{false, d, e1, e2, e1, e2});
  };

  if (n >= 2) new_initial(0, 0);
  while (!heap.empty()) {
    // Copied out because pop() destroys the entry that top() refers to.
    Entry top = heap.top();
    heap.pop();
    if (auto* f = std::get_if<Frontier>(&top)) {
      const auto& nodes = f->dynamic ? dyn.nodes : st;
      const SpatialNode& A = nodes[f->a];
      const SpatialNode& B = nodes[f->b];
      if (A.is_leaf() && B.is_leaf()) {
        if (!f->dynamic) {
          if (f->a == f->b) {
            const auto& l = A.element_indices;
            for (std::size_t i = 0; i < l.size(); ++i) {
              for (std::size_t j = i + 1; j < l.size(); ++j) {
                if (done[l[i]] || done[l[j]]) continue;
                pair(l[i], l[j], dist_key_from_geom(bb[l[i]], area[l[i]], bb[l[j]], area[l[j]]));
              }
            }
          } else {
            for (const std::size_t ea : A.element_indices) {
              if (done[ea]) continue;
              for (const std::size_t eb : B.element_indices) {
                if (done[eb]) continue;
                const auto d = dist_key_from_geom(bb[ea], area[ea], bb[eb], area[eb]);
                // The smaller index goes first, as the ids break ties between equal distances.
                // Candidates of a group instead keep the group first, though its index may be the
                // larger.
                if (ea < eb) pair(ea, eb, d); else pair(eb, ea, d);
              }
            }
          }
        } else {
          const std::size_t k = f->g;
          if (dyn.contains_elem(f->a, k) && !done[k]) {
            for (const std::size_t e : B.element_indices) {
              // The group is paired with the tree from its root down, so it meets its own leaf as
              // well and must skip itself.
              if (e == k || done[e]) continue;
              pair(k, e, dist_key_from_geom(bb[k], area[k], bb[e], area[e]));
            }
          }
        }
        continue;
      }
      // Opens the node with more elements, A on equal counts. A leaf A is never opened; B is then
      // the inner node, since two leaves were dealt with above.
      const bool open_a = !A.is_leaf() && A.count >= B.count;
      const std::size_t s = open_a ? f->a : f->b;
      const std::size_t o = open_a ? f->b : f->a;
      const std::size_t l = nodes[s].left_child, r = nodes[s].right_child;
      if (!f->dynamic) {
        if (f->a == f->b) {
          // Pairs inside one node lie within the left child, within the right child or across the
          // two.
          new_initial(l, l);
          new_initial(r, r);
          new_initial(l, r);
        } else {
          new_initial(l, o);
          new_initial(r, o);
        }
      } else if (open_a) {
        // Every candidate here must contain the group, so only the child that holds it is
        // followed.
        new_group_other(f->g, dyn.contains_elem(l, f->g) ? l : r, o);
      } else {
        new_group_other(f->g, f->a, l);
        new_group_other(f->g, f->a, r);
      }
      continue;
    }
    Pair p = std::get<Pair>(top);
    // Entries are not removed when an element merges, so outdated candidates are dropped as they
    // come out.
    if (done[p.e1] || done[p.e2]) continue;
    if (!p.skip) {
      const Rect u = bbox_union(bb[p.e1], bb[p.e2]);
      // If a third live element overlaps the union box, the candidate is put back once with skip
      // set. It returns after all entries without the mark and is then merged without repeating
      // this test.
      if (plane.any_with_indices(u, [&](const PlaneElem& x) { return !done[x.idx] && x.idx != p.e1 && x.idx != p.e2; })) {
        p.skip = true;
        heap.push(p);
        continue;
      }
    }
    done[p.e1] = done[p.e2] = true;
    // Taken before the push_back calls, so m is the index the new group gets in each of the
    // arrays.
    const std::size_t m = bb.size();
    const Rect u = bbox_union(bb[p.e1], bb[p.e2]);
    plane.add({u, m});
    bb.push_back(u);
    area.push_back(bbox_area(u));
    done.push_back(false);
    elems.push_back({u, m});
    plan.push_back({static_cast<std::uint32_t>(p.e1), static_cast<std::uint32_t>(p.e2)});
    // The group is added to elems before this call, which receives the list along with the index
    // m.
    const std::size_t leaf = dyn.insert(m, u, m, elems);
    // Starts the search for the new group's partners, covering input boxes and earlier groups
    // alike.
    new_group_other(m, leaf, dyn.root);
  }
  return plan;
}

}  // namespace quarnel::testing
