// Code-to-CID maps. A shown string is bytes; a font's character map says how
// the bytes split into codes and which character identifier (CID, unsigned
// 32-bit) each code selects. Three kinds exist:
//   CMap             explicit codes and code ranges, decoded by longest match
//                    (codes of 4 bytes down to 1; at one length an explicit
//                    code wins over a range; unmatched bytes are skipped);
//   IdentityCMap     two bytes per code, the big-endian value is the CID;
//   IdentityCMapByte one byte per code, the byte is the CID.
// CMapDB holds the rules that classify a CMap name.
//
// A map is filled once (by the font constructor, or by the loader of the
// predefined CJK CMaps through add_code2cid / add_cid_range) and then only
// read; a filled map may be read by any number of threads. Decoding never
// fails and allocates nothing per code. Ranges and codes are not validated:
// a range whose start lies above its end simply never matches.
//
// Ranges are indexed as they are added: per code length, the codes they
// cover are kept as disjoint segments, each naming the first range added
// that covers it, so a code is matched by one ordered search however many
// ranges the map has, and adding a range costs O(log n) amortised whatever
// it spans.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// One code range: the codes from `start` to `end` (byte-wise order) select
// consecutive CIDs from `cid_start`.
struct CidRange {
  Bytes start;
  Bytes end;
  std::uint32_t cid_start = 0;
  friend bool operator==(const CidRange&, const CidRange&) = default;
};

class CMap {
  // Codes of other lengths keyed by their bytes; looked up by string_view.
  struct CodeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return boost::hash<std::string_view>{}(s); }
  };
  struct CodeEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

 public:
  using Attrs = std::map<std::string, std::string, std::less<>>;

  CMap() = default;

  // Codes of 1 byte, 2 bytes (keyed big-endian) and every other length
  // (including the empty code) are kept in three separate maps; an existing
  // entry for the same code is replaced.
  void add_code2cid(ByteView code, std::uint32_t cid);
  // Appends a range, unvalidated.
  void add_cid_range(ByteView start, ByteView end, std::uint32_t cid_start);
  void set_vertical(bool v) noexcept { vertical_ = v; }
  bool is_vertical() const noexcept { return vertical_; }

  void set_attr(std::string key, std::string value) { attrs_.insert_or_assign(std::move(key), std::move(value)); }
  const Attrs& attrs() const noexcept { return attrs_; }
  // The "CMapName" attribute.
  std::optional<std::string_view> name() const;

  // Ranges in the order they were added.
  const std::vector<CidRange>& range_entries() const noexcept { return ranges_; }
  // Every explicit (code, CID): one-byte codes first, then two-byte codes
  // (big-endian bytes), then the rest; each group in ascending byte order.
  std::vector<std::pair<Bytes, std::uint32_t>> explicit_mappings() const;

  // Decodes one code at `pos` (advancing past it) into `cid`; skips bytes
  // that start no code. Returns false at the end of `data`.
  bool next_cid(ByteView data, std::size_t& pos, std::uint32_t& cid) const;
  // Appends the CIDs of `data` to `out`.
  void decode_into(ByteView data, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(ByteView data) const;

  friend bool operator==(const CMap& a, const CMap& b);

 private:
  bool match_range(const std::uint8_t* code, std::size_t len, std::uint32_t& cid) const;

  Attrs attrs_;
  bool vertical_ = false;
  std::array<std::uint32_t, 256> code1_{};
  std::bitset<256> code1_present_;
  boost::unordered_flat_map<std::uint16_t, std::uint32_t> code2_;
  boost::unordered_flat_map<std::string, std::uint32_t, CodeHash, CodeEqual> code_n_;
  // A run of codes of one length, keyed by its first code's big-endian value,
  // that one range covers first.
  struct RangeSegment {
    std::uint32_t last;   // value of the run's last code
    std::uint32_t range;  // index into ranges_
  };

  void index_range(std::size_t len, std::uint32_t first, std::uint32_t last, std::uint32_t range);

  std::vector<CidRange> ranges_;
  // By the length of the codes (1..4, which is the length of a range's
  // start; ranges with other start lengths never match): the disjoint
  // segments that answer a lookup, and the covered intervals merged, so that
  // adding a range visits each earlier merged interval once.
  std::array<std::map<std::uint32_t, RangeSegment>, 5> range_index_;
  std::array<std::map<std::uint32_t, std::uint32_t>, 5> range_cover_;
};

// Lazy decoding of one string through a CMap: the map and the string are
// borrowed and must outlive the decoder.
class CMapDecoder {
 public:
  CMapDecoder(const CMap& map, ByteView data) noexcept : map_(&map), data_(data) {}
  std::optional<std::uint32_t> next() {
    std::uint32_t cid;
    if (map_->next_cid(data_, pos_, cid)) return cid;
    return std::nullopt;
  }

 private:
  const CMap* map_;
  ByteView data_;
  std::size_t pos_ = 0;
};

class IdentityCMap {
 public:
  explicit IdentityCMap(bool vertical = false) noexcept : vertical_(vertical) {}
  bool is_vertical() const noexcept { return vertical_; }
  // Consecutive byte pairs, big-endian; an odd last byte is dropped.
  void decode_into(ByteView data, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(ByteView data) const;
  friend bool operator==(const IdentityCMap&, const IdentityCMap&) = default;

 private:
  bool vertical_;
};

class IdentityCMapByte {
 public:
  explicit IdentityCMapByte(bool vertical = false) noexcept : vertical_(vertical) {}
  bool is_vertical() const noexcept { return vertical_; }
  void decode_into(ByteView data, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(ByteView data) const;
  friend bool operator==(const IdentityCMapByte&, const IdentityCMapByte&) = default;

 private:
  bool vertical_;
};

// A font's code-to-CID map: one of the three kinds.
class DynCMap {
 public:
  using Variant = std::variant<CMap, IdentityCMap, IdentityCMapByte>;

  DynCMap() = default;  // an empty CMap
  DynCMap(CMap m) : v_(std::move(m)) {}
  DynCMap(IdentityCMap m) noexcept : v_(m) {}
  DynCMap(IdentityCMapByte m) noexcept : v_(m) {}

  bool is_vertical() const noexcept {
    if (const auto* m = std::get_if<IdentityCMap>(&v_)) return m->is_vertical();
    if (const auto* m = std::get_if<IdentityCMapByte>(&v_)) return m->is_vertical();
    return std::get_if<CMap>(&v_)->is_vertical();
  }
  void decode_into(ByteView data, std::vector<std::uint32_t>& out) const {
    if (const auto* m = std::get_if<IdentityCMap>(&v_)) return m->decode_into(data, out);
    if (const auto* m = std::get_if<IdentityCMapByte>(&v_)) return m->decode_into(data, out);
    std::get_if<CMap>(&v_)->decode_into(data, out);
  }
  std::vector<std::uint32_t> decode(ByteView data) const {
    std::vector<std::uint32_t> out;
    decode_into(data, out);
    return out;
  }

  const CMap* cmap() const noexcept { return std::get_if<CMap>(&v_); }
  const IdentityCMap* identity() const noexcept { return std::get_if<IdentityCMap>(&v_); }
  const IdentityCMapByte* identity_byte() const noexcept { return std::get_if<IdentityCMapByte>(&v_); }
  const Variant& variant() const noexcept { return v_; }

 private:
  Variant v_;
};

// Rules on CMap names; all comparisons exact and case-sensitive.
struct CMapDB {
  // The name's last character is "V" (false for the empty name).
  static bool is_vertical(std::string_view name) noexcept;
  // "Identity-H", "Identity-V", "DLIdent-H", "DLIdent-V".
  static bool is_identity_cmap(std::string_view name) noexcept;
  // "OneByteIdentityH", "OneByteIdentityV".
  static bool is_identity_cmap_byte(std::string_view name) noexcept;
  // The 26 predefined CJK CMaps whose codes are all two bytes long.
  static bool is_cjk_2byte_cmap(std::string_view name) noexcept;
};

}  // namespace quarnel
