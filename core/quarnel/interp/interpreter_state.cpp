// The interpreter's state and its stack: the reset at the start of a page
// or form run, and "q"/"Q", which save and restore the GraphicsFrame.
#include "quarnel/interp/interpreter_state.hpp"

#include <utility>

#include "quarnel/limits.hpp"

namespace quarnel {

InterpreterCore::~InterpreterCore() = default;

void InterpreterCore::reset_state(const Matrix& ctm) {
  state_.gstack.clear();
  state_.gstack_overflow = 0;
  state_.frame.ctm = ctm;
  state_.frame.textstate = PDFTextState{};
  state_.frame.graphicstate = PDFGraphicState{};
  clear_path();
}

void InterpreterCore::do_q() {
  if (state_.gstack.size() >= limits::kMaxGraphicsStateDepth) {
    ++state_.gstack_overflow;
    return;
  }
  // Copied straight into the stack's slot: no temporary frame to move and
  // destroy on every "q".
  state_.gstack.push_back(state_.frame);
}

bool InterpreterCore::restore_saved_state() {
  if (state_.gstack_overflow > 0) {
    --state_.gstack_overflow;
    return false;
  }
  if (state_.gstack.empty()) return false;
  state_.frame = std::move(state_.gstack.back());
  state_.gstack.pop_back();
  return true;
}

}  // namespace quarnel
