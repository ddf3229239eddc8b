// PDF values. A PDFObject is one of Null, Bool, Int, Real, Name, String,
// Array, Dict, Stream and Ref (in that order; the order is the kind number).
// References stay unresolved inside values: only the document resolves them.
// Copying a PDFObject is a deep clone, except that a stream's raw bytes are a
// shared slice of the file and are never copied. Copy, comparison and
// destruction do not recurse on the C++ stack, so values of any depth are
// safe; producers still stop at limits::kMaxNestingDepth.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/model/name_dict.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

struct PDFObjRef {
  std::uint32_t objid = 0;
  std::uint32_t genno = 0;
  friend bool operator==(const PDFObjRef&, const PDFObjRef&) = default;
};

class PDFObject;
class PDFDict;
struct PDFStream;

using PDFArray = std::vector<PDFObject>;

// Deleters defined where the boxed types are complete, so that this header
// never needs their size (some compilers instantiate the variant's destructor
// eagerly).
struct PDFDictDelete {
  void operator()(PDFDict* d) const noexcept;
};
struct PDFStreamDelete {
  void operator()(PDFStream* s) const noexcept;
};
using PDFDictBox = std::unique_ptr<PDFDict, PDFDictDelete>;
using PDFStreamBox = std::unique_ptr<PDFStream, PDFStreamDelete>;

enum class PDFObjectKind : std::uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Stream, Ref };

class PDFObject {
 public:
  PDFObject() noexcept = default;
  PDFObject(std::nullptr_t) noexcept {}
  PDFObject(bool b) noexcept : v_(std::in_place_index<1>, b) {}
  PDFObject(std::int64_t i) noexcept : v_(std::in_place_index<2>, i) {}
  PDFObject(int i) noexcept : v_(std::in_place_index<2>, std::int64_t{i}) {}
  PDFObject(double r) noexcept : v_(std::in_place_index<3>, r) {}
  PDFObject(PDFArray a) : v_(std::in_place_index<6>, std::move(a)) {}
  PDFObject(PDFDict d);
  PDFObject(PDFStream s);
  PDFObject(std::unique_ptr<PDFStream> s) noexcept;
  PDFObject(PDFObjRef r) noexcept : v_(std::in_place_index<9>, r) {}

  // Names hold text (Latin-1 reading of the name bytes, as UTF-8); strings hold bytes.
  static PDFObject name(std::string text) { return PDFObject(std::in_place_index<4>, std::move(text)); }
  static PDFObject string(Bytes bytes) { return PDFObject(std::in_place_index<5>, std::move(bytes)); }
  static PDFObject string(std::string_view bytes) { return string(Bytes(bytes.begin(), bytes.end())); }

  PDFObject(const PDFObject& other);
  PDFObject(PDFObject&& other) noexcept;
  PDFObject& operator=(const PDFObject& other);
  PDFObject& operator=(PDFObject&& other) noexcept;
  ~PDFObject();

  PDFObjectKind kind() const noexcept { return static_cast<PDFObjectKind>(v_.index()); }
  const char* type_name() const noexcept;

  bool is_null() const noexcept { return kind() == PDFObjectKind::Null; }
  bool is_bool() const noexcept { return kind() == PDFObjectKind::Bool; }
  bool is_int() const noexcept { return kind() == PDFObjectKind::Int; }
  bool is_real() const noexcept { return kind() == PDFObjectKind::Real; }
  bool is_number() const noexcept { return is_int() || is_real(); }
  bool is_name() const noexcept { return kind() == PDFObjectKind::Name; }
  bool is_string() const noexcept { return kind() == PDFObjectKind::String; }
  bool is_array() const noexcept { return kind() == PDFObjectKind::Array; }
  bool is_dict() const noexcept { return kind() == PDFObjectKind::Dict; }
  bool is_stream() const noexcept { return kind() == PDFObjectKind::Stream; }
  bool is_ref() const noexcept { return kind() == PDFObjectKind::Ref; }

  // Typed accessors: each accepts exactly one kind (as_num accepts Int and
  // Real) and fails with a type error naming what it expected and what it got.
  Result<bool> as_bool() const;
  Result<std::int64_t> as_int() const;
  Result<double> as_num() const;
  Result<std::reference_wrapper<const std::string>> as_name() const;
  Result<std::reference_wrapper<const Bytes>> as_string() const;
  Result<std::reference_wrapper<const PDFArray>> as_array() const;
  Result<std::reference_wrapper<const PDFDict>> as_dict() const;
  Result<std::reference_wrapper<const PDFStream>> as_stream() const;
  Result<PDFObjRef> as_ref() const;

  // Unchecked views for callers that tested the kind; nullptr on mismatch.
  const std::string* name_ptr() const noexcept { return kind() == PDFObjectKind::Name ? &std::get<4>(v_) : nullptr; }
  const Bytes* string_ptr() const noexcept { return kind() == PDFObjectKind::String ? &std::get<5>(v_) : nullptr; }
  const PDFArray* array_ptr() const noexcept { return std::get_if<6>(&v_); }
  PDFArray* array_ptr() noexcept { return std::get_if<6>(&v_); }
  const PDFDict* dict_ptr() const noexcept;
  PDFDict* dict_ptr() noexcept;
  const PDFStream* stream_ptr() const noexcept;
  PDFStream* stream_ptr() noexcept;

  // Deep structural equality (Real compares as floats; streams compare their
  // attributes and bytes).
  friend bool operator==(const PDFObject& a, const PDFObject& b);

 private:
  template <std::size_t I, class... Args>
  explicit PDFObject(std::in_place_index_t<I> tag, Args&&... args) : v_(tag, std::forward<Args>(args)...) {}

  friend struct PDFObjectAccess;

  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, PDFArray,
               PDFDictBox, PDFStreamBox, PDFObjRef>
      v_;
};

// The name-to-value map of dictionaries and stream attributes (NameDict).
class PDFDict : public NameDict<PDFObject> {
 public:
  using NameDict::NameDict;

  // Deep structural equality of the values, as for PDFObject; does not recurse.
  friend bool operator==(const PDFDict& a, const PDFDict& b);
};

struct PDFStream {
  PDFDict attrs;
  SharedBytes rawdata;
  bool rawdata_decrypted = false;
  std::optional<Bytes> data;
  std::optional<std::uint32_t> objid;
  std::optional<std::uint32_t> genno;

  PDFStream() = default;
  PDFStream(PDFDict a, Bytes raw) : attrs(std::move(a)), rawdata(SharedBytes::adopt(std::move(raw))) {}
  PDFStream(PDFDict a, SharedBytes raw) : attrs(std::move(a)), rawdata(std::move(raw)) {}

  const PDFObject* get(std::string_view key) const noexcept { return attrs.get(key); }
  const PDFObject* get_any(std::initializer_list<std::string_view> keys) const noexcept { return attrs.get_any(keys); }
  // Decoded bytes when stored, else the raw bytes; never decodes.
  ByteView get_data() const noexcept { return data ? ByteView(*data) : rawdata.span(); }
  ByteView get_rawdata() const noexcept { return rawdata.span(); }
  void set_objid(std::uint32_t id, std::uint32_t gen) noexcept {
    objid = id;
    genno = gen;
  }
  void set_rawdata_decrypted(Bytes bytes) {
    rawdata = SharedBytes::adopt(std::move(bytes));
    rawdata_decrypted = true;
    data.reset();
  }
};

}  // namespace quarnel
