// PSToken, the value the tokenizers and the stack and content parsers pass
// around, and PSTokenDict, the dictionary of Dict tokens. Arrays and
// dictionaries of tokens can nest as deep as the input makes them, so copy,
// comparison and destruction keep explicit stacks instead of recursing
// (token.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/model/name_dict.hpp"
#include "quarnel/parser/keyword.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PSToken;
class PSTokenDict;
using PSTokenArray = std::vector<PSToken>;

enum class PSTokenKind : std::uint8_t { Int, Real, Bool, Literal, Keyword, String, Array, Dict };

// One token. The tokenizer makes Int, Real, Bool, Literal (name text without
// the "/", Latin-1 bytes read as characters, held as UTF-8), Keyword and
// String (bytes); Array and Dict are assembled by the stack parser and the
// content parser. Copying is deep; copy, equality and destruction do not
// recurse on the C++ stack.
//
// The payload is a hand-made tagged union rather than a std::variant: moves,
// assignments and destruction of the scalar kinds are then a few inline
// instructions, which the content tokenizer does several times per token.
class PSToken {
 public:
  PSToken() noexcept : i_(0), kind_(PSTokenKind::Int) {}
  static PSToken integer(std::int64_t v) noexcept {
    PSToken t;
    t.i_ = v;
    return t;
  }
  static PSToken real(double v) noexcept {
    PSToken t;
    t.set_real(v);
    return t;
  }
  static PSToken boolean(bool v) noexcept {
    PSToken t;
    t.set_boolean(v);
    return t;
  }
  static PSToken literal(std::string name) {
    PSToken t;
    t.set_literal(std::move(name));
    return t;
  }
  static PSToken keyword(Keyword k) {
    PSToken t;
    t.set_keyword(std::move(k));
    return t;
  }
  static PSToken string(Bytes bytes) {
    PSToken t;
    t.set_string(std::move(bytes));
    return t;
  }
  static PSToken array(PSTokenArray items) {
    PSToken t;
    ::new (static_cast<void*>(&t.arr_)) PSTokenArray(std::move(items));
    t.kind_ = PSTokenKind::Array;
    return t;
  }
  static PSToken dict(PSTokenDict d);

  PSToken(const PSToken& other);
  PSToken(PSToken&& other) noexcept : kind_(other.kind_) { take_payload(other); }
  PSToken& operator=(const PSToken& other);
  PSToken& operator=(PSToken&& other) noexcept {
    if (this != &other) {
      if (kind_ >= PSTokenKind::Array) {
        // `other` may live inside this container: keep it alive until the
        // payload is taken.
        PSToken old(std::move(*this));
        destroy_payload();
        kind_ = other.kind_;
        take_payload(other);
      } else {
        destroy_payload();
        kind_ = other.kind_;
        take_payload(other);
      }
    }
    return *this;
  }
  // Scalars die inline; containers go through the non-recursive teardown.
  ~PSToken() { destroy_payload(); }

  // In-place replacement of the value, cheaper than building a token and
  // moving it in.
  void set_integer(std::int64_t v) noexcept {
    reset();
    i_ = v;
  }
  void set_real(double v) noexcept {
    reset();
    r_ = v;
    kind_ = PSTokenKind::Real;
  }
  void set_boolean(bool v) noexcept {
    reset();
    b_ = v;
    kind_ = PSTokenKind::Bool;
  }
  void set_keyword(Keyword k) noexcept {
    reset();
    ::new (static_cast<void*>(&k_)) Keyword(std::move(k));
    kind_ = PSTokenKind::Keyword;
  }
  // A known keyword, built in place: no temporary Keyword to move and destroy.
  void set_keyword(Kw k) noexcept {
    reset();
    ::new (static_cast<void*>(&k_)) Keyword(k);
    kind_ = PSTokenKind::Keyword;
  }
  void set_literal(std::string name) noexcept {
    reset();
    ::new (static_cast<void*>(&s_)) std::string(std::move(name));
    kind_ = PSTokenKind::Literal;
  }
  void set_string(Bytes bytes) noexcept {
    reset();
    ::new (static_cast<void*>(&bytes_)) Bytes(std::move(bytes));
    kind_ = PSTokenKind::String;
  }

  PSTokenKind kind() const noexcept { return kind_; }

  const std::int64_t* int_ptr() const noexcept { return kind_ == PSTokenKind::Int ? &i_ : nullptr; }
  const double* real_ptr() const noexcept { return kind_ == PSTokenKind::Real ? &r_ : nullptr; }
  const bool* bool_ptr() const noexcept { return kind_ == PSTokenKind::Bool ? &b_ : nullptr; }
  const std::string* literal_ptr() const noexcept { return kind_ == PSTokenKind::Literal ? &s_ : nullptr; }
  const Keyword* keyword_ptr() const noexcept { return kind_ == PSTokenKind::Keyword ? &k_ : nullptr; }
  const Bytes* string_ptr() const noexcept { return kind_ == PSTokenKind::String ? &bytes_ : nullptr; }
  const PSTokenArray* array_ptr() const noexcept { return kind_ == PSTokenKind::Array ? &arr_ : nullptr; }
  PSTokenArray* array_ptr() noexcept { return kind_ == PSTokenKind::Array ? &arr_ : nullptr; }
  const PSTokenDict* dict_ptr() const noexcept { return kind_ == PSTokenKind::Dict ? dict_.get() : nullptr; }
  PSTokenDict* dict_ptr() noexcept { return kind_ == PSTokenKind::Dict ? dict_.get() : nullptr; }
  // Mutable views, so that parsers can move payloads out instead of copying.
  std::string* literal_ptr() noexcept { return kind_ == PSTokenKind::Literal ? &s_ : nullptr; }
  Keyword* keyword_ptr() noexcept { return kind_ == PSTokenKind::Keyword ? &k_ : nullptr; }
  Bytes* string_ptr() noexcept { return kind_ == PSTokenKind::String ? &bytes_ : nullptr; }

  bool is_keyword(Kw k) const noexcept { return kind_ == PSTokenKind::Keyword && k_.is(k); }

  // Same kind and equal payloads; Real compares as floats, Dict as maps.
  friend bool operator==(const PSToken& a, const PSToken& b);

 private:
  friend struct PSTokenAccess;
  void release_nested() noexcept;

  // Moves the payload of `other` (of kind kind_) into this token's storage,
  // which holds nothing.
  void take_payload(PSToken& other) noexcept {
    switch (kind_) {
      case PSTokenKind::Int: i_ = other.i_; break;
      case PSTokenKind::Real: r_ = other.r_; break;
      case PSTokenKind::Bool: b_ = other.b_; break;
      case PSTokenKind::Literal: ::new (static_cast<void*>(&s_)) std::string(std::move(other.s_)); break;
      case PSTokenKind::Keyword: ::new (static_cast<void*>(&k_)) Keyword(std::move(other.k_)); break;
      case PSTokenKind::String: ::new (static_cast<void*>(&bytes_)) Bytes(std::move(other.bytes_)); break;
      case PSTokenKind::Array: ::new (static_cast<void*>(&arr_)) PSTokenArray(std::move(other.arr_)); break;
      case PSTokenKind::Dict:
        ::new (static_cast<void*>(&dict_)) std::unique_ptr<PSTokenDict>(std::move(other.dict_));
        break;
    }
  }
  // Ends the payload's lifetime; kind_ is left for the caller to set.
  void destroy_payload() noexcept {
    switch (kind_) {
      case PSTokenKind::Int:
      case PSTokenKind::Real:
      case PSTokenKind::Bool: break;
      case PSTokenKind::Literal: s_.~basic_string(); break;
      case PSTokenKind::Keyword: k_.~Keyword(); break;
      case PSTokenKind::String: bytes_.~Bytes(); break;
      case PSTokenKind::Array:
        release_nested();
        arr_.~PSTokenArray();
        break;
      case PSTokenKind::Dict:
        release_nested();
        dict_.~unique_ptr();
        break;
    }
  }
  // Leaves an Int 0 without recursing through nested containers. Scalars,
  // most of what the tokenizers overwrite, need nothing destroyed: only that
  // test is kept inline at every setter.
  [[gnu::always_inline]] void reset() noexcept {
    if (kind_ > PSTokenKind::Bool) release_payload();
    kind_ = PSTokenKind::Int;
    i_ = 0;
  }
  void release_payload() noexcept {
    if (kind_ >= PSTokenKind::Array) {
      PSToken old(std::move(*this));
      destroy_payload();
    } else {
      destroy_payload();
    }
  }

  union {
    std::int64_t i_;
    double r_;
    bool b_;
    std::string s_;
    Keyword k_;
    Bytes bytes_;
    PSTokenArray arr_;
    std::unique_ptr<PSTokenDict> dict_;
  };
  PSTokenKind kind_;
};

// Name-to-token map of Dict tokens (keys without the "/"), a NameDict.
class PSTokenDict : public NameDict<PSToken> {
 public:
  using NameDict::NameDict;

  // The dictionary of a closed "<< >>" from its items in order: a literal
  // followed by any item is an entry, a later equal key replacing the earlier
  // value; a literal with nothing after it, and any item that is not a
  // literal where a key is expected, is dropped. Keys and values are moved
  // out of `items`.
  static PSTokenDict from_items(PSTokenArray& items);

  // Same size and, for every key, equal values; does not recurse.
  friend bool operator==(const PSTokenDict& a, const PSTokenDict& b);
};

// Latin-1 bytes to UTF-8 text, one character per byte (name literals).
std::string name_from_bytes(ByteView bytes);

}  // namespace quarnel
