#include "quarnel/utils/mapped_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace quarnel {

std::size_t system_page_size() noexcept {
  // The C library keeps it from the process's start: no system call.
  const long v = ::sysconf(_SC_PAGESIZE);
  return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
}

std::size_t mapped_size(std::size_t bytes) noexcept {
  const std::size_t page = system_page_size();
  if (bytes == 0) return page;
  if (bytes > ~std::size_t{0} - page) return 0;  // cannot be mapped
  return (bytes + page - 1) / page * page;
}

void* map_pages(std::size_t bytes) {
  const std::size_t size = mapped_size(bytes);
  if (size == 0) throw std::bad_alloc();
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap_pages(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) ::munmap(p, mapped_size(bytes));
}

}  // namespace quarnel
