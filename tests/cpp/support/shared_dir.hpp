// Where the tests find the shared data folder (real PDFs, table PDFs and
// reference data): $QUARNEL_SHARED_DIR when set, else ../shared beside the
// repository. Tests that need it skip when neither exists.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quarnel::testing {

inline std::optional<std::filesystem::path> shared_dir() {
  if (const char* env = std::getenv("QUARNEL_SHARED_DIR"); env != nullptr && *env != '\0') {
    if (std::filesystem::is_directory(env)) return std::filesystem::path(env);
  }
  if (std::filesystem::is_directory(QUARNEL_SHARED_DIR)) return std::filesystem::path(QUARNEL_SHARED_DIR);
  return std::nullopt;
}

// A subfolder of the shared folder ("corpus", "tables", "data"), or an empty
// path when the shared folder is missing.
inline std::filesystem::path shared_path(const char* sub) {
  const auto dir = shared_dir();
  return dir ? *dir / sub : std::filesystem::path();
}

}  // namespace quarnel::testing
