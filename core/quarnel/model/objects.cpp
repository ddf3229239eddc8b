#include "quarnel/model/objects.hpp"

#include <random>

#include <boost/container_hash/hash.hpp>

namespace quarnel {

namespace {

std::size_t process_seed() noexcept {
  static const std::size_t seed = [] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ static_cast<std::size_t>(rd());
  }();
  return seed;
}

// Finalizer of splitmix64: spreads the seeded string hash over all bits, as
// the flat map expects of an avalanching hash.
std::size_t mix(std::size_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::size_t NameHash::operator()(std::string_view s) const noexcept {
  std::size_t h = process_seed();
  boost::hash_range(h, s.begin(), s.end());
  return mix(h);
}

// The operations that walk whole values keep their own explicit stacks, so
// that a value's depth never turns into C++ recursion.
struct ObjectOps {
  static bool is_nonempty_container(const PDFObject& o) noexcept {
    switch (o.v_.index()) {
      case 6: return !std::get<6>(o.v_).empty();
      case 7: return std::get<7>(o.v_) && !std::get<7>(o.v_)->empty();
      case 8: return std::get<8>(o.v_) && !std::get<8>(o.v_)->attrs.empty();
      default: return false;
    }
  }

  // Moves every child that is itself a non-empty container out of `o` into
  // `out`; the leaves stay and die with `o` without further recursion.
  static void take_nested(PDFObject& o, std::vector<PDFObject>& out) {
    auto take_from_map = [&](PDFDict::Map& m) {
      for (auto& kv : m) {
        if (is_nonempty_container(kv.second)) out.push_back(std::move(kv.second));
      }
    };
    switch (o.v_.index()) {
      case 6:
        for (auto& e : std::get<6>(o.v_)) {
          if (is_nonempty_container(e)) out.push_back(std::move(e));
        }
        break;
      case 7:
        if (auto& d = std::get<7>(o.v_)) take_from_map(d->map());
        break;
      case 8:
        if (auto& s = std::get<8>(o.v_)) take_from_map(s->attrs.map());
        break;
      default: break;
    }
  }

  static bool has_nested(const PDFObject& o) noexcept {
    auto any_in_map = [](const PDFDict::Map& m) {
      for (const auto& kv : m) {
        if (is_nonempty_container(kv.second)) return true;
      }
      return false;
    };
    switch (o.v_.index()) {
      case 6:
        for (const auto& e : std::get<6>(o.v_)) {
          if (is_nonempty_container(e)) return true;
        }
        return false;
      case 7: return std::get<7>(o.v_) && any_in_map(std::get<7>(o.v_)->map());
      case 8: return std::get<8>(o.v_) && any_in_map(std::get<8>(o.v_)->attrs.map());
      default: return false;
    }
  }

  static void dismantle(PDFObject& root) noexcept {
    try {
      std::vector<PDFObject> pending;
      take_nested(root, pending);
      while (!pending.empty()) {
        PDFObject cur = std::move(pending.back());
        pending.pop_back();
        take_nested(cur, pending);
      }
    } catch (...) {
      // Out of memory while taking a value apart: fall back to the ordinary
      // destructors, which recurse but are still correct.
    }
  }

  struct CloneJob {
    const PDFObject* src;
    PDFObject* dst;
  };

  static void clone_map(const PDFDict::Map& src, PDFDict::Map& dst, std::vector<CloneJob>& jobs) {
    // Reserving first keeps element addresses stable while we insert.
    dst.reserve(src.size());
    for (const auto& kv : src) {
      auto [it, inserted] = dst.emplace(kv.first, PDFObject());
      (void)inserted;
      jobs.push_back({&kv.second, &it->second});
    }
  }

  static void clone(const PDFObject& src, PDFObject& dst) {
    std::vector<CloneJob> jobs{{&src, &dst}};
    while (!jobs.empty()) {
      CloneJob job = jobs.back();
      jobs.pop_back();
      const auto& sv = job.src->v_;
      auto& dv = job.dst->v_;
      switch (sv.index()) {
        case 0: dv.emplace<0>(); break;
        case 1: dv.emplace<1>(std::get<1>(sv)); break;
        case 2: dv.emplace<2>(std::get<2>(sv)); break;
        case 3: dv.emplace<3>(std::get<3>(sv)); break;
        case 4: dv.emplace<4>(std::get<4>(sv)); break;
        case 5: dv.emplace<5>(std::get<5>(sv)); break;
        case 6: {
          const auto& a = std::get<6>(sv);
          auto& out = dv.emplace<6>(a.size());
          for (std::size_t i = 0; i < a.size(); ++i) jobs.push_back({&a[i], &out[i]});
          break;
        }
        case 7: {
          PDFDictBox d(new PDFDict());
          if (const auto& s = std::get<7>(sv)) clone_map(s->map(), d->map(), jobs);
          dv.emplace<7>(std::move(d));
          break;
        }
        case 8: {
          const auto& s = std::get<8>(sv);
          PDFStreamBox n(new PDFStream());
          if (s) {
            n->rawdata = s->rawdata;
            n->rawdata_decrypted = s->rawdata_decrypted;
            n->data = s->data;
            n->objid = s->objid;
            n->genno = s->genno;
            clone_map(s->attrs.map(), n->attrs.map(), jobs);
          }
          dv.emplace<8>(std::move(n));
          break;
        }
        case 9: dv.emplace<9>(std::get<9>(sv)); break;
        default: break;
      }
    }
  }

  static bool maps_match(const PDFDict::Map& a, const PDFDict::Map& b,
                         std::vector<std::pair<const PDFObject*, const PDFObject*>>& jobs) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      if (it == b.end()) return false;
      jobs.emplace_back(&kv.second, &it->second);
    }
    return true;
  }

  static bool equal(const PDFObject& a, const PDFObject& b) {
    std::vector<std::pair<const PDFObject*, const PDFObject*>> jobs{{&a, &b}};
    while (!jobs.empty()) {
      auto [x, y] = jobs.back();
      jobs.pop_back();
      const auto& xv = x->v_;
      const auto& yv = y->v_;
      if (xv.index() != yv.index()) return false;
      switch (xv.index()) {
        case 0: break;
        case 1: if (std::get<1>(xv) != std::get<1>(yv)) return false; break;
        case 2: if (std::get<2>(xv) != std::get<2>(yv)) return false; break;
        case 3: if (!(std::get<3>(xv) == std::get<3>(yv))) return false; break;
        case 4: if (std::get<4>(xv) != std::get<4>(yv)) return false; break;
        case 5: if (std::get<5>(xv) != std::get<5>(yv)) return false; break;
        case 6: {
          const auto& p = std::get<6>(xv);
          const auto& q = std::get<6>(yv);
          if (p.size() != q.size()) return false;
          for (std::size_t i = 0; i < p.size(); ++i) jobs.emplace_back(&p[i], &q[i]);
          break;
        }
        case 7: {
          static const PDFDict::Map empty;
          const auto& p = std::get<7>(xv);
          const auto& q = std::get<7>(yv);
          if (!maps_match(p ? p->map() : empty, q ? q->map() : empty, jobs)) return false;
          break;
        }
        case 8: {
          const auto& p = std::get<8>(xv);
          const auto& q = std::get<8>(yv);
          if (!p || !q) {
            if (p != q) return false;
            break;
          }
          ByteView pd = p->get_data();
          ByteView qd = q->get_data();
          if (p->rawdata_decrypted != q->rawdata_decrypted || p->objid != q->objid || p->genno != q->genno ||
              !std::equal(pd.begin(), pd.end(), qd.begin(), qd.end()) ||
              !std::equal(p->rawdata.begin(), p->rawdata.end(), q->rawdata.begin(), q->rawdata.end()))
            return false;
          if (!maps_match(p->attrs.map(), q->attrs.map(), jobs)) return false;
          break;
        }
        case 9: if (std::get<9>(xv) != std::get<9>(yv)) return false; break;
        default: break;
      }
    }
    return true;
  }
};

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
  if (ObjectOps::has_nested(*this)) ObjectOps::dismantle(*this);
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

bool operator==(const PDFDict& a, const PDFDict& b) {
  return PDFObject(a) == PDFObject(b);
}

}  // namespace quarnel
