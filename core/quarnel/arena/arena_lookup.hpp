// The read interface of interned page data, implemented by PageArena and by
// ArenaContext, so that readers of unmaterialized items (materialization, the
// table side) work with either. Keys and ids must come from the same arena
// generation; any other is a broken internal invariant and stops the process
// rather than return unrelated data.
#pragma once

#include <span>
#include <string_view>

#include "quarnel/arena/string_key.hpp"

namespace quarnel {

class ArenaLookup {
 public:
  virtual ~ArenaLookup() = default;

  // The interned text; valid until the arena's next reset.
  virtual std::string_view resolve(StringKey key) const = 0;
  // The colour's components; valid until the arena's next reset.
  virtual std::span<const double> color(ColorId id) const = 0;

 protected:
  ArenaLookup() = default;
  ArenaLookup(const ArenaLookup&) = default;
  ArenaLookup& operator=(const ArenaLookup&) = default;
};

}  // namespace quarnel
