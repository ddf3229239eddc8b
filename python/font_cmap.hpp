// The Python classes over the core's character maps: CMapDB (loading by name
// and the rules on CMap names), CMap, IdentityCMap, IdentityCMapByte and
// UnicodeMap. Maps are read-only once made; CMap and UnicodeMap expose their
// contents as dicts built on first access and then returned as the very same
// object. The interpreter lock guards those caches: no native lock is held
// while Python objects are made.
#pragma once

#include <nanobind/nanobind.h>

#include "quarnel/font/cmap.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// Adds CMap, IdentityCMap, IdentityCMapByte, UnicodeMap and CMapDB, in this
// order.
void register_cmap_classes(nb::module_& m);

// A new, independent Python map object for a font's code-to-CID map.
nb::object dyn_cmap_to_py(const DynCMap& cmap);

}  // namespace quarnel::py
