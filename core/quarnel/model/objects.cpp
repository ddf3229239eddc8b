#include "quarnel/model/objects.hpp"

#include <algorithm>

#include "quarnel/model/nested_value.hpp"

namespace quarnel {

// How the shared walks over nested values see a PDFObject: arrays, and the
// maps of dictionaries and of stream attributes.
struct PDFObjectAccess {
  using Array = PDFArray;
  using Map = NameDict<PDFObject>;

  static const Array* array(const PDFObject& o) noexcept { return std::get_if<6>(&o.v_); }
  static Array* array(PDFObject& o) noexcept { return std::get_if<6>(&o.v_); }

  static const Map* map(const PDFObject& o) noexcept {
    switch (o.v_.index()) {
      case 7: return std::get<7>(o.v_).get();
      case 8: return std::get<8>(o.v_) ? &std::get<8>(o.v_)->attrs : nullptr;
      default: return nullptr;
    }
  }
  static Map* map(PDFObject& o) noexcept {
    switch (o.v_.index()) {
      case 7: return std::get<7>(o.v_).get();
      case 8: return std::get<8>(o.v_) ? &std::get<8>(o.v_)->attrs : nullptr;
      default: return nullptr;
    }
  }

  // Inlined into the copy loop, its one caller: a call for every copied
  // value was a measurable part of copying the objects of a page.
  [[gnu::always_inline]] static void copy_shell(const PDFObject& src, PDFObject& dst) {
    const auto& sv = src.v_;
    auto& dv = dst.v_;
    switch (sv.index()) {
      case 0: dv.emplace<0>(); break;
      case 1: dv.emplace<1>(std::get<1>(sv)); break;
      case 2: dv.emplace<2>(std::get<2>(sv)); break;
      case 3: dv.emplace<3>(std::get<3>(sv)); break;
      case 4: dv.emplace<4>(std::get<4>(sv)); break;
      case 5: dv.emplace<5>(std::get<5>(sv)); break;
      case 6: dv.emplace<6>(std::get<6>(sv).size()); break;
      case 7: dv.emplace<7>(PDFDictBox(new PDFDict())); break;
      case 8: {
        const auto& s = std::get<8>(sv);
        PDFStreamBox n(new PDFStream());
        if (s) {
          // The raw bytes are a shared slice: the copy shares them.
          n->rawdata = s->rawdata;
          n->rawdata_decrypted = s->rawdata_decrypted;
          n->data = s->data;
          n->objid = s->objid;
          n->genno = s->genno;
        }
        dv.emplace<8>(std::move(n));
        break;
      }
      case 9: dv.emplace<9>(std::get<9>(sv)); break;
      default: break;
    }
  }

  static bool same_shell(const PDFObject& a, const PDFObject& b) {
    const auto& xv = a.v_;
    const auto& yv = b.v_;
    if (xv.index() != yv.index()) return false;
    switch (xv.index()) {
      case 1: return std::get<1>(xv) == std::get<1>(yv);
      case 2: return std::get<2>(xv) == std::get<2>(yv);
      case 3: return std::get<3>(xv) == std::get<3>(yv);
      case 4: return std::get<4>(xv) == std::get<4>(yv);
      case 5: return std::get<5>(xv) == std::get<5>(yv);
      case 7: {
        // A moved-from dictionary holds no map and equals an empty one.
        const auto& p = std::get<7>(xv);
        const auto& q = std::get<7>(yv);
        return (p && q) || ((!p || p->empty()) && (!q || q->empty()));
      }
      case 8: {
        const auto& p = std::get<8>(xv);
        const auto& q = std::get<8>(yv);
        if (!p || !q) return p == q;
        const ByteView pd = p->get_data();
        const ByteView qd = q->get_data();
        return p->rawdata_decrypted == q->rawdata_decrypted && p->objid == q->objid && p->genno == q->genno &&
               std::equal(pd.begin(), pd.end(), qd.begin(), qd.end()) &&
               std::equal(p->rawdata.begin(), p->rawdata.end(), q->rawdata.begin(), q->rawdata.end());
      }
      case 9: return std::get<9>(xv) == std::get<9>(yv);
      default: return true;  // null, and the containers, whose items are compared by the walk
    }
  }
};

using ObjectOps = NestedValueOps<PDFObject, PDFObjectAccess>;

namespace {

// Array, Dict and Stream, the kinds that hold other values.
constexpr bool is_nonscalar(std::size_t kind) noexcept { return kind >= 6 && kind <= 8; }

}  // namespace

void PDFDictDelete::operator()(PDFDict* d) const noexcept { delete d; }
void PDFStreamDelete::operator()(PDFStream* s) const noexcept { delete s; }

PDFObject::PDFObject(PDFDict d) : v_(std::in_place_index<7>, PDFDictBox(new PDFDict(std::move(d)))) {}
PDFObject::PDFObject(PDFStream s) : v_(std::in_place_index<8>, PDFStreamBox(new PDFStream(std::move(s)))) {}
PDFObject::PDFObject(std::unique_ptr<PDFStream> s) noexcept : v_(std::in_place_index<8>, PDFStreamBox(s.release())) {}

PDFObject::PDFObject(const PDFObject& other) { ObjectOps::clone(other, *this); }
PDFObject::PDFObject(PDFObject&& other) noexcept = default;

PDFObject& PDFObject::operator=(const PDFObject& other) {
  if (this != &other) {
    PDFObject tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

PDFObject& PDFObject::operator=(PDFObject&& other) noexcept {
  if (this != &other) {
    PDFObject old(std::move(*this));  // dies through the non-recursive destructor
    v_ = std::move(other.v_);
  }
  return *this;
}

PDFObject::~PDFObject() {
  // Most values are scalars: one test of the kind settles them.
  if (is_nonscalar(v_.index()) && ObjectOps::has_nested(*this)) ObjectOps::dismantle(*this);
}

const char* PDFObject::type_name() const noexcept {
  static constexpr const char* names[] = {"null", "bool", "int", "real", "name",
                                          "string", "array", "dict", "stream", "ref"};
  return names[v_.index()];
}

Result<bool> PDFObject::as_bool() const {
  if (auto* p = std::get_if<1>(&v_)) return *p;
  return fail(PdfError::type_error("bool", type_name()));
}
Result<std::int64_t> PDFObject::as_int() const {
  if (auto* p = std::get_if<2>(&v_)) return *p;
  return fail(PdfError::type_error("int", type_name()));
}
Result<double> PDFObject::as_num() const {
  if (auto* p = std::get_if<2>(&v_)) return static_cast<double>(*p);
  if (auto* p = std::get_if<3>(&v_)) return *p;
  return fail(PdfError::type_error("number", type_name()));
}
Result<std::reference_wrapper<const std::string>> PDFObject::as_name() const {
  if (auto* p = name_ptr()) return std::cref(*p);
  return fail(PdfError::type_error("name", type_name()));
}
Result<std::reference_wrapper<const Bytes>> PDFObject::as_string() const {
  if (auto* p = string_ptr()) return std::cref(*p);
  return fail(PdfError::type_error("string", type_name()));
}
Result<std::reference_wrapper<const PDFArray>> PDFObject::as_array() const {
  if (auto* p = array_ptr()) return std::cref(*p);
  return fail(PdfError::type_error("array", type_name()));
}
Result<std::reference_wrapper<const PDFDict>> PDFObject::as_dict() const {
  if (auto* p = dict_ptr()) return std::cref(*p);
  return fail(PdfError::type_error("dict", type_name()));
}
Result<std::reference_wrapper<const PDFStream>> PDFObject::as_stream() const {
  if (auto* p = stream_ptr()) return std::cref(*p);
  return fail(PdfError::type_error("stream", type_name()));
}
Result<PDFObjRef> PDFObject::as_ref() const {
  if (auto* p = std::get_if<9>(&v_)) return *p;
  return fail(PdfError::type_error("ref", type_name()));
}

const PDFDict* PDFObject::dict_ptr() const noexcept {
  auto* p = std::get_if<7>(&v_);
  return p ? p->get() : nullptr;
}
PDFDict* PDFObject::dict_ptr() noexcept {
  auto* p = std::get_if<7>(&v_);
  return p ? p->get() : nullptr;
}
const PDFStream* PDFObject::stream_ptr() const noexcept {
  auto* p = std::get_if<8>(&v_);
  return p ? p->get() : nullptr;
}
PDFStream* PDFObject::stream_ptr() noexcept {
  auto* p = std::get_if<8>(&v_);
  return p ? p->get() : nullptr;
}

bool operator==(const PDFObject& a, const PDFObject& b) { return ObjectOps::equal(a, b); }

bool operator==(const PDFDict& a, const PDFDict& b) { return ObjectOps::maps_equal(a, b); }

}  // namespace quarnel
