// The Python LAParams record: the seven layout parameters as a caller set
// them, unchecked. Converting it to the core value checks boxes_flow.
#pragma once

#include <optional>

#include <nanobind/nanobind.h>

#include "quarnel/layout/params.hpp"

namespace quarnel::py {

struct PyLAParams {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  std::optional<double> boxes_flow = 0.5;
  bool detect_vertical = false;
  bool all_texts = false;
};

// The core parameters, or ValueError "boxes_flow should be None, or a number
// between -1 and +1".
LAParams laparams_to_core(const PyLAParams& p);

// None gives nothing; an LAParams object a copy of its fields; anything
// else the argument TypeError naming `name`.
std::optional<PyLAParams> laparams_from_arg(nanobind::handle obj, const char* name);
// The core value of an optional argument (see laparams_to_core).
std::optional<LAParams> laparams_to_core(const std::optional<PyLAParams>& p);

}  // namespace quarnel::py
