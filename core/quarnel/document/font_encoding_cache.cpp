// The document's caches of simple-font code tables: one per indirect Encoding
// object, so that every font naming the same Encoding shares one table, and
// one per embedded font program, so that its built-in encoding is read once
// however many pages use the font. Each lock is held for the lookup and for
// the store, never while a table is built. Two threads that miss the same
// Encoding together both build it, and the later store wins; a program is
// read by one thread while the others wait for it. Each cache keeps at most
// limits::kMaxCachedFontEncodings entries. Loaded fonts are kept the same
// way, by font object and resource name.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/font/font_program.hpp"
#include "quarnel/font/pdf_font.hpp"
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
  {
    // Reading a program is slow and pages sharing a font start together: a
    // thread that finds the program being read waits for that answer
    // instead of reading it a second time.
    std::unique_lock lock(program_encoding_mutex_);
    for (;;) {
      if (auto it = program_encoding_cache_.find(objid); it != program_encoding_cache_.end()) return it->second;
      if (std::find(program_encoding_reading_.begin(), program_encoding_reading_.end(), objid) ==
          program_encoding_reading_.end()) {
        break;
      }
      program_encoding_read_.wait(lock);
    }
    program_encoding_reading_.push_back(objid);
  }
  // However the read ends, the mark goes and the waiters wake; when the
  // answer was not kept (the cache is full) they read it themselves.
  struct Unmark {
    const PDFDocument& doc;
    std::uint32_t objid;
    ~Unmark() {
      {
        std::lock_guard lock(doc.program_encoding_mutex_);
        auto& reading = doc.program_encoding_reading_;
        reading.erase(std::find(reading.begin(), reading.end(), objid));
      }
      doc.program_encoding_read_.notify_all();
    }
  } unmark{*this, objid};

  SharedCodeTable table;
  if (auto data = decode_stream(program)) {
    if (auto built = program_builtin_encoding(*data)) table = std::make_shared<const CodeTable>(std::move(*built));
  }
  store(program_encoding_mutex_, program_encoding_cache_, objid, table);
  return table;
}

std::shared_ptr<const PDFCIDFont> PDFDocument::get_or_load_font(std::uint32_t objid, std::string_view fontid,
                                                                const FontLoad& load) const {
  if (cache_capacity_ == 0) return load();
  std::string key(sizeof objid, '\0');
  std::memcpy(key.data(), &objid, sizeof objid);
  key.append(fontid);
  {
    std::lock_guard lock(font_cache_mutex_);
    if (auto it = font_cache_.find(key); it != font_cache_.end()) return it->second;
  }
  auto font = load();
  if (!font) return font;
  std::shared_ptr<const PDFCIDFont> replaced;
  std::lock_guard lock(font_cache_mutex_);
  if (auto it = font_cache_.find(key); it != font_cache_.end()) {
    replaced = std::exchange(it->second, font);
  } else if (font_cache_.size() < limits::kMaxCachedFonts) {
    font_cache_.emplace(std::move(key), font);
  }
  return font;
}

}  // namespace quarnel
