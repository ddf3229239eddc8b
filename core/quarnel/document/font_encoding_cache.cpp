// The document's caches of simple-font code tables: one per indirect Encoding
// object, so that every font naming the same Encoding shares one table, and
// one per embedded font program, so that its built-in encoding is read once
// however many pages use the font. Each lock is held for the lookup and for
// the store, never while a table is built; two threads that miss together
// both build, and the later store wins. Each cache keeps at most
// limits::kMaxCachedFontEncodings entries.
#include <utility>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/font/font_program.hpp"
#include "quarnel/limits.hpp"

namespace quarnel {

namespace {

using TableCache = boost::unordered_flat_map<std::uint32_t, SharedCodeTable>;

std::optional<SharedCodeTable> lookup(std::mutex& mutex, const TableCache& cache, std::uint32_t objid) {
  std::lock_guard lock(mutex);
  auto it = cache.find(objid);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

// Stores `table`, replacing what another thread stored in the meantime; the
// replaced table is released after the lock.
void store(std::mutex& mutex, TableCache& cache, std::uint32_t objid, const SharedCodeTable& table) {
  SharedCodeTable replaced;
  std::lock_guard lock(mutex);
  auto it = cache.find(objid);
  if (it != cache.end()) {
    replaced = std::exchange(it->second, table);
  } else if (cache.size() < limits::kMaxCachedFontEncodings) {
    cache.emplace(objid, table);
  }
}

}  // namespace

SharedCodeTable PDFDocument::get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding) const {
  if (auto hit = lookup(font_encoding_mutex_, font_encoding_cache_, objid)) return *hit;
  std::optional<CodeTable> built = build_font_encoding(encoding);
  if (!built) return nullptr;
  auto table = std::make_shared<const CodeTable>(std::move(*built));
  store(font_encoding_mutex_, font_encoding_cache_, objid, table);
  return table;
}

SharedCodeTable PDFDocument::get_or_build_program_encoding(std::uint32_t objid, const PDFStream& program) const {
  if (auto hit = lookup(program_encoding_mutex_, program_encoding_cache_, objid)) return *hit;
  SharedCodeTable table;
  if (auto data = decode_stream(program)) {
    if (auto built = program_builtin_encoding(*data)) table = std::make_shared<const CodeTable>(std::move(*built));
  }
  store(program_encoding_mutex_, program_encoding_cache_, objid, table);
  return table;
}

}  // namespace quarnel
