// Graphics-state operators ("cm", "w", "J", "j", "M", "d", "ri", "i") and
// path construction ("m", "l", "c", "v", "y", "h", "re") and "n". Painting a
// path calls the device and lives in the interpreter template.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/interp/interpreter_state.hpp"

namespace quarnel {

bool InterpreterCore::apply_cm(OperandStack& args) noexcept {
  const auto m = pop_matrix(args);
  if (!m) return false;
  state_.frame.ctm = mult_matrix(*m, state_.frame.ctm);
  return true;
}

void InterpreterCore::do_w(OperandStack& args) noexcept {
  const Matrix& ctm = state_.frame.ctm;
  if (auto w = pop_number(args)) state_.frame.graphicstate.linewidth = *w * std::hypot(ctm[0], ctm[1]);
}
void InterpreterCore::do_J(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) state_.frame.graphicstate.linecap = *v;
}
void InterpreterCore::do_j(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) state_.frame.graphicstate.linejoin = *v;
}
void InterpreterCore::do_M(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.graphicstate.miterlimit = *v;
}
void InterpreterCore::do_d(OperandStack& args) {
  if (args.size() < 2) return;
  const double phase = pop_number(args).value_or(0.0);
  auto dashes = pop_array(args);
  state_.frame.graphicstate.dash = std::pair{dashes ? std::move(*dashes) : std::vector<double>{}, phase};
}
void InterpreterCore::do_ri(OperandStack& args) {
  if (auto n = pop_name(args)) state_.frame.graphicstate.intent = std::string(*n);
}
void InterpreterCore::do_i(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.graphicstate.flatness = *v;
}

// ---- paths

void InterpreterCore::do_m(OperandStack& args) {
  if (auto p = pop_point(args)) {
    state_.curpath.push_back(PathSegment::move_to((*p)[0], (*p)[1]));
    state_.current_point = *p;
  }
}
void InterpreterCore::do_l(OperandStack& args) {
  if (auto p = pop_point(args)) {
    state_.curpath.push_back(PathSegment::line_to((*p)[0], (*p)[1]));
    state_.current_point = *p;
  }
}
void InterpreterCore::do_c(OperandStack& args) {
  double v[6];
  if (!pop_coords(args, v)) return;
  state_.curpath.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[4], v[5]));
  state_.current_point = Point{v[4], v[5]};
}
void InterpreterCore::do_v(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  const Point p = state_.current_point.value_or(Point{0.0, 0.0});
  state_.curpath.push_back(PathSegment::curve_to(p[0], p[1], v[0], v[1], v[2], v[3]));
  state_.current_point = Point{v[2], v[3]};
}
void InterpreterCore::do_y(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  state_.curpath.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[2], v[3]));
  state_.current_point = Point{v[2], v[3]};
}
void InterpreterCore::do_h() { state_.curpath.push_back(PathSegment::close_path()); }
void InterpreterCore::do_re(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  const double x = v[0], y = v[1], w = v[2], h = v[3];
  state_.curpath.push_back(PathSegment::move_to(x, y));
  state_.curpath.push_back(PathSegment::line_to(x + w, y));
  state_.curpath.push_back(PathSegment::line_to(x + w, y + h));
  state_.curpath.push_back(PathSegment::line_to(x, y + h));
  state_.curpath.push_back(PathSegment::close_path());
  state_.current_point = Point{x, y};
}
void InterpreterCore::do_n() noexcept { clear_path(); }

}  // namespace quarnel
