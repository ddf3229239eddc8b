// The PostScript-style tokenizer shared by the object parser, the stack parser
// and the Python layer. PSBaseParser cuts PDF/PostScript syntax into tokens,
// one per call, each with the byte offset where it starts; it keeps no state
// between tokens beyond its position and never copies its input per token.
// Malformed input yields PdfError values (TokenError, UnexpectedEof) and the
// caller may go on reading after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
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
class PSToken {
 public:
  PSToken() noexcept : v_(std::in_place_index<0>, 0) {}
  static PSToken integer(std::int64_t v) { return PSToken(std::in_place_index<0>, v); }
  static PSToken real(double v) { return PSToken(std::in_place_index<1>, v); }
  static PSToken boolean(bool v) { return PSToken(std::in_place_index<2>, v); }
  static PSToken literal(std::string name) { return PSToken(std::in_place_index<3>, std::move(name)); }
  static PSToken keyword(Keyword k) { return PSToken(std::in_place_index<4>, std::move(k)); }
  static PSToken string(Bytes bytes) { return PSToken(std::in_place_index<5>, std::move(bytes)); }
  static PSToken array(PSTokenArray items) { return PSToken(std::in_place_index<6>, std::move(items)); }
  static PSToken dict(PSTokenDict d);

  PSToken(const PSToken& other);
  PSToken(PSToken&& other) noexcept = default;
  PSToken& operator=(const PSToken& other);
  PSToken& operator=(PSToken&& other) noexcept;
  // Scalars die inline; containers go through the non-recursive teardown.
  ~PSToken() {
    if (v_.index() >= 6) release_nested();
  }

  PSTokenKind kind() const noexcept { return static_cast<PSTokenKind>(v_.index()); }

  const std::int64_t* int_ptr() const noexcept { return std::get_if<0>(&v_); }
  const double* real_ptr() const noexcept { return std::get_if<1>(&v_); }
  const bool* bool_ptr() const noexcept { return std::get_if<2>(&v_); }
  const std::string* literal_ptr() const noexcept { return kind() == PSTokenKind::Literal ? &std::get<3>(v_) : nullptr; }
  const Keyword* keyword_ptr() const noexcept { return std::get_if<4>(&v_); }
  const Bytes* string_ptr() const noexcept { return kind() == PSTokenKind::String ? &std::get<5>(v_) : nullptr; }
  const PSTokenArray* array_ptr() const noexcept { return std::get_if<6>(&v_); }
  PSTokenArray* array_ptr() noexcept { return std::get_if<6>(&v_); }
  const PSTokenDict* dict_ptr() const noexcept;
  PSTokenDict* dict_ptr() noexcept;
  // Mutable views, so that parsers can move payloads out instead of copying.
  std::string* literal_ptr() noexcept { return kind() == PSTokenKind::Literal ? &std::get<3>(v_) : nullptr; }
  Keyword* keyword_ptr() noexcept { return std::get_if<4>(&v_); }
  Bytes* string_ptr() noexcept { return kind() == PSTokenKind::String ? &std::get<5>(v_) : nullptr; }

  bool is_keyword(Kw k) const noexcept {
    const Keyword* kw = keyword_ptr();
    return kw != nullptr && kw->is(k);
  }

  // Same kind and equal payloads; Real compares as floats, Dict as maps.
  friend bool operator==(const PSToken& a, const PSToken& b);

 private:
  template <std::size_t I, class... Args>
  explicit PSToken(std::in_place_index_t<I> tag, Args&&... args) : v_(tag, std::forward<Args>(args)...) {}
  friend struct TokenOps;
  void release_nested() noexcept;

  std::variant<std::int64_t, double, bool, std::string, Keyword, Bytes, PSTokenArray, std::unique_ptr<PSTokenDict>> v_;
};

// Name-to-token map of Dict tokens (keys without the "/"). Keys hash with the
// per-process seeded NameHash; iteration order is unspecified.
class PSTokenDict {
 public:
  using Map = boost::unordered_flat_map<std::string, PSToken, NameHash, NameEqual>;

  PSTokenDict() = default;

  const PSToken* get(std::string_view key) const noexcept {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  PSToken* get(std::string_view key) noexcept {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const noexcept { return map_.find(key) != map_.end(); }
  // Inserts or replaces.
  void set(std::string key, PSToken value) { map_.insert_or_assign(std::move(key), std::move(value)); }
  bool erase(std::string_view key) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    map_.erase(it);
    return true;
  }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }
  Map::iterator begin() noexcept { return map_.begin(); }
  Map::iterator end() noexcept { return map_.end(); }
  Map& map() noexcept { return map_; }
  const Map& map() const noexcept { return map_; }

  // Same size and, for every key, equal values; does not recurse.
  friend bool operator==(const PSTokenDict& a, const PSTokenDict& b);

 private:
  Map map_;
};

// A name literal (marked-content tags and the Python layer's literals).
struct PSLiteral {
  std::string name;
  friend bool operator==(const PSLiteral&, const PSLiteral&) = default;
};

class PSBaseParser {
 public:
  // Borrows `data`, which must outlive the parser.
  explicit PSBaseParser(ByteView data) noexcept : data_(data) {}
  // A private copy of the bytes.
  static PSBaseParser from_bytes(ByteView bytes);
  // Shares an existing buffer without copying.
  static PSBaseParser new_shared(SharedBytes buffer);

  std::size_t tell() const noexcept { return pos_; }
  // Sets both the position and the token start; a position at or past the end reads as end of data.
  void set_pos(std::size_t p) noexcept {
    pos_ = p;
    token_pos_ = p;
  }
  std::size_t token_pos() const noexcept { return token_pos_; }
  ByteView data() const noexcept { return data_; }
  // The bytes from the position to the end (empty past the end).
  ByteView remaining() const noexcept;

  // An error, nothing (end of data), or the next token with its start offset.
  Result<std::optional<std::pair<std::size_t, PSToken>>> next_token();

 private:
  SharedBytes owned_;  // keeps shared/copied input alive; empty when borrowed
  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t token_pos_ = 0;
};

// Latin-1 bytes to UTF-8 text, one character per byte (name literals).
std::string name_from_bytes(ByteView bytes);

}  // namespace quarnel
