#include "quarnel/interp/interpreter_state.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/numbers.hpp"

namespace quarnel {

InterpreterCore::~InterpreterCore() = default;

// ------------------------------------------------------------ operand routines

namespace {

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::int32_t> pop_int(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  if (const auto* i = t->int_ptr()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  if (const auto* r = t->real_ptr()) return saturating_trunc_i32(*r);
  return std::nullopt;
}

std::optional<ByteView> pop_string(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  if (const Bytes* b = t->string_ptr()) return ByteView(*b);
  return std::nullopt;
}

std::optional<std::string_view> pop_name(OperandStack& args) noexcept {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  if (const std::string* s = t->literal_ptr()) return std::string_view(*s);
  if (const Keyword* k = t->keyword_ptr()) {
    const std::string_view w = k->as_bytes();
    if (valid_utf8(w)) return w;
  }
  return std::nullopt;
}

std::optional<std::vector<double>> pop_array(OperandStack& args) {
  const PSToken* t = args.pop();
  if (!t) return std::nullopt;
  const PSTokenArray* arr = t->array_ptr();
  if (!arr) return std::nullopt;
  std::vector<double> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    if (auto v = token_number(item)) out.push_back(*v);
  }
  return out;
}

bool pop_text_seq(OperandStack& args, std::vector<PDFTextSeqItem>& out) {
  out.clear();
  const PSToken* t = args.pop();
  if (!t) return false;
  const PSTokenArray* arr = t->array_ptr();
  if (!arr) return false;
  for (const auto& item : *arr) {
    if (auto v = token_number(item)) {
      out.push_back(PDFTextSeqItem::num(*v));
    } else if (const Bytes* b = item.string_ptr()) {
      out.push_back(PDFTextSeqItem::str(*b));
    }
  }
  return true;
}

namespace {
// The top N operands as numbers, oldest first; false when fewer are left or
// one of them is not a number (operators drop their operands either way).
template <std::size_t N>
bool pop_numbers(OperandStack& args, std::array<double, N>& out) noexcept {
  const auto top = args.pop_n(N);
  if (top.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const auto v = token_number(top[i]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}
}  // namespace

std::optional<Point> pop_point(OperandStack& args) noexcept {
  Point p;
  if (!pop_numbers(args, p)) return std::nullopt;
  return p;
}

std::optional<Matrix> pop_matrix(OperandStack& args) noexcept {
  Matrix m;
  if (!pop_numbers(args, m)) return std::nullopt;
  return m;
}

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

// ------------------------------------------------------------ state stack

SavedGraphicsState InterpreterCore::get_current_state() const {
  return SavedGraphicsState{ctm_, textstate_.copy(), graphicstate_.copy()};
}

void InterpreterCore::reset_state(const Matrix& ctm) {
  gstack_.clear();
  gstack_overflow_ = 0;
  ctm_ = ctm;
  textstate_ = PDFTextState{};
  graphicstate_ = PDFGraphicState{};
  clear_path();
}

void InterpreterCore::do_q() {
  if (gstack_.size() >= limits::kMaxGraphicsStateDepth) {
    ++gstack_overflow_;
    return;
  }
  // Copied straight into the stack's slot: no temporary state to move and
  // destroy on every "q".
  gstack_.emplace_back(ctm_, textstate_, graphicstate_);
}

bool InterpreterCore::restore_saved_state() {
  if (gstack_overflow_ > 0) {
    --gstack_overflow_;
    return false;
  }
  if (gstack_.empty()) return false;
  SavedGraphicsState& s = gstack_.back();
  ctm_ = s.ctm;
  textstate_ = std::move(s.textstate);
  graphicstate_ = std::move(s.graphicstate);
  gstack_.pop_back();
  return true;
}

InterpreterState InterpreterCore::snapshot_state() {
  InterpreterState s;
  s.gstack = std::move(gstack_);
  gstack_.clear();
  s.gstack_overflow = gstack_overflow_;
  gstack_overflow_ = 0;
  s.ctm = ctm_;
  s.textstate = textstate_.copy();
  s.graphicstate = graphicstate_.copy();
  s.curpath = std::move(curpath_);
  curpath_.clear();
  s.current_point = current_point_;
  s.fontmap = std::move(fontmap_);
  fontmap_.clear();
  s.resources = std::move(resources_);
  resources_ = PDFDict{};
  s.xobjmap = std::move(xobjmap_);
  xobjmap_.clear();
  return s;
}

void InterpreterCore::put_back_state(InterpreterState&& s) {
  gstack_ = std::move(s.gstack);
  gstack_overflow_ = s.gstack_overflow;
  ctm_ = s.ctm;
  textstate_ = std::move(s.textstate);
  graphicstate_ = std::move(s.graphicstate);
  curpath_ = std::move(s.curpath);
  current_point_ = s.current_point;
  fontmap_ = std::move(s.fontmap);
  resources_ = std::move(s.resources);
  xobjmap_ = std::move(s.xobjmap);
}

// ------------------------------------------------------------ graphics state

bool InterpreterCore::apply_cm(OperandStack& args) noexcept {
  const auto m = pop_matrix(args);
  if (!m) return false;
  ctm_ = mult_matrix(*m, ctm_);
  return true;
}

void InterpreterCore::do_w(OperandStack& args) noexcept {
  if (auto w = pop_number(args)) graphicstate_.linewidth = *w * std::hypot(ctm_[0], ctm_[1]);
}
void InterpreterCore::do_J(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) graphicstate_.linecap = *v;
}
void InterpreterCore::do_j(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) graphicstate_.linejoin = *v;
}
void InterpreterCore::do_M(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) graphicstate_.miterlimit = *v;
}
void InterpreterCore::do_d(OperandStack& args) {
  if (args.size() < 2) return;
  const double phase = pop_number(args).value_or(0.0);
  auto dashes = pop_array(args);
  graphicstate_.dash = std::pair{dashes ? std::move(*dashes) : std::vector<double>{}, phase};
}
void InterpreterCore::do_ri(OperandStack& args) {
  if (auto n = pop_name(args)) graphicstate_.intent = std::string(*n);
}
void InterpreterCore::do_i(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) graphicstate_.flatness = *v;
}

// ------------------------------------------------------------ paths

namespace {
// Pops n operands from the top, each a number or 0; false with fewer.
template <std::size_t N>
bool pop_coords(OperandStack& args, double (&out)[N]) noexcept {
  const auto top = args.pop_n(N);
  if (top.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) out[i] = token_number(top[i]).value_or(0.0);
  return true;
}
}  // namespace

void InterpreterCore::do_m(OperandStack& args) {
  if (auto p = pop_point(args)) {
    curpath_.push_back(PathSegment::move_to((*p)[0], (*p)[1]));
    current_point_ = *p;
  }
}
void InterpreterCore::do_l(OperandStack& args) {
  if (auto p = pop_point(args)) {
    curpath_.push_back(PathSegment::line_to((*p)[0], (*p)[1]));
    current_point_ = *p;
  }
}
void InterpreterCore::do_c(OperandStack& args) {
  double v[6];
  if (!pop_coords(args, v)) return;
  curpath_.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[4], v[5]));
  current_point_ = Point{v[4], v[5]};
}
void InterpreterCore::do_v(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  const Point p = current_point_.value_or(Point{0.0, 0.0});
  curpath_.push_back(PathSegment::curve_to(p[0], p[1], v[0], v[1], v[2], v[3]));
  current_point_ = Point{v[2], v[3]};
}
void InterpreterCore::do_y(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  curpath_.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[2], v[3]));
  current_point_ = Point{v[2], v[3]};
}
void InterpreterCore::do_h() { curpath_.push_back(PathSegment::close_path()); }
void InterpreterCore::do_re(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  const double x = v[0], y = v[1], w = v[2], h = v[3];
  curpath_.push_back(PathSegment::move_to(x, y));
  curpath_.push_back(PathSegment::line_to(x + w, y));
  curpath_.push_back(PathSegment::line_to(x + w, y + h));
  curpath_.push_back(PathSegment::line_to(x, y + h));
  curpath_.push_back(PathSegment::close_path());
  current_point_ = Point{x, y};
}
void InterpreterCore::do_n() noexcept { clear_path(); }

// ------------------------------------------------------------ text

void InterpreterCore::do_Tc(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) textstate_.charspace = *v;
}
void InterpreterCore::do_Tw(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) textstate_.wordspace = *v;
}
void InterpreterCore::do_Tz(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) textstate_.scaling = *v;
}
void InterpreterCore::do_TL(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) textstate_.leading = -*v;
}
void InterpreterCore::do_Tf(OperandStack& args) {
  if (args.size() < 2) return;
  const double size = pop_number(args).value_or(12.0);
  const std::string_view name = pop_name(args).value_or(std::string_view{});
  // Resource names match byte for byte.
  if (auto it = fontmap_.find(name); it != fontmap_.end()) textstate_.font = it->second;
  textstate_.fontname = std::string(name);
  textstate_.fontsize = size;
}
void InterpreterCore::do_Tr(OperandStack& args) noexcept {
  if (auto v = pop_int(args)) textstate_.render = *v;
}
void InterpreterCore::do_Ts(OperandStack& args) noexcept {
  if (auto v = pop_number(args)) textstate_.rise = *v;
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
  if (auto p = pop_point(args)) line_move(textstate_, (*p)[0], (*p)[1]);
}
void InterpreterCore::do_TD(OperandStack& args) noexcept {
  if (auto p = pop_point(args)) {
    line_move(textstate_, (*p)[0], (*p)[1]);
    textstate_.leading = (*p)[1];
  }
}
void InterpreterCore::do_Tm(OperandStack& args) noexcept {
  if (auto m = pop_matrix(args)) {
    textstate_.matrix = *m;
    textstate_.linematrix = {0.0, 0.0};
  }
}
void InterpreterCore::do_T_star() noexcept {
  Matrix& m = textstate_.matrix;
  m[4] = std::fma(textstate_.leading, m[2], m[4]);
  m[5] = std::fma(textstate_.leading, m[3], m[5]);
  textstate_.linematrix = {0.0, 0.0};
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
  textstate_.wordspace = aw;
  textstate_.charspace = ac;
  do_T_star();
  seq_.clear();
  seq_.push_back(PDFTextSeqItem::str(s));
  return true;
}

// ------------------------------------------------------------ colour

namespace {
// The device spaces the colour operators set, looked up once rather than
// by name at every operator.
enum class DeviceSpace : std::uint8_t { Gray, Rgb, Cmyk };
const PDFColorSpace& device_space(DeviceSpace s) noexcept {
  static const std::array<const PDFColorSpace*, 3> spaces = {
      predefined_colorspace("DeviceGray"), predefined_colorspace("DeviceRGB"), predefined_colorspace("DeviceCMYK")};
  return *spaces[static_cast<std::size_t>(s)];
}
}  // namespace

void InterpreterCore::do_G(OperandStack& args) {
  if (auto v = pop_number(args)) {
    graphicstate_.scs = device_space(DeviceSpace::Gray);
    graphicstate_.scolor = Color::gray(*v);
  }
}
void InterpreterCore::do_g(OperandStack& args) {
  if (auto v = pop_number(args)) {
    graphicstate_.ncs = device_space(DeviceSpace::Gray);
    graphicstate_.ncolor = Color::gray(*v);
  }
}
void InterpreterCore::do_RG(OperandStack& args) {
  double v[3];
  if (!pop_coords(args, v)) return;
  graphicstate_.scs = device_space(DeviceSpace::Rgb);
  graphicstate_.scolor = Color::rgb(v[0], v[1], v[2]);
}
void InterpreterCore::do_rg(OperandStack& args) {
  double v[3];
  if (!pop_coords(args, v)) return;
  graphicstate_.ncs = device_space(DeviceSpace::Rgb);
  graphicstate_.ncolor = Color::rgb(v[0], v[1], v[2]);
}
void InterpreterCore::do_K(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  graphicstate_.scs = device_space(DeviceSpace::Cmyk);
  graphicstate_.scolor = Color::cmyk(v[0], v[1], v[2], v[3]);
}
void InterpreterCore::do_k(OperandStack& args) {
  double v[4];
  if (!pop_coords(args, v)) return;
  graphicstate_.ncs = device_space(DeviceSpace::Cmyk);
  graphicstate_.ncolor = Color::cmyk(v[0], v[1], v[2], v[3]);
}
void InterpreterCore::do_SC(OperandStack& args) {
  if (auto c = parse_color_components(args.remaining())) graphicstate_.scolor = std::move(*c);
}
void InterpreterCore::do_sc(OperandStack& args) {
  if (auto c = parse_color_components(args.remaining())) graphicstate_.ncolor = std::move(*c);
}

// ------------------------------------------------------------ marked content

namespace {

struct TokenConversion {
  std::size_t values = 0;

  std::optional<PDFStackValue> convert(const PSToken& t, std::size_t depth) {
    if (depth > limits::kMaxPropertyDepth || values >= limits::kMaxPropertyValues) return std::nullopt;
    ++values;
    switch (t.kind()) {
      case PSTokenKind::Int: return PDFStackValue::integer(*t.int_ptr());
      case PSTokenKind::Real: return PDFStackValue::real(*t.real_ptr());
      case PSTokenKind::Bool: return PDFStackValue::boolean(*t.bool_ptr());
      case PSTokenKind::Literal: return PDFStackValue::name(*t.literal_ptr());
      case PSTokenKind::String: return PDFStackValue::string(*t.string_ptr());
      case PSTokenKind::Array: {
        PDFStackArray out;
        for (const auto& item : *t.array_ptr()) {
          if (auto v = convert(item, depth + 1)) out.push_back(std::move(*v));
        }
        return PDFStackValue::array(std::move(out));
      }
      case PSTokenKind::Dict: {
        PDFStackDict out;
        for (const auto& [k, v] : *t.dict_ptr()) {
          if (auto cv = convert(v, depth + 1)) out.insert_or_assign(k, std::move(*cv));
        }
        return PDFStackValue::dict(std::move(out));
      }
      case PSTokenKind::Keyword: return std::nullopt;
    }
    return std::nullopt;
  }
};

// Object conversion: references are followed through the document; a
// reference already being converted on the current path converts to nothing,
// so self-referring properties end.
struct ObjectConversion {
  const PDFDocument* doc;
  std::size_t values = 0;
  std::vector<std::uint32_t> path;

  std::optional<PDFStackValue> convert(const PDFObject& o, std::size_t depth) {
    if (depth > limits::kMaxPropertyDepth || values >= limits::kMaxPropertyValues) return std::nullopt;
    ++values;
    switch (o.kind()) {
      case PDFObjectKind::Null:
      case PDFObjectKind::Stream: return std::nullopt;
      case PDFObjectKind::Bool: return PDFStackValue::boolean(*o.as_bool());
      case PDFObjectKind::Int: return PDFStackValue::integer(*o.as_int());
      case PDFObjectKind::Real: return PDFStackValue::real(*o.as_num());
      case PDFObjectKind::Name: return PDFStackValue::name(*o.name_ptr());
      case PDFObjectKind::String: return PDFStackValue::string(*o.string_ptr());
      case PDFObjectKind::Array: {
        PDFStackArray out;
        for (const auto& item : *o.array_ptr()) {
          if (auto v = convert(item, depth + 1)) out.push_back(std::move(*v));
        }
        return PDFStackValue::array(std::move(out));
      }
      case PDFObjectKind::Dict: {
        PDFStackDict out;
        for (const auto& [k, v] : *o.dict_ptr()) {
          if (auto cv = convert(v, depth + 1)) out.insert_or_assign(k, std::move(*cv));
        }
        return PDFStackValue::dict(std::move(out));
      }
      case PDFObjectKind::Ref: {
        if (!doc) return std::nullopt;
        const std::uint32_t id = o.as_ref()->objid;
        for (auto seen : path) {
          if (seen == id) return std::nullopt;
        }
        auto resolved = doc->resolve_shared(o);
        if (!resolved || !*resolved) return std::nullopt;
        path.push_back(id);
        auto out = convert(**resolved, depth + 1);
        path.pop_back();
        return out;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<PDFStackValue> pstoken_to_stackvalue(const PSToken& token) {
  TokenConversion conv;
  return conv.convert(token, 0);
}

std::optional<PDFStackValue> InterpreterCore::pdfobject_to_stackvalue(const PDFObject& obj) const {
  ObjectConversion conv{doc_, 0, {}};
  return conv.convert(obj, 0);
}

std::optional<PDFDict> InterpreterCore::properties_dict() const {
  const PDFObject* v = resources_.get("Properties");
  if (!v) return std::nullopt;
  if (const PDFDict* d = v->dict_ptr()) return *d;
  if (v->is_ref() && doc_) {
    auto r = doc_->resolve_shared(*v);
    if (r && *r) {
      if (const PDFDict* d = (*r)->dict_ptr()) return *d;
    }
  }
  return std::nullopt;
}

PDFStackDict InterpreterCore::props_from_token(const PSToken* token) const {
  PDFStackDict out;
  if (!token) return out;
  if (const PSTokenDict* d = token->dict_ptr()) {
    TokenConversion conv;
    for (const auto& [k, v] : *d) {
      if (auto cv = conv.convert(v, 1)) out.insert_or_assign(k, std::move(*cv));
    }
    return out;
  }
  if (const std::string* name = token->literal_ptr()) {
    auto props = properties_dict();
    if (!props) return out;
    const PDFObject* entry = props->get(*name);
    if (!entry) return out;
    auto v = pdfobject_to_stackvalue(*entry);
    if (v) {
      if (PDFStackDict* d = v->dict_ptr()) out = std::move(*d);
    }
  }
  return out;
}

bool InterpreterCore::prepare_BMC(OperandStack& args) {
  auto name = pop_name(args);
  if (!name) return false;
  tag_.name.assign(*name);
  return true;
}

bool InterpreterCore::prepare_BDC(OperandStack& args) {
  const PSToken* prop = args.pop();
  auto name = pop_name(args);
  if (!name) return false;
  tag_.name.assign(*name);
  props_ = props_from_token(prop);
  return true;
}

// ------------------------------------------------------------ XObjects

bool xobj_trace_from_environment() noexcept {
  static const bool on = [] {
    const char* value = std::getenv("QUARNEL_DEBUG_XOBJ");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

void InterpreterCore::trace(std::string_view message, std::string_view name) const {
  if (!trace_xobj_) return;
  const std::string line = fmt::format("{}{}\n", message, name);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void InterpreterCore::trace_len(std::string_view name, std::size_t len) const {
  if (!trace_xobj_) return;
  const std::string line = fmt::format("Do Form XObject: {} data len {}\n", name, len);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

std::optional<Rect> parse_bbox(const PDFObject& value) {
  const PDFArray* a = value.array_ptr();
  if (!a || a->size() < 4) return std::nullopt;
  Rect r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*a)[i].as_num();
    if (!v) return std::nullopt;
    r[i] = *v;
  }
  return r;
}

Matrix parse_matrix(const PDFObject* value) {
  if (!value) return kMatrixIdentity;
  const PDFArray* a = value->array_ptr();
  if (!a || a->size() < 6) return kMatrixIdentity;
  Matrix m{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = (*a)[i].as_num();
    if (!v) return kMatrixIdentity;
    m[i] = *v;
  }
  return m;
}

}  // namespace

// Writers commonly give an image's colour space by reference (a shared
// ICCBased array, or a plain name). The devices read the names of the entry
// as it stands, so the reference is resolved, one level, into the
// interpreter's own copy of the XObject; later uses find it resolved.
void InterpreterCore::resolve_colorspace_ref(PDFStream& image) const {
  if (!doc_) return;
  for (const char* key : {"ColorSpace", "CS"}) {
    const PDFObject* cs = image.get(key);
    if (!cs) continue;
    if (cs->is_ref()) {
      auto resolved = doc_->resolve_shared(*cs);
      if (resolved && *resolved && ((*resolved)->is_name() || (*resolved)->is_array())) {
        image.attrs.set(key, **resolved);
      }
    }
    return;  // the long key wins whenever present
  }
}

InterpreterCore::DoKind InterpreterCore::prepare_Do(OperandStack& args, FormRun& form, const PDFStream*& image,
                                                    std::string& name) {
  auto n = pop_name(args);
  if (!n) return DoKind::Nothing;
  name.assign(*n);
  trace("Do XObject: ", name);
  auto it = xobjmap_.find(name);
  if (it == xobjmap_.end()) return DoKind::Nothing;
  PDFStream& stream = it->second;
  const PDFObject* subtype = stream.get("Subtype");
  if (!subtype || !subtype->is_name()) return DoKind::Nothing;
  const std::string& st = *subtype->name_ptr();
  if (st == "Form" && stream.get("BBox")) {
    for (const auto& running : xobj_stack_) {
      if (running == name) {
        trace("Skip recursive Form XObject: ", name);
        return DoKind::Nothing;
      }
    }
    // Hostile nesting and fan-out end here, quietly, like any unusable form.
    if (xobj_stack_.size() >= limits::kMaxFormDepth || form_runs_ >= limits::kMaxFormRunsPerPage) {
      return DoKind::Nothing;
    }
    trace("Do Form XObject: ", name);
    auto bbox = parse_bbox(*stream.get("BBox"));
    if (!bbox) return DoKind::Nothing;
    form.bbox = *bbox;
    form.matrix = parse_matrix(stream.get("Matrix"));
    std::optional<PDFDict> res;
    if (const PDFObject* r = stream.get("Resources")) {
      if (const PDFDict* d = r->dict_ptr()) {
        res = *d;
      } else if (r->is_ref() && doc_) {
        auto resolved = doc_->resolve_shared(*r);
        if (resolved && *resolved) {
          if (const PDFDict* d2 = (*resolved)->dict_ptr()) res = *d2;
        }
      }
    }
    form.resources = res ? std::move(*res) : resources_;
    if (doc_) {
      auto data = doc_->decode_stream(stream);
      if (!data) {
        if (trace_xobj_) {
          const std::string line = fmt::format("Do Form XObject: {} decode failed\n", name);
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return DoKind::Nothing;
      }
      form.content = SharedBytes::adopt(std::move(*data));
    } else if (stream.data) {
      form.content = SharedBytes::copy(*stream.data);
    } else {
      form.content = stream.rawdata;  // shared, not copied
    }
    trace_len(name, form.content.size());
    form.name = name;
    ++form_runs_;
    return DoKind::Form;
  }
  if (st == "Image" && stream.get("Width") && stream.get("Height")) {
    resolve_colorspace_ref(stream);
    image = &stream;
    return DoKind::Image;
  }
  return DoKind::Nothing;
}

namespace {

std::string_view expand_inline_key(std::string_view key) noexcept {
  if (key == "BPC") return "BitsPerComponent";
  if (key == "CS") return "ColorSpace";
  if (key == "F") return "Filter";
  if (key == "H") return "Height";
  if (key == "W") return "Width";
  if (key == "IM") return "ImageMask";
  if (key == "DP") return "DecodeParms";
  return key;
}

// Scalars convert; containers and keywords do not (one level deep).
std::optional<PDFObject> inline_scalar(const PSToken& t) {
  switch (t.kind()) {
    case PSTokenKind::Int: return PDFObject(*t.int_ptr());
    case PSTokenKind::Real: return PDFObject(*t.real_ptr());
    case PSTokenKind::Bool: return PDFObject(*t.bool_ptr());
    case PSTokenKind::Literal: return PDFObject::name(*t.literal_ptr());
    case PSTokenKind::String: return PDFObject::string(*t.string_ptr());
    default: return std::nullopt;
  }
}

PDFObject inline_value(const PSToken& t) {
  if (auto s = inline_scalar(t)) return std::move(*s);
  if (const PSTokenArray* a = t.array_ptr()) {
    PDFArray out;
    for (const auto& item : *a) {
      if (auto s = inline_scalar(item)) out.push_back(std::move(*s));
    }
    return PDFObject(std::move(out));
  }
  if (const PSTokenDict* d = t.dict_ptr()) {
    PDFDict out;
    for (const auto& [k, v] : *d) {
      auto s = inline_scalar(v);
      out.set(k, s ? std::move(*s) : PDFObject());
    }
    return PDFObject(std::move(out));
  }
  return PDFObject();  // keyword
}

}  // namespace

PDFStream InterpreterCore::inline_image_stream(InlineImageToken&& image) {
  PDFDict attrs;
  for (const auto& [k, v] : image.dict) attrs.set(std::string(expand_inline_key(k)), inline_value(v));
  return PDFStream(std::move(attrs), std::move(image.data));
}

std::string InterpreterCore::next_inline_name() {
  std::string name = fmt::format("inline{}", inline_image_id_);
  ++inline_image_id_;
  return name;
}

}  // namespace quarnel
