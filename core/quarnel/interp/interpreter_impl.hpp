// Member definitions of PDFPageInterpreter<D>. Included only where the
// template is instantiated (interpreter_instances.cpp, tests).
#pragma once

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/interp/interpreter.hpp"

namespace quarnel {

// The page run and every form run start here. The reset empties the saved-state stack and the path
// and gives fresh text and graphics state, but leaves the loaded resources alone, so
// init_resources may run before it. The device hears of the matrix last, once the state it belongs
// to is in place.
template <class D>
void PDFPageInterpreter<D>::init_state(const Matrix& ctm) {
  reset_state(ctm);
  device_.set_ctm(state_.frame.ctm);
}

template <class D>
void PDFPageInterpreter<D>::execute(std::vector<Bytes> streams) {
  std::vector<SharedBytes> shared;
  shared.reserve(streams.size());
  for (auto& s : streams) {
    // When every stream is empty, `shared` stays empty and the other overload returns before a
    // parser is built.
    if (!s.empty()) shared.push_back(SharedBytes::adopt(std::move(s)));
  }
  execute(std::move(shared));
}

template <class D>
void PDFPageInterpreter<D>::execute(std::vector<SharedBytes> streams) {
  if (streams.empty()) return;
  PDFContentParser parser(std::move(streams));
  InlineImageToken image;
  for (;;) {
    const auto step = parser.next_step(image);
    if (step == PDFContentParser::Step::Operator) {
      // The stack is only a view of the parser's own tokens, so nothing popped from it may be kept
      // once this operator is done.
      OperandStack args(parser.operands());
      dispatch_operator(parser.op(), args);
    } else if (step == PDFContentParser::Step::InlineImage) {
      render_inline_image(std::move(image));
      // The token was moved from, so the parser gets a fresh one to fill at the next inline image.
      image = InlineImageToken{};
    } else {
      break;
    }
  }
}

// Operators that change only the state call the core directly. The rest first let a core routine
// read the operands and call the device only when it reports something to tell, so bad operands
// never reach the device.
template <class D>
void PDFPageInterpreter<D>::dispatch_operator(const Keyword& op, OperandStack& args) {
  switch (op.id()) {
    case Kw::Q: do_Q(); break;
    case Kw::Qq: do_q(); break;
    case Kw::Cm: do_cm(args); break;
    case Kw::Ww: do_w(args); break;
    case Kw::J: do_J(args); break;
    case Kw::Jj: do_j(args); break;
    case Kw::M: do_M(args); break;
    case Kw::D: do_d(args); break;
    case Kw::Ri: do_ri(args); break;
    case Kw::I: do_i(args); break;
    case Kw::Gs: pop_name(args); break;
    case Kw::Mm: do_m(args); break;
    case Kw::L: do_l(args); break;
    case Kw::C: do_c(args); break;
    case Kw::V: do_v(args); break;
    case Kw::Y: do_y(args); break;
    case Kw::H: do_h(); break;
    case Kw::Re: do_re(args); break;
    case Kw::S: paint_path(true, false, false); break;
    case Kw::Ss:
      // Closing must come first, because paint_path empties the path when it is done.
      do_h();
      paint_path(true, false, false);
      break;
    case Kw::F:
    case Kw::Ff: paint_path(false, true, false); break;
    case Kw::FStar: paint_path(false, true, true); break;
    case Kw::B: paint_path(true, true, false); break;
    case Kw::BStar: paint_path(true, true, true); break;
    case Kw::Bb:
      do_h();
      paint_path(true, true, false);
      break;
    case Kw::BbStar:
      do_h();
      paint_path(true, true, true);
      break;
    case Kw::N: do_n(); break;
    case Kw::BT: do_BT(); break;
    case Kw::Tc: do_Tc(args); break;
    case Kw::Tw: do_Tw(args); break;
    case Kw::Tz: do_Tz(args); break;
    case Kw::TL: do_TL(args); break;
    case Kw::Tf: do_Tf(args); break;
    case Kw::Tr: do_Tr(args); break;
    case Kw::Ts: do_Ts(args); break;
    case Kw::Td: do_Td(args); break;
    case Kw::TD: do_TD(args); break;
    case Kw::Tm: do_Tm(args); break;
    case Kw::TStar: do_T_star(); break;
    case Kw::Tj:
      if (prepare_Tj(args)) show();
      break;
    case Kw::TJ:
      if (prepare_TJ(args)) show();
      break;
    case Kw::Quote:
      if (prepare_quote(args)) show();
      break;
    case Kw::DoubleQuote:
      if (prepare_doublequote(args)) show();
      break;
    case Kw::SC:
    case Kw::SCN: do_SC(args); break;
    case Kw::Sc:
    case Kw::Scn: do_sc(args); break;
    case Kw::G: do_G(args); break;
    case Kw::Gg: do_g(args); break;
    case Kw::RG: do_RG(args); break;
    case Kw::Rg: do_rg(args); break;
    case Kw::K: do_K(args); break;
    case Kw::Kk: do_k(args); break;
    case Kw::Do: do_Do(args); break;
    case Kw::BMC:
      // BMC has no property map and passes null, while BDC passes `props_`, which the next BDC
      // reuses.
      if (prepare_BMC(args)) device_.begin_tag(tag_, nullptr);
      break;
    case Kw::BDC:
      if (prepare_BDC(args)) device_.begin_tag(tag_, &props_);
      break;
    case Kw::EMC: device_.end_tag(); break;
    default: break;  // W, W*, ET, CS, cs, BI, ID, EI, MP, DP and every other keyword
  }
}

// Needs `seq_` filled by one of the prepare routines. Its items can lend the bytes of the operand
// strings, so the list is emptied before those tokens go; clearing keeps its capacity for the next
// show.
template <class D>
void PDFPageInterpreter<D>::show() {
  GraphicsFrame& f = state_.frame;
  device_.render_string(f.textstate, std::span<const PDFTextSeqItem>(seq_), f.graphicstate.ncs, f.graphicstate);
  seq_.clear();
}

template <class D>
void PDFPageInterpreter<D>::do_Q() {
  // False means that the matrix did not change: either the stack was empty, or this "Q" matches a
  // "q" past the depth cap. After two such "q", the first two "Q" only count the overflow down to
  // 0 and the third restores a frame.
  if (restore_saved_state()) device_.set_ctm(state_.frame.ctm);
}

template <class D>
void PDFPageInterpreter<D>::do_cm(OperandStack& args) {
  if (apply_cm(args)) device_.set_ctm(state_.frame.ctm);
}

// The span points into the current path, which is emptied right after the call, so a device must
// copy any segments it wants to keep.
template <class D>
void PDFPageInterpreter<D>::paint_path(bool stroke, bool fill, bool evenodd) {
  device_.paint_path(state_.frame.graphicstate, stroke, fill, evenodd, std::span<const PathSegment>(state_.curpath));
  clear_path();
}

template <class D>
void PDFPageInterpreter<D>::restore_state(InterpreterState&& state) {
  put_back_state(std::move(state));
  // The device still holds the last matrix of the form, so it must be told of the outer one again.
  device_.set_ctm(state_.frame.ctm);
}

// Overwrites the resources and the state of the interpreter, so a caller that needs them
// afterwards must set them aside first, as do_Do does.
template <class D>
void PDFPageInterpreter<D>::render_contents(PDFDict resources, std::vector<SharedBytes> streams, const Matrix& ctm) {
  init_resources(resources, doc_);
  init_state(ctm);
  execute(std::move(streams));
}

template <class D>
void PDFPageInterpreter<D>::do_Do(OperandStack& args) {
  FormRun form;
  const PDFStream* image = nullptr;
  std::string name;
  switch (prepare_Do(args, form, image, name)) {
    case DoKind::Nothing: return;
    case DoKind::Image:
      // A PDF image fills the unit square, and the current matrix gives it size and place: under
      // {200, 0, 0, 100, 50, 60} it covers x 50 to 250 and y 60 to 160.
      device_.begin_figure(name, Rect{0, 0, 1, 1}, kMatrixIdentity);
      device_.render_image(name, *image);
      device_.end_figure(name);
      return;
    case DoKind::Form: break;
  }
  // The outer state is set aside whole and comes back whole.
  InterpreterState saved = snapshot_state();
  xobj_stack_.push_back(form.name);
  // At this call the device still has the outer matrix; the form's combined one is set by
  // init_state inside render_contents.
  device_.begin_figure(form.name, form.bbox, form.matrix);
  // The outer matrix must come from `saved`, since the snapshot left the live state with the
  // identity.
  const Matrix form_ctm = mult_matrix(form.matrix, saved.frame.ctm);
  std::vector<SharedBytes> streams;
  streams.push_back(std::move(form.content));
  render_contents(std::move(form.resources), std::move(streams), form_ctm);
  device_.end_figure(form.name);
  xobj_stack_.pop_back();
  restore_state(std::move(saved));
}

template <class D>
void PDFPageInterpreter<D>::render_inline_image(InlineImageToken&& image) {
  const PDFStream stream = inline_image_stream(std::move(image));
  const std::string name = next_inline_name();
  device_.begin_figure(name, Rect{0, 0, 1, 1}, kMatrixIdentity);
  device_.render_image(name, stream);
  device_.end_figure(name);
}

template <class D>
Result<void> PDFPageInterpreter<D>::process_page(const PDFPage& page, const PDFDocument* doc) {
  doc_ = doc;

  // Without a media box the page is taken as US Letter, 8.5 by 11 inches at 72 units per inch.
  const Rect mb = page.mediabox ? Rect(*page.mediabox) : Rect{0.0, 0.0, 612.0, 792.0};
  const auto [x0, y0, x1, y1] = mb;
  Matrix m;
  // Each matrix turns the page and moves its corner to the origin. For 90 and a box of 0 0 612
  // 792, (x, y) goes to (y, 612 - x), so (612, 0) lands on (0, 0) and (0, 792) on (792, 612). Any
  // other angle leaves the page upright.
  switch (page.rotate) {
    case 90: m = {0.0, -1.0, 1.0, 0.0, -y0, x1}; break;
    case 180: m = {-1.0, 0.0, 0.0, -1.0, x1, y1}; break;
    case 270: m = {0.0, 1.0, -1.0, 0.0, y1, -x0}; break;
    default: m = {1.0, 0.0, 0.0, 1.0, -x0, -y0}; break;
  }
  const double u = page.user_unit;
  if (!(u == 1.0)) m = mult_matrix(Matrix{u, 0.0, 0.0, u, 0.0, 0.0}, m);

  // The box is passed unscaled and unrotated; only the matrix carries the rotation and the user
  // unit.
  device_.begin_page(page.pageid, mb, m);
  init_resources(page.resources, doc);
  init_state(m);

  std::vector<SharedBytes> streams;
  // Contents already held by the page win and are copied, because the page is const. With neither
  // contents nor a document nothing is run, yet the device still gets its end_page.
  if (!page.contents.empty()) {
    for (const auto& c : page.contents) {
      if (!c.empty()) streams.push_back(SharedBytes::copy(c));
    }
  } else if (doc) {
    auto fetched = PDFPage::parse_contents(page.attrs, *doc);
    if (!fetched) return fail(std::move(fetched.error()));
    for (auto& c : *fetched) {
      if (!c.empty()) streams.push_back(SharedBytes::adopt(std::move(c)));
    }
  }
  execute(std::move(streams));
  device_.end_page(page.pageid);
  return {};
}

}  // namespace quarnel
