// Decoded object streams of one document, so that reading many objects of one
// stream decodes it and reads its header once. Bounded by a number of streams
// and a total of decoded bytes (limits.hpp); the least recently used stream is
// dropped first. Not synchronised: the document holds a mutex around each
// lookup or store, never while a stream is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// One decoded object stream with its header read.
struct ObjectStreamData {
  Bytes data;
  std::int64_t n = 0;
  std::int64_t first = 0;
  // Offset (relative to First) of each object, when the header reads; else
  // the error that reading it gave.
  std::vector<std::int64_t> offsets;
  std::optional<PdfError> header_error;
};

class ObjectStreamCache {
 public:
  ObjectStreamCache(std::size_t max_entries, std::size_t max_bytes) noexcept
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  std::shared_ptr<const ObjectStreamData> get(std::uint32_t objid);
  // Returns what was evicted, for the caller to release after unlocking.
  [[nodiscard]] std::vector<std::shared_ptr<const ObjectStreamData>> insert(
      std::uint32_t objid, std::shared_ptr<const ObjectStreamData> stream);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t objid;
    std::shared_ptr<const ObjectStreamData> stream;
    std::size_t bytes;
  };
  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::vector<Entry> entries_;  // least recently used first; a handful of entries
};

}  // namespace quarnel
