/*
 * Turns the number tree of page labels into a list of ranges sorted by first page, then produces
 * one label per call. Creation flattens the tree and loads the first range; each later call
 * formats the current value, then steps both value and page, and loads the next range when its
 * first page is reached. For example, with a roman range at page 0, a decimal range at page 4 and
 * six pages, the labels are i, ii, iii, iv, 1, 2.
 */
#include "quarnel/document/page_labels.hpp"

#include <algorithm>
#include <set>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace document {

std::string format_roman(std::uint32_t n) {
  // Also bounds the output: the largest 32-bit number would otherwise begin with over four million
  // letters m.
  if (n > limits::kMaxRomanPageNumber) return std::to_string(n);
  // Values must stay in descending order, with the subtractive pairs among them, for the greedy
  // loop to work: 14 takes x, leaving 4, which matches iv before i. Zero matches nothing and gives
  // an empty string.
  static constexpr std::pair<std::uint32_t, const char*> table[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, letters] : table) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

std::string format_alpha(std::uint32_t n) {
  std::string out;
  if (n == 0) return out;
  for (;;) {
    // There is no letter for zero, so one is taken off before each digit. For 28, 27 % 26 gives b
    // and 27 / 26 leaves 1, which becomes a in front: ab.
    n -= 1;
    out.insert(out.begin(), static_cast<char>('a' + n % 26));
    if (n < 26) break;
    n /= 26;
  }
  return out;
}

}  // namespace document

namespace {

// Checks structure byte by byte. The lead byte sets how many continuation bytes follow and, for
// some leads, a narrower range for the first of them: this rules out overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4).
bool valid_utf8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap; a sequence cut off by the end is
    // invalid.
    if (b.size() - i - 1 < len) return false;
    for (std::size_t k = 1; k <= len; ++k) {
      std::uint8_t x = b[i + k];
      if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len + 1;
  }
  return true;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Collects the ranges of the whole tree without recursion. Unlike the page tree walk, a kid that
// cannot be resolved or is not a dictionary fails the whole parse.
Result<std::vector<PageLabels::Range>> PageLabels::parse_number_tree(const PDFDocument& doc, const PDFDict& node,
                                                                     std::optional<std::uint32_t> node_objid) {
  std::vector<Range> out;
  std::set<std::uint32_t> visited;
  // The root counts as visited, so a kid that refers back to it is skipped.
  if (node_objid) visited.insert(*node_objid);

  // Pending kids, last first; each with its depth. The root is handled first.
  struct Pending {
    // Held by value, because the resolved Kids array is released when walk_node returns.
    PDFObject element;
    std::size_t depth;
  };
  std::vector<Pending> stack;

  auto walk_node = [&](const PDFDict& dict, std::size_t depth) -> Result<void> {
    if (const PDFObject* nums = dict.get("Nums")) {
      auto arr = doc.resolve_view(*nums);
      if (!arr) return fail(std::move(arr.error()));
      if (!(*arr)->is_array()) return fail(PdfError::type_error("array", (*arr)->type_name()));
      const PDFArray& a = *(*arr)->array_ptr();
      // Nums alternates first page and label dictionary; a last key without a value is ignored.
      for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        if (!a[i].is_int()) return fail(PdfError::type_error("int", a[i].type_name()));
        auto value = doc.resolve_view(a[i + 1]);
        if (!value) return fail(std::move(value.error()));
        const PDFDict* d = (*value)->dict_ptr();
        // A value that is not a dictionary still starts a range, one with no prefix or style, so
        // it ends the range before it.
        out.emplace_back(*a[i].as_int(), d != nullptr ? *d : PDFDict{});
      }
    }
    if (const PDFObject* kids = dict.get("Kids")) {
      auto arr = doc.resolve_view(*kids);
      if (!arr) return fail(std::move(arr.error()));
      if (!(*arr)->is_array()) return fail(PdfError::type_error("array", (*arr)->type_name()));
      const PDFArray& a = *(*arr)->array_ptr();
      for (std::size_t i = a.size(); i-- > 0;) stack.push_back(Pending{a[i], depth + 1});
    }
    return {};
  };

  if (auto r = walk_node(node, 0); !r) return fail(std::move(r.error()));
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // Kids that are too deep are dropped without an error, and the ranges found so far are kept.
    if (p.depth > limits::kMaxNumberTreeDepth) continue;
    if (p.element.is_ref()) {
      // A node reached again through a reference contributes nothing.
      if (!visited.insert(p.element.as_ref()->objid).second) continue;
    }
    auto kid = doc.resolve_view(p.element);
    if (!kid) return fail(std::move(kid.error()));
    const PDFDict* d = (*kid)->dict_ptr();
    if (d == nullptr) return fail(PdfError::type_error("dict", (*kid)->type_name()));
    if (auto r = walk_node(*d, p.depth); !r) return fail(std::move(r.error()));
  }
  if (out.size() > 1) {
    // Keys may be out of order across the tree. The sort is stable, so ranges with the same first
    // page stay in tree order.
    std::stable_sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  }
  return out;
}

Result<PageLabels> PageLabels::create(const PDFDocument& doc, const PDFObject& root,
                                      std::optional<std::uint32_t> root_objid, std::size_t page_count) {
  const PDFDict* dict = root.dict_ptr();
  if (dict == nullptr) return fail(PdfError::type_error("dict", root.type_name()));
  auto ranges = parse_number_tree(doc, *dict, root_objid);
  if (!ranges) return fail(std::move(ranges.error()));
  if (ranges->empty()) return fail(PdfError::no_page_labels());
  PageLabels labels;
  labels.ranges_ = std::move(*ranges);
  // Pages before the first listed range need a range too: if the first one starts at page 4, pages
  // 0 to 3 get empty labels.
  if (labels.ranges_.front().first != 0) labels.ranges_.insert(labels.ranges_.begin(), Range{0, PDFDict{}});
  labels.page_count_ = page_count;
  // Loads the state that next() reads, so it has to come after the ranges are final.
  labels.init_range(0);
  return labels;
}

// Resets every per-range field, so that no style, prefix or end carries over from the range
// before. An index past the end leaves the state as it is.
void PageLabels::init_range(std::size_t idx) {
  if (idx >= ranges_.size()) return;
  range_idx_ = idx;
  const auto& [start, dict] = ranges_[idx];
  current_page_ = start;
  style_.reset();
  if (const PDFObject* s = dict.get("S"); s != nullptr && s->is_name()) style_ = *s->name_ptr();
  prefix_.clear();
  // A prefix that is not valid UTF-8 is left out, and the label is then the number alone.
  if (const PDFObject* p = dict.get("P"); p != nullptr && p->is_string() && valid_utf8(*p->string_ptr())) {
    const Bytes& b = *p->string_ptr();
    prefix_.assign(b.begin(), b.end());
  }
  current_value_ = 1;
  if (const PDFObject* st = dict.get("St"); st != nullptr && st->is_int()) current_value_ = *st->as_int();
  range_end_.reset();
  if (idx + 1 < ranges_.size()) range_end_ = ranges_[idx + 1].first;
}

std::string PageLabels::format_label() const {
  // With no style, or one longer than a letter, the label is just the prefix.
  if (!style_ || style_->size() != 1) return {};
  // Roman and letter styles work on the low 32 bits, while decimal prints the full signed value.
  const auto low32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(current_value_) & 0xFFFFFFFFu);
  std::string s;
  switch ((*style_)[0]) {
    case 'D':
      return std::to_string(current_value_);
    case 'r':
      return document::format_roman(low32);
    case 'R':
      s = document::format_roman(low32);
      break;
    case 'a':
      return document::format_alpha(low32);
    case 'A':
      s = document::format_alpha(low32);
      break;
    default:
      return {};
  }
  for (char& c : s) c = upper(c);
  return s;
}

std::optional<std::string> PageLabels::next() {
  if (static_cast<std::uint64_t>(current_page_) >= page_count_) return std::nullopt;
  // Checked before formatting, so the first page of a range already uses that range's style and
  // start value.
  if (range_end_ && current_page_ >= *range_end_) init_range(range_idx_ + 1);
  std::string label = prefix_ + format_label();
  // Saturate instead of overflowing: a start value near the 64-bit limit
  // keeps printing that value.
  if (current_value_ < INT64_MAX) ++current_value_;
  if (current_page_ < INT64_MAX) ++current_page_;
  return label;
}

}  // namespace quarnel
