// Colour operators: the device-space setters ("G", "g", "RG", "rg", "K",
// "k") and the component setters ("SC", "SCN", "sc", "scn"). "CS" and "cs"
// are skipped by the dispatch.
#include <array>
#include <cstdint>
#include <utility>

#include "quarnel/interp/interpreter_state.hpp"
#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

std::optional<Color> parse_color_components(std::span<const PSToken> operands) {
  double v[4];
  std::size_t n = 0;
  for (const auto& t : operands) {
    if (auto x = token_number(t)) {
      if (n == 4) return std::nullopt;
      v[n++] = *x;
    }
  }
  switch (n) {
    case 1: return Color::gray(v[0]);
    case 3: return Color::rgb(v[0], v[1], v[2]);
    case 4: return Color::cmyk(v[0], v[1], v[2], v[3]);
    default: return std::nullopt;
  }
}

namespace {
// The device spaces the colour operators set, looked up once rather than
// by name at every operator.
enum class DeviceSpace : std::uint8_t { Gray, Rgb, Cmyk };
const PDFColorSpace& device_space(DeviceSpace s) noexcept {
  static constinit LazyStatic<std::array<const PDFColorSpace*, 3>> spaces;
  return *spaces.get([] {
    return std::array<const PDFColorSpace*, 3>{predefined_colorspace("DeviceGray"), predefined_colorspace("DeviceRGB"),
                                               predefined_colorspace("DeviceCMYK")};
  })[static_cast<std::size_t>(s)];
}
}  // namespace

void InterpreterCore::do_G(OperandStack& args) {
  if (auto v = pop_number(args)) {
    state_.frame.graphicstate.scs = device_space(DeviceSpace::Gray);
    state_.frame.graphicstate.scolor = Color::gray(*v);
  }
}
void InterpreterCore::do_g(OperandStack& args) {
  if (auto v = pop_number(args)) {
    state_.frame.graphicstate.ncs = device_space(DeviceSpace::Gray);
    state_.frame.graphicstate.ncolor = Color::gray(*v);
  }
}
void InterpreterCore::do_RG(OperandStack& args) {
  double v[3];
  if (!pop_coords(args, v)) return;
  state_.frame.graphicstate.scs = device_space(DeviceSpace::Rgb);
  state_.frame.graphicstate.scolor = Color::rgb(v[0], v[1], v[2]);
}
void InterpreterCore::do_rg(OperandStack& args) {
  double v[3];
  if (!pop_coords(args, v)) return;
  state_.frame.graphicstate.ncs = device_space(DeviceSpace::Rgb);
  state_.frame.graphicstate.ncolor = Color::rgb(v[0], v[1], v[2]);
}
void InterpreterCore::do_K(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  state_.frame.graphicstate.scs = device_space(DeviceSpace::Cmyk);
  state_.frame.graphicstate.scolor = Color::cmyk(v[0], v[1], v[2], v[3]);
}
void InterpreterCore::do_k(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  state_.frame.graphicstate.ncs = device_space(DeviceSpace::Cmyk);
  state_.frame.graphicstate.ncolor = Color::cmyk(v[0], v[1], v[2], v[3]);
}
void InterpreterCore::do_SC(OperandStack& args) {
  if (auto c = parse_color_components(args.remaining())) state_.frame.graphicstate.scolor = std::move(*c);
}
void InterpreterCore::do_sc(OperandStack& args) {
  if (auto c = parse_color_components(args.remaining())) state_.frame.graphicstate.ncolor = std::move(*c);
}

}  // namespace quarnel
