/*
 * Lists each position once, by nested loops over the offset inside a run and the start of each
 * run.
 */
#include "quarnel/engine/batch_runner.hpp"

namespace quarnel::engine {

std::vector<std::size_t> batch_claim_order(std::size_t count, std::size_t workers) {
  std::vector<std::size_t> order;
  order.reserve(count);
  if (count == 0) return order;
  workers = std::clamp<std::size_t>(workers, 1, count);
  // Rounded up so the runs cover every position: 7 positions and 3 workers give run 3 and the
  // order 0, 3, 6, 1, 4, 2, 5.
  const std::size_t run = count / workers + (count % workers != 0 ? 1 : 0);
  for (std::size_t k = 0; k < run; ++k) {
    for (std::size_t start = k; start < count; start += run) order.push_back(start);
  }
  return order;
}

}  // namespace quarnel::engine
