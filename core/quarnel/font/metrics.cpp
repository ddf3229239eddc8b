#include "quarnel/font/metrics.hpp"

#include "quarnel/font/generated/font_tables.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace {

using font::detail::StandardWidths;

struct MetricsRow {
  std::string_view name;
  StandardWidths widths;
  double ascent;
  double descent;
};

constexpr MetricsRow kRows[] = {
    {"Courier", StandardWidths::Courier, 627, -194},
    {"Courier-Bold", StandardWidths::Courier, 627, -194},
    {"Courier-BoldOblique", StandardWidths::Courier, 627, -194},
    {"Courier-Oblique", StandardWidths::Courier, 627, -194},
    {"Helvetica", StandardWidths::Helvetica, 718, -207},
    {"Helvetica-Bold", StandardWidths::HelveticaBold, 718, -207},
    {"Helvetica-BoldOblique", StandardWidths::HelveticaBold, 718, -207},
    {"Helvetica-Oblique", StandardWidths::Helvetica, 718, -207},
    {"Symbol", StandardWidths::Symbol, 0, 0},
    {"Times-Bold", StandardWidths::TimesBold, 683, -217},
    {"Times-BoldItalic", StandardWidths::TimesBoldItalic, 683, -217},
    {"Times-Italic", StandardWidths::TimesItalic, 683, -217},
    {"Times-Roman", StandardWidths::TimesRoman, 683, -217},
    {"ZapfDingbats", StandardWidths::ZapfDingbats, 0, 0},
    {"Arial", StandardWidths::Helvetica, 718, -207},
    {"Arial,Italic", StandardWidths::Helvetica, 718, -207},
    {"Arial,Bold", StandardWidths::HelveticaBold, 718, -207},
    {"Arial,BoldItalic", StandardWidths::HelveticaBold, 718, -207},
    {"CourierNew", StandardWidths::Courier, 627, -194},
    {"CourierNew,Italic", StandardWidths::Courier, 627, -194},
    {"CourierNew,Bold", StandardWidths::Courier, 627, -194},
    {"CourierNew,BoldItalic", StandardWidths::Courier, 627, -194},
    {"TimesNewRoman", StandardWidths::TimesRoman, 683, -217},
    {"TimesNewRoman,Italic", StandardWidths::TimesItalic, 683, -217},
    {"TimesNewRoman,Bold", StandardWidths::TimesBold, 683, -217},
    {"TimesNewRoman,BoldItalic", StandardWidths::TimesBoldItalic, 683, -217},
};

FontMetricsTable build_table() {
  FontMetricsTable table;
  table.reserve(std::size(kRows));
  for (const MetricsRow& row : kRows) {
    FontMetrics m;
    m.ascent = row.ascent;
    m.descent = row.descent;
    const auto pairs = font::detail::standard_widths(row.widths);
    m.widths.reserve(pairs.size());
    for (const auto& p : pairs) m.widths.emplace(p.ch, p.width);
    table.set(std::string(row.name), std::move(m));
  }
  return table;
}

}  // namespace

const FontMetricsTable& font_metrics_table() {
  // Read by page work on pool threads, which may still be laying out pages
  // while the process exits.
  static constinit LazyStatic<FontMetricsTable> table;
  return table.get(build_table);
}

const FontMetrics* get_font_metrics(std::string_view name) {
  return font_metrics_table().get(name);
}

}  // namespace quarnel
