// LAParams: the values that tune the layout analysis (how characters join
// into lines, lines into boxes, whether vertical text is looked for and
// whether and how boxes are put into a reading-order hierarchy).
//
// A default-constructed LAParams holds the standard values. Anything built
// from caller input goes through create(), which refuses a boxes_flow outside
// [-1, +1] (NaN included); the other values are stored as given. A plain
// value, copied freely.
#pragma once

#include <optional>

#include "quarnel/error.hpp"

namespace quarnel {

// The standard values live here only: a default LAParams and the Python
// LAParams record both start from them.
struct LAParamsArgs {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  std::optional<double> boxes_flow = 0.5;
  bool detect_vertical = false;
  bool all_texts = false;
};

struct LAParams {
  double line_overlap;
  double char_margin;
  double line_margin;
  double word_margin;
  std::optional<double> boxes_flow;
  bool detect_vertical;
  // Carried for callers; no step of the analysis reads it.
  bool all_texts;

  LAParams() : LAParams(LAParamsArgs{}) {}
  static Result<LAParams> create(const LAParamsArgs& args);

  friend bool operator==(const LAParams&, const LAParams&) = default;

 private:
  explicit LAParams(const LAParamsArgs& a)
      : line_overlap(a.line_overlap),
        char_margin(a.char_margin),
        line_margin(a.line_margin),
        word_margin(a.word_margin),
        boxes_flow(a.boxes_flow),
        detect_vertical(a.detect_vertical),
        all_texts(a.all_texts) {}
};

}  // namespace quarnel
