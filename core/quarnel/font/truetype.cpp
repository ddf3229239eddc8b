#include "quarnel/font/truetype.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "quarnel/font/detail/unicode_text.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

std::string TrueTypeFontError::message() const {
  return kind_ == Kind::IoError ? "failed to fill whole buffer" : "no usable cmap subtable";
}

namespace {

using Error = TrueTypeFontError;

// Big-endian reads at absolute positions; every caller checks the bounds of
// the whole span first.
struct Font {
  ByteView d;
  bool has(std::uint64_t pos, std::uint64_t len) const noexcept { return pos <= d.size() && len <= d.size() - pos; }
  std::uint16_t u16(std::uint64_t pos) const noexcept {
    return static_cast<std::uint16_t>((d[pos] << 8) | d[pos + 1]);
  }
  std::uint32_t u32(std::uint64_t pos) const noexcept {
    return (std::uint32_t{d[pos]} << 24) | (std::uint32_t{d[pos + 1]} << 16) | (std::uint32_t{d[pos + 2]} << 8) |
           d[pos + 3];
  }
};

// A run of consecutive codes and where their glyphs come from.
struct CodeRun {
  enum class Source : std::uint8_t { Bytes, Delta, Array };
  std::uint32_t first;
  std::uint32_t last;
  Source source;
  std::uint16_t delta;  // idDelta, applied modulo 65536
  std::uint64_t pos;    // Bytes: glyph byte of `first`; Array: 16-bit glyph value of `first`
};

std::uint32_t glyph_of(const Font& f, const CodeRun& r, std::uint32_t code) {
  const std::uint64_t k = code - r.first;
  switch (r.source) {
    case CodeRun::Source::Bytes:
      return f.d[r.pos + k];
    case CodeRun::Source::Delta:
      return (code + r.delta) & 0xFFFFu;
    case CodeRun::Source::Array: {
      const std::uint32_t g = f.u16(r.pos + 2 * k);
      return g == 0 ? 0 : (g + r.delta) & 0xFFFFu;
    }
  }
  return 0;
}

// Reads one subtable's header and arrays, checking every read the full
// reading would make, and appends its code runs in their order of effect.
// Stops with "no usable subtable" once the work limit is passed, before
// anything beyond it is stored.
std::expected<void, Error> read_subtable(const Font& f, std::uint64_t at, std::vector<CodeRun>& runs,
                                         std::uint64_t& work) {
  if (++work > limits::kMaxTrueTypeCmapWork) return std::unexpected(Error::cmap_not_found());
  if (!f.has(at, 6)) return std::unexpected(Error::io_error());
  const std::uint16_t format = f.u16(at);
  const std::uint64_t body = at + 6;
  if (format == 0) {
    if (!f.has(body, 256)) return std::unexpected(Error::io_error());
    runs.push_back({0, 255, CodeRun::Source::Bytes, 0, body});
    return {};
  }
  if (format == 2) {
    if (!f.has(body, 512)) return std::unexpected(Error::io_error());
    std::vector<std::uint8_t> high(8192, 0);
    std::uint32_t max_key = 0;
    for (std::uint32_t h = 0; h < 256; ++h) {
      const std::uint16_t key = f.u16(body + 2 * h);
      if (key == 0) continue;
      high[key / 8] = static_cast<std::uint8_t>(h);
      max_key = std::max<std::uint32_t>(max_key, key);
    }
    high[0] = 0;  // subheader 0 always holds one-byte codes
    const std::uint64_t count = max_key / 8 + 1;
    const std::uint64_t headers = body + 512;
    if (!f.has(headers, 8 * count)) return std::unexpected(Error::io_error());
    work += count;
    if (work > limits::kMaxTrueTypeCmapWork) return std::unexpected(Error::cmap_not_found());
    for (std::uint64_t j = 0; j < count; ++j) {
      const std::uint64_t h = headers + 8 * j;
      const std::uint16_t first_code = f.u16(h);
      const std::uint16_t entries = f.u16(h + 2);
      const std::uint16_t delta = f.u16(h + 4);
      const std::uint64_t array = h + 6 + f.u16(h + 6);
      if (entries == 0) continue;
      if (!f.has(array, 2 * std::uint64_t{entries})) return std::unexpected(Error::io_error());
      const std::uint32_t first = std::uint32_t{high[j]} * 256 + first_code;
      runs.push_back({first, first + entries - 1, CodeRun::Source::Array, delta, array});
    }
    return {};
  }
  if (format == 4) {
    if (!f.has(body, 8)) return std::unexpected(Error::io_error());
    const std::uint64_t seg_count = f.u16(body) / 2;
    const std::uint64_t ends = body + 8;
    const std::uint64_t starts = ends + 2 * seg_count + 2;
    const std::uint64_t deltas = starts + 2 * seg_count;
    const std::uint64_t offsets = deltas + 2 * seg_count;
    if (seg_count > 0 && !f.has(offsets, 2 * seg_count)) return std::unexpected(Error::io_error());
    work += seg_count;
    if (work > limits::kMaxTrueTypeCmapWork) return std::unexpected(Error::cmap_not_found());
    for (std::uint64_t i = 0; i < seg_count; ++i) {
      const std::uint32_t end = f.u16(ends + 2 * i);
      const std::uint32_t start = f.u16(starts + 2 * i);
      const std::uint16_t delta = f.u16(deltas + 2 * i);
      const std::uint16_t range_offset = f.u16(offsets + 2 * i);
      if (start > end) continue;
      if (range_offset == 0) {
        runs.push_back({start, end, CodeRun::Source::Delta, delta, 0});
        continue;
      }
      const std::uint64_t array = offsets + 2 * i + range_offset;
      if (!f.has(array, 2 * (std::uint64_t{end} - start + 1))) return std::unexpected(Error::io_error());
      runs.push_back({start, end, CodeRun::Source::Array, delta, array});
    }
    return {};
  }
  return {};  // other formats are skipped after their header
}

// Smallest unfilled code at or above x (path-halving union-find over codes).
std::uint32_t next_free(std::vector<std::uint32_t>& next, std::uint32_t x) {
  while (next[x] != x) {
    next[x] = next[next[x]];
    x = next[x];
  }
  return x;
}

}  // namespace

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(ByteView data) {
  const Font f{data};
  if (data.size() < 12) return std::unexpected(Error::io_error());

  // Table directory: a short directory ends without error.
  std::optional<std::uint64_t> cmap_offset;
  const std::uint32_t num_tables = f.u16(4);
  for (std::uint64_t i = 0; i < num_tables; ++i) {
    const std::uint64_t entry = 12 + 16 * i;
    if (!f.has(entry, 16)) break;
    if (data[entry] == 'c' && data[entry + 1] == 'm' && data[entry + 2] == 'a' && data[entry + 3] == 'p') {
      cmap_offset = f.u32(entry + 8);
    }
  }
  if (!cmap_offset) return std::unexpected(Error::cmap_not_found());

  const std::uint64_t base = *cmap_offset;
  if (!f.has(base, 4)) return std::unexpected(Error::io_error());
  const std::uint32_t num_records = f.u16(base + 2);
  if (!f.has(base + 4, 8 * std::uint64_t{num_records})) return std::unexpected(Error::io_error());
  std::vector<std::uint64_t> usable;
  for (std::uint64_t i = 0; i < num_records; ++i) {
    const std::uint64_t rec = base + 4 + 8 * i;
    const std::uint16_t platform = f.u16(rec);
    const std::uint16_t encoding = f.u16(rec + 2);
    if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) usable.push_back(base + f.u32(rec + 4));
  }
  // Reading a subtable again changes nothing but its precedence, so each one
  // is read once, at the place of its last record.
  {
    boost::unordered_flat_set<std::uint64_t> seen;
    std::vector<std::uint64_t> unique;
    for (auto it = usable.rbegin(); it != usable.rend(); ++it) {
      if (seen.insert(*it).second) unique.push_back(*it);
    }
    usable.assign(unique.rbegin(), unique.rend());
  }

  std::vector<CodeRun> runs;
  std::uint64_t work = 0;
  for (const std::uint64_t at : usable) {
    if (auto r = read_subtable(f, at, runs, work); !r) return std::unexpected(r.error());
  }

  // Fill each code once, from the run that takes effect last.
  std::uint32_t max_code = 0;
  for (const CodeRun& r : runs) max_code = std::max(max_code, r.last);
  std::vector<std::int32_t> glyph;
  std::vector<std::uint32_t> next;
  bool any = false;
  if (!runs.empty()) {
    glyph.assign(std::size_t{max_code} + 1, -1);
    next.resize(std::size_t{max_code} + 2);
    for (std::uint32_t i = 0; i <= max_code + 1; ++i) next[i] = i;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      for (std::uint32_t c = next_free(next, it->first); c <= it->last; c = next_free(next, c + 1)) {
        glyph[c] = static_cast<std::int32_t>(glyph_of(f, *it, c));
        next[c] = c + 1;
        any = true;
      }
    }
  }
  if (!any) return std::unexpected(Error::cmap_not_found());

  // Invert, highest code first, so the lowest code of a glyph is set last.
  UnicodeMap map;
  for (std::uint32_t c = max_code + 1; c-- > 0;) {
    if (glyph[c] < 0 || !font::detail::is_scalar_value(c)) continue;
    map.add_cid2unichr(static_cast<std::uint32_t>(glyph[c]), *font::detail::char_text(c));
  }
  return map;
}

}  // namespace quarnel
