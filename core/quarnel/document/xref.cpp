#include "quarnel/document/xref.hpp"

namespace quarnel {

std::vector<std::uint32_t> XRef::get_objids() const {
  std::vector<std::uint32_t> out;
  out.reserve(offsets.size());
  for (const auto& [objid, entry] : offsets) out.push_back(objid);
  return out;
}

}  // namespace quarnel
