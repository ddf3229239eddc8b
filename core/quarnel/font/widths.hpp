// Glyph widths of a font by CID, in thousandths of text space, and the reader
// of the `W` arrays of CID fonts.
//
// A W range such as [0 4294967295 1] names four billion CIDs; the table keeps
// it as one range. Widths are assigned through a Builder (a later width for
// a CID replaces an earlier one) and frozen into a WidthMap, which answers a
// lookup with one array load when its CIDs span at most
// limits::kMaxDenseWidthSpan, and with a binary search over disjoint ranges
// otherwise. Memory follows the number of assignments, never the number of
// CIDs they cover. A WidthMap is immutable and may be read by any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/model/objects.hpp"

namespace quarnel {

class WidthMap {
 public:
  class Builder {
   public:
    void set(std::uint32_t cid, double width) { set_range(cid, cid, width); }
    // Gives every CID from first to last inclusive the width; nothing when
    // last < first.
    void set_range(std::uint32_t first, std::uint32_t last, double width);
    bool empty() const noexcept { return ascending_.empty() && segments_.empty(); }
    WidthMap build() const;

   private:
    struct Seg {
      std::uint32_t last;
      double width;
    };
    struct Run {
      std::uint32_t first;
      Seg seg;
    };
    // Width arrays almost always list CIDs in ascending order without
    // overlap; such runs are only appended. The first run that starts at or
    // before the end of the previous one moves everything into the ordered
    // map, where later runs cut what they overlap.
    void to_map();
    std::vector<Run> ascending_;
    std::map<std::uint32_t, Seg> segments_;  // disjoint, keyed by first CID
  };

  struct Range {
    std::uint32_t first;
    std::uint32_t last;
    double width;
    friend bool operator==(const Range&, const Range&) = default;
  };

  WidthMap() = default;

  std::optional<double> get(std::uint32_t cid) const noexcept {
    if (!dense_.empty()) {
      const std::uint64_t i = std::uint64_t{cid} - dense_first_;
      if (cid < dense_first_ || i >= dense_.size() || !(present_[i >> 6] >> (i & 63) & 1)) return std::nullopt;
      return dense_[i];
    }
    return search(cid);
  }
  bool empty() const noexcept { return ranges_.empty(); }
  // Number of CIDs that have a width (up to 2^32).
  std::uint64_t cid_count() const noexcept { return cid_count_; }
  // Disjoint ranges of equal width, ascending; adjacent ranges of the same
  // width are merged.
  std::span<const Range> ranges() const noexcept { return ranges_; }

  friend bool operator==(const WidthMap& a, const WidthMap& b) { return a.ranges_ == b.ranges_; }

 private:
  std::optional<double> search(std::uint32_t cid) const noexcept;

  std::vector<Range> ranges_;
  std::uint64_t cid_count_ = 0;
  // Dense form, when the span is small enough.
  std::uint32_t dense_first_ = 0;
  std::vector<double> dense_;
  std::vector<std::uint64_t> present_;
};

// Follows a reference inside a W array; nothing when it cannot.
using WidthRefResolver = std::function<std::optional<PDFObject>(const PDFObjRef&)>;

// Reads a W array: "c [w1 w2 ...]" gives consecutive CIDs from c (wrapping in
// 32 bits) the numbers of the array (other elements skipped but counted);
// "c1 c2 w" gives c1..c2 the width w. CIDs are numbers saturated to
// 0..4294967295 (NaN and negatives give 0, fractions are cut). Numbers before
// an array's start CID and numbers left over at the end are dropped, and so
// is anything else. References are followed through `resolver` when given,
// else skipped. Never fails.
WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver = {});

}  // namespace quarnel
