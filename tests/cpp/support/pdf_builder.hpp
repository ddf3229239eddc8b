// Test PDF builder (header only). Writes well-formed PDF files whose
// cross-reference offsets are computed, so that tests can describe a
// document object by object in PDF syntax and get exact bytes back:
//
//   quarnel::testing::PdfBuilder b;
//   auto content = b.add_stream("", "BT /F1 12 Tf (Hi) Tj ET", /*flate=*/true);
//   auto page = b.add_page("[0 0 612 792]", content);   // adds the page tree
//   std::string pdf = b.build();                          // classic xref
//   std::string pdf2 = b.build(BuildOptions::stream(/*objstms=*/true));
//
// It supports classic tables and cross-reference streams, object streams,
// Flate-compressed streams, incremental updates (new_revision), page labels
// and generation numbers, and offers damage helpers (broken startxref,
// shifted offsets, truncation, removed trailer) for recovery tests. The same
// builder exists in Python as tests/fixtures/pdfbuilder.py.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/zlib.hpp"

namespace quarnel::testing {

enum class XRefStyle { Table, Stream };

struct BuildOptions {
  XRefStyle xref = XRefStyle::Table;
  // Pack every eligible object (not a stream, generation 0, not the catalog
  // unless allowed) into object streams. Needs XRefStyle::Stream.
  bool object_streams = false;
  std::size_t objects_per_stream = 100;
  bool compress_streams_of_objects = true;  // Flate for object and xref streams
  std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // Text added inside every trailer (or xref stream dictionary).
  std::string trailer_extra;

  // Shorthands: a cross-reference stream, optionally with object streams.
  static BuildOptions stream(bool objstms = false, std::size_t per_stream = 100) {
    BuildOptions o;
    o.xref = XRefStyle::Stream;
    o.object_streams = objstms;
    o.objects_per_stream = per_stream;
    return o;
  }
  static BuildOptions with_trailer(std::string extra) {
    BuildOptions o;
    o.trailer_extra = std::move(extra);
    return o;
  }
};

class PdfBuilder {
 public:
  struct Object {
    std::string body;         // the value, or the stream dictionary entries
    bool is_stream = false;
    std::string data;         // stream data as written (already encoded)
    std::string filter;       // e.g. "/FlateDecode"; empty for none
    std::uint32_t gen = 0;
    bool packable = true;     // may go into an object stream
  };

  PdfBuilder() {
    revisions_.emplace_back();
    revision_trailers_.emplace_back();
  }

  // The next unused object number (reserved, defined later with set()).
  std::uint32_t reserve() { return next_id_++; }

  std::uint32_t add(std::string body) {
    std::uint32_t id = reserve();
    set(id, std::move(body));
    return id;
  }
  void set(std::uint32_t id, std::string body, std::uint32_t gen = 0) {
    Object o;
    o.body = std::move(body);
    o.gen = gen;
    put(id, std::move(o));
  }
  // A stream; `dict_entries` are extra dictionary entries ("/Type /XObject
  // ..."); /Length (and /Filter when `flate`) are written by the builder.
  std::uint32_t add_stream(std::string dict_entries, std::string_view data, bool flate = false) {
    std::uint32_t id = reserve();
    set_stream(id, std::move(dict_entries), data, flate);
    return id;
  }
  void set_stream(std::uint32_t id, std::string dict_entries, std::string_view data, bool flate = false,
                  std::uint32_t gen = 0) {
    Object o;
    o.is_stream = true;
    o.body = std::move(dict_entries);
    o.data = flate ? deflate_bytes(data) : std::string(data);
    o.filter = flate ? "/FlateDecode" : "";
    o.gen = gen;
    o.packable = false;
    put(id, std::move(o));
  }
  // A stream whose data and dictionary are written exactly as given (no
  // /Length added): for damaged or unusual streams.
  void set_raw_stream(std::uint32_t id, std::string full_dict, std::string_view raw_data) {
    Object o;
    o.is_stream = true;
    o.body = std::move(full_dict);
    o.data = std::string(raw_data);
    o.filter = "\x01raw";
    o.packable = false;
    put(id, std::move(o));
  }
  void set_packable(std::uint32_t id, bool packable) { find(id).packable = packable; }

  void set_root(std::uint32_t id) { root_ = id; }
  void set_info(std::uint32_t id) { info_ = id; }
  std::optional<std::uint32_t> root() const { return root_; }

  // The page tree: ensures a catalog and a root Pages node exist, then adds a
  // page with the given media box and content stream (0 for none).
  std::uint32_t add_page(std::string mediabox = "[0 0 612 792]", std::uint32_t contents = 0,
                         std::string extra = "") {
    ensure_page_tree();
    std::string body = "<< /Type /Page /Parent " + ref(pages_id_);
    if (!mediabox.empty()) body += " /MediaBox " + mediabox;
    if (contents != 0) body += " /Contents " + ref(contents);
    if (!extra.empty()) body += " " + extra;
    body += " >>";
    std::uint32_t id = add(std::move(body));
    page_ids_.push_back(id);
    rewrite_pages_node();
    return id;
  }
  // Adds `n` pages, each with a one-line text content stream.
  void add_text_pages(std::size_t n, bool flate = false) {
    ensure_page_tree();
    if (font_id_ == 0) font_id_ = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < n; ++i) {
      std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(page_ids_.size() + 1) + ") Tj ET";
      std::uint32_t c = add_stream("", text, flate);
      add_page("[0 0 612 792]", c, "/Resources << /Font << /F1 " + ref(font_id_) + " >> >>");
    }
  }
  // Adds "/PageLabels << /Nums [...] >>" to the catalog.
  void set_page_labels(std::string nums) {
    ensure_page_tree();
    catalog_extra_ = "/PageLabels << /Nums [" + nums + "] >>";
    rewrite_catalog();
  }
  void set_catalog_extra(std::string extra) {
    ensure_page_tree();
    catalog_extra_ = std::move(extra);
    rewrite_catalog();
  }
  void set_pages_extra(std::string extra) {
    ensure_page_tree();
    pages_extra_ = std::move(extra);
    rewrite_pages_node();
  }
  std::uint32_t pages_id() const { return pages_id_; }
  const std::vector<std::uint32_t>& page_ids() const { return page_ids_; }

  // Objects set from now on go into a new incremental update.
  void new_revision() {
    revisions_.emplace_back();
    revision_trailers_.emplace_back();
  }
  // Text added to the trailer of the current revision only (a repeated key
  // overrides the builder's own entry, the later key winning).
  void set_revision_trailer(std::string extra) { revision_trailers_.back() = std::move(extra); }

  static std::string ref(std::uint32_t id, std::uint32_t gen = 0) {
    return std::to_string(id) + " " + std::to_string(gen) + " R";
  }

  // The file. After the call, offsets() holds each object's header offset in
  // the last revision that wrote it, and startxrefs() each section's offset.
  std::string build(const BuildOptions& opt = {}) {
    if (opt.object_streams && opt.xref != XRefStyle::Stream) throw std::logic_error("object streams need xref streams");
    std::string out = opt.header;
    offsets_.clear();
    startxrefs_.clear();
    std::optional<std::size_t> prev;
    std::uint32_t size = next_id_;
    for (std::size_t r = 0; r < revisions_.size(); ++r) {
      const auto& rev = revisions_[r];
      // Where each object of this revision lives.
      std::map<std::uint32_t, Loc> locs;
      std::vector<std::uint32_t> packed;
      for (const auto& [id, o] : rev) {
        bool pack = opt.object_streams && o.packable && !o.is_stream && o.gen == 0;
        if (pack) packed.push_back(id);
      }
      for (const auto& [id, o] : rev) {
        if (std::find(packed.begin(), packed.end(), id) != packed.end()) continue;
        locs[id] = Loc{1, out.size(), o.gen};
        offsets_[id] = out.size();
        write_object(out, id, o);
      }
      // Object streams, numbered after every other object.
      std::uint32_t extra_id = size;
      for (std::size_t start = 0; start < packed.size(); start += opt.objects_per_stream) {
        std::size_t end = std::min(packed.size(), start + opt.objects_per_stream);
        std::uint32_t stm_id = extra_id++;
        std::string header, body;
        for (std::size_t i = start; i < end; ++i) {
          header += std::to_string(packed[i]) + " " + std::to_string(body.size()) + " ";
          body += rev.at(packed[i]).body + "\n";
          locs[packed[i]] = Loc{2, stm_id, static_cast<std::uint32_t>(i - start)};
        }
        Object s;
        s.is_stream = true;
        std::string payload = header + body;
        s.body = "/Type /ObjStm /N " + std::to_string(end - start) + " /First " + std::to_string(header.size());
        s.data = opt.compress_streams_of_objects ? deflate_bytes(payload) : payload;
        s.filter = opt.compress_streams_of_objects ? "/FlateDecode" : "";
        locs[stm_id] = Loc{1, out.size(), 0};
        offsets_[stm_id] = out.size();
        write_object(out, stm_id, s);
      }
      std::uint32_t rev_size = std::max(size, extra_id);
      std::string trailer_entries = "/Size " + std::to_string(rev_size + (opt.xref == XRefStyle::Stream ? 1 : 0));
      if (root_) trailer_entries += " /Root " + ref(*root_);
      if (info_) trailer_entries += " /Info " + ref(*info_);
      if (prev) trailer_entries += " /Prev " + std::to_string(*prev);
      if (!opt.trailer_extra.empty()) trailer_entries += " " + opt.trailer_extra;
      if (!revision_trailers_[r].empty()) trailer_entries += " " + revision_trailers_[r];
      std::size_t xref_at = out.size();
      bool first_rev = !prev.has_value();
      if (opt.xref == XRefStyle::Table) {
        write_table(out, locs, first_rev);
        out += "trailer\n<< " + trailer_entries + " >>\n";
      } else {
        std::uint32_t xs_id = rev_size;
        locs[xs_id] = Loc{1, xref_at, 0};
        offsets_[xs_id] = xref_at;
        write_xref_stream(out, xs_id, locs, first_rev, trailer_entries, opt);
        size = rev_size + 1;
      }
      out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
      startxrefs_.push_back(xref_at);
      prev = xref_at;
      size = std::max(size, rev_size);
    }
    return out;
  }

  const std::map<std::uint32_t, std::size_t>& offsets() const { return offsets_; }
  const std::vector<std::size_t>& startxrefs() const { return startxrefs_; }

 private:
  struct Loc {
    int type;              // 1 in file, 2 in object stream
    std::size_t f2;        // offset, or object stream number
    std::uint32_t f3;      // generation, or index
  };

  void put(std::uint32_t id, Object o) {
    if (id >= next_id_) next_id_ = id + 1;
    revisions_.back()[id] = std::move(o);
  }
  Object& find(std::uint32_t id) {
    for (auto it = revisions_.rbegin(); it != revisions_.rend(); ++it) {
      auto f = it->find(id);
      if (f != it->end()) return f->second;
    }
    throw std::logic_error("no such object");
  }

  void ensure_page_tree() {
    if (pages_id_ != 0) return;
    catalog_id_ = reserve();
    pages_id_ = reserve();
    root_ = catalog_id_;
    rewrite_catalog();
    rewrite_pages_node();
  }
  void rewrite_catalog() {
    std::string body = "<< /Type /Catalog /Pages " + ref(pages_id_);
    if (!catalog_extra_.empty()) body += " " + catalog_extra_;
    set(catalog_id_, body + " >>");
  }
  void rewrite_pages_node() {
    std::string kids;
    for (std::uint32_t k : page_ids_) kids += ref(k) + " ";
    std::string body = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_ids_.size());
    if (!pages_extra_.empty()) body += " " + pages_extra_;
    set(pages_id_, body + " >>");
  }

  static void write_object(std::string& out, std::uint32_t id, const Object& o) {
    out += std::to_string(id) + " " + std::to_string(o.gen) + " obj\n";
    if (!o.is_stream) {
      out += o.body + "\nendobj\n";
      return;
    }
    if (o.filter == "\x01raw") {
      out += o.body + "\nstream\n" + o.data + "\nendstream\nendobj\n";
      return;
    }
    out += "<< /Length " + std::to_string(o.data.size());
    if (!o.filter.empty()) out += " /Filter " + o.filter;
    if (!o.body.empty()) out += " " + o.body;
    out += " >>\nstream\n" + o.data + "\nendstream\nendobj\n";
  }

  // Consecutive runs of object numbers, each a subsection.
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(const std::vector<std::uint32_t>& ids) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t id : ids) {
      if (!out.empty() && out.back().first + out.back().second == id) {
        ++out.back().second;
      } else {
        out.emplace_back(id, 1);
      }
    }
    return out;
  }

  static std::vector<std::uint32_t> listed_ids(const std::map<std::uint32_t, Loc>& locs, bool first_rev) {
    std::vector<std::uint32_t> ids;
    if (first_rev) {
      std::uint32_t max = locs.empty() ? 0 : locs.rbegin()->first;
      for (std::uint32_t i = 0; i <= max; ++i) ids.push_back(i);
    } else {
      for (const auto& [id, l] : locs) ids.push_back(id);
    }
    return ids;
  }

  static void write_table(std::string& out, const std::map<std::uint32_t, Loc>& locs, bool first_rev) {
    out += "xref\n";
    for (auto [start, count] : runs(listed_ids(locs, first_rev))) {
      out += std::to_string(start) + " " + std::to_string(count) + "\n";
      for (std::uint32_t id = start; id < start + count; ++id) {
        char line[32];
        auto it = locs.find(id);
        if (it == locs.end()) {
          std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, id == 0 ? 65535u : 0u);
        } else {
          std::snprintf(line, sizeof line, "%010zu %05u n\r\n", it->second.f2, it->second.f3);
        }
        out += line;
      }
    }
  }

  static void write_xref_stream(std::string& out, std::uint32_t xs_id, const std::map<std::uint32_t, Loc>& locs,
                                bool first_rev, const std::string& trailer_entries, const BuildOptions& opt) {
    std::string data;
    auto ids = listed_ids(locs, first_rev);
    std::string index;
    for (auto [start, count] : runs(ids)) index += std::to_string(start) + " " + std::to_string(count) + " ";
    for (std::uint32_t id : ids) {
      auto it = locs.find(id);
      unsigned type = 0;
      std::uint64_t f2 = 0, f3 = id == 0 ? 65535 : 0;
      if (it != locs.end()) {
        type = static_cast<unsigned>(it->second.type);
        f2 = it->second.f2;
        f3 = it->second.f3;
      }
      data += static_cast<char>(type);
      for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((f2 >> s) & 0xFF);
      data += static_cast<char>((f3 >> 8) & 0xFF);
      data += static_cast<char>(f3 & 0xFF);
    }
    Object s;
    s.is_stream = true;
    s.body = "/Type /XRef /W [1 4 2] /Index [" + index + "] " + trailer_entries;
    s.data = opt.compress_streams_of_objects ? deflate_bytes(data) : data;
    s.filter = opt.compress_streams_of_objects ? "/FlateDecode" : "";
    write_object(out, xs_id, s);
  }

  std::vector<std::map<std::uint32_t, Object>> revisions_;
  std::vector<std::string> revision_trailers_;
  std::uint32_t next_id_ = 1;
  std::optional<std::uint32_t> root_;
  std::optional<std::uint32_t> info_;
  std::uint32_t catalog_id_ = 0;
  std::uint32_t pages_id_ = 0;
  std::uint32_t font_id_ = 0;
  std::vector<std::uint32_t> page_ids_;
  std::string catalog_extra_;
  std::string pages_extra_;
  std::map<std::uint32_t, std::size_t> offsets_;
  std::vector<std::size_t> startxrefs_;
};

// ---- Damage helpers: each returns a changed copy. ---------------------------

// The number after the last "startxref" replaced by `text`.
inline std::string with_startxref(std::string pdf, std::string_view text) {
  std::size_t at = pdf.rfind("startxref");
  if (at == std::string::npos) return pdf;
  std::size_t num = pdf.find_first_of("0123456789", at);
  std::size_t end = pdf.find_first_not_of("0123456789", num);
  pdf.replace(num, end - num, text);
  return pdf;
}
// `n` bytes of comment inserted after the header line: every recorded offset
// then points `n` bytes too early.
inline std::string shift_offsets(std::string pdf, std::size_t n) {
  std::size_t eol = pdf.find('\n');
  std::string junk = "%" + std::string(n > 1 ? n - 2 : 0, 'x') + "\n";
  junk.resize(n, '\n');
  pdf.insert(eol + 1, junk);
  return pdf;
}
inline std::string truncate_to(std::string pdf, std::size_t n) {
  pdf.resize(std::min(n, pdf.size()));
  return pdf;
}
// Every "trailer" keyword and its dictionary removed (classic files).
inline std::string without_trailer(std::string pdf) {
  for (std::size_t at; (at = pdf.find("trailer")) != std::string::npos;) {
    std::size_t end = pdf.find(">>", at);
    if (end == std::string::npos) break;
    pdf.erase(at, end + 2 - at);
  }
  return pdf;
}

// Every in-use entry of every classic table moved by `delta` bytes (only
// those of the object numbers in `objids` when not empty). The tables keep
// their length, so "startxref" and every "Prev" stay right while the entries
// point to the wrong bytes.
inline std::string shift_entries(std::string pdf, long long delta, const std::vector<std::uint32_t>& objids = {}) {
  for (std::size_t pos = 0, at; (at = pdf.find("\nxref", pos)) != std::string::npos;) {
    std::size_t line_at = pdf.find('\n', at + 1) + 1;
    std::uint32_t objid = 0;
    while (line_at < pdf.size()) {
      std::size_t end = pdf.find('\n', line_at);
      if (end == std::string::npos) end = pdf.size();
      const std::string line = pdf.substr(line_at, end - line_at);
      unsigned long long a = 0, b = 0;
      char kind = 0;
      if (line.rfind("trailer", 0) == 0) break;
      if (std::sscanf(line.c_str(), "%llu %llu %c", &a, &b, &kind) == 3) {
        if (kind == 'n' && (objids.empty() || std::find(objids.begin(), objids.end(), objid) != objids.end())) {
          char digits[11];
          std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(a) + delta);
          pdf.replace(line_at, 10, digits);
        }
        ++objid;
      } else if (std::sscanf(line.c_str(), "%llu %llu", &a, &b) == 2) {
        objid = static_cast<std::uint32_t>(a);
      } else {
        break;
      }
      line_at = end + 1;
    }
    pos = line_at;
  }
  return pdf;
}

}  // namespace quarnel::testing
