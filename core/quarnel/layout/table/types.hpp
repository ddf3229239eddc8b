// The records and settings of word and table extraction. Everything on the
// table side lives in top-left page coordinates: x grows to the right, the
// vertical coordinate grows downward (`top` < `bottom`), in PDF points, with
// the media box's offsets kept. `doctop` runs on across the pages of a
// document: each page's geometry gives the doctop of its top edge.
//
// All records are plain values. Characters carry the page arena's interned
// key of their text, so they mean something only together with that arena.
// Coordinates are taken as they come: NaN and infinities are legal values
// that only make comparisons fail; every sort and map key on this side uses
// the one total order of float_order below.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/arena/string_key.hpp"

namespace quarnel::table {

// ---- One total order for floats ----
// Numbers ascending, -0 equal to +0, every NaN equal to every other NaN and
// after every number. Comparators built on it are strict weak orders whatever
// the input holds.
inline bool total_less(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}
inline bool total_equal(double a, double b) noexcept { return std::isnan(a) ? std::isnan(b) : a == b; }
inline std::strong_ordering total_cmp(double a, double b) noexcept {
  if (total_less(a, b)) return std::strong_ordering::less;
  if (total_less(b, a)) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}
// The bit pattern that stands for a value as a hash key: one NaN, one zero.
inline std::uint64_t canonical_bits(double v) noexcept {
  if (std::isnan(v)) return 0x7ff8000000000000ULL;
  if (v == 0.0) return 0;
  return std::bit_cast<std::uint64_t>(v);
}

// A point compared by value in the total order (intersections, corners).
struct PointKey {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PointKey& a, const PointKey& b) noexcept {
    return total_equal(a.x, b.x) && total_equal(a.y, b.y);
  }
  friend std::strong_ordering operator<=>(const PointKey& a, const PointKey& b) noexcept {
    if (auto c = total_cmp(a.x, b.x); c != 0) return c;
    return total_cmp(a.y, b.y);
  }
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& p) const noexcept {
    std::uint64_t h = canonical_bits(p.x) * 0x9E3779B97F4A7C15ULL;
    h ^= canonical_bits(p.y) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// ---- Records ----

struct BBox {
  double x0 = 0.0;
  double top = 0.0;
  double x1 = 0.0;
  double bottom = 0.0;
  double width() const noexcept { return x1 - x0; }
  double height() const noexcept { return bottom - top; }
  friend bool operator==(const BBox&, const BBox&) = default;
};

// The raw bit patterns of a box: the identity of an edge in the cell search,
// so +0 and -0 differ here.
struct BBoxKey {
  std::array<std::uint64_t, 4> bits{};
  static BBoxKey of(double x0, double top, double x1, double bottom) noexcept {
    return {{std::bit_cast<std::uint64_t>(x0), std::bit_cast<std::uint64_t>(top), std::bit_cast<std::uint64_t>(x1),
             std::bit_cast<std::uint64_t>(bottom)}};
  }
  friend bool operator==(const BBoxKey&, const BBoxKey&) = default;
  friend auto operator<=>(const BBoxKey&, const BBoxKey&) = default;
};
struct BBoxKeyHash {
  std::size_t operator()(const BBoxKey& k) const noexcept {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (std::uint64_t b : k.bits) h = (h ^ b) * 0x100000001B3ULL + (h >> 31);
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

using CharId = std::size_t;
using VEdgeId = std::size_t;
using HEdgeId = std::size_t;

enum class Orientation : std::uint8_t { kHorizontal = 0, kVertical = 1 };
enum class TextDir : std::uint8_t { kTtb = 0, kBtt = 1, kLtr = 2, kRtl = 3 };
enum class TableStrategy : std::uint8_t { kLines = 0, kLinesStrict = 1, kText = 2, kExplicit = 3 };
enum class TableProbePolicy : std::uint8_t { kAuto = 0, kAlways = 1, kNever = 2 };

std::string_view text_dir_name(TextDir d) noexcept;
std::optional<TextDir> text_dir_from_str(std::string_view s) noexcept;
// Exactly the four lower-case names; anything else is refused.
std::optional<TableStrategy> table_strategy_from_str(std::string_view s) noexcept;

struct CharObj {
  StringKey text;
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double doctop = 0.0;
  double width = 0.0;
  double height = 0.0;
  double size = 0.0;
  bool upright = true;
};

struct WordObj {
  std::string text;
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double doctop = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool upright = true;
  TextDir direction = TextDir::kLtr;
};

// Where an edge came from: one of these static texts.
inline constexpr std::string_view kEdgeLine = "line";
inline constexpr std::string_view kEdgeRect = "rect_edge";
inline constexpr std::string_view kEdgeCurve = "curve_edge";
inline constexpr std::string_view kEdgeWord = "word_edge";
inline constexpr std::string_view kEdgeExplicit = "explicit_edge";

struct EdgeObj {
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double width = 0.0;
  double height = 0.0;
  // Absent for a segment that is neither vertical nor horizontal.
  std::optional<Orientation> orientation;
  std::string_view object_type = kEdgeLine;

  BBoxKey key() const noexcept { return BBoxKey::of(x0, top, x1, bottom); }
};

using Polyline = std::vector<std::pair<double, double>>;
// A caller-given table line: a coordinate spanning the page box, a ready
// edge, a box offering its sides, or a polyline offering its segments.
using ExplicitLine = std::variant<double, EdgeObj, BBox, Polyline>;

struct TextSettings {
  double x_tolerance = 3.0;
  double y_tolerance = 3.0;
  std::optional<double> x_tolerance_ratio;
  std::optional<double> y_tolerance_ratio;
  bool keep_blank_chars = false;
  bool use_text_flow = false;
  bool vertical_ttb = true;
  bool horizontal_ltr = true;
  TextDir line_dir = TextDir::kTtb;
  TextDir char_dir = TextDir::kLtr;
  std::optional<TextDir> line_dir_rotated;
  std::optional<TextDir> char_dir_rotated;
  std::string split_at_punctuation;
  bool expand_ligatures = true;
  bool layout = false;
};

struct TableSettings {
  TableProbePolicy probe_policy = TableProbePolicy::kAuto;
  TableStrategy vertical_strategy = TableStrategy::kLines;
  TableStrategy horizontal_strategy = TableStrategy::kLines;
  std::vector<ExplicitLine> explicit_vertical_lines;
  std::vector<ExplicitLine> explicit_horizontal_lines;
  double snap_x_tolerance = 3.0;
  double snap_y_tolerance = 3.0;
  double join_x_tolerance = 3.0;
  double join_y_tolerance = 3.0;
  double edge_min_length = 3.0;
  // Painted edges shorter than this are not taken by the line strategies;
  // deliberately smaller than edge_min_length, which applies after merging.
  double edge_min_length_prefilter = 1.0;
  std::size_t min_words_vertical = 3;
  std::size_t min_words_horizontal = 1;
  double intersection_x_tolerance = 3.0;
  double intersection_y_tolerance = 3.0;
  TextSettings text_settings;
};

struct PageGeometry {
  // (x0, top, x1, bottom) in top-left page coordinates.
  std::array<double, 4> page_bbox{};
  // (x0, y0, x1, y1).
  std::array<double, 4> mediabox{};
  double initial_doctop = 0.0;
  bool force_crop = false;
};

// True when all four differences are below 1e-6 (a NaN makes it false).
bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b) noexcept;

inline BBox page_box_of(const PageGeometry& g) noexcept {
  return {g.page_bbox[0], g.page_bbox[1], g.page_bbox[2], g.page_bbox[3]};
}

}  // namespace quarnel::table
