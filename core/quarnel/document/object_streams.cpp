// Objects stored inside object streams, and the index of all object streams
// of the file that serves objects no cross-reference section lists.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/xref_syntax.hpp"
#include "quarnel/parser/pdf_parser.hpp"
#include "quarnel/utils/thread_slot.hpp"

namespace quarnel {

namespace {

// Building the index reads and decodes object streams, which may resolve
// indirect Filter values, which may miss and ask the index again: such a
// nested lookup on the building thread answers "absent" instead of starting
// another build. The documents whose index the thread is building are kept
// in a ThreadSlot, made by the thread's first build.
struct IndexBuilds {
  std::vector<const PDFDocument*> documents;
};
using IndexBuildSlot = ThreadSlot<IndexBuilds>;

class BuildMark {
 public:
  explicit BuildMark(const PDFDocument* d) : builds_(IndexBuildSlot::get()) { builds_.documents.push_back(d); }
  BuildMark(const BuildMark&) = delete;
  BuildMark& operator=(const BuildMark&) = delete;
  ~BuildMark() { builds_.documents.pop_back(); }

 private:
  IndexBuilds& builds_;
};

// A thread that has never built an index is not building one.
bool building_here(const PDFDocument* d) noexcept {
  const IndexBuilds* builds = IndexBuildSlot::find();
  if (builds == nullptr) return false;
  return std::find(builds->documents.begin(), builds->documents.end(), d) != builds->documents.end();
}

}  // namespace

Result<std::shared_ptr<const ObjectStreamData>> PDFDocument::prepare_object_stream(std::uint32_t stream_objid) const {
  {
    std::shared_ptr<const ObjectStreamData> hit;
    {
      std::lock_guard lock(objstm_cache_mutex_);
      hit = objstm_cache_.get(stream_objid);
    }
    if (hit) return hit;
  }
  auto obj = getobj_shared(stream_objid);
  if (!obj) return fail(std::move(obj.error()));
  auto stream_ref = (*obj)->as_stream();
  if (!stream_ref) return fail(std::move(stream_ref.error()));
  const PDFStream& stream = *stream_ref;
  auto decoded = decode_stream(stream);
  if (!decoded) return fail(std::move(decoded.error()));
  objstm_decodes_.fetch_add(1, std::memory_order_relaxed);

  auto out = std::make_shared<ObjectStreamData>();
  out->data = std::move(*decoded);
  const std::size_t len = out->data.size();

  const PDFObject* n_obj = stream.get("N");
  if (n_obj == nullptr) return fail(PdfError::syntax("missing N in ObjStm"));
  auto n = n_obj->as_int();
  if (!n) return fail(std::move(n.error()));
  if (*n < 0) return fail(PdfError::syntax(fmt::format("invalid N in ObjStm: {}", *n)));
  const PDFObject* f_obj = stream.get("First");
  if (f_obj == nullptr) return fail(PdfError::syntax("missing First in ObjStm"));
  auto first = f_obj->as_int();
  if (!first) return fail(std::move(first.error()));
  if (*first < 0) return fail(PdfError::syntax(fmt::format("invalid First in ObjStm: {}", *first)));
  if (static_cast<std::uint64_t>(*first) > len) {
    return fail(PdfError::syntax(fmt::format("First {} exceeds ObjStm data length {}", *first, len)));
  }
  if (static_cast<std::uint64_t>(*n) > len) {
    return fail(PdfError::syntax(fmt::format("N {} exceeds ObjStm data length {}", *n, len)));
  }
  out->n = *n;
  out->first = *first;

  // The header: N pairs of integers (object number, offset from First).
  // N is at most the decoded length, so this reservation is bounded.
  PDFParser parser(ByteView(out->data).first(static_cast<std::size_t>(*first)));
  out->offsets.reserve(static_cast<std::size_t>(*n));
  for (std::int64_t i = 0; i < *n; ++i) {
    auto num = parser.parse_object();
    if (!num) {
      out->header_error = std::move(num.error());
      break;
    }
    if (!num->is_int()) {
      out->header_error = PdfError::type_error("int", num->type_name());
      break;
    }
    auto off = parser.parse_object();
    if (!off) {
      out->header_error = std::move(off.error());
      break;
    }
    if (!off->is_int()) {
      out->header_error = PdfError::type_error("int", off->type_name());
      break;
    }
    std::int64_t o = *off->as_int();
    if (o < 0) {
      out->header_error = PdfError::syntax(fmt::format("negative ObjStm object offset: {}", o));
      break;
    }
    out->offsets.push_back(o);
  }
  if (out->header_error) out->offsets.clear();

  std::shared_ptr<const ObjectStreamData> result = std::move(out);
  std::vector<std::shared_ptr<const ObjectStreamData>> dropped;
  {
    std::lock_guard lock(objstm_cache_mutex_);
    dropped = objstm_cache_.insert(stream_objid, result);
  }
  return result;
}

Result<PDFObject> PDFDocument::parse_object_from_stream(std::uint32_t stream_objid, std::size_t index) const {
  auto prepared = prepare_object_stream(stream_objid);
  if (!prepared) return fail(std::move(prepared.error()));
  const ObjectStreamData& s = **prepared;
  if (index >= static_cast<std::uint64_t>(s.n)) {
    return fail(PdfError::syntax(fmt::format("index {} >= N {}", index, s.n)));
  }
  if (s.header_error) return fail(*s.header_error);
  const auto first = static_cast<std::uint64_t>(s.first);
  const auto offset = static_cast<std::uint64_t>(s.offsets[index]);
  std::uint64_t pos = 0;
  if (__builtin_add_overflow(first, offset, &pos)) {
    return fail(PdfError::syntax(fmt::format("ObjStm offset overflow: first {} + offset {}", first, offset)));
  }
  if (pos > s.data.size()) {
    return fail(PdfError::syntax(fmt::format("ObjStm object offset {} exceeds data length {}", pos, s.data.size())));
  }
  PDFParser parser(ByteView(s.data).subspan(static_cast<std::size_t>(pos)));
  return parser.parse_object();
}

std::shared_ptr<const PDFDocument::ObjStmIndex> PDFDocument::build_objstm_index() const {
  auto index = std::make_shared<ObjStmIndex>();
  // Reading every object of the file is only worth it when an object stream
  // can be there at all.
  const document::FileKeywords& keywords = file_keywords();
  if (!keywords.may_name_object_stream) return index;
  BuildMark mark(this);
  document::ObjectHeaderScanner scanner(keywords.obj);
  while (auto m = scanner.next()) {
    auto objid = document::parse_header_number(m->objid_text, std::numeric_limits<std::uint32_t>::max());
    auto genno = document::parse_header_number(m->genno_text, std::numeric_limits<std::uint16_t>::max());
    if (!objid || !genno) continue;
    auto obj = parse_object_at(m->start, true);
    if (!obj) continue;
    const PDFStream* stream = obj->stream_ptr();
    if (stream == nullptr) continue;
    const PDFObject* type = stream->get("Type");
    if (type == nullptr || type->name_ptr() == nullptr || *type->name_ptr() != "ObjStm") continue;
    auto decoded = decode_stream_with_objid(*stream, static_cast<std::uint32_t>(*objid),
                                            static_cast<std::uint16_t>(*genno));
    if (!decoded) continue;
    const PDFObject* n_obj = stream->get("N");
    const PDFObject* f_obj = stream->get("First");
    if (n_obj == nullptr || f_obj == nullptr || !n_obj->is_int() || !f_obj->is_int()) continue;
    const std::int64_t n = *n_obj->as_int();
    const auto first = static_cast<std::uint64_t>(*f_obj->as_int());
    if (first > decoded->size()) continue;
    PDFParser parser(ByteView(*decoded).first(static_cast<std::size_t>(first)));
    // Every pair consumes bytes of the header, so its length bounds the loop
    // even for a negative or huge N.
    for (std::int64_t i = 0; i != n; ++i) {
      auto num = parser.parse_object();
      if (!num || !num->is_int()) break;
      auto off = parser.parse_object();
      if (!off || !off->is_int()) break;
      auto member = static_cast<std::uint32_t>(*num->as_int());
      index->try_emplace(member, static_cast<std::uint32_t>(*objid), static_cast<std::size_t>(i));
    }
  }
  return index;
}

void PDFDocument::add_object_stream_members(XRef& section) const {
  std::shared_ptr<const ObjStmIndex> index = build_objstm_index();
  for (const auto& [objid, where] : *index) {
    // The stream's own number always has a file-offset entry (the scan found
    // its header), so an in-stream entry never names an in-stream container
    // and a stream listing itself as a member changes nothing.
    XRefEntry e;
    e.offset = where.second;
    e.in_stream = true;
    e.stream_objid = where.first;
    section.offsets.try_emplace(objid, e);
  }
  // The same index serves later misses in the other sections.
  std::shared_ptr<const ObjStmIndex> replaced;
  {
    std::unique_lock lock(objstm_index_mutex_);
    replaced = std::exchange(objstm_index_, std::move(index));
  }
}

Result<std::optional<PDFObject>> PDFDocument::find_obj_in_objstms(std::uint32_t objid) const {
  std::shared_ptr<const ObjStmIndex> index;
  {
    std::shared_lock lock(objstm_index_mutex_);
    index = objstm_index_;
  }
  if (!index) {
    if (building_here(this)) return std::optional<PDFObject>{};
    index = build_objstm_index();
    std::shared_ptr<const ObjStmIndex> replaced;
    {
      std::unique_lock lock(objstm_index_mutex_);
      replaced = std::exchange(objstm_index_, index);
    }
  }
  auto it = index->find(objid);
  if (it == index->end()) return std::optional<PDFObject>{};
  auto [stream_objid, i] = it->second;
  auto obj = parse_object_from_stream(stream_objid, i);
  if (!obj) return fail(std::move(obj.error()));
  return std::optional<PDFObject>(std::move(*obj));
}

}  // namespace quarnel
