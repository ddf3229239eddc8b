#include "quarnel/device/tag_extractor.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarnel/utils/text.hpp"

namespace quarnel {

namespace {

// Entries that must be zero for a quarter turn may be this far off.
constexpr double kRotationTolerance = 1e-9;

bool near_zero(double v) noexcept { return std::fabs(v) < kRotationTolerance; }

void append_scalar_value(std::string& out, const PDFStackValue& v) {
  switch (v.kind()) {
    case PDFStackValue::Kind::Int: fmt::format_to(std::back_inserter(out), "Int({})", *v.int_ptr()); break;
    case PDFStackValue::Kind::Real: out += "Real(" + format_float_debug(*v.real_ptr()) + ")"; break;
    case PDFStackValue::Kind::Bool: out += *v.bool_ptr() ? "Bool(true)" : "Bool(false)"; break;
    case PDFStackValue::Kind::Name: out += "Name(" + format_quoted_debug(*v.name_ptr()) + ")"; break;
    case PDFStackValue::Kind::String: {
      out += "String([";
      bool first = true;
      for (std::uint8_t b : *v.string_ptr()) {
        if (!first) out += ", ";
        first = false;
        fmt::format_to(std::back_inserter(out), "{}", b);
      }
      out += "])";
      break;
    }
    case PDFStackValue::Kind::Array:
    case PDFStackValue::Kind::Dict: break;
  }
}

}  // namespace

int rotation_from_ctm(const Matrix& ctm) noexcept {
  const auto [a, b, c, d, e, f] = ctm;
  if (near_zero(a) && near_zero(d)) {
    if (b < 0 && c > 0) return 90;
    if (b > 0 && c < 0) return 270;
  }
  if (near_zero(b) && near_zero(c) && a < 0 && d < 0) return 180;
  return 0;
}

std::string stack_value_debug(const PDFStackValue& value) {
  // Arrays and dictionaries nest as the content's property lists do: an
  // explicit stack of open containers instead of recursion.
  struct Frame {
    const PDFStackValue* value;
    std::size_t next;
    std::vector<const PDFStackDict::value_type*> entries;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&](const PDFStackValue& v) {
    if (v.array_ptr() != nullptr) {
      out += "Array([";
      stack.push_back({&v, 0, {}});
    } else if (const PDFStackDict* dict = v.dict_ptr()) {
      out += "Dict({";
      Frame f{&v, 0, {}};
      f.entries.reserve(dict->size());
      for (const auto& entry : *dict) f.entries.push_back(&entry);
      stack.push_back(std::move(f));
    } else {
      append_scalar_value(out, v);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const PDFStackArray* arr = top.value->array_ptr();
    const std::size_t count = arr ? arr->size() : top.entries.size();
    if (top.next == count) {
      out += arr ? "])" : "})";
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i > 0) out += ", ";
    if (arr) {
      open((*arr)[i]);
    } else {
      const auto* entry = top.entries[i];
      out += format_quoted_debug(entry->first);
      out += ": ";
      open(entry->second);
    }
  }
  return out;
}

void TagExtractor::begin_page(std::uint32_t /*pageid*/, const Rect& mediabox, const Matrix& ctm) {
  write_bytes(fmt::format("<page id=\"{}\" bbox=\"{}\" rotate=\"{}\">", pageno_, bbox2str(mediabox),
                          rotation_from_ctm(ctm)));
}

void TagExtractor::end_page(std::uint32_t /*pageid*/) {
  write_bytes("</page>\n");
  ++pageno_;
}

void TagExtractor::render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> seq,
                                 const PDFColorSpace& /*ncs*/, const PDFGraphicState& /*graphicstate*/) {
  std::string kept;
  for (const PDFTextSeqItem& item : seq) {
    if (!item.is_bytes()) continue;
    kept.clear();
    for (std::uint8_t b : item.bytes) {
      if (b >= 32 && b <= 126) kept.push_back(static_cast<char>(b));
    }
    if (!kept.empty()) write_bytes(enc(kept));
  }
}

void TagExtractor::begin_tag(const PSLiteral& tag, const PDFStackDict* props) {
  std::string attrs;
  if (props && !props->empty()) {
    std::vector<const PDFStackDict::value_type*> entries;
    entries.reserve(props->size());
    for (const auto& entry : *props) entries.push_back(&entry);
    // Byte-wise order of the keys: upper case before lower case.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      fmt::format_to(std::back_inserter(attrs), " {}=\"{}\"", enc(entry->first).view(),
                     enc(stack_value_debug(entry->second)).view());
    }
  }
  write_bytes(fmt::format("<{}{}>", enc(tag.name).view(), attrs));
  stack_.push_back(tag);
}

void TagExtractor::end_tag() {
  if (stack_.empty()) return;
  const PSLiteral tag = std::move(stack_.back());
  stack_.pop_back();
  write_bytes(fmt::format("</{}>", enc(tag.name).view()));
}

void TagExtractor::do_tag(const PSLiteral& tag, const PDFStackDict* props) {
  begin_tag(tag, props);
  stack_.pop_back();
}

}  // namespace quarnel
