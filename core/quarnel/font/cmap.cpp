/*
 * Maps byte strings to CIDs. A CMap files single codes in one of three tables by length, and
 * ranges in a list plus, for codes of one to four bytes, an index of disjoint intervals updated as
 * each range is added. Decoding tries the longest code first at each position, looking in the
 * explicit table before the range index. The identity maps need no tables and turn each byte pair
 * or byte into its own value. CMapDB classifies CMaps by name alone.
 */
#include "quarnel/font/cmap.hpp"

#include <algorithm>
#include <iterator>

namespace quarnel {

namespace {

// Reads the bytes most significant first: 0x81 0x40 gives 0x8140. The result holds four bytes, so
// n must be at most 4; an n of 0 gives 0.
std::uint32_t be_value(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// A repeated code takes the newer CID, unlike overlapping ranges, where the first one wins.
void CMap::add_code2cid(ByteView code, std::uint32_t cid) {
  if (code.size() == 1) {
    code1_[code[0]] = cid;
    // code1_ has a value for every byte, so this bit is what tells an added code from one never
    // added.
    code1_present_.set(code[0]);
  } else if (code.size() == 2) {
    code2_.insert_or_assign(static_cast<std::uint16_t>((code[0] << 8) | code[1]), cid);
  } else {
    // Also takes the empty code and codes over four bytes. next_cid() tries lengths 1 to 4 only,
    // so those never match and show up just in explicit_mappings() and comparisons.
    code_n_.insert_or_assign(std::string(as_chars(code)), cid);
  }
}

void CMap::add_cid_range(ByteView start, ByteView end, std::uint32_t cid_start) {
  const auto index = static_cast<std::uint32_t>(ranges_.size());
  // Stored before the checks below, so a range that ends up with no index entry still counts in
  // operator==.
  ranges_.push_back(CidRange{Bytes(start.begin(), start.end()), Bytes(end.begin(), end.end()), cid_start});
  const std::size_t len = start.size();
  if (len < 1 || len > 4) return;
  // The codes of the start's length that lie between start and end in
  // byte-wise order, as an interval of big-endian values. An end at least as
  // long as the codes bounds them by its first `len` bytes (a code equal to
  // that prefix is a prefix of the end, so not above it); a shorter end
  // bounds them strictly below its value followed by zero bytes.
  const std::uint64_t first = be_value(start.data(), len);
  // With start 81 40, an end of 9F FC 10 gives last 0x9FFC, while the shorter end 9F is padded to
  // 0x9F00 and gives last 0x9EFF.
  std::uint64_t last = 0;
  if (end.size() >= len) {
    last = be_value(end.data(), len);
  } else {
    const std::uint64_t padded = std::uint64_t{be_value(end.data(), end.size())} << (8 * (len - end.size()));
    // An empty or all-zero end has no code strictly below it, and subtracting 1 would wrap.
    if (padded == 0) return;
    last = padded - 1;
  }
  if (first > last) return;
  index_range(len, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), index);
}

// With 10 to 20 covered, adding 5 to 30 creates the segments 5 to 9 and 21 to 30 and leaves a
// single covered interval, 5 to 30.
void CMap::index_range(std::size_t len, std::uint32_t first, std::uint32_t last, std::uint32_t range) {
  // Index only the parts that no earlier range covers (the first range wins),
  // merging every covered interval met on the way into one.
  auto& segments = range_index_[len];
  auto& cover = range_cover_[len];
  std::uint64_t next = first;  // first code not yet examined
  std::uint32_t merged_first = first;
  std::uint32_t merged_last = last;
  auto it = cover.upper_bound(first);
  // upper_bound() passes over an interval that starts at or before first, so step back when that
  // one reaches into the new range.
  if (it != cover.begin() && std::prev(it)->second >= first) --it;
  while (it != cover.end() && it->first <= last) {
    if (it->first > next) segments.emplace(static_cast<std::uint32_t>(next), RangeSegment{it->first - 1, range});
    // Needs 64 bits: after an interval ending at 0xFFFFFFFF, a 32-bit next would wrap to 0 and the
    // tail would be indexed again.
    next = std::max<std::uint64_t>(next, std::uint64_t{it->second} + 1);
    merged_first = std::min(merged_first, it->first);
    merged_last = std::max(merged_last, it->second);
    it = cover.erase(it);
  }
  if (next <= last) segments.emplace(static_cast<std::uint32_t>(next), RangeSegment{last, range});
  cover.emplace(merged_first, merged_last);
}

std::optional<std::string_view> CMap::name() const {
  auto it = attrs_.find("CMapName");
  if (it == attrs_.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Lists one-byte, then two-byte, then the other codes, each group sorted, so the result does not
// depend on the order of insertion and operator== can compare it.
std::vector<std::pair<Bytes, std::uint32_t>> CMap::explicit_mappings() const {
  std::vector<std::pair<Bytes, std::uint32_t>> out;
  out.reserve(code1_present_.count() + code2_.size() + code_n_.size());
  for (std::size_t c = 0; c < 256; ++c) {
    if (code1_present_[c]) out.emplace_back(Bytes{static_cast<std::uint8_t>(c)}, code1_[c]);
  }
  std::vector<std::pair<std::uint16_t, std::uint32_t>> two(code2_.begin(), code2_.end());
  std::sort(two.begin(), two.end());
  for (const auto& [code, cid] : two) {
    out.emplace_back(Bytes{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}, cid);
  }
  const std::size_t rest = out.size();
  for (const auto& [code, cid] : code_n_) out.emplace_back(Bytes(code.begin(), code.end()), cid);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(rest), out.end());
  return out;
}

bool CMap::match_range(const std::uint8_t* code, std::size_t len, std::uint32_t& cid) const {
  const auto& segments = range_index_[len];
  if (segments.empty()) return false;
  const std::uint32_t value = be_value(code, len);
  auto it = segments.upper_bound(value);
  // Segments are disjoint, so only the last one starting at or before the value can hold it.
  if (it == segments.begin()) return false;
  --it;
  if (value > it->second.last) return false;
  const CidRange& r = ranges_[it->second.range];
  // The offset counts from the start of the whole range, not of the segment: with a range from 5
  // and cid_start 100, value 25 in the segment 21 to 30 gives 120.
  cid = r.cid_start + value - be_value(r.start.data(), len);  // wraps by design
  return true;
}

bool CMap::next_cid(ByteView data, std::size_t& pos, std::uint32_t& cid) const {
  while (pos < data.size()) {
    const std::uint8_t* p = data.data() + pos;
    const std::size_t avail = std::min<std::size_t>(data.size() - pos, 4);
    // A longer range match beats a shorter explicit code; at equal length the explicit code wins.
    for (std::size_t len = avail; len >= 1; --len) {
      bool hit = false;
      if (len == 1) {
        if (code1_present_[p[0]]) {
          cid = code1_[p[0]];
          hit = true;
        }
      } else if (len == 2) {
        if (!code2_.empty()) {
          auto it = code2_.find(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
          if (it != code2_.end()) {
            cid = it->second;
            hit = true;
          }
        }
      } else if (!code_n_.empty()) {
        auto it = code_n_.find(as_chars(ByteView(p, len)));
        if (it != code_n_.end()) {
          cid = it->second;
          hit = true;
        }
      }
      if (hit || match_range(p, len, cid)) {
        pos += len;
        return true;
      }
    }
    ++pos;  // no code starts here
  }
  return false;
}

void CMap::decode_into(ByteView data, std::vector<std::uint32_t>& out) const {
  std::size_t pos = 0;
  std::uint32_t cid;
  while (next_cid(data, pos, cid)) out.push_back(cid);
}

std::vector<std::uint32_t> CMap::decode(ByteView data) const {
  std::vector<std::uint32_t> out;
  decode_into(data, out);
  return out;
}

bool operator==(const CMap& a, const CMap& b) {
  // ranges_ is compared in order, since order decides overlaps.
  return a.attrs_ == b.attrs_ && a.vertical_ == b.vertical_ && a.code1_present_ == b.code1_present_ &&
         a.explicit_mappings() == b.explicit_mappings() && a.ranges_ == b.ranges_;
}

void IdentityCMap::decode_into(ByteView data, std::vector<std::uint32_t>& out) const {
  out.reserve(out.size() + data.size() / 2);
  // An odd last byte is dropped: 12 34 56 gives just 0x1234.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    out.push_back((std::uint32_t{data[i]} << 8) | data[i + 1]);
  }
}

std::vector<std::uint32_t> IdentityCMap::decode(ByteView data) const {
  std::vector<std::uint32_t> out;
  decode_into(data, out);
  return out;
}

void IdentityCMapByte::decode_into(ByteView data, std::vector<std::uint32_t>& out) const {
  out.insert(out.end(), data.begin(), data.end());
}

std::vector<std::uint32_t> IdentityCMapByte::decode(ByteView data) const {
  std::vector<std::uint32_t> out;
  decode_into(data, out);
  return out;
}

// Looks at the last letter only, so any name ending in a capital V counts as vertical.
bool CMapDB::is_vertical(std::string_view name) noexcept { return !name.empty() && name.back() == 'V'; }

bool CMapDB::is_identity_cmap(std::string_view name) noexcept {
  return name == "Identity-H" || name == "Identity-V" || name == "DLIdent-H" || name == "DLIdent-V";
}

bool CMapDB::is_identity_cmap_byte(std::string_view name) noexcept {
  return name == "OneByteIdentityH" || name == "OneByteIdentityV";
}

bool CMapDB::is_cjk_2byte_cmap(std::string_view name) noexcept {
  static constexpr std::string_view kNames[] = {
      "H",           "V",           "EUC-H",         "EUC-V",         "B5pc-H",         "B5pc-V",
      "GBK-EUC-H",   "GBK-EUC-V",   "90ms-RKSJ-H",   "90ms-RKSJ-V",   "90pv-RKSJ-H",    "90pv-RKSJ-V",
      "KSCms-UHC-H", "KSCms-UHC-V", "UniGB-UCS2-H",  "UniGB-UCS2-V",  "UniJIS-UCS2-H",  "UniJIS-UCS2-V",
      "UniGB-UTF16-H", "UniGB-UTF16-V", "UniKS-UTF16-H", "UniKS-UTF16-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V",
      "UniCNS-UTF16-H", "UniCNS-UTF16-V",
  };
  // The match is exact and case-sensitive. No identity name is in the list, so a name passes at
  // most one of these three tests.
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace quarnel
