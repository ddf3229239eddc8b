// An opened PDF document: the file bytes, its cross-reference sections, the
// catalog and information dictionaries, the optional security handler and
// the caches. Built once by one of the constructors (which run the opening
// sequence on the calling thread) and then shared through a shared_ptr,
// read-only, by any number of threads.
//
// Thread safety: every const member may be called from any thread at once.
// The mutable state (object cache, page cache, font-encoding cache, decoded
// object-stream cache, object-stream index, page index) sits behind its own
// lock; each lock is held for one lookup or one store, never while the file
// is parsed, a stream decoded or decrypted, or a page built, and never
// together with another. The page index, the "endstream" positions that end
// stream data in scanned files, and the recovery scan's section for entries
// that point to the wrong place are built once; concurrent first users wait
// for that one build.
//
// Bad input: nothing here crashes, hangs or allocates without bound on a
// hostile file. Objects that cannot be read give errors; damaged
// cross-reference data is rebuilt by scanning the file when allowed; every
// loop and allocation driven by a number from the file is bounded by the
// file's content or by a limit of limits.hpp.
#pragma once

#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/document/lru_cache.hpp"
#include "quarnel/document/object_handle.hpp"
#include "quarnel/document/object_stream_cache.hpp"
#include "quarnel/document/page_box.hpp"
#include "quarnel/document/pdf_bytes.hpp"
#include "quarnel/document/security/security_handler.hpp"
#include "quarnel/document/xref.hpp"
#include "quarnel/error.hpp"
#include "quarnel/font/encoding.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

namespace document {
struct FileKeywords;
}

class PDFCIDFont;
class PDFPage;
class PageIndex;
class PageLabels;

using ObjectCache = LruCache<std::uint32_t, SharedObject>;
using PageCache = LruCache<std::size_t, std::shared_ptr<const PDFPage>>;

// One filter of a stream's chain: its name (without the slash) and its
// parameter dictionary.
struct FilterEntry {
  std::string name;
  std::optional<PDFDict> params;
};

class PDFDocument : public std::enable_shared_from_this<PDFDocument> {
 public:
  static constexpr std::size_t kPageCacheCapacity = 64;
  // The object-cache capacity callers pass when caching is on.
  static constexpr std::size_t kDefaultCacheCapacity = 1024;

  // ---- Constructors: each runs the opening sequence. -----------------------
  // `cache_capacity` 0 disables the object cache. With `allow_xref_fallback`
  // a missing or broken cross-reference chain is rebuilt by scanning.
  static Result<std::shared_ptr<PDFDocument>> new_with_cache_inner(PdfBytes data, std::string_view password,
                                                                   std::size_t cache_capacity,
                                                                   bool allow_xref_fallback);
  // Takes the bytes over (no copy).
  static Result<std::shared_ptr<PDFDocument>> new_with_cache_and_fallback(Bytes data, std::string_view password,
                                                                          std::size_t cache_capacity,
                                                                          bool allow_xref_fallback);
  // Shares a buffer whose storage the caller guarantees never changes.
  static Result<std::shared_ptr<PDFDocument>> new_from_bytes_with_cache_and_fallback(SharedBytes data,
                                                                                     std::string_view password,
                                                                                     std::size_t cache_capacity,
                                                                                     bool allow_xref_fallback);
  // Memory-maps the file read-only.
  static Result<std::shared_ptr<PDFDocument>> from_path(const std::string& path, std::string_view password = "",
                                                        std::size_t cache_capacity = kDefaultCacheCapacity,
                                                        bool allow_xref_fallback = true);
  // Convenience: a private copy of `data`, default settings.
  static Result<std::shared_ptr<PDFDocument>> from_bytes(ByteView data, std::string_view password = "",
                                                         std::size_t cache_capacity = kDefaultCacheCapacity,
                                                         bool allow_xref_fallback = true);

  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;
  ~PDFDocument();

  // ---- The record. ---------------------------------------------------------
  const PdfBytes& data() const noexcept { return data_; }
  // Sections in load order; lookups try them in this order.
  const std::vector<XRef>& xrefs() const noexcept { return xrefs_; }
  // Empty when the document has no catalog (only possible for a file opened
  // by the recovery scan without any trailer).
  const PDFDict& catalog() const noexcept { return catalog_; }
  const std::vector<PDFDict>& info() const noexcept { return info_; }
  const PDFSecurityHandler* security_handler() const noexcept { return security_handler_.get(); }
  std::size_t cache_capacity() const noexcept { return cache_capacity_; }

  // True when there is no security handler.
  bool is_printable() const;
  bool is_modifiable() const;
  bool is_extractable() const;

  // Every object number of every section, ascending, each once.
  std::vector<std::uint32_t> get_objids() const;
  // Per section in load order, that section's object numbers ascending.
  std::vector<std::vector<std::uint32_t>> get_xref_objids() const;
  std::vector<PDFDict> get_trailers() const;
  std::vector<bool> get_xref_fallbacks() const;

  // ---- Cross-reference sections and objects at file offsets. ---------------
  Result<XRef> load_xref_at(std::uint64_t offset) const;
  Result<XRef> load_traditional_xref(std::size_t offset) const;
  Result<XRef> load_xref_stream(std::size_t pos) const;
  Result<XRef> load_xref_fallback() const;
  std::optional<std::size_t> find_trailer() const;
  // The indirect object whose header ("n g obj") stands at `offset`; with
  // `fallback`, stream data ends at "endstream" instead of its Length.
  Result<PDFObject> parse_object_at(std::size_t offset, bool fallback) const;

  // ---- Object resolution. --------------------------------------------------
  Result<SharedObject> getobj_shared(std::uint32_t objid) const;
  Result<PDFObject> getobj(std::uint32_t objid) const;
  // Follows a chain of references to a value that is not one; other values
  // come back as (copies of) themselves.
  Result<SharedObject> resolve_shared(const PDFObject& obj) const;
  Result<PDFObject> resolve(const PDFObject& obj) const;
  // As resolve_shared, without copying a value that is not a reference: the
  // handle then borrows `obj`, which must outlive it.
  Result<ObjectHandle> resolve_view(const PDFObject& obj) const;
  // Strings and stream data decrypted with the object's numbers; unchanged
  // without a security handler.
  PDFObject decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const;

  // ---- Object streams. -----------------------------------------------------
  Result<PDFObject> parse_object_from_stream(std::uint32_t stream_objid, std::size_t index) const;
  // The object-stream index lookup (built on first need by scanning the file).
  Result<std::optional<PDFObject>> find_obj_in_objstms(std::uint32_t objid) const;
  // How many times an object stream was decoded to read objects from it
  // (a diagnostic: with the decoded-stream cache, once per stream normally).
  std::size_t object_stream_decodes() const noexcept { return objstm_decodes_.load(std::memory_order_relaxed); }
  // How many times the whole file was scanned for object headers (a
  // diagnostic: 0 for a file whose cross-reference data is right, at most 1
  // otherwise).
  std::size_t recovery_scans() const noexcept { return recovery_scans_.load(std::memory_order_relaxed); }

  // ---- Stream decoding. ----------------------------------------------------
  // Decrypts (unless already decrypted) and runs the filter chain. Each call
  // decodes again; the stream is not changed. A filter whose output would
  // pass limits::kMaxDecodedStreamSize fails the decode.
  Result<Bytes> decode_stream(const PDFStream& stream) const;
  Result<Bytes> decode_stream_with_objid(const PDFStream& stream, std::uint32_t objid, std::uint16_t genno) const;
  Result<Bytes> apply_filters(Bytes bytes, const PDFStream& stream) const;
  PDFObject resolve_filter_object(const PDFObject& value) const;
  std::vector<FilterEntry> get_filters(const PDFStream& stream) const;

  // ---- Pages. ----------------------------------------------------------------
  // The page list, built on first use.
  const PageIndex& page_index() const;
  // The page at a 0-based index, from the 64-page cache or built.
  Result<std::shared_ptr<const PDFPage>> get_page_cached(std::size_t index) const;
  std::shared_ptr<const PDFPage> get_cached_page(std::size_t index) const;
  void cache_page(std::size_t index, std::shared_ptr<const PDFPage> page) const;
  // The Count of the page tree root as declared (0 when unusable).
  std::size_t get_page_count() const;
  std::size_t page_count() const { return get_page_count(); }
  // Media boxes of all pages in page order, inherited ones included.
  Result<std::vector<PageBox>> page_mediaboxes() const;
  // The page labels iterator; NoPageLabels when the catalog has none.
  Result<PageLabels> get_page_labels() const;
  // Every page's label: at most one per page found by the page index.
  Result<std::vector<std::string>> collect_page_labels() const;

  // ---- Font encodings. -------------------------------------------------------
  // The shared code table of the indirect Encoding object `objid` (resolved
  // to `encoding`), built on first request and then shared by every font of
  // the document; null when `encoding` is neither a dictionary nor a name
  // (nothing is stored then).
  SharedCodeTable get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding) const;
  // The built-in encoding of the embedded font program `objid` (resolved to
  // `program`), read on first request and then shared by every font of the
  // document; null when the program gives none (that answer is kept too).
  SharedCodeTable get_or_build_program_encoding(std::uint32_t objid, const PDFStream& program) const;

  // ---- Loaded fonts. ---------------------------------------------------------
  // The font of the font object `objid` under the resource name `fontid`
  // (part of the key: it names a font that has neither FontName nor
  // BaseFont), made by `load` on first request and then shared by every page
  // of the document, as fonts are immutable. Nothing is kept when the object
  // cache is off (cache_capacity() 0) or past limits::kMaxCachedFonts fonts;
  // two threads that miss together both load, and the later store wins.
  using FontLoad = std::function<std::shared_ptr<const PDFCIDFont>()>;
  std::shared_ptr<const PDFCIDFont> get_or_load_font(std::uint32_t objid, std::string_view fontid,
                                                     const FontLoad& load) const;

 private:
  // Tests reach the security handler through this seam (a type the library
  // never defines), to check the decryption paths with a handler of their own.
  friend struct PDFDocumentTestAccess;

  PDFDocument(PdfBytes data, std::size_t cache_capacity);
  Result<void> parse(std::string_view password, bool allow_xref_fallback);
  Result<void> load_xrefs(std::uint64_t start);
  Result<std::shared_ptr<const ObjectStreamData>> prepare_object_stream(std::uint32_t stream_objid) const;
  std::shared_ptr<const boost::unordered_flat_map<std::uint32_t, std::pair<std::uint32_t, std::size_t>>>
  build_objstm_index() const;
  // Adds to the recovery scan's section the members of the object streams
  // found in the file, as in-stream entries; objects found at file offsets
  // keep their entries.
  void add_object_stream_members(XRef& section) const;
  // The first section whose entry yields the object; an entry at a file
  // offset that does not lead to the object's own header gives way to the
  // recovery scan's entry.
  Result<SharedObject> getobj_from_sections(std::uint32_t objid) const;
  // The object at a file-offset entry, decrypted and cached.
  Result<SharedObject> getobj_at(std::uint32_t objid, const XRefEntry& entry, bool fallback) const;
  // Whether the object header at `offset` names object `objid`.
  bool offset_has_header(std::size_t offset, std::uint32_t objid) const;
  // The recovery scan's section for objects whose entries point to the wrong
  // place: built once on first need, or null when the scan found nothing or
  // the document already holds a scanned section (whose entries were tried).
  const XRef* recovery_section() const;
  // With no catalog from the trailers: the scanned section joins the
  // sections and its trailer's Root is tried.
  void recover_catalog();
  // The positions of "obj" and "endstream" in the file and the object-stream
  // pre-check, found in one pass on first use by the first reader that needs
  // any of them (the recovery scan, a stream read up to its keyword, the
  // object-stream index).
  const document::FileKeywords& file_keywords() const;
  void cache_object(std::uint32_t objid, const SharedObject& obj) const;

  PdfBytes data_;
  std::vector<XRef> xrefs_;
  PDFDict catalog_;
  std::vector<PDFDict> info_;
  std::unique_ptr<PDFSecurityHandler> security_handler_;
  std::size_t cache_capacity_;
  bool allow_xref_fallback_ = false;

  mutable std::mutex cache_mutex_;
  mutable ObjectCache cache_;
  mutable std::mutex page_cache_mutex_;
  mutable PageCache page_cache_;
  mutable std::mutex objstm_cache_mutex_;
  mutable ObjectStreamCache objstm_cache_;
  mutable std::atomic<std::size_t> objstm_decodes_{0};
  using ObjStmIndex = boost::unordered_flat_map<std::uint32_t, std::pair<std::uint32_t, std::size_t>>;
  mutable std::shared_mutex objstm_index_mutex_;
  mutable std::shared_ptr<const ObjStmIndex> objstm_index_;
  mutable std::mutex font_encoding_mutex_;
  mutable boost::unordered_flat_map<std::uint32_t, SharedCodeTable> font_encoding_cache_;
  mutable std::mutex program_encoding_mutex_;
  mutable boost::unordered_flat_map<std::uint32_t, SharedCodeTable> program_encoding_cache_;
  mutable std::mutex font_cache_mutex_;
  mutable boost::unordered_flat_map<std::string, std::shared_ptr<const PDFCIDFont>> font_cache_;
  mutable std::vector<std::uint32_t> program_encoding_reading_;  // programs being read now
  mutable std::condition_variable program_encoding_read_;        // a read has ended
  mutable std::once_flag file_keywords_once_;
  mutable std::unique_ptr<const document::FileKeywords> file_keywords_;
  mutable std::atomic<std::size_t> recovery_scans_{0};
  mutable std::once_flag recovery_once_;
  mutable std::unique_ptr<XRef> recovery_xref_;
  mutable std::once_flag page_index_once_;
  mutable std::unique_ptr<PageIndex> page_index_;
};

}  // namespace quarnel
