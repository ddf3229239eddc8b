// Reading cross-reference sections (classic tables and cross-reference
// streams), the recovery scan that rebuilds a section from the object headers
// of the whole file, and reading one indirect object at a file offset.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "quarnel/utils/text.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/xref_syntax.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/parser/pdf_parser.hpp"

namespace quarnel {

using document::read_number;
using document::skip_xref_ws;
using document::starts_with_at;

namespace {

// The first bytes at a position as a quoted, escaped string for messages:
// invalid UTF-8 becomes U+FFFD; quotes, backslashes and control characters
// are escaped; other unprintable characters appear as \u{...}.
std::string quoted_preview(ByteView bytes) {
  std::string out = "\"";
  std::size_t i = 0;
  auto append_cp = [&out](char32_t c) { append_utf8(out, static_cast<std::uint32_t>(c)); };
  while (i < bytes.size()) {
    // Decode one UTF-8 character; an invalid sequence is one U+FFFD for its
    // maximal valid prefix.
    std::uint8_t b = bytes[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else {
      std::size_t need = 0;
      char32_t lo = 0x80, hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0Fu;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07u;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      }
      if (need == 0) {
        cp = 0xFFFD;
      } else {
        std::size_t k = 0;
        for (; k < need && i + 1 + k < bytes.size(); ++k) {
          std::uint8_t c = bytes[i + 1 + k];
          char32_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
          if (c < l || c > h) break;
          cp = (cp << 6) | (c & 0x3Fu);
        }
        if (k == need) {
          len = need + 1;
        } else {
          cp = 0xFFFD;
          len = k + 1;
        }
      }
    }
    i += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    bool printable = true;
    if (cp < 0x20 || cp == 0x7F) {
      printable = false;
    } else if (cp >= 0x80) {
      auto t = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(cp)));
      printable = !(t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE || t == U_PRIVATE_USE_CHAR ||
                    t == U_UNASSIGNED || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR ||
                    t == U_SPACE_SEPARATOR);
    }
    if (printable) {
      append_cp(cp);
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
  }
  out += '"';
  return out;
}

// Big-endian unsigned field of `width` bytes; only the low 64 bits remain.
std::uint64_t read_field(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

std::size_t sat_add(std::size_t a, std::size_t b) noexcept {
  std::size_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

bool is_line_end(std::uint8_t b) noexcept { return b == '\r' || b == '\n'; }

// Skips to the next CR or LF, then over every CR and LF that follows.
std::size_t skip_line(ByteView d, std::size_t pos) noexcept {
  while (pos < d.size() && !is_line_end(d[pos])) ++pos;
  while (pos < d.size() && is_line_end(d[pos])) ++pos;
  return pos;
}

std::size_t skip_spaces(ByteView d, std::size_t pos) noexcept {
  while (pos < d.size() && d[pos] == ' ') ++pos;
  return pos;
}

// The trailer dictionary that follows `pos` after whitespace, if "<<" starts
// there and a dictionary parses; else empty.
PDFDict parse_trailer_dict(ByteView d, std::size_t pos) {
  pos = skip_xref_ws(d, pos);
  if (!starts_with_at(d, pos, "<<")) return {};
  PDFParser parser(d.subspan(pos));
  auto obj = parser.parse_object();
  if (!obj || !obj->is_dict()) return {};
  return std::move(*obj->dict_ptr());
}

}  // namespace

Result<XRef> PDFDocument::load_xref_at(std::uint64_t offset) const {
  if (offset >= data_.len()) return fail(PdfError::no_valid_xref());
  auto pos = static_cast<std::size_t>(offset);
  if (starts_with_at(data_.as_slice(), pos, "xref")) return load_traditional_xref(pos);
  return load_xref_stream(pos);
}

Result<XRef> PDFDocument::load_traditional_xref(std::size_t offset) const {
  ByteView d = data_.as_slice();
  XRef xref;
  std::size_t pos = skip_xref_ws(d, sat_add(offset, 4));
  for (;;) {
    pos = skip_xref_ws(d, pos);
    if (pos >= d.size()) return xref;  // no trailer
    if (starts_with_at(d, pos, "trailer")) break;
    auto start = read_number(d.subspan(pos));
    if (!start) return fail(std::move(start.error()));
    pos += start->second;
    pos = skip_xref_ws(d, pos);
    auto count = read_number(d.subspan(std::min(pos, d.size())));
    if (!count) return fail(std::move(count.error()));
    pos += count->second;
    pos = skip_line(d, pos);
    auto first = static_cast<std::uint64_t>(start->first);
    // Each entry consumes at least one byte or ends the section, so the file's
    // length bounds this loop whatever the count says.
    for (std::int64_t i = 0; i < count->first; ++i) {
      auto off = read_number(d.subspan(std::min(pos, d.size())));
      if (!off) return fail(std::move(off.error()));
      pos = skip_spaces(d, pos + off->second);
      auto gen = read_number(d.subspan(std::min(pos, d.size())));
      if (!gen) return fail(std::move(gen.error()));
      pos = skip_spaces(d, pos + gen->second);
      if (pos >= d.size()) return xref;  // the entry counts as free; no trailer
      std::uint8_t marker = d[pos++];
      if (i == 0 && start->first > 0 && marker == 'f' && off->first == 0 && gen->first == 65535) {
        first = static_cast<std::uint64_t>(start->first) - 1;
      }
      pos = skip_line(d, pos);
      if (marker == 'n') {
        auto objid = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(i));
        XRefEntry e;
        e.offset = static_cast<std::size_t>(off->first);
        e.genno = static_cast<std::uint32_t>(gen->first);
        xref.offsets.insert_or_assign(objid, e);
      }
    }
  }
  xref.trailer = parse_trailer_dict(d, pos + 7);
  return xref;
}

Result<XRef> PDFDocument::load_xref_stream(std::size_t pos) const {
  auto obj = parse_object_at(pos, false);
  if (!obj) return fail(std::move(obj.error()));
  const PDFStream* stream = obj->stream_ptr();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj->type_name()));

  const PDFObject* w = stream->get("W");
  if (w == nullptr) return fail(PdfError::syntax("missing W in xref stream"));
  if (!w->is_array()) return fail(PdfError::type_error("array", w->type_name()));
  const PDFArray& warr = *w->array_ptr();
  if (warr.size() != 3) return fail(PdfError::syntax("W must have 3 elements"));
  std::size_t widths[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = warr[i].as_int();
    if (!v) return fail(std::move(v.error()));
    widths[i] = static_cast<std::size_t>(*v);
  }

  const PDFObject* size_obj = stream->get("Size");
  if (size_obj == nullptr) return fail(PdfError::syntax("missing Size in xref stream"));
  auto size = size_obj->as_int();
  if (!size) return fail(std::move(size.error()));

  std::vector<std::pair<std::uint32_t, std::size_t>> subsections;
  if (const PDFObject* index = stream->get("Index")) {
    if (!index->is_array()) return fail(PdfError::type_error("array", index->type_name()));
    const PDFArray& arr = *index->array_ptr();
    for (std::size_t i = 0; i + 1 < arr.size(); i += 2) {
      auto s = arr[i].as_int();
      if (!s) return fail(std::move(s.error()));
      auto c = arr[i + 1].as_int();
      if (!c) return fail(std::move(c.error()));
      subsections.emplace_back(static_cast<std::uint32_t>(*s), static_cast<std::size_t>(*c));
    }
  } else {
    subsections.emplace_back(0u, static_cast<std::size_t>(*size));
  }

  auto decoded = decode_stream_with_objid(*stream, 0, 0);
  if (!decoded) return fail(std::move(decoded.error()));
  const Bytes& data = *decoded;

  XRef xref;
  const std::size_t entry_size = sat_add(sat_add(widths[0], widths[1]), widths[2]);
  // Entries of zero width carry nothing (each would claim an object at file
  // offset 0), and reading them would be bounded only by the declared counts.
  if (entry_size > 0) {
    std::size_t at = 0;
    bool stop = false;
    for (const auto& [first, count] : subsections) {
      for (std::size_t i = 0; i < count; ++i) {
        if (entry_size > data.size() || at > data.size() - entry_size) {
          stop = true;
          break;
        }
        const std::uint8_t* p = data.data() + at;
        std::uint64_t type = widths[0] == 0 ? 1 : read_field(p, widths[0]);
        std::uint64_t f2 = read_field(p + widths[0], widths[1]);
        std::uint64_t f3 = read_field(p + widths[0] + widths[1], widths[2]);
        auto objid = static_cast<std::uint32_t>(first + static_cast<std::uint32_t>(i));
        if (type == 1) {
          XRefEntry e;
          e.offset = static_cast<std::size_t>(f2);
          e.genno = static_cast<std::uint32_t>(f3);
          xref.offsets.insert_or_assign(objid, e);
        } else if (type == 2) {
          XRefEntry e;
          e.offset = static_cast<std::size_t>(f3);
          e.genno = 0;
          e.in_stream = true;
          e.stream_objid = static_cast<std::uint32_t>(f2);
          xref.offsets.insert_or_assign(objid, e);
        }
        at += entry_size;
      }
      if (stop) break;
    }
  }

  xref.trailer = stream->attrs;
  for (std::string_view key : {"Length", "Filter", "DecodeParms", "W", "Index"}) xref.trailer.erase(key);
  return xref;
}

std::optional<std::size_t> PDFDocument::find_trailer() const { return document::find_last_trailer(data_.as_slice()); }

Result<XRef> PDFDocument::load_xref_fallback() const {
  recovery_scans_.fetch_add(1, std::memory_order_relaxed);
  XRef xref;
  xref.is_fallback = true;
  ByteView d = data_.as_slice();
  document::ObjectHeaderScanner scanner(file_keywords().obj);
  while (auto m = scanner.next()) {
    auto objid = document::parse_header_number(m->objid_text, std::numeric_limits<std::uint32_t>::max());
    auto genno = document::parse_header_number(m->genno_text, std::numeric_limits<std::uint32_t>::max());
    if (!objid || !genno) continue;
    XRefEntry e;
    e.offset = m->start;
    e.genno = static_cast<std::uint32_t>(*genno);
    xref.offsets.insert_or_assign(static_cast<std::uint32_t>(*objid), e);
  }
  if (auto t = find_trailer()) xref.trailer = parse_trailer_dict(d, *t + 7);
  if (xref.offsets.empty()) return fail(PdfError::no_valid_xref());
  return xref;
}

const XRef* PDFDocument::recovery_section() const {
  if (std::any_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; })) return nullptr;
  std::call_once(recovery_once_, [this] {
    if (auto section = load_xref_fallback()) recovery_xref_ = std::make_unique<XRef>(std::move(*section));
  });
  return recovery_xref_.get();
}

bool PDFDocument::offset_has_header(std::size_t offset, std::uint32_t objid) const {
  ByteView d = data_.as_slice();
  if (offset >= d.size()) return false;
  auto num = read_number(d.subspan(offset));
  if (!num || num->first != static_cast<std::int64_t>(objid)) return false;
  std::size_t pos = skip_xref_ws(d, offset + num->second);
  auto gen = read_number(d.subspan(pos));
  if (!gen) return false;
  pos = skip_xref_ws(d, pos + gen->second);
  return starts_with_at(d, pos, "obj");
}

const document::FileKeywords& PDFDocument::file_keywords() const {
  std::call_once(file_keywords_once_, [this] {
    file_keywords_ = std::make_unique<const document::FileKeywords>(
        document::scan_file_keywords(data_.as_slice(), limits::kMaxKeywordIndexEntries));
  });
  return *file_keywords_;
}

Result<PDFObject> PDFDocument::parse_object_at(std::size_t offset, bool fallback) const {
  ByteView d = data_.as_slice();
  if (offset >= d.size()) return fail(PdfError::syntax(fmt::format("object offset {} exceeds file size {}", offset, d.size())));
  std::size_t pos = offset;
  auto num = read_number(d.subspan(pos));
  if (!num) return fail(std::move(num.error()));
  pos = skip_xref_ws(d, pos + num->second);
  auto gen = read_number(d.subspan(pos));
  if (!gen) return fail(std::move(gen.error()));
  pos = skip_xref_ws(d, pos + gen->second);
  if (!starts_with_at(d, pos, "obj")) {
    ByteView preview = d.subspan(pos, std::min<std::size_t>(10, d.size() - pos));
    return fail(PdfError::syntax(fmt::format("expected 'obj' at offset {}, got {}", offset, quoted_preview(preview))));
  }
  pos = skip_xref_ws(d, pos + 3);
  ByteView rest = d.subspan(pos);
  PDFParser parser(rest);
  auto obj = parser.parse_object();
  if (!obj) return fail(std::move(obj.error()));
  PDFDict* dict = obj->dict_ptr();
  if (dict == nullptr) return std::move(*obj);

  std::size_t after = skip_xref_ws(d, pos + parser.tell());
  if (!starts_with_at(d, after, "stream")) return std::move(*obj);
  std::size_t start = after + 6;
  if (start < d.size() && d[start] == '\r') ++start;
  if (start < d.size() && d[start] == '\n') ++start;

  bool scan = fallback;
  if (const PDFObject* type = dict->get("Type")) {
    if (const std::string* t = type->name_ptr(); t != nullptr && (*t == "XRef" || *t == "ObjStm")) scan = true;
  }
  std::optional<std::size_t> length;
  if (!scan) {
    if (const PDFObject* len_obj = dict->get("Length")) {
      auto resolved = resolve_view(*len_obj);
      if (resolved && (*resolved)->is_int()) {
        std::int64_t v = *(*resolved)->as_int();
        if (v > 0) length = static_cast<std::size_t>(v);
      }
    }
  }
  std::size_t end = d.size();
  if (length && *length <= d.size() - start) {
    end = start + *length;
  } else if (fallback) {
    // A scanned file reads every stream up to the keyword, many of them more
    // than once (building the object-stream index reads them all again), so
    // there the keyword's positions come from the index.
    end = file_keywords().endstream.data_end(start).value_or(d.size());
  } else if (auto e = document::find_endstream(d.subspan(start))) {
    end = start + *e;
  }
  PDFStream stream(std::move(*dict), data_.as_bytes().slice(start, end - start));
  return PDFObject(std::move(stream));
}

}  // namespace quarnel
