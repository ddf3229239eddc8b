// Word and table settings and page geometry from Python values. The parsers
// check kinds and names (not ranges, except the refusal of negative numbers
// among the table settings and of negative word tolerances, both with
// ValueError "{Table|Text} setting '{key}' cannot be negative"), run with
// the interpreter lock held, and raise the
// Python error of the first bad value; a value converted through user code
// (__float__, __index__) may change the dictionary being read, which then
// raises RuntimeError from the dictionary's own iterator.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "quarnel/layout/table/types.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// None gives the defaults; a dict is applied onto them; anything else raises
// ValueError "text_settings must be a dict when provided".
table::TextSettings parse_text_settings(nb::handle obj);
// Applies the known keys of `dict` in its order; unknown keys are ignored.
void apply_text_settings_from_dict(table::TextSettings& s, nb::handle dict);
// ValueError "Invalid text direction: {}" for anything but the four names.
table::TextDir parse_text_dir(std::string_view text);
table::PageGeometry parse_page_geometry(nb::handle obj);
// ValueError "{name} must be a 4-tuple/list of floats".
std::array<double, 4> parse_bbox(nb::handle obj, const char* name);

table::TableSettings parse_table_settings(nb::handle obj);
std::vector<table::ExplicitLine> parse_explicit_lines(nb::handle obj);
// The known table-setting name nearest to an unknown key, or "".
std::string suggest_table_setting(std::string_view key);

}  // namespace quarnel::py
