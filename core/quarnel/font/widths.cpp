/*
 * Turns a flat list of numbers and arrays into a table of glyph widths and answers lookups in it.
 * get_widths gathers numbers until a third one or an array completes an entry, then passes it to
 * the Builder. The Builder keeps entries in an append-only vector until one overlaps or steps
 * back, then in an ordered map, never in both. build() walks whichever is filled, merges
 * neighbours, and adds a dense array when the span is small enough; search() serves the wider
 * tables.
 */
#include "quarnel/font/widths.hpp"

#include <algorithm>
#include <bit>
#include <iterator>

#include "quarnel/limits.hpp"

namespace quarnel {

void WidthMap::Builder::to_map() {
  for (const Run& r : ascending_) segments_.emplace_hint(segments_.end(), r.first, r.seg);
  ascending_.clear();
  ascending_.shrink_to_fit();
}

void WidthMap::Builder::set_range(std::uint32_t first, std::uint32_t last, double width) {
  if (last < first) return;
  if (segments_.empty()) {
    if (ascending_.empty() || ascending_.back().seg.last < first) {
      ascending_.push_back(Run{first, Seg{last, width}});
      return;
    }
    // From here on segments_ is never empty again, so later calls skip the append path.
    to_map();
  }
  // Cut every segment that overlaps [first, last], keeping the parts outside.
  auto it = segments_.upper_bound(first);
  // Of the segments starting at or before `first`, only the nearest can reach it. With 10..20
  // stored, setting 13..15 trims it to 10..12 and adds 16..20. last + 1 cannot wrap, since
  // seg.last is larger.
  if (it != segments_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.last >= first) {
      const Seg seg = prev->second;
      if (prev->first < first) {
        prev->second.last = first - 1;
      } else {
        segments_.erase(prev);
      }
      if (seg.last > last) segments_.emplace(last + 1, seg);
    }
  }
  it = segments_.lower_bound(first);
  while (it != segments_.end() && it->first <= last) {
    if (it->second.last > last) {
      const Seg seg = it->second;
      segments_.erase(it);
      segments_.emplace(last + 1, seg);
      break;
    }
    it = segments_.erase(it);
  }
  segments_.emplace(first, Seg{last, width});
}

WidthMap WidthMap::Builder::build() const {
  WidthMap m;
  const auto add = [&m](std::uint32_t first, const Seg& seg) {
    // Merge with the previous range when contiguous and bitwise the same width.
    if (!m.ranges_.empty()) {
      Range& back = m.ranges_.back();
      // Added in 64 bits, so a range ending at 4294967295 does not wrap to 0. Comparing bits keeps
      // 0.0 apart from -0.0 and lets identical NaNs merge.
      if (std::uint64_t{back.last} + 1 == first &&
          std::bit_cast<std::uint64_t>(back.width) == std::bit_cast<std::uint64_t>(seg.width)) {
        back.last = seg.last;
        m.cid_count_ += std::uint64_t{seg.last} - first + 1;
        return;
      }
    }
    m.ranges_.push_back(Range{first, seg.last, seg.width});
    m.cid_count_ += std::uint64_t{seg.last} - first + 1;
  };
  m.ranges_.reserve(ascending_.size() + segments_.size());
  for (const Run& r : ascending_) add(r.first, r.seg);
  for (const auto& [first, seg] : segments_) add(first, seg);
  if (m.ranges_.empty()) return m;
  const std::uint64_t span = std::uint64_t{m.ranges_.back().last} - m.ranges_.front().first + 1;
  if (span <= limits::kMaxDenseWidthSpan) {
    m.dense_first_ = m.ranges_.front().first;
    m.dense_.assign(span, 0.0);
    // One bit per CID tells a missing width from a width of 0; offset 70 is bit 6 of word 1.
    m.present_.assign((span + 63) / 64, 0);
    for (const Range& r : m.ranges_) {
      for (std::uint64_t c = r.first; c <= r.last; ++c) {
        const std::uint64_t i = c - m.dense_first_;
        m.dense_[i] = r.width;
        m.present_[i >> 6] |= std::uint64_t{1} << (i & 63);
      }
    }
  }
  return m;
}

std::optional<double> WidthMap::search(std::uint32_t cid) const noexcept {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cid,
                             [](std::uint32_t c, const Range& r) { return c < r.first; });
  if (it == ranges_.begin()) return std::nullopt;
  // The last range starting at or before cid is the only candidate; with 1..5 and 10..20, CID 7
  // lands on 1..5 and fails the check below.
  --it;
  if (cid > it->last) return std::nullopt;
  return it->width;
}

namespace {

std::uint32_t saturate_cid(double v) noexcept {
  if (!(v > 0.0)) return 0;  // negatives and NaN
  // Converting a double outside the target's range is undefined, so large values are caught before
  // the cast.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver) {
  WidthMap::Builder builder;
  double buf[3];
  std::size_t n = 0;
  for (const PDFObject& raw : seq) {
    std::optional<PDFObject> resolved;
    const PDFObject* item = &raw;
    if (raw.is_ref()) {
      if (!resolver) continue;
      resolved = resolver(*raw.as_ref());
      if (!resolved) continue;
      item = &*resolved;
    }
    if (item->is_number()) {
      buf[n++] = *item->as_num();
      if (n == 3) {
        builder.set_range(saturate_cid(buf[0]), saturate_cid(buf[1]), buf[2]);
        n = 0;
      }
    } else if (const PDFArray* arr = item->array_ptr(); arr && n > 0) {
      // The number nearest the array is its start: in 5 7 [500 600], CID 7 gets 500, CID 8 gets
      // 600 and the 5 is dropped.
      std::uint32_t cid = saturate_cid(buf[n - 1]);
      for (const PDFObject& w : *arr) {
        if (w.is_number()) builder.set(cid, *w.as_num());
        ++cid;  // wraps by design; skipped elements use up their CID too
      }
      n = 0;
    }
  }
  return builder.build();
}

}  // namespace quarnel
