// The page interpreter: runs the content streams of one page for one page
// device. It is a template over the device type, so calls on a `final`
// device are direct and inlinable; the state and every operator that does
// not talk to the device live in InterpreterCore and are compiled once.
//
// Callers build one interpreter per page, call process_page once and drop
// it. Nothing inside a page reports an error; process_page fails only when
// the page's contents cannot be fetched or decoded.
//
// The template's members are defined in interpreter_impl.hpp and compiled
// in interpreter_instances.cpp for every device type of the library; a
// device type defined elsewhere (a test's recording device) includes
// interpreter_impl.hpp and instantiates the template itself.
#pragma once

#include <string>
#include <vector>

#include "quarnel/device/pdf_device.hpp"
#include "quarnel/error.hpp"
#include "quarnel/interp/interpreter_state.hpp"

namespace quarnel {

template <class D>
class PDFPageInterpreter : public InterpreterCore {
 public:
  PDFPageInterpreter(PDFResourceManager& rsrcmgr, D& device) noexcept : InterpreterCore(rsrcmgr), device_(device) {}

  // Runs one page: page matrix, begin_page, resources, state, contents,
  // end_page. `doc` may be null (no reference is then followed).
  Result<void> process_page(const PDFPage& page, const PDFDocument* doc);

  // Resets the state for a content run under `ctm` and tells the device.
  void init_state(const Matrix& ctm);
  // Runs content streams as one content.
  void execute(std::vector<SharedBytes> streams);
  void execute(std::vector<Bytes> streams);
  // Runs one operator on its operands.
  void dispatch_operator(const Keyword& op, OperandStack& args);

  // Device-facing operators.
  void do_Q();
  void do_cm(OperandStack& args);
  void paint_path(bool stroke, bool fill, bool evenodd);
  void do_Do(OperandStack& args);
  void render_inline_image(InlineImageToken&& image);
  void render_contents(PDFDict resources, std::vector<SharedBytes> streams, const Matrix& ctm);
  void restore_state(InterpreterState&& state);

  D& device() noexcept { return device_; }

 private:
  void show();

  D& device_;
};

extern template class PDFPageInterpreter<PDFDevice>;
extern template class PDFPageInterpreter<PDFNullDevice>;

}  // namespace quarnel
