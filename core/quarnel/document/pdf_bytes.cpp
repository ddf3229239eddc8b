#include "quarnel/document/pdf_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace quarnel {

namespace {

struct Mapping {
  void* addr = nullptr;
  std::size_t size = 0;
  Mapping(void* a, std::size_t s) noexcept : addr(a), size(s) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (addr != nullptr) ::munmap(addr, size);
  }
};

PdfError last_io_error() { return PdfError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

Result<PdfBytes> PdfBytes::map_file(const std::string& path) {
  MapStage stage = MapStage::Open;
  return map_file(path, stage);
}

Result<PdfBytes> PdfBytes::map_file(const std::string& path, MapStage& failed_at) {
  failed_at = MapStage::Open;
  // The system would read the path only up to a NUL, and open another file
  // than the one named.
  if (path.find('\0') != std::string::npos) return fail(PdfError::io(std::make_error_code(std::errc::invalid_argument)));
  // Without waiting: a FIFO (or a device) named by mistake is refused below
  // instead of blocking the open until something writes to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_io_error());
  failed_at = MapStage::Map;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    PdfError e = last_io_error();
    ::close(fd);
    return fail(std::move(e));
  }
  if (!S_ISREG(st.st_mode)) {
    // Asked of the descriptor opened, so the answer is about the file read
    // even when the path is replaced meanwhile. A folder is the usual
    // mistake (a folder of PDFs given for one of them), so it is named as
    // such; other kinds (a device, say) just cannot be mapped.
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return fail(PdfError::io(std::make_error_code(folder ? std::errc::is_a_directory : std::errc::invalid_argument)));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return PdfBytes::owned(Bytes{});
  }
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  PdfError map_error = last_io_error();
  ::close(fd);  // the mapping stays valid without the descriptor
  if (addr == MAP_FAILED) return fail(std::move(map_error));
  std::shared_ptr<const Mapping> owner;
  try {
    owner = std::make_shared<const Mapping>(addr, size);
  } catch (...) {
    ::munmap(addr, size);
    throw;
  }
  return PdfBytes::shared(SharedBytes::view(static_cast<const std::uint8_t*>(addr), size, owner));
}

}  // namespace quarnel
