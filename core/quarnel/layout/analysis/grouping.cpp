#include "quarnel/layout/analysis/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "quarnel/layout/plane.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::analysis {

// ---- Characters into lines ----

bool chars_halign(const LTComponent& obj0, const LTComponent& obj1, const LAParams& laparams) noexcept {
  return obj0.is_voverlap(obj1) &&
         fmin_of(obj0.height(), obj1.height()) * laparams.line_overlap < obj0.voverlap(obj1) &&
         obj0.hdistance(obj1) < fmax_of(obj0.width(), obj1.width()) * laparams.char_margin;
}

bool chars_valign(const LTComponent& obj0, const LTComponent& obj1, const LAParams& laparams) noexcept {
  return laparams.detect_vertical && obj0.is_hoverlap(obj1) &&
         fmin_of(obj0.width(), obj1.width()) * laparams.line_overlap < obj0.hoverlap(obj1) &&
         obj0.vdistance(obj1) < fmax_of(obj0.height(), obj1.height()) * laparams.char_margin;
}

void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTComponent& b,
                                       CharId id, double word_margin) {
  // Product first, then the difference; nothing fused.
  const double margin = word_margin * fmax_of(b.width(), b.height());
  if (line.tracker != ArenaTextLine::empty_tracker(false) && line.tracker < b.x0 - margin) {
    annos.emplace_back(" ");
    line.elements.push_back(ArenaElem::anno(annos.size() - 1));
  }
  line.tracker = b.x1;
  line.component.include(b.bbox());
  line.elements.push_back(ArenaElem::character(id));
}

void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTComponent& b,
                                     CharId id, double word_margin) {
  const double margin = word_margin * fmax_of(b.width(), b.height());
  if (line.tracker != ArenaTextLine::empty_tracker(true) && line.tracker > b.y1 + margin) {
    annos.emplace_back(" ");
    line.elements.push_back(ArenaElem::anno(annos.size() - 1));
  }
  line.tracker = b.y0;
  line.component.include(b.bbox());
  line.elements.push_back(ArenaElem::character(id));
}

void analyze_line(std::vector<LTAnno>& annos, std::vector<ArenaTextLine>& lines, LineId id) {
  annos.emplace_back("\n");
  lines[id].elements.push_back(ArenaElem::anno(annos.size() - 1));
}

std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena) {
  std::vector<LineId> result;
  const std::size_t n = arena.chars.size();
  if (n == 0) return result;
  const double wm = laparams.word_margin;
  const auto add = [&](LineId line, CharId c) {
    ArenaTextLine& l = arena.lines[line];
    if (l.vertical) {
      add_char_to_vertical_line_arena(arena.annos, l, arena.chars.component(c), c, wm);
    } else {
      add_char_to_horizontal_line_arena(arena.annos, l, arena.chars.component(c), c, wm);
    }
  };
  const auto create = [&](bool vertical) {
    const LineId id = arena.push_line(vertical ? ArenaTextLine::make_vertical(wm) : ArenaTextLine::horizontal(wm));
    result.push_back(id);
    return id;
  };

  std::optional<LineId> open;
  for (std::size_t k = 1; k < n; ++k) {
    const LTComponent& obj0 = arena.chars.component(k - 1);
    const LTComponent& obj1 = arena.chars.component(k);
    if (open) {
      const bool vertical = arena.lines[*open].vertical;
      const bool keeps = vertical ? chars_valign(obj0, obj1, laparams) : chars_halign(obj0, obj1, laparams);
      if (keeps) {
        add(*open, k);
      } else {
        analyze_line(arena.annos, arena.lines, *open);
        open.reset();
      }
      continue;
    }
    const bool h = chars_halign(obj0, obj1, laparams);
    const bool v = chars_valign(obj0, obj1, laparams);
    if (h != v) {
      const LineId id = create(v);
      add(id, k - 1);
      add(id, k);
      open = id;
    } else {
      const LineId id = create(false);
      add(id, k - 1);
      analyze_line(arena.annos, arena.lines, id);
    }
  }
  if (open) {
    analyze_line(arena.annos, arena.lines, *open);
  } else {
    const LineId id = create(false);
    add(id, n - 1);
    analyze_line(arena.annos, arena.lines, id);
  }
  return result;
}

// ---- Lines into boxes ----

bool arena_lines_aligned(const LayoutArena& arena, LineId a, LineId b, double d) noexcept {
  const ArenaTextLine& la = arena.lines[a];
  const ArenaTextLine& lb = arena.lines[b];
  if (la.vertical != lb.vertical) return false;
  const LTComponent& p = la.component;
  const LTComponent& q = lb.component;
  if (la.vertical) {
    if (!(std::fabs(q.width() - p.width()) <= d)) return false;
    return std::fabs(q.y0 - p.y0) <= d || std::fabs(q.y1 - p.y1) <= d ||
           std::fabs((q.y0 + q.y1) * 0.5 - (p.y0 + p.y1) * 0.5) <= d;
  }
  if (!(std::fabs(q.height() - p.height()) <= d)) return false;
  return std::fabs(q.x0 - p.x0) <= d || std::fabs(q.x1 - p.x1) <= d ||
         std::fabs((q.x0 + q.x1) * 0.5 - (p.x0 + p.x1) * 0.5) <= d;
}

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The merge bookkeeping. Every line processed opens a slot (numbered like
// the line) that gathers the line, its aligned neighbours and the slots of
// those neighbours, repeats dropped at their first occurrence.
//
// Normally each gathered line sits in exactly one live slot. Slots are then
// doubly linked lists over line positions, so absorbing one is a splice, and
// the slot of a line is found through a union-find: the whole step costs
// about its number of neighbours. The only way a line can enter a new slot
// while its old slot stays live is a line that has a slot but is not its own
// aligned neighbour (possible only with infinite geometry or margins); from
// that step on the slots are kept as plain lists, exactly as the pairwise
// procedure keeps them.
class SlotMerger {
 public:
  explicit SlotMerger(std::size_t n)
      : n_(n), next_(n, kNone), prev_(n, kNone), uf_(n), uf_size_(n, 1), root_slot_(n, kNone),
        head_(n, kNone), tail_(n, kNone), present_(n, 0) {
    for (std::size_t i = 0; i < n; ++i) uf_[i] = i;
  }

  // One step: line i with its aligned neighbours in ascending order. The
  // lines it moved, as work done.
  std::size_t step(std::size_t i, std::span<const std::size_t> aligned) {
    if (!plain_ && root_slot_[find(i)] != kNone && !std::binary_search(aligned.begin(), aligned.end(), i)) {
      switch_to_plain(i);
    }
    if (plain_) return plain_step(i, aligned);
    linked_step(i, aligned);
    return aligned.size() + 1;
  }

  // Whether an earlier step gathered line p into a box.
  bool in_box(std::size_t p) noexcept { return slot_of(p) != kNone; }

  // Boxes in the order of their lowest position, each as its positions.
  template <class Emit>
  void emit(Emit&& emit_box) {
    std::vector<std::uint8_t> emitted(n_, 0);
    std::vector<std::size_t> box;
    for (std::size_t p = 0; p < n_; ++p) {
      const std::size_t s = slot_of(p);
      if (s == kNone || emitted[s] != 0) continue;
      emitted[s] = 1;
      box.clear();
      if (plain_) {
        if (!plain_present_[s]) continue;
        dedup_into(plain_contents_[s], box);
      } else {
        if (present_[s] == 0) continue;
        for (std::size_t q = head_[s]; q != kNone; q = next_[q]) box.push_back(q);
      }
      if (!box.empty()) emit_box(std::span<const std::size_t>(box));
    }
  }

 private:
  std::size_t find(std::size_t p) noexcept {
    std::size_t r = p;
    while (uf_[r] != r) r = uf_[r];
    while (uf_[p] != r) {
      const std::size_t up = uf_[p];
      uf_[p] = r;
      p = up;
    }
    return r;
  }
  std::size_t unite(std::size_t a, std::size_t b) noexcept {
    a = find(a);
    b = find(b);
    if (a == b) return a;
    if (uf_size_[a] < uf_size_[b]) std::swap(a, b);
    uf_[b] = a;
    uf_size_[a] += uf_size_[b];
    return a;
  }
  std::size_t slot_of(std::size_t p) noexcept { return plain_ ? line_to_box_[p] : root_slot_[find(p)]; }

  void unlink(std::size_t p, std::size_t s) noexcept {
    if (prev_[p] != kNone) next_[prev_[p]] = next_[p]; else head_[s] = next_[p];
    if (next_[p] != kNone) prev_[next_[p]] = prev_[p]; else tail_[s] = prev_[p];
    prev_[p] = next_[p] = kNone;
  }
  void append(std::size_t p) noexcept {
    prev_[p] = m_tail_;
    next_[p] = kNone;
    if (m_tail_ != kNone) next_[m_tail_] = p; else m_head_ = p;
    m_tail_ = p;
  }
  void splice(std::size_t s) noexcept {
    if (head_[s] == kNone) return;
    prev_[head_[s]] = m_tail_;
    if (m_tail_ != kNone) next_[m_tail_] = head_[s]; else m_head_ = head_[s];
    m_tail_ = tail_[s];
    head_[s] = tail_[s] = kNone;
  }

  void linked_step(std::size_t i, std::span<const std::size_t> aligned) {
    m_head_ = m_tail_ = kNone;
    // The set of the lines gathered so far is labelled with slot i as soon
    // as it exists, so a line already gathered is recognised by its label.
    std::size_t root = kNone;
    const auto join = [&](std::size_t p) {
      root = root == kNone ? find(p) : unite(root, p);
      root_slot_[root] = i;
    };
    const auto take_single = [&](std::size_t p) {
      const std::size_t s = root_slot_[find(p)];
      if (s != kNone) unlink(p, s); else join(p);
      append(p);
    };
    take_single(i);
    for (const std::size_t j : aligned) {
      const std::size_t s = root_slot_[find(j)];
      if (s == i) continue;  // gathered already
      if (j != i) take_single(j);
      if (s != kNone && present_[s] != 0) {
        splice(s);
        present_[s] = 0;
        join(j);
      }
    }
    head_[i] = m_head_;
    tail_[i] = m_tail_;
    present_[i] = 1;
  }

  // From here on slots are plain lists, read back from the linked state.
  void switch_to_plain(std::size_t i) {
    plain_ = true;
    line_to_box_.assign(n_, kNone);
    plain_contents_.assign(n_, {});
    plain_present_.assign(n_, false);
    for (std::size_t p = 0; p < n_; ++p) line_to_box_[p] = root_slot_[find(p)];
    for (std::size_t s = 0; s < i; ++s) {
      if (present_[s] == 0) continue;
      plain_present_[s] = true;
      for (std::size_t q = head_[s]; q != kNone; q = next_[q]) plain_contents_[s].push_back(q);
    }
    seen_stamp_.assign(n_, kNone);
  }

  void dedup_into(const std::vector<std::size_t>& in, std::vector<std::size_t>& out) {
    ++stamp_;
    for (const std::size_t p : in) {
      if (seen_stamp_[p] == stamp_) continue;
      seen_stamp_[p] = stamp_;
      out.push_back(p);
    }
  }

  std::size_t plain_step(std::size_t i, std::span<const std::size_t> aligned) {
    std::vector<std::size_t> members{i};
    for (const std::size_t j : aligned) {
      members.push_back(j);
      const std::size_t s = line_to_box_[j];
      if (s != kNone && plain_present_[s]) {
        members.insert(members.end(), plain_contents_[s].begin(), plain_contents_[s].end());
        plain_contents_[s] = {};
        plain_present_[s] = false;
      }
    }
    std::vector<std::size_t> unique;
    dedup_into(members, unique);
    for (const std::size_t p : unique) line_to_box_[p] = i;
    plain_contents_[i] = std::move(unique);
    plain_present_[i] = true;
    return members.size();
  }

  std::size_t n_;
  // Linked state.
  std::vector<std::size_t> next_, prev_, uf_, uf_size_, root_slot_, head_, tail_;
  std::vector<std::uint8_t> present_;
  std::size_t m_head_ = kNone, m_tail_ = kNone;
  // Plain state.
  bool plain_ = false;
  std::vector<std::size_t> line_to_box_;
  std::vector<std::vector<std::size_t>> plain_contents_;
  std::vector<bool> plain_present_;
  std::vector<std::size_t> seen_stamp_;
  std::size_t stamp_ = 0;
};

}  // namespace

namespace {

// The aligned neighbours of each line.
//
// Two lines of one orientation are aligned only when one of their three keys
// (left edge, right edge or centre of a horizontal line; bottom, top or
// centre of a vertical one) lies within d of the other's. So for each
// orientation and key the lines are kept sorted by that key, and the lines
// whose key lies in a window around the line's own, a little wider than d so
// that rounding in the key difference cannot hide one, hold every neighbour.
// When the three windows hold few lines they are all that is tested; else
// the lines that overlap the line's band are found on a packed R-tree, as
// the plain procedure finds them. On a page of overlapping lines with no
// equal edges, where every line overlaps every other, the windows hold
// little more than the line itself; on ordinary pages, where a column's
// lines share an edge, the band holds few lines.
//
// Only lines whose margin d is finite and not negative and whose height
// (width) is finite can have a neighbour found through the windows; with a
// margin of +inf every overlapping line is looked at. The other cases have
// no neighbour at all.
class NeighbourIndex {
 public:
  NeighbourIndex(const LAParams& laparams, const LayoutArena& arena, std::span<const LineId> line_ids,
                 const std::vector<Rect>& boxes)
      : laparams_(laparams), arena_(arena), line_ids_(line_ids), boxes_(boxes) {}

  // The aligned neighbours of line i in ascending order, into `out`, with
  // the candidates looked at added to `work`; false, with `out` unfinished,
  // once `work` would pass `budget`.
  bool find(std::size_t i, std::vector<std::size_t>& out, std::uint64_t& work, std::uint64_t budget) {
    out.clear();
    const LineId li = line_ids_[i];
    const bool vertical = arena_.line_is_vertical(li);
    const double ext = vertical ? arena_.line_width(li) : arena_.line_height(li);
    const double d = laparams_.line_margin * ext;
    Rect q = boxes_[i];
    if (vertical) {
      q[0] -= d;
      q[2] += d;
    } else {
      q[1] -= d;
      q[3] += d;
    }
    // The exact tests of the plain procedure.
    const auto offer = [&](std::size_t j) {
      const Rect& b = boxes_[j];
      // Strict overlap, every comparison false on NaN.
      if (b[0] < q[2] && b[1] < q[3] && -b[2] < -q[0] && -b[3] < -q[1] &&
          arena_lines_aligned(arena_, li, line_ids_[j], d)) {
        out.push_back(j);
      }
    };
    // No key difference is at most a NaN or negative margin, nor at most a
    // finite one when the heights (widths) differ by inf or NaN.
    if (!(d >= 0) || (!std::isfinite(ext) && d != kInf)) {
      ++work;
      return work <= budget;
    }
    if (!all_) all_.emplace(boxes_);
    if (d != kInf) {
      // Most bands hold a few lines. Once one has held many, the windows
      // are looked at first, and when they hold few lines the band is not
      // walked.
      if (!keys_built_) {
        candidates_.clear();
        const bool crowded = all_->walk(q, stack_, [&](std::size_t j) {
          if (candidates_.size() == kFewInBand) return true;
          candidates_.push_back(j);
          return false;
        });
        work += candidates_.size();
        if (work > budget) return false;
        if (!crowded) {
          std::sort(candidates_.begin(), candidates_.end());
          for (const std::size_t j : candidates_) offer(j);
          return true;
        }
        build_keys();
      }
      using It = std::vector<Keyed>::const_iterator;
      std::pair<It, It> windows[3];
      std::size_t total = 0;
      const std::size_t o = vertical ? 1 : 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::vector<Keyed>& sorted = keys_[o][k];
        windows[k] = {sorted.end(), sorted.end()};
        const double key = key_of(boxes_[i], vertical, k);
        if (!std::isfinite(key)) continue;
        // |fl(key' - key)| <= d puts key' within d (1 + 2^-52) of key; the
        // window is wider than that, whatever the rounding of its bounds.
        const double r = d + d * 0x1p-40 + std::fabs(key) * 0x1p-44 + std::numeric_limits<double>::denorm_min();
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), Keyed{key - r, 0});
        windows[k] = {first, std::upper_bound(first, sorted.end(), Keyed{key + r, kNone})};
        total += static_cast<std::size_t>(windows[k].second - windows[k].first);
      }
      if (total <= kScanWindows) {
        work += 1 + total;
        if (work > budget) return false;
        candidates_.clear();
        for (const auto& [first, last] : windows) {
          for (auto it = first; it != last; ++it) candidates_.push_back(it->pos);
        }
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        for (const std::size_t j : candidates_) offer(j);
        return true;
      }
    }
    bool over = false;
    all_->walk(q, stack_, [&](std::size_t j) {
      if (++work > budget) return over = true;
      offer(j);
      return false;
    });
    std::sort(out.begin(), out.end());
    return !over;
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  // A band walk stops after this many lines; windows of up to this many
  // lines in all are read whole instead.
  static constexpr std::size_t kFewInBand = 32;
  static constexpr std::size_t kScanWindows = 48;

  struct Keyed {
    double key;
    std::size_t pos;
    friend bool operator<(const Keyed& a, const Keyed& b) noexcept {
      return a.key < b.key || (a.key == b.key && a.pos < b.pos);
    }
  };

  void build_keys() {
    keys_built_ = true;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      const bool vertical = arena_.line_is_vertical(line_ids_[i]);
      const Rect& b = boxes_[i];
      // A line of infinite or NaN height (width) is never within a finite
      // margin of another's.
      const double ext = vertical ? b[2] - b[0] : b[3] - b[1];
      if (!std::isfinite(ext)) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const double key = key_of(b, vertical, k);
        if (std::isfinite(key)) keys_[vertical ? 1 : 0][k].push_back({key, i});
      }
    }
    for (auto& by_orientation : keys_) {
      for (auto& sorted : by_orientation) std::sort(sorted.begin(), sorted.end());
    }
  }

  // The keys exactly as arena_lines_aligned computes them.
  static double key_of(const Rect& b, bool vertical, std::size_t k) noexcept {
    const double lo = vertical ? b[1] : b[0], hi = vertical ? b[3] : b[2];
    return k == 0 ? lo : k == 1 ? hi : (lo + hi) * 0.5;
  }

  const LAParams& laparams_;
  const LayoutArena& arena_;
  std::span<const LineId> line_ids_;
  const std::vector<Rect>& boxes_;
  // By orientation (horizontal, vertical) and key: the lines with a finite
  // key and height (width), sorted by key; built for the first crowded band.
  bool keys_built_ = false;
  std::vector<Keyed> keys_[2][3];
  // Every line.
  std::optional<layout::detail::PackedRTree> all_;
  std::vector<std::size_t> stack_;
  std::vector<std::size_t> candidates_;
};

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         std::span<const LineId> line_ids, std::uint64_t budget) {
  std::vector<BoxId> result;
  const std::size_t n = line_ids.size();
  if (n == 0) return result;

  std::vector<Rect> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = arena.line_bbox(line_ids[i]);
  NeighbourIndex index(laparams, arena, line_ids, boxes);

  SlotMerger merger(n);
  std::vector<std::size_t> aligned;
  std::uint64_t work = 0;
  bool gave_up = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!gave_up && index.find(i, aligned, work, budget)) {
      work += merger.step(i, aligned);
      continue;
    }
    // Past the budget a line gathers no neighbour: it stays in the box an
    // earlier line gathered it into, or makes a box of its own.
    gave_up = true;
    if (!merger.in_box(i)) merger.step(i, {});
  }

  merger.emit([&](std::span<const std::size_t> positions) {
    ArenaTextBox box;
    box.vertical = arena.line_is_vertical(line_ids[positions.front()]);
    box.lines.reserve(positions.size());
    for (const std::size_t p : positions) box.lines.push_back(line_ids[p]);
    result.push_back(arena.push_box(std::move(box)));
  });
  return result;
}

}  // namespace quarnel::analysis
