#include "quarnel/parser/token.hpp"

#include <memory>
#include <vector>

#include "quarnel/model/nested_value.hpp"

namespace quarnel {

// How the shared walks over nested values see a PSToken: Array tokens and
// the maps of Dict tokens.
struct PSTokenAccess {
  using Array = PSTokenArray;
  using Map = NameDict<PSToken>;

  static const Array* array(const PSToken& t) noexcept { return t.kind_ == PSTokenKind::Array ? &t.arr_ : nullptr; }
  static Array* array(PSToken& t) noexcept { return t.kind_ == PSTokenKind::Array ? &t.arr_ : nullptr; }

  static const Map* map(const PSToken& t) noexcept {
    return t.kind_ == PSTokenKind::Dict && t.dict_ ? t.dict_.get() : nullptr;
  }
  static Map* map(PSToken& t) noexcept { return t.kind_ == PSTokenKind::Dict && t.dict_ ? t.dict_.get() : nullptr; }

  // `dst` holds an Int when each copy is started.
  static void copy_shell(const PSToken& s, PSToken& d) {
    switch (s.kind_) {
      case PSTokenKind::Int: d.set_integer(s.i_); break;
      case PSTokenKind::Real: d.set_real(s.r_); break;
      case PSTokenKind::Bool: d.set_boolean(s.b_); break;
      case PSTokenKind::Literal: d.set_literal(s.s_); break;
      case PSTokenKind::Keyword: d.set_keyword(s.k_); break;
      case PSTokenKind::String: d.set_string(s.bytes_); break;
      case PSTokenKind::Array:
        d.reset();
        ::new (static_cast<void*>(&d.arr_)) PSTokenArray(s.arr_.size());
        d.kind_ = PSTokenKind::Array;
        break;
      case PSTokenKind::Dict: {
        auto nd = std::make_unique<PSTokenDict>();
        d.reset();
        ::new (static_cast<void*>(&d.dict_)) std::unique_ptr<PSTokenDict>(std::move(nd));
        d.kind_ = PSTokenKind::Dict;
        break;
      }
    }
  }

  static bool same_shell(const PSToken& x, const PSToken& y) noexcept {
    if (x.kind_ != y.kind_) return false;
    switch (x.kind_) {
      case PSTokenKind::Int: return x.i_ == y.i_;
      case PSTokenKind::Real: return x.r_ == y.r_;
      case PSTokenKind::Bool: return x.b_ == y.b_;
      case PSTokenKind::Literal: return x.s_ == y.s_;
      case PSTokenKind::Keyword: return x.k_ == y.k_;
      case PSTokenKind::String: return x.bytes_ == y.bytes_;
      case PSTokenKind::Array: return true;  // the items are compared by the walk
      case PSTokenKind::Dict:
        // A moved-from Dict token holds no map and equals an empty one.
        return (x.dict_ && y.dict_) || ((!x.dict_ || x.dict_->empty()) && (!y.dict_ || y.dict_->empty()));
    }
    return true;
  }
};

using TokenOps = NestedValueOps<PSToken, PSTokenAccess>;

PSToken PSToken::dict(PSTokenDict d) {
  PSToken t;
  ::new (static_cast<void*>(&t.dict_)) std::unique_ptr<PSTokenDict>(std::make_unique<PSTokenDict>(std::move(d)));
  t.kind_ = PSTokenKind::Dict;
  return t;
}

PSToken::PSToken(const PSToken& other) : PSToken() { TokenOps::clone(other, *this); }

PSToken& PSToken::operator=(const PSToken& other) {
  if (this != &other) {
    PSToken tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

void PSToken::release_nested() noexcept {
  if (TokenOps::has_nested(*this)) TokenOps::dismantle(*this);
}

bool operator==(const PSToken& a, const PSToken& b) { return TokenOps::equal(a, b); }

bool operator==(const PSTokenDict& a, const PSTokenDict& b) { return TokenOps::maps_equal(a, b); }

PSTokenDict PSTokenDict::from_items(PSTokenArray& items) {
  PSTokenDict dict;
  dict.reserve(items.size() / 2);
  std::size_t i = 0;
  while (i < items.size()) {
    std::string* key = items[i].literal_ptr();
    if (key == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= items.size()) break;
    dict.set(std::move(*key), std::move(items[i + 1]));
    i += 2;
  }
  return dict;
}

std::string name_from_bytes(ByteView bytes) {
  std::size_t extra = 0;
  for (std::uint8_t b : bytes) extra += static_cast<std::size_t>(b >> 7);
  std::string out;
  out.reserve(bytes.size() + extra);
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace quarnel
