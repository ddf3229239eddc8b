// Where the tests find their committed input files, and reading a file whole.
// A file that cannot be opened reads as empty: the caller's assertions on
// its content then fail where the content is used. Every input lives in the
// checkout: a test that misses one fails, it never skips.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

// A file or folder under tests/fixtures, e.g. fixture_path("pdfs/classic.pdf").
inline std::filesystem::path fixture_path(std::string_view rel) {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / rel;
}

// A file or folder under tests/data, the copies of real documents and
// reference data (tests/data/README.md gives their origins), e.g.
// data_path("corpus/pdfkit.pdf").
inline std::filesystem::path data_path(std::string_view rel) {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "data" / rel;
}

// The PDF files of a folder, sorted by name; empty when there is none (the
// caller asserts that there are some).
inline std::vector<std::filesystem::path> pdfs_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pdf") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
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
