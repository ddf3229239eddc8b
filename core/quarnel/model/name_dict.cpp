#include "quarnel/model/name_dict.hpp"

#include <random>

#include <boost/container_hash/hash.hpp>

#include "quarnel/utils/lazy_static.hpp"

namespace quarnel {

namespace {

// Drawn by the first hash; a fork never finds it half drawn (lazy_static.hpp).
constinit LazyStatic<std::size_t> g_seed;

std::size_t process_seed() noexcept {
  return g_seed.get([] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ static_cast<std::size_t>(rd());
  });
}

// Finalizer of splitmix64: spreads the seeded string hash over all bits, as
// the flat map expects of an avalanching hash.
std::size_t mix(std::size_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::size_t NameHash::operator()(std::string_view s) const noexcept {
  std::size_t h = process_seed();
  boost::hash_range(h, s.begin(), s.end());
  return mix(h);
}

}  // namespace quarnel
