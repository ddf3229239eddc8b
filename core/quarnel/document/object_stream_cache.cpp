/*
 * Keeps the streams in one vector ordered by last use: a hit is rotated to the back, a store is
 * appended there, and eviction takes from the front. A running byte total follows each entry that
 * joins or leaves.
 */
#include "quarnel/document/object_stream_cache.hpp"

#include <algorithm>

namespace quarnel {

std::shared_ptr<const ObjectStreamData> ObjectStreamCache::get(std::uint32_t objid) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.objid == objid; });
  if (it == entries_.end()) return nullptr;
  std::rotate(it, it + 1, entries_.end());
  return entries_.back().stream;
}

std::vector<std::shared_ptr<const ObjectStreamData>> ObjectStreamCache::insert(
    std::uint32_t objid, std::shared_ptr<const ObjectStreamData> stream) {
  std::vector<std::shared_ptr<const ObjectStreamData>> dropped;
  if (!stream || max_entries_ == 0) return dropped;
  const std::size_t bytes = stream->data.size() + stream->offsets.size() * sizeof(std::int64_t);
  if (bytes > max_bytes_) return dropped;  // too large to keep at all
  dropped.reserve(entries_.size() + 1);
  entries_.reserve(entries_.size() + 1);  // the push below cannot throw after this
  // An entry under the same number leaves first, so its bytes do not push others out: with a byte
  // limit of 100 and streams of 60 and 30 held, replacing the 60 by 70 gives exactly 100 and
  // evicts nothing for size.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.objid == objid; });
  if (it != entries_.end()) {
    bytes_ -= it->bytes;
    dropped.push_back(std::move(it->stream));
    entries_.erase(it);
  }
  while (!entries_.empty() && (entries_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
    bytes_ -= entries_.front().bytes;
    dropped.push_back(std::move(entries_.front().stream));
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{objid, std::move(stream), bytes});
  bytes_ += bytes;
  return dropped;
}

}  // namespace quarnel
