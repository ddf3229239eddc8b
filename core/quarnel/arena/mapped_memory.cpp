#include "quarnel/arena/mapped_memory.hpp"

#include <new>

namespace quarnel {

void* MappedResource::do_allocate(std::size_t bytes, std::size_t align) {
  if (align > system_page_size()) throw std::bad_alloc();
  void* p = map_pages(bytes);
  held_ += mapped_size(bytes);
  return p;
}

void MappedResource::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  unmap_pages(p, bytes);
  held_ -= mapped_size(bytes);
}

}  // namespace quarnel
