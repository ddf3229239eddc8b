// The committed tables are what the generator makes of the reference data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace fs = std::filesystem;

TEST(GeneratedFontTables, MatchTheReferenceData) {
  const fs::path data = quarnel::testing::data_path("reference");
  // Both preconditions stop the test here, so missing data or a missing interpreter is not
  // reported as stale tables.
  ASSERT_TRUE(fs::exists(data / "agl" / "glyphlist.txt")) << "reference data missing: " << data;
  ASSERT_EQ(std::system("python3 --version > /dev/null 2>&1"), 0) << "python3 missing";
  // The source directory is a string literal joined at compile time; the single quotes keep paths
  // with spaces whole in the shell.
  const std::string cmd = "python3 '" QUARNEL_SOURCE_DIR "/scripts/gen_font_tables.py' --check --data '" +
                          data.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "rerun scripts/gen_font_tables.py";
}
