/*
 * Writes a file through a 64 KiB buffer on a POSIX descriptor. Small blocks collect in the buffer,
 * which is flushed when the next one would not fit. A caller must finish with close(), since the
 * destructor releases the descriptor without flushing.
 */
#include "quarnel/image/detail/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quarnel::image::detail {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

PdfError last_error() { return PdfError::io(std::error_code(errno, std::system_category())); }

Result<void> write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // write() may accept fewer bytes than asked, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::flush() {
  auto ok = write_all(fd_, buffer_);
  // Cleared even after a failure, so a later flush does not send the same bytes again.
  buffer_.clear();
  return ok;
}

Result<void> OutputFile::write(ByteView bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto ok = flush(); !ok) return ok;
    // The buffer is already flushed here, so a large block can bypass it without changing the byte
    // order.
    if (bytes.size() >= kBufferSize) return write_all(fd_, bytes);
  }
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> OutputFile::close() {
  auto ok = flush();
  // Given up before closing, so the destructor cannot close the descriptor twice. An earlier flush
  // error takes precedence over a close error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && ok && errno != EINTR) return fail(last_error());
  return ok;
}

}  // namespace quarnel::image::detail
