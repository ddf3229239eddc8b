// A device that records every call as one canonical line, for tests that
// compare a content's calls with an expected list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarnel/device/pdf_device.hpp"
#include "quarnel/interp/interpreter.hpp"
#include "token_text.hpp"

namespace quarnel::testing {

// The shortest text that reads back as the same double, so equal values print alike.
inline std::string num(double v) { return fmt::format("{}", v); }
inline std::string nums(std::span<const double> v) {
  std::string out;
  for (double x : v) {
    if (!out.empty()) out += ",";
    out += num(x);
  }
  return out;
}

// Names the kind along with the value, so a test can tell Int from Real. Containers recurse: an
// array of 1 and true gives Array(Int(1),Bool(true)).
inline std::string stack_value_text(const PDFStackValue& v) {
  switch (v.kind()) {
    case PDFStackValue::Kind::Int: return fmt::format("Int({})", *v.int_ptr());
    case PDFStackValue::Kind::Real: return fmt::format("Real({})", *v.real_ptr());
    case PDFStackValue::Kind::Bool: return *v.bool_ptr() ? "Bool(true)" : "Bool(false)";
    case PDFStackValue::Kind::Name: return "Name(" + *v.name_ptr() + ")";
    case PDFStackValue::Kind::String: return "String(" + bytes_text(*v.string_ptr()) + ")";
    case PDFStackValue::Kind::Array: {
      std::string out = "Array(";
      // A flag, because out already holds the opening text and cannot serve as the test for the
      // first item.
      bool first = true;
      for (const auto& item : *v.array_ptr()) {
        if (!first) out += ",";
        first = false;
        out += stack_value_text(item);
      }
      return out + ")";
    }
    case PDFStackValue::Kind::Dict: {
      std::vector<std::string> entries;
      for (const auto& [k, val] : *v.dict_ptr()) entries.push_back(k + ":" + stack_value_text(val));
      // Sorting makes the text independent of the order in which the dictionary hands out its
      // entries.
      std::sort(entries.begin(), entries.end());
      std::string out = "Dict(";
      for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
      return out + ")";
    }
  }
  return "";
}

inline std::string props_text(const PDFStackDict* props) {
  // No dictionary gives an empty string, an empty one gives " {}"; the space lets the text follow
  // a tag name directly.
  if (!props) return "";
  std::vector<std::string> entries;
  for (const auto& [k, v] : *props) entries.push_back(k + ":" + stack_value_text(v));
  std::sort(entries.begin(), entries.end());
  std::string out = " {";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "}";
}

// A segment is its letter and its coordinates: a move to 0.5,1.5, a line to 2.5,1.5 and a close
// give "M0.5,1.5 L2.5,1.5 h". A curve prints six numbers, its three points.
inline std::string path_text(std::span<const PathSegment> path) {
  std::string out;
  for (const auto& s : path) {
    if (!out.empty()) out += " ";
    switch (s.kind) {
      case PathSegment::Kind::MoveTo: out += "M" + num(s.p[0]) + "," + num(s.p[1]); break;
      case PathSegment::Kind::LineTo: out += "L" + num(s.p[0]) + "," + num(s.p[1]); break;
      case PathSegment::Kind::CurveTo: out += "C" + nums(std::span<const double>(s.p, 6)); break;
      case PathSegment::Kind::ClosePath: out += "h"; break;
    }
  }
  return out;
}

// Calls append to log in the order they arrive, so one log shows how different kinds of calls
// interleave. The vectors of copies grow on their own: clearing log leaves them as they are.
class RecordingDevice final : public PDFDevice {
 public:
  std::vector<std::string> log;
  // When set, render_string moves the pen offset by this much.
  std::optional<std::array<double, 2>> advance_linematrix;
  // Copies of what paint_path and render_string saw, for field checks.
  std::vector<PDFGraphicState> painted_states;
  std::vector<PDFTextState> text_states;
  std::vector<PDFStream> images;

  void set_ctm(const Matrix& ctm) override { log.push_back("ctm " + nums(ctm)); }
  void begin_page(std::uint32_t pageid, const Rect& mediabox, const Matrix& ctm) override {
    log.push_back(fmt::format("begin_page {} [{}] [{}]", pageid, nums(mediabox), nums(ctm)));
  }
  void end_page(std::uint32_t pageid) override { log.push_back(fmt::format("end_page {}", pageid)); }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) override {
    log.push_back(fmt::format("begin_figure {} [{}] [{}]", name, nums(bbox), nums(matrix)));
  }
  void end_figure(std::string_view name) override { log.push_back(fmt::format("end_figure {}", name)); }
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) override {
    // A copy, since the state belongs to the caller, who can change it after the call.
    painted_states.push_back(gs);
    // Three places for stroke, fill and even-odd: stroking and filling without the even-odd rule
    // gives SF-.
    log.push_back(fmt::format("paint {}{}{} [{}]", stroke ? "S" : "-", fill ? "F" : "-", evenodd ? "E" : "-",
                              path_text(path)));
  }
  void render_image(std::string_view name, const PDFStream& stream) override {
    images.push_back(stream);
    log.push_back(fmt::format("image {} {}", name, bytes_text(stream.get_data())));
  }
  void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState&) override {
    // Copied before linematrix is overwritten below, so the saved state is the one the call came
    // with.
    text_states.push_back(ts);
    std::string items;
    for (const auto& it : seq) {
      if (!items.empty()) items += " ";
      // Numbers stand bare and strings in quotes, which keeps an adjustment apart from a string of
      // digits.
      items += it.is_number() ? num(it.number) : "\"" + bytes_text(it.bytes) + "\"";
    }
    log.push_back(fmt::format("text {} {} [{}] tm[{}] {}", ts.fontname.value_or("-"), num(ts.fontsize), items,
                              nums(ts.matrix), ncs.name));
    // Writes into the caller's own text state, so the moved pen is visible after the call. Left
    // unset, the pen stays where it was.
    if (advance_linematrix) ts.linematrix = *advance_linematrix;
  }
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) override {
    log.push_back("begin_tag " + tag.name + props_text(props));
  }
  void end_tag() override { log.push_back("end_tag"); }
  // The properties are left out here, unlike in begin_tag, so the log cannot show them.
  void do_tag(const PSLiteral& tag, const PDFStackDict*) override { log.push_back("do_tag " + tag.name); }
};

inline std::string joined(const std::vector<std::string>& log) {
  std::string out;
  for (const auto& l : log) {
    if (!out.empty()) out += "; ";
    out += l;
  }
  return out;
}

}  // namespace quarnel::testing
