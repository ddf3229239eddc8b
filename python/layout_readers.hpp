// Colours, dash styles and original drawing paths read from Python values,
// and original paths written back. The colour and dashing readers never
// fail (a malformed value is simply none); the path reader raises TypeError.
// A sequence's length is taken as a claim, not a size to allocate: a
// sequence that gives fewer items than it claims is malformed, and one that
// claims more than any Python list could hold is not read.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "quarnel/layout/lt_curve.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// An original path as Python objects hold it: each command is any one
// character (the core's paths carry the operator letters only).
using PyOriginalPath = std::vector<std::pair<char32_t, std::vector<Point>>>;

// The Python form of a core path.
PyOriginalPath original_path_from_core(const OriginalPath& path);

// A sequence (not a str) whose items are each a tuple of two numbers;
// TypeError naming `name` otherwise.
std::vector<Point> read_point_sequence(nb::handle value, const char* name);

// None and str give none; a sequence of numbers that list; another number a
// one-component colour; anything else none.
std::optional<std::vector<double>> parse_color(nb::handle value);

// A tuple (sequence of numbers, number) gives that style; anything else none.
std::optional<DashingStyle> parse_dashing(nb::handle value);

// None gives none; otherwise a sequence of segments, each a one-character
// command str followed by its (x, y) tuples, or by one sequence of them.
// TypeError on anything malformed.
std::optional<PyOriginalPath> parse_original_path(nb::handle value);

// None, or a list of tuples (command, (x, y), ...).
nb::object original_path_to_py(const std::optional<PyOriginalPath>& path);

}  // namespace quarnel::py
