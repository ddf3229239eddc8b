// The Python LAParams record: the seven layout parameters as a caller set
// them, unchecked. Converting it to the core value checks boxes_flow.
#pragma once

#include <optional>

#include <nanobind/nanobind.h>

#include "quarnel/layout/params.hpp"

namespace quarnel::py {

// The core's argument record, with its standard values as defaults.
struct PyLAParams : LAParamsArgs {};

// The core parameters, or ValueError "boxes_flow should be None, or a number
// between -1 and +1".
LAParams laparams_to_core(const PyLAParams& p);

// None gives nothing; an LAParams object a copy of its fields; anything
// else the argument TypeError naming `name`.
std::optional<PyLAParams> laparams_from_arg(nanobind::handle obj, const char* name);
// The core value of an optional argument (see laparams_to_core).
std::optional<LAParams> laparams_to_core(const std::optional<PyLAParams>& p);

}  // namespace quarnel::py
