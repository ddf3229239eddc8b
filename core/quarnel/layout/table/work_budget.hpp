// The one work budget of a page's table search. Every step whose cost can
// grow faster than its input (meeting pairs, candidate corners, row x column
// slots, character-in-cell tests, blanks of layout text) charges it before
// doing the work; once spent, the search stops with an error naming the
// limit instead of running out of time or memory.
#pragma once

#include <cstdint>

#include "quarnel/error.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::table {

class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t limit = limits::kMaxTableWorkPerPage) noexcept : left_(limit), limit_(limit) {}

  // False (and spent from then on) when n more units do not fit.
  bool charge(std::uint64_t n) noexcept {
    if (n > left_) {
      left_ = 0;
      spent_ = true;
      return false;
    }
    left_ -= n;
    return !spent_;
  }

  // The error of a page that spent the budget.
  PdfError error() const;

 private:
  std::uint64_t left_;
  std::uint64_t limit_;
  bool spent_ = false;
};

}  // namespace quarnel::table
