// Table input from lists of dictionaries: a page the caller already reduced
// in Python (cropped or filtered), given as characters, lines, rectangles
// and curves in top-left page coordinates. Forgiving: an entry it cannot use
// is skipped without a word; only a container of the wrong type and a
// failing item fetch raise. Runs with the interpreter lock held.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/layout/table/collector.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::py {

namespace nb = nanobind;

table::TableObjects compat_lists_to_chars_edges(nb::handle chars, nb::handle lines, nb::handle rects,
                                                nb::handle curves, const table::PageGeometry& geometry,
                                                PageArena& arena);
// The value under `key` as a float; nothing when missing, when the lookup
// raises or when the value does not convert (the error is discarded).
std::optional<double> dict_f64(nb::handle dict, const char* key);
// A point list, or the points of a list of path segments; never fails.
table::Polyline points_from_obj(nb::handle obj);

}  // namespace quarnel::py
