// Object resolution: the object cache, the cross-reference lookup (newest
// section first), the object-stream index as the last resort, decryption of
// objects read at file offsets, and cycle detection for re-entrant reads.
//
// When the document may fall back to the recovery scan, an entry must lead
// to the object's own header. For an entry that leads elsewhere the object is
// taken from the scan's section, built once per document on first need, in
// that entry's place (older sections come after it, and only when nothing
// yields the object is that entry read as it stands); objects whose entries
// are right never cause a scan and keep their entries' precedence.
//
// Reading one object may read others on the same thread (an indirect stream
// Length, the object stream holding it, an indirect Filter). Those nested
// reads are tracked per thread: a re-entrant read of the same object is a
// cycle, nesting deeper than limits::kMaxResolveNesting fails, and one
// outermost read may make at most limits::kMaxNestedObjectReads nested reads, so that a
// hostile file cannot turn retries across sections into exponential work.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/thread_slot.hpp"

namespace quarnel {

namespace {

// The reads under way on one thread (a ThreadSlot: made by the thread's
// first read, destroyed when the thread ends).
struct ResolveState {
  std::vector<std::pair<const PDFDocument*, std::uint32_t>> active;
  std::size_t nested_reads = 0;
};
using ResolveSlot = ThreadSlot<ResolveState>;

class ResolvingGuard {
 public:
  explicit ResolvingGuard(ResolveState& st) noexcept : st_(st) {}
  ResolvingGuard(const ResolvingGuard&) = delete;
  ResolvingGuard& operator=(const ResolvingGuard&) = delete;
  ~ResolvingGuard() { st_.active.pop_back(); }

 private:
  ResolveState& st_;
};

std::uint16_t low16(std::uint32_t v) noexcept { return static_cast<std::uint16_t>(v & 0xFFFFu); }

}  // namespace

void PDFDocument::cache_object(std::uint32_t objid, const SharedObject& obj) const {
  std::optional<SharedObject> dropped;
  {
    std::lock_guard lock(cache_mutex_);
    dropped = cache_.insert(objid, obj);
  }
  // `dropped` is released here, outside the lock.
}

Result<SharedObject> PDFDocument::getobj_from_sections(std::uint32_t objid) const {
  const XRefEntry* misplaced = nullptr;
  for (const XRef& x : xrefs_) {
    const XRefEntry* e = x.find(objid);
    if (e == nullptr) continue;
    if (e->in_stream) {
      if (!e->stream_objid) continue;
      auto obj = parse_object_from_stream(*e->stream_objid, e->offset);
      if (!obj) continue;
      auto shared = std::make_shared<const PDFObject>(std::move(*obj));
      cache_object(objid, shared);
      return shared;
    }
    // Where the scan may stand in, an entry that leads to another object's
    // header (offsets shifted by a rewrite, or off by one) is not used:
    // returning that object would silently replace this one. The object's
    // header found by the scan stands in for the entry, in its place.
    if (allow_xref_fallback_ && !x.is_fallback && !offset_has_header(e->offset, objid)) {
      if (misplaced != nullptr) continue;
      misplaced = e;
      const XRef* scanned = recovery_section();
      const XRefEntry* found = scanned != nullptr ? scanned->find(objid) : nullptr;
      if (found != nullptr && !found->in_stream) {
        if (auto shared = getobj_at(objid, *found, true)) return shared;
      }
      continue;
    }
    if (auto shared = getobj_at(objid, *e, x.is_fallback)) return shared;
  }
  // Neither the entries nor the scan lead to the object's header: the first
  // misplaced entry is read as it stands, as it would be without the check.
  if (misplaced != nullptr) return getobj_at(objid, *misplaced, false);
  return fail(PdfError::object_not_found(objid));
}

Result<SharedObject> PDFDocument::getobj_at(std::uint32_t objid, const XRefEntry& entry, bool fallback) const {
  auto obj = parse_object_at(entry.offset, fallback);
  if (!obj) return fail(std::move(obj.error()));
  if (security_handler_) *obj = decrypt_object(std::move(*obj), objid, low16(entry.genno));
  auto shared = std::make_shared<const PDFObject>(std::move(*obj));
  cache_object(objid, shared);
  return shared;
}

Result<SharedObject> PDFDocument::getobj_shared(std::uint32_t objid) const {
  if (objid == 0) return fail(PdfError::object_not_found(0));
  ResolveState& st = ResolveSlot::get();
  for (const auto& [doc, id] : st.active) {
    if (doc == this && id == objid) {
      return fail(PdfError::syntax(fmt::format("circular reference detected for obj {}", objid)));
    }
  }
  if (st.active.empty()) {
    st.nested_reads = 0;
  } else {
    if (st.active.size() >= limits::kMaxResolveNesting) {
      return fail(PdfError::syntax(fmt::format("object reads nested too deeply at obj {}", objid)));
    }
    if (++st.nested_reads > limits::kMaxNestedObjectReads) {
      return fail(PdfError::syntax(fmt::format("too many nested object reads at obj {}", objid)));
    }
  }
  st.active.emplace_back(this, objid);
  const ResolvingGuard guard(st);

  {
    std::optional<SharedObject> hit;
    {
      std::lock_guard lock(cache_mutex_);
      hit = cache_.get(objid);
    }
    if (hit) return std::move(*hit);
  }

  auto found = getobj_from_sections(objid);
  if (found) return found;

  bool all_fallback = std::all_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
  if (all_fallback) return fail(PdfError::object_not_found(objid));

  auto from_index = find_obj_in_objstms(objid);
  if (!from_index || !*from_index) return fail(PdfError::object_not_found(objid));
  auto shared = std::make_shared<const PDFObject>(std::move(**from_index));
  cache_object(objid, shared);
  return shared;
}

Result<PDFObject> PDFDocument::getobj(std::uint32_t objid) const {
  auto shared = getobj_shared(objid);
  if (!shared) return fail(std::move(shared.error()));
  return PDFObject(**shared);
}

Result<ObjectHandle> PDFDocument::resolve_view(const PDFObject& obj) const {
  if (!obj.is_ref()) return ObjectHandle::borrowed(obj);
  std::uint32_t objid = obj.as_ref()->objid;
  // A short chain needs no set: a small vector scanned linearly.
  std::vector<std::uint32_t> visited{objid};
  auto cur = getobj_shared(objid);
  if (!cur) return fail(std::move(cur.error()));
  while ((*cur)->is_ref()) {
    std::uint32_t next = (*cur)->as_ref()->objid;
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      return fail(PdfError::syntax(fmt::format("circular reference detected for obj {}", next)));
    }
    if (visited.size() >= limits::kMaxReferenceChain) {
      return fail(PdfError::syntax(fmt::format("reference chain too long at obj {}", next)));
    }
    visited.push_back(next);
    cur = getobj_shared(next);
    if (!cur) return fail(std::move(cur.error()));
  }
  return ObjectHandle::shared(std::move(*cur));
}

Result<SharedObject> PDFDocument::resolve_shared(const PDFObject& obj) const {
  auto h = resolve_view(obj);
  if (!h) return fail(std::move(h.error()));
  return h->to_shared();
}

Result<PDFObject> PDFDocument::resolve(const PDFObject& obj) const {
  auto h = resolve_view(obj);
  if (!h) return fail(std::move(h.error()));
  return PDFObject(**h);
}

PDFObject PDFDocument::decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const {
  if (!security_handler_) return obj;
  // Explicit stack: values may nest as deep as the parser allows.
  std::vector<PDFObject*> stack{&obj};
  while (!stack.empty()) {
    PDFObject* cur = stack.back();
    stack.pop_back();
    switch (cur->kind()) {
      case PDFObjectKind::String:
        *cur = PDFObject::string(security_handler_->decrypt_string(objid, genno, *cur->string_ptr()));
        break;
      case PDFObjectKind::Array:
        for (PDFObject& e : *cur->array_ptr()) stack.push_back(&e);
        break;
      case PDFObjectKind::Dict:
        for (auto& [k, v] : *cur->dict_ptr()) stack.push_back(&v);
        break;
      case PDFObjectKind::Stream: {
        PDFStream* s = cur->stream_ptr();
        // The attribute values first, then the data with the decrypted attributes.
        std::vector<PDFObject*> attr_stack;
        for (auto& [k, v] : s->attrs) attr_stack.push_back(&v);
        while (!attr_stack.empty()) {
          PDFObject* a = attr_stack.back();
          attr_stack.pop_back();
          if (a->is_string()) {
            *a = PDFObject::string(security_handler_->decrypt_string(objid, genno, *a->string_ptr()));
          } else if (a->is_array()) {
            for (PDFObject& e : *a->array_ptr()) attr_stack.push_back(&e);
          } else if (a->is_dict()) {
            for (auto& [k2, v2] : *a->dict_ptr()) attr_stack.push_back(&v2);
          }
        }
        s->set_objid(objid, genno);
        s->set_rawdata_decrypted(security_handler_->decrypt_stream(objid, genno, s->get_rawdata(), s->attrs));
        break;
      }
      default:
        break;
    }
  }
  return obj;
}

}  // namespace quarnel
