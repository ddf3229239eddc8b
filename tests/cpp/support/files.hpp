// Where the tests find their committed input files, and reading a file whole.
// A file that cannot be opened reads as empty: the caller's assertions on
// its content then fail where the content is used.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

// A file or folder under tests/fixtures, e.g. fixture_path("pdfs/classic.pdf").
inline std::filesystem::path fixture_path(std::string_view rel) {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / rel;
}

// The whole file as bytes, or as a std::string for the tests that handle
// PDFs as text (`read_file<std::string>(path)`).
template <class Buffer = Bytes>
Buffer read_file(const std::filesystem::path& path) {
  Buffer out;
  std::ifstream in(path, std::ios::binary);
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    out.insert(out.end(), chunk, chunk + in.gcount());
  }
  return out;
}

}  // namespace quarnel::testing
