// Metrics of the standard 14 fonts and their 12 common aliases ("Arial",
// "TimesNewRoman,Bold", ...): advance widths per character and an ascent and
// descent per family. Fonts that use a standard font without Widths or a
// font descriptor fall back to these. The table is built once, on first use,
// thread-safely, and is read-only afterwards; references into it stay valid
// for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/model/name_dict.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

struct FontMetrics {
  double ascent = 0.0;   // thousandths of an em
  double descent = 0.0;  // thousandths of an em, negative below the baseline
  // Character to advance width in thousandths of an em. Keyed by Unicode
  // scalar value, except ZapfDingbats, keyed by the number N of glyph aN.
  boost::unordered_flat_map<std::uint32_t, std::uint32_t> widths;
};

using FontMetricsTable = NameDict<FontMetrics>;

// The whole table (26 names, the 14 standard fonts first, then the aliases),
// built on the first call.
const FontMetricsTable& font_metrics_table();

// The metrics of exactly this name (no normalisation: subset prefixes, other
// capitalisation or unknown style suffixes find nothing), or nullptr.
const FontMetrics* get_font_metrics(std::string_view name);

}  // namespace quarnel
