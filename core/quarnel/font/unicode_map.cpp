/*
 * Answers which text a CID stands for from three layers: code point segments, then explicit
 * entries, then bfranges. Writers keep the layers consistent so that a lookup can stop at the
 * first hit: storing an explicit entry cuts its CID out of the segments, while assigning a segment
 * leaves older explicit entries in place, hidden beneath it. Bfranges yield to both and are
 * indexed so that the earliest range keeps each CID. Ranges are stored by their ends, and their
 * text is worked out during lookup.
 */
#include "quarnel/font/unicode_map.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "quarnel/font/detail/unicode_text.hpp"

namespace quarnel {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

}  // namespace

std::optional<std::string> UnicodeMap::get_unichr(std::uint32_t cid) const {
  if (!cid_segments_.empty()) {
    // Segments are disjoint, so only the last one starting at or before cid can hold it. With CIDs
    // 10..20 starting at U+0041, CID 12 gives U+0043.
    auto it = cid_segments_.upper_bound(cid);
    if (it != cid_segments_.begin()) {
      --it;
      if (cid <= it->second.last) return font::detail::char_text(it->second.code_point + (cid - it->first));
    }
  }
  if (!explicit_.empty()) {
    auto it = explicit_.find(cid);
    if (it != explicit_.end()) return it->second;
  }
  if (bf_index_.empty()) return std::nullopt;
  auto it = bf_index_.upper_bound(cid);
  if (it == bf_index_.begin()) return std::nullopt;
  --it;
  if (cid > it->second.last) return std::nullopt;
  const BfRange& range = bf_ranges_[it->second.range];
  const Bytes& b = range.unicode_bytes;
  const std::size_t n = std::min<std::size_t>(4, b.size());
  const std::size_t prefix = b.size() - n;
  std::uint32_t tail = 0;
  for (std::size_t i = prefix; i < b.size(); ++i) tail = (tail << 8) | b[i];
  // Counts from the range's own start, not the segment's, which may begin later where an earlier
  // range took the front. Bytes 00 41 from CID 5 give 00 43 for CID 7; FF FF plus one becomes 00
  // 00.
  tail += cid - range.cid_start;  // carries beyond the tail's width are lost
  const std::array<std::uint8_t, 4> sum = {static_cast<std::uint8_t>(tail >> 24), static_cast<std::uint8_t>(tail >> 16),
                                           static_cast<std::uint8_t>(tail >> 8), static_cast<std::uint8_t>(tail)};
  // Decode prefix and new tail as one sequence: a surrogate pair may straddle them.
  std::uint8_t small[64];
  Bytes large;
  std::uint8_t* buf = small;
  if (b.size() > sizeof small) {
    large.resize(b.size());
    buf = large.data();
  }
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(prefix), buf);
  std::copy(sum.end() - static_cast<std::ptrdiff_t>(n), sum.end(), buf + prefix);
  std::string out;
  font::detail::append_utf16be(out, ByteView(buf, b.size()));
  return out;
}

bool UnicodeMap::current_is_space(std::uint32_t cid) const {
  if (!cid_segments_.empty()) {
    auto it = cid_segments_.upper_bound(cid);
    if (it != cid_segments_.begin()) {
      --it;
      if (cid <= it->second.last) return it->second.code_point + (cid - it->first) == 0x20;
    }
  }
  auto it = explicit_.find(cid);
  return it != explicit_.end() && it->second == " ";
}

void UnicodeMap::add_cid2unichr(std::uint32_t cid, std::string text) {
  if (text == kNoBreakSpace && current_is_space(cid)) return;
  // Without this the segment would go on hiding the new entry, as lookups try segments first.
  if (!cid_segments_.empty()) erase_cp_segments(cid, cid);
  explicit_.insert_or_assign(cid, std::move(text));
}

void UnicodeMap::add_cid2unichr_bytes(std::uint32_t cid, ByteView utf16be) {
  if (!cid_segments_.empty()) erase_cp_segments(cid, cid);
  explicit_.insert_or_assign(cid, font::detail::utf16be_to_utf8(utf16be));
}

void UnicodeMap::add_bf_range(ByteView utf16be, std::uint32_t first, std::uint32_t last) {
  const auto index = static_cast<std::uint32_t>(bf_ranges_.size());
  bf_ranges_.push_back(BfRange{Bytes(utf16be.begin(), utf16be.end()), first, last});
  if (first > last) return;
  // Index only the parts that no earlier range covers (the first range wins),
  // merging every covered interval met on the way into one.
  std::uint64_t next = first;  // first CID not yet examined
  std::uint32_t merged_first = first;
  std::uint32_t merged_last = last;
  auto it = bf_cover_.upper_bound(first);
  if (it != bf_cover_.begin() && std::prev(it)->second >= first) --it;
  // With 10..20 and 30..40 covered, adding 15..35 indexes only 21..29 for the new range and leaves
  // a single covered interval 10..40.
  while (it != bf_cover_.end() && it->first <= last) {
    if (it->first > next) {
      bf_index_.emplace(static_cast<std::uint32_t>(next), BfSegment{it->first - 1, index});
    }
    // Done in 64 bits, because an interval ending at 0xFFFFFFFF would otherwise wrap next to 0 and
    // make covered CIDs look free.
    next = std::max<std::uint64_t>(next, std::uint64_t{it->second} + 1);
    merged_first = std::min(merged_first, it->first);
    merged_last = std::max(merged_last, it->second);
    it = bf_cover_.erase(it);
  }
  if (next <= last) bf_index_.emplace(static_cast<std::uint32_t>(next), BfSegment{last, index});
  bf_cover_.emplace(merged_first, merged_last);
}

void UnicodeMap::erase_cp_segments(std::uint64_t first, std::uint64_t last) {
  auto it = cid_segments_.upper_bound(static_cast<std::uint32_t>(first));
  if (it != cid_segments_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.last >= first) {
      const std::uint32_t start = prev->first;
      const CpSegment seg = prev->second;
      if (start < first) {
        prev->second.last = static_cast<std::uint32_t>(first - 1);
      } else {
        cid_segments_.erase(prev);
      }
      if (seg.last > last) {
        const auto right = static_cast<std::uint32_t>(last + 1);
        cid_segments_.emplace(right, CpSegment{seg.last, seg.code_point + (right - start)});
        // The segment reached past the whole span, and since segments are disjoint no other can
        // lie inside it.
        return;
      }
    }
  }
  it = cid_segments_.lower_bound(static_cast<std::uint32_t>(first));
  while (it != cid_segments_.end() && it->first <= last) {
    if (it->second.last > last) {
      const std::uint32_t start = it->first;
      const CpSegment seg = it->second;
      cid_segments_.erase(it);
      const auto right = static_cast<std::uint32_t>(last + 1);
      cid_segments_.emplace(right, CpSegment{seg.last, seg.code_point + (right - start)});
      return;
    }
    it = cid_segments_.erase(it);
  }
}

void UnicodeMap::assign_cp_segment(std::uint32_t first, std::uint32_t last, std::uint32_t cp) {
  // Clearing first keeps segments disjoint, which lookups rely on; emplace would also do nothing
  // if a segment with this key were still there.
  erase_cp_segments(first, last);
  cid_segments_.emplace(first, CpSegment{last, cp});
}

void UnicodeMap::add_cid_code_range(std::uint32_t first, std::uint32_t last, std::uint32_t base) {
  if (last < first) return;
  const std::uint64_t count = std::uint64_t{last} - first + 1;

  // Assigns CIDs first+k0..first+k1 to code points cp0.. (all scalar values),
  // honouring the rule that U+00A0 does not replace a plain space.
  auto emit = [&](std::uint64_t k0, std::uint64_t k1, std::uint64_t cp0) {
    const auto a = static_cast<std::uint32_t>(first + k0);
    const auto b = static_cast<std::uint32_t>(first + k1);
    const auto cp = static_cast<std::uint32_t>(cp0);
    if (cp0 <= 0xA0 && 0xA0 <= cp0 + (k1 - k0)) {
      // The CID that would get U+00A0. For CIDs 1..3 from U+009F it is 2; if 2 now reads as a
      // space, only 1 and 3 are assigned, to U+009F and U+00A1.
      const auto nbsp = static_cast<std::uint32_t>(a + (0xA0 - cp0));
      if (current_is_space(nbsp)) {
        if (nbsp > a) assign_cp_segment(a, nbsp - 1, cp);
        if (nbsp < b) assign_cp_segment(nbsp + 1, b, 0xA1);
        return;
      }
    }
    assign_cp_segment(a, b, cp);
  };
  // Code points rise by one per CID from p0 over k0..k1 without wrapping;
  // keep the parts that are scalar values.
  auto linear = [&](std::uint64_t k0, std::uint64_t k1, std::uint64_t p0) {
    static constexpr std::uint64_t kValid[2][2] = {{0, 0xD7FF}, {0xE000, 0x10FFFF}};
    const std::uint64_t p1 = p0 + (k1 - k0);
    for (const auto& v : kValid) {
      const std::uint64_t lo = std::max(p0, v[0]);
      const std::uint64_t hi = std::min(p1, v[1]);
      if (lo > hi) continue;
      // From U+D7FE over k 0..0x803, the two calls cover k 0..1 and 0x802..0x803; CIDs that fall
      // in the surrogate gap keep their text.
      emit(k0 + (lo - p0), k0 + (hi - p0), lo);
    }
  };
  const std::uint64_t wrap_at = (std::uint64_t{1} << 32) - base;  // first k whose code point wraps to 0
  // A base of 0 gives 2^32, which no count exceeds, so it takes the unsplit path. Base 0xFFFFFFFE
  // with five CIDs splits at k = 2: the first two add nothing and the rest get U+0000 to U+0002.
  if (wrap_at >= count) {
    linear(0, count - 1, base);
  } else {
    linear(0, wrap_at - 1, base);
    linear(wrap_at, count - 1, 0);
  }
}

std::optional<std::string> IdentityUnicodeMap::get_unichr(std::uint32_t cid) const {
  return font::detail::char_text(cid);
}

}  // namespace quarnel
