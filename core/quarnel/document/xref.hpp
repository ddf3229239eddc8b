// One cross-reference section: where each object of the section lives, the
// section's trailer, and whether the section was rebuilt by scanning the file.
// Free entries are not stored; within a section a later entry for the same
// object number replaces the earlier one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/model/objects.hpp"

namespace quarnel {

struct XRefEntry {
  // File offset of the object header, or the index inside the object stream.
  std::size_t offset = 0;
  std::uint32_t genno = 0;
  bool in_stream = false;
  // Object number of the containing object stream; set exactly when in_stream.
  std::optional<std::uint32_t> stream_objid;

  friend bool operator==(const XRefEntry&, const XRefEntry&) = default;
};

struct XRef {
  boost::unordered_flat_map<std::uint32_t, XRefEntry> offsets;
  PDFDict trailer;
  bool is_fallback = false;

  // The object numbers of this section, in no particular order.
  std::vector<std::uint32_t> get_objids() const;
  const XRefEntry* find(std::uint32_t objid) const noexcept {
    auto it = offsets.find(objid);
    return it == offsets.end() ? nullptr : &it->second;
  }
};

}  // namespace quarnel
