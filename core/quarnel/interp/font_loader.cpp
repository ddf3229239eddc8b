#include "quarnel/interp/font_loader.hpp"

namespace quarnel {

std::shared_ptr<const PDFCIDFont> build_font(FontBuildInputs&& /*in*/, const PDFDocument* /*doc*/) {
  return nullptr;  // font construction not linked yet
}

}  // namespace quarnel
