// The device-independent half of the page interpreter: the interpreter's
// state (transformation matrix, text and graphics state, state stack, current
// path, resources of the running page or form) and every operator that
// changes only that state. PDFPageInterpreter<D> (interpreter.hpp) adds the
// device calls on top, so this code is compiled once for all devices.
//
// The state of a content run is one value, InterpreterState: a form XObject
// sets the whole of it aside and puts it back, and "q"/"Q" save and restore
// its GraphicsFrame, so a field added to either is kept apart without code
// of its own. The operators are defined by group, one source file each under
// ops/: graphics state and paths, text, colour, marked content, XObjects and
// inline images; the state and the operand routines are interpreter_state.cpp
// and operands.cpp.
//
// Operand routines take operands from the top of an OperandStack and give an
// optional value; a popped token stays alive until the operator finishes, so
// show lists can lend its bytes to the device without copying them.
// Nothing here reports an error: operators with missing or unsuitable
// operands do nothing or use a stated substitute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/interp/content_parser.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/device/types.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

class PDFDocument;
class PDFPage;
class PDFCIDFont;

using FontMap = boost::unordered_flat_map<std::string, std::shared_ptr<const PDFCIDFont>, NameHash, NameEqual>;
using XObjectMap = boost::unordered_flat_map<std::string, PDFStream, NameHash, NameEqual>;

// The operands of one operator, oldest first. Popping moves the top down but
// leaves the token in place until the operator ends.
class OperandStack {
 public:
  explicit OperandStack(std::span<PSToken> tokens) noexcept : tokens_(tokens.data()), top_(tokens.size()) {}
  std::size_t size() const noexcept { return top_; }
  bool empty() const noexcept { return top_ == 0; }
  PSToken* pop() noexcept { return top_ > 0 ? &tokens_[--top_] : nullptr; }
  // Pops the top n at once, oldest first; nothing (and an empty span) when
  // fewer are left.
  std::span<const PSToken> pop_n(std::size_t n) noexcept {
    if (top_ < n) return {};
    top_ -= n;
    return {tokens_ + top_, n};
  }
  // The operands not yet popped, oldest first.
  std::span<PSToken> remaining() noexcept { return {tokens_, top_}; }

 private:
  PSToken* tokens_;
  std::size_t top_;
};

// A number operand's value (Int converted), else none.
inline std::optional<double> token_number(const PSToken& t) noexcept {
  if (const auto* i = t.int_ptr()) return static_cast<double>(*i);
  if (const auto* r = t.real_ptr()) return *r;
  return std::nullopt;
}

// The operand routines. Each removes what it looks at. The number routine
// runs for most operands of a page and is inline.
inline std::optional<double> pop_number(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  return token_number(*t);
}
std::optional<std::int32_t> pop_int(OperandStack& args) noexcept;
std::optional<ByteView> pop_string(OperandStack& args) noexcept;
std::optional<std::string_view> pop_name(OperandStack& args) noexcept;
std::optional<std::vector<double>> pop_array(OperandStack& args);
// Into `out` (cleared first); false when the operand is not an array.
bool pop_text_seq(OperandStack& args, std::vector<PDFTextSeqItem>& out);
std::optional<Point> pop_point(OperandStack& args) noexcept;
std::optional<Matrix> pop_matrix(OperandStack& args) noexcept;
// The top N operands, oldest first, each a number or 0 when it is not one;
// false, with nothing taken, when fewer than N are left.
template <std::size_t N>
bool pop_coords(OperandStack& args, double (&out)[N]) noexcept {
  const auto top = args.pop_n(N);
  if (top.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) out[i] = token_number(top[i]).value_or(0.0);
  return true;
}

// The colour of a set-colour operator's operands: 1, 3 or 4 numbers.
std::optional<Color> parse_color_components(std::span<const PSToken> operands);

// Marked-content property conversion of an operand token (no references).
std::optional<PDFStackValue> pstoken_to_stackvalue(const PSToken& token);

// What "q" saves and "Q" restores, as one value.
struct GraphicsFrame {
  Matrix ctm = kMatrixIdentity;
  PDFTextState textstate;
  PDFGraphicState graphicstate;
};

// Everything of the interpreter that the content of one run (the page's or
// a form's) can change. A form run sets the whole value aside and gets a
// fresh one, and the value comes back whole when the form ends: nothing the
// form does survives it, and nothing of the outer content is visible to it.
// Counters that live as long as the page (inline image names, forms
// running, form runs) are not part of it.
struct InterpreterState {
  GraphicsFrame frame;
  std::vector<GraphicsFrame> gstack;
  std::size_t gstack_overflow = 0;  // "q" past the depth cap, not saved
  std::vector<PathSegment> curpath;
  std::optional<Point> current_point;
  FontMap fontmap;
  PDFDict resources;
  XObjectMap xobjmap;
};

class InterpreterCore {
 public:
  InterpreterCore(const InterpreterCore&) = delete;
  InterpreterCore& operator=(const InterpreterCore&) = delete;

  // ---- State, read by tests and by devices' callers. ----
  const Matrix& ctm() const noexcept { return state_.frame.ctm; }
  const PDFTextState& textstate() const noexcept { return state_.frame.textstate; }
  const PDFGraphicState& graphicstate() const noexcept { return state_.frame.graphicstate; }
  const std::vector<PathSegment>& curpath() const noexcept { return state_.curpath; }
  const std::optional<Point>& current_point() const noexcept { return state_.current_point; }
  std::size_t gstack_depth() const noexcept { return state_.gstack.size(); }
  const FontMap& fontmap() const noexcept { return state_.fontmap; }
  const PDFDict& resources() const noexcept { return state_.resources; }
  const XObjectMap& xobjmap() const noexcept { return state_.xobjmap; }
  std::uint64_t inline_image_id() const noexcept { return inline_image_id_; }
  const std::vector<std::string>& xobj_stack() const noexcept { return xobj_stack_; }
  const PDFDocument* doc() const noexcept { return doc_; }
  PDFResourceManager& rsrcmgr() noexcept { return rsrcmgr_; }
  std::size_t form_runs() const noexcept { return form_runs_; }

  // The document used to resolve references; none runs without one.
  void set_doc(const PDFDocument* doc) noexcept { doc_ = doc; }
  // Writes the XObject trace to standard error; off unless the caller asks
  // (the engine takes it from the extraction options). The interpreter
  // never reads the environment.
  void set_xobj_trace(bool on) noexcept { trace_xobj_ = on; }

  // Loads fonts and XObject streams of a resource dictionary and keeps a
  // copy of it as the current resources.
  void init_resources(const PDFDict& resources, const PDFDocument* doc);

  // ---- State stack. ----
  GraphicsFrame get_current_state() const { return state_.frame; }
  // The whole state, set aside for a form run: the interpreter is left with
  // a fresh one.
  InterpreterState snapshot_state() { return std::exchange(state_, InterpreterState{}); }

  // ---- Operators that touch no device. ----
  void do_q();
  void do_w(OperandStack& args) noexcept;
  void do_J(OperandStack& args) noexcept;
  void do_j(OperandStack& args) noexcept;
  void do_M(OperandStack& args) noexcept;
  void do_d(OperandStack& args);
  void do_ri(OperandStack& args);
  void do_i(OperandStack& args) noexcept;
  void do_m(OperandStack& args);
  void do_l(OperandStack& args);
  void do_c(OperandStack& args);
  void do_v(OperandStack& args);
  void do_y(OperandStack& args);
  void do_h();
  void do_re(OperandStack& args);
  void do_n() noexcept;
  void do_BT() noexcept { state_.frame.textstate.reset(); }
  void do_Tc(OperandStack& args) noexcept;
  void do_Tw(OperandStack& args) noexcept;
  void do_Tz(OperandStack& args) noexcept;
  void do_TL(OperandStack& args) noexcept;
  void do_Tf(OperandStack& args);
  void do_Tr(OperandStack& args) noexcept;
  void do_Ts(OperandStack& args) noexcept;
  void do_Td(OperandStack& args) noexcept;
  void do_TD(OperandStack& args) noexcept;
  void do_Tm(OperandStack& args) noexcept;
  void do_T_star() noexcept;
  void do_G(OperandStack& args);
  void do_g(OperandStack& args);
  void do_RG(OperandStack& args);
  void do_rg(OperandStack& args);
  void do_K(OperandStack& args);
  void do_k(OperandStack& args);
  void do_SC(OperandStack& args);
  void do_sc(OperandStack& args);

  // Property map of a "BDC" operand (inline dictionary, or a name in the
  // Properties resource).
  PDFStackDict props_from_token(const PSToken* token) const;
  // The resolved Properties dictionary of the current resources.
  std::optional<PDFDict> properties_dict() const;
  std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj) const;

 protected:
  explicit InterpreterCore(PDFResourceManager& rsrcmgr) noexcept : rsrcmgr_(rsrcmgr) {}
  ~InterpreterCore();

  // init_state without the device call.
  void reset_state(const Matrix& ctm);
  // "Q": true when a state was restored (the device then hears of the ctm).
  bool restore_saved_state();
  // "cm": true when the matrix changed.
  bool apply_cm(OperandStack& args) noexcept;
  void clear_path() noexcept {
    state_.curpath.clear();
    state_.current_point.reset();
  }
  // Show operators: prepare `seq_`; false when the operator does nothing.
  bool prepare_Tj(OperandStack& args);
  bool prepare_TJ(OperandStack& args);
  bool prepare_quote(OperandStack& args);
  bool prepare_doublequote(OperandStack& args);
  // "BMC"/"BDC": the tag, and for BDC the map; false when nothing is called.
  bool prepare_BMC(OperandStack& args);
  bool prepare_BDC(OperandStack& args);

  // What "Do" found for its name.
  struct FormRun {
    std::string name;
    Rect bbox;
    Matrix matrix;
    PDFDict resources;
    SharedBytes content;
  };
  enum class DoKind : std::uint8_t { Nothing, Image, Form };
  DoKind prepare_Do(OperandStack& args, FormRun& form, const PDFStream*& image, std::string& name);
  void resolve_colorspace_ref(PDFStream& image) const;
  // The restore half of a form run, without the device call: the state
  // set aside comes back whole, and whatever the form left is released.
  void put_back_state(InterpreterState&& state) { state_ = std::move(state); }
  // An inline image as a stream with its generated name.
  PDFStream inline_image_stream(InlineImageToken&& image);
  std::string next_inline_name();
  void trace(std::string_view message, std::string_view name) const;
  void trace_len(std::string_view name, std::size_t len) const;

  PDFResourceManager& rsrcmgr_;
  InterpreterState state_;
  std::uint64_t inline_image_id_ = 0;
  std::vector<std::string> xobj_stack_;
  const PDFDocument* doc_ = nullptr;
  std::size_t form_runs_ = 0;
  bool trace_xobj_ = false;

  // Scratch reused by every show and tag operator.
  std::vector<PDFTextSeqItem> seq_;
  PSLiteral tag_;
  PDFStackDict props_;
};

}  // namespace quarnel
