#include "quarnel/model/name_dict.hpp"

#include <random>

#include <boost/container_hash/hash.hpp>

namespace quarnel {

namespace {

std::size_t process_seed() noexcept {
  static const std::size_t seed = [] {
    std::random_device rd;
    return (static_cast<std::size_t>(rd()) << 32) ^ static_cast<std::size_t>(rd());
  }();
  return seed;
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
