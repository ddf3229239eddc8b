// PDFEdgeProbe: a page device that records one thing, whether any painted
// path holds a line or curve segment. A page without one cannot hold a ruled
// table, so the table search can skip it after one cheap interpretation.
// Stroke and fill flags, coordinates and lengths play no part; rectangles
// reach paint_path as line segments.
#pragma once

#include <algorithm>
#include <optional>
#include <span>

#include "quarnel/device/pdf_device.hpp"

namespace quarnel {

class PDFEdgeProbe final : public PDFDevice {
 public:
  void set_ctm(const Matrix& ctm) override { ctm_ = ctm; }
  void paint_path(const PDFGraphicState& /*graphicstate*/, bool /*stroke*/, bool /*fill*/, bool /*evenodd*/,
                  std::span<const PathSegment> path) override {
    if (has_edges_) return;
    has_edges_ = std::any_of(path.begin(), path.end(), [](const PathSegment& s) {
      return s.kind == PathSegment::Kind::LineTo || s.kind == PathSegment::Kind::CurveTo;
    });
  }

  bool has_edges() const noexcept { return has_edges_; }
  const std::optional<Matrix>& ctm() const noexcept { return ctm_; }

 private:
  bool has_edges_ = false;
  std::optional<Matrix> ctm_;
};

}  // namespace quarnel
