// The loader of the predefined CMaps and Unicode maps of the CJK character
// collections: gzip-compressed JSON data files "{name}.json.gz" (Unicode maps
// "to-unicode-{name}.json.gz"), found in the directory CMAP_PATH names (else
// /usr/share/pdfminer/) and then in the `cmap` directory beside the outside
// pdfminer package.
//
// Names come from Python callers and are treated as hostile: a name holding
// a path separator, "..", or a NUL character is "not found" without touching
// the file system, and a candidate file counts only when its canonical path
// lies inside the canonical search directory, so neither a crafted name nor
// a symbolic link inside the directory reaches a file outside it.
//
// Nothing is cached: every load looks at the environment, imports pdfminer,
// searches, reads and parses afresh. Decompressed data is capped
// (limits::kMaxCMapDataBytes) and JSON nesting is limited to
// limits::kMaxCMapJsonDepth levels; past either the file is unparsable.
// Every failure is raised as a Python exception (nb::python_error) with the
// interpreter lock held, which the loader never releases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarnel/font/cmap.hpp"
#include "quarnel/font/unicode_map.hpp"

namespace quarnel::py::cmap_loader {

// The two search directories, in search order. Raises the Python error of a
// failed import of pdfminer or a missing or non-str __file__.
std::vector<std::filesystem::path> cmap_directories();

// The canonical path of the first candidate directory/file_name that exists
// and lies inside its canonical directory, or nothing.
std::optional<std::filesystem::path> find_cmap_json_path(const std::vector<std::filesystem::path>& directories,
                                                         std::string_view file_name);

// The parsed value of "{name}.json.gz". KeyError "CMap not found: {name}",
// ValueError "failed to open {path}: {why}" or "failed to parse {path}: {why}".
nlohmann::json load_cmap_json(std::string_view name);

// Walks a code tree into `cmap`; `prefix` holds the code bytes of the path
// walked so far and comes back as it was given. Raises ValueError.
void parse_code2cid_json(const nlohmann::json& value, Bytes& prefix, CMap& cmap);

// CID -> text of a CID2UNICHR object. Raises ValueError.
std::map<std::uint32_t, std::string> parse_cid2unichr_json(const nlohmann::json& value);

// The predefined CMap `name` from its data file.
CMap load_cmap(std::string_view name);

struct LoadedUnicodeMap {
  UnicodeMap map;
  // The pairs the map was filled with.
  std::map<std::uint32_t, std::string> pairs;
};

// The Unicode map of `name` for one writing direction from its data file.
LoadedUnicodeMap load_unicode_map(std::string_view name, bool vertical);

}  // namespace quarnel::py::cmap_loader
