// Helpers shared by the image export tests (beside the codec tests' hex,
// file and zlib helpers): a scratch directory removed at the end of the
// test, and small PDF values.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "codec/codec_test_util.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::test {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("quarnel-image-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline PDFObject name_obj(std::string_view n) { return PDFObject::name(std::string(n)); }

inline PDFObject name_array(std::initializer_list<std::string_view> names) {
  PDFArray arr;
  for (std::string_view n : names) arr.push_back(name_obj(n));
  return PDFObject(std::move(arr));
}

inline PDFDict dict(std::initializer_list<std::pair<std::string_view, PDFObject>> items) {
  PDFDict d;
  for (const auto& [k, v] : items) d.set(std::string(k), v);
  return d;
}

}  // namespace quarnel::test
