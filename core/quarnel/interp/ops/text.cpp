// Text operators: the text state ("Tc", "Tw", "Tz", "TL", "Tf", "Tr",
// "Ts"), positioning ("Td", "TD", "Tm", "T*"), and the preparation of the
// show operators ("Tj", "TJ", "'", the double quote), whose device call
// lives in the interpreter template. "BT" is inline in the header.
#include <cmath>
#include <string>

#include "quarnel/interp/interpreter_state.hpp"

namespace quarnel {

void InterpreterCore::do_Tc(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.textstate.charspace = *v;
}
void InterpreterCore::do_Tw(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.textstate.wordspace = *v;
}
void InterpreterCore::do_Tz(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.textstate.scaling = *v;
}
void InterpreterCore::do_TL(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.textstate.leading = -*v;
}
void InterpreterCore::do_Tf(OperandStack& args) {
  if (args.size() < 2) return;
  const double size = pop_number(args).value_or(12.0);
  const std::string_view name = pop_name(args).value_or(std::string_view{});
  // Resource names match byte for byte.
  if (auto it = state_.fontmap.find(name); it != state_.fontmap.end()) state_.frame.textstate.font = it->second;
  state_.frame.textstate.fontname = std::string(name);
  state_.frame.textstate.fontsize = size;
}
void InterpreterCore::do_Tr(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) state_.frame.textstate.render = *v;
}
void InterpreterCore::do_Ts(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) state_.frame.textstate.rise = *v;
}

namespace {
void line_move(PDFTextState& ts, double tx, double ty) noexcept {
  Matrix& m = ts.matrix;
  m[4] = std::fma(tx, m[0], ty * m[2]) + m[4];
  m[5] = std::fma(tx, m[1], ty * m[3]) + m[5];
  ts.linematrix = {0.0, 0.0};
}
}  // namespace

void InterpreterCore::do_Td(OperandStack& args) noexcept {
  if (auto p = pop_point(args)) line_move(state_.frame.textstate, (*p)[0], (*p)[1]);
}
void InterpreterCore::do_TD(OperandStack& args) noexcept {
  if (auto p = pop_point(args)) {
    line_move(state_.frame.textstate, (*p)[0], (*p)[1]);
    state_.frame.textstate.leading = (*p)[1];
  }
}
void InterpreterCore::do_Tm(OperandStack& args) noexcept {
  if (auto m = pop_matrix(args)) {
    state_.frame.textstate.matrix = *m;
    state_.frame.textstate.linematrix = {0.0, 0.0};
  }
}
void InterpreterCore::do_T_star() noexcept {
  Matrix& m = state_.frame.textstate.matrix;
  m[4] = std::fma(state_.frame.textstate.leading, m[2], m[4]);
  m[5] = std::fma(state_.frame.textstate.leading, m[3], m[5]);
  state_.frame.textstate.linematrix = {0.0, 0.0};
}

bool InterpreterCore::prepare_Tj(OperandStack& args) {
  auto s = pop_string(args);
  if (!s) return false;
  seq_.clear();
  seq_.push_back(PDFTextSeqItem::str(*s));
  return true;
}
bool InterpreterCore::prepare_TJ(OperandStack& args) { return pop_text_seq(args, seq_); }
bool InterpreterCore::prepare_quote(OperandStack& args) {
  auto s = pop_string(args);
  if (!s) return false;
  do_T_star();
  seq_.clear();
  seq_.push_back(PDFTextSeqItem::str(*s));
  return true;
}
bool InterpreterCore::prepare_doublequote(OperandStack& args) {
  if (args.size() < 3) return false;
  const ByteView s = pop_string(args).value_or(ByteView{});
  const double ac = pop_number(args).value_or(0.0);
  const double aw = pop_number(args).value_or(0.0);
  state_.frame.textstate.wordspace = aw;
  state_.frame.textstate.charspace = ac;
  do_T_star();
  seq_.clear();
  seq_.push_back(PDFTextSeqItem::str(s));
  return true;
}

}  // namespace quarnel
