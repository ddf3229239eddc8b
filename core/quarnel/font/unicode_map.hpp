// CID-to-text maps. Text extraction asks, for each CID a font shows, which
// Unicode text it stands for (UTF-8 here). Two kinds exist:
//   UnicodeMap         explicit CID -> text entries, plus two kinds of range
//                      kept unexpanded: ToUnicode `bfrange` ranges (first
//                      range covering a CID wins; text computed on lookup)
//                      and CID -> code point ranges, which behave exactly as
//                      one add_cid2unichr per CID would, but cost one node
//                      however many CIDs they cover;
//   IdentityUnicodeMap the CID is the code point.
//
// Lookups are a hash probe plus, when ranges exist, ordered-map searches
// over disjoint indexed segments: never a scan over the ranges. Adding a
// range costs O(log n) amortised, whatever it covers, so hostile ranges of
// 2^32 CIDs cost no more than small ones.
//
// A map is filled once (by the ToUnicode parser, the TrueType reader, the
// built-in JIS table or the loader of predefined maps) and then only read;
// a filled map may be read by any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// A ToUnicode range: CIDs cid_start..cid_end map to the UTF-16BE text
// `unicode_bytes`, its last (at most four) bytes read as a big-endian number
// and incremented by the CID's offset from cid_start (wrapping in 32 bits).
struct BfRange {
  Bytes unicode_bytes;
  std::uint32_t cid_start = 0;
  std::uint32_t cid_end = 0;
  friend bool operator==(const BfRange&, const BfRange&) = default;
};

class UnicodeMap {
 public:
  using Attrs = std::map<std::string, std::string, std::less<>>;

  UnicodeMap() = default;

  // Text of a CID: its explicit entry (or covering code-point range), else
  // the first bfrange covering it, else nothing.
  std::optional<std::string> get_unichr(std::uint32_t cid) const;

  // Stores text for a CID, replacing what was there, except that a text of
  // exactly U+00A0 never replaces an existing text " ".
  void add_cid2unichr(std::uint32_t cid, std::string text);
  // Stores the UTF-16BE bytes' text for a CID, always replacing.
  void add_cid2unichr_bytes(std::uint32_t cid, ByteView utf16be);
  // Appends a bfrange. A range with first > last is kept but never matches.
  void add_bf_range(ByteView utf16be, std::uint32_t first, std::uint32_t last);
  // The same as add_cid2unichr(first + k, text of code point base + k) for
  // every k in 0..last-first, in order (CID and code point wrapping in 32
  // bits; code points that are not scalar values add nothing).
  void add_cid_code_range(std::uint32_t first, std::uint32_t last, std::uint32_t base);

  void set_vertical(bool v) noexcept { vertical_ = v; }
  bool is_vertical() const noexcept { return vertical_; }
  void set_attr(std::string key, std::string value) { attrs_.insert_or_assign(std::move(key), std::move(value)); }
  const Attrs& attrs() const noexcept { return attrs_; }

  // No entries and no ranges of either kind.
  bool is_empty() const noexcept { return explicit_.empty() && bf_ranges_.empty() && cid_segments_.empty(); }
  // The bfranges in the order they were added.
  const std::vector<BfRange>& ranges() const noexcept { return bf_ranges_; }
  // Number of explicit entries stored (CIDs later covered by a code-point
  // range still count here, though the range answers for them).
  std::size_t explicit_count() const noexcept { return explicit_.size(); }
  // Number of indexed range segments: what ranges cost in memory, however
  // many CIDs they cover.
  std::size_t index_segment_count() const noexcept {
    return cid_segments_.size() + bf_index_.size() + bf_cover_.size();
  }

 private:
  struct CpSegment {
    std::uint32_t last;
    std::uint32_t code_point;  // of the segment's first CID; all stay scalar values
  };
  struct BfSegment {
    std::uint32_t last;
    std::uint32_t range;  // index into bf_ranges_
  };

  // The explicit-or-code-point-range text (not bfranges), for the U+00A0 rule.
  bool current_is_space(std::uint32_t cid) const;
  void erase_cp_segments(std::uint64_t first, std::uint64_t last);
  void assign_cp_segment(std::uint32_t first, std::uint32_t last, std::uint32_t cp);

  Attrs attrs_;
  bool vertical_ = false;
  boost::unordered_flat_map<std::uint32_t, std::string> explicit_;
  std::vector<BfRange> bf_ranges_;
  // Disjoint segments keyed by first CID. CIDs in cid_segments_ take their
  // text from there (they were assigned after any explicit entry); the rest
  // use explicit_, then bf_index_ (first range wins), whose covered CIDs are
  // also kept merged in bf_cover_ so that adding a range visits each earlier
  // merged interval once.
  std::map<std::uint32_t, CpSegment> cid_segments_;
  std::map<std::uint32_t, BfSegment> bf_index_;
  std::map<std::uint32_t, std::uint32_t> bf_cover_;
};

class IdentityUnicodeMap {
 public:
  explicit IdentityUnicodeMap(bool vertical = false) noexcept : vertical_(vertical) {}
  // The character whose code point is the CID; nothing for surrogates and
  // values above U+10FFFF.
  std::optional<std::string> get_unichr(std::uint32_t cid) const;
  bool is_vertical() const noexcept { return vertical_; }

 private:
  bool vertical_;
};

// A font's CID-to-text map: one of the two kinds.
class DynUnicodeMap {
 public:
  using Variant = std::variant<UnicodeMap, IdentityUnicodeMap>;
  DynUnicodeMap(UnicodeMap m) : v_(std::move(m)) {}
  DynUnicodeMap(IdentityUnicodeMap m) noexcept : v_(m) {}
  std::optional<std::string> get_unichr(std::uint32_t cid) const {
    return std::visit([cid](const auto& m) { return m.get_unichr(cid); }, v_);
  }
  const UnicodeMap* unicode_map() const noexcept { return std::get_if<UnicodeMap>(&v_); }
  const IdentityUnicodeMap* identity() const noexcept { return std::get_if<IdentityUnicodeMap>(&v_); }
  const Variant& variant() const noexcept { return v_; }

 private:
  Variant v_;
};

}  // namespace quarnel
