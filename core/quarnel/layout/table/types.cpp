/*
 * Looks up text directions and table strategies by their position in fixed name lists, compares
 * rectangles with a small tolerance, and words the error for a spent work budget.
 */
#include "quarnel/layout/table/types.hpp"

#include <cmath>

#include <fmt/format.h>

#include "quarnel/layout/table/work_budget.hpp"

namespace quarnel::table {

namespace {
// The position of a name is its enum value, in both lists, so reordering either the names or the
// enum breaks the casts below.
constexpr std::string_view kDirNames[] = {"ttb", "btt", "ltr", "rtl"};
constexpr std::string_view kStrategyNames[] = {"lines", "lines_strict", "text", "explicit"};
}  // namespace

// The mask keeps the index within the four names.
std::string_view text_dir_name(TextDir d) noexcept { return kDirNames[static_cast<std::size_t>(d) & 3]; }

std::optional<TextDir> text_dir_from_str(std::string_view s) noexcept {
  for (std::size_t i = 0; i < 4; ++i)
    if (s == kDirNames[i]) return static_cast<TextDir>(i);
  return std::nullopt;
}

std::optional<TableStrategy> table_strategy_from_str(std::string_view s) noexcept {
  for (std::size_t i = 0; i < 4; ++i)
    if (s == kStrategyNames[i]) return static_cast<TableStrategy>(i);
  return std::nullopt;
}

bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b) noexcept {
  for (std::size_t i = 0; i < 4; ++i)
    if (!(std::fabs(a[i] - b[i]) < 1e-6)) return false;
  return true;
}

PdfError WorkBudget::error() const {
  return PdfError::invalid_argument(
      fmt::format("page exceeds the table work limit of {} steps (kMaxTableWorkPerPage)", limit_));
}

}  // namespace quarnel::table
