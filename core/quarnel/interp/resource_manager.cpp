#include "quarnel/interp/resource_manager.hpp"

namespace quarnel {

std::uint64_t PDFResourceManager::get_font_id(std::optional<std::uint64_t> objid) {
  if (objid && caching_) {
    auto it = cached_fonts_.find(*objid);
    if (it != cached_fonts_.end()) return it->second;
  }
  const std::uint64_t id = next_font_id_;
  // 2^64 requests cannot happen in one process; wrapping would break the
  // "never handed out twice" promise, so stay at the last value instead.
  if (next_font_id_ != UINT64_MAX) ++next_font_id_;
  if (objid && caching_) cached_fonts_.emplace(*objid, id);
  return id;
}

}  // namespace quarnel
