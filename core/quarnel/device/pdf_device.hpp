// The page-device interface: what the page interpreter reports of one page.
// Every operation has an empty default, so a device overrides only what it
// cares about. Production devices are `final` and the interpreter is a
// template over the device type, so each call on a final device is a direct,
// inlinable call; PDFDevice itself also serves as a device type, through
// ordinary virtual calls (tests, devices that are chosen at run time).
//
// Arguments are lent for the duration of a call; a device copies what it
// keeps. Operations return nothing: a device absorbs its own problems. A
// device must accept unbalanced tags (end_tag with none open, end_page with
// tags open), empty paths and sequences, and repeated set_ctm calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quarnel/device/types.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/parser/lexer.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

class PDFDevice {
 public:
  virtual ~PDFDevice() = default;

  // The current transformation matrix was set or replaced: at the start of a
  // page and of every form run, after "cm", after a "Q" that restored a
  // state, and when the state around a form run is put back.
  virtual void set_ctm(const Matrix& /*ctm*/) {}
  // Once per page, first: the media box of the page matrix and that matrix.
  virtual void begin_page(std::uint32_t /*pageid*/, const Rect& /*mediabox*/, const Matrix& /*ctm*/) {}
  // Once per page, last, when the page's contents could be obtained.
  virtual void end_page(std::uint32_t /*pageid*/) {}
  // Around a form run (its box and own matrix) or an image ((0,0,1,1), identity).
  virtual void begin_figure(std::string_view /*name*/, const Rect& /*bbox*/, const Matrix& /*matrix*/) {}
  virtual void end_figure(std::string_view /*name*/) {}
  // A painting operator: the path in user space, untransformed.
  virtual void paint_path(const PDFGraphicState& /*graphicstate*/, bool /*stroke*/, bool /*fill*/, bool /*evenodd*/,
                          std::span<const PathSegment> /*path*/) {}
  // One image, between begin_figure and end_figure of the same name.
  virtual void render_image(std::string_view /*name*/, const PDFStream& /*stream*/) {}
  // A show-text operator. The device may update the text state (the pen
  // offset in `linematrix`); the change stays in force for later operators.
  virtual void render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> /*seq*/,
                             const PDFColorSpace& /*ncs*/, const PDFGraphicState& /*graphicstate*/) {}
  // "BMC" (no map) and "BDC" (a map, possibly empty).
  virtual void begin_tag(const PSLiteral& /*tag*/, const PDFStackDict* /*props*/) {}
  // "EMC", whether or not a tag is open.
  virtual void end_tag() {}
  // Never called by the interpreter; for callers that mark a point.
  virtual void do_tag(const PSLiteral& /*tag*/, const PDFStackDict* /*props*/) {}
};

// Devices that write text out rather than laying it out.
class PDFTextDevice {
 public:
  virtual ~PDFTextDevice() = default;
  virtual void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                             const PDFGraphicState& graphicstate) = 0;
};

// A device that does nothing (benchmarks, "does this page run" checks).
class PDFNullDevice final : public PDFDevice {};

}  // namespace quarnel
