/*
 * Turns a map name into a filled CMap or UnicodeMap. Both loaders go through load_cmap_json, which
 * builds the search directories, finds the file, unpacks it, measures its nesting and parses it;
 * the JSON walkers then check each key and value while filling the map. Helpers without Python
 * types report failure by return value, and their callers raise. The nesting check has to come
 * before parsing, since the code tree is walked by recursion.
 */
#include "cmap_loader.hpp"

#include <Python.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "convert.hpp"
#include "errors.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::py::cmap_loader {

namespace fs = std::filesystem;
namespace nb = nanobind;
using nlohmann::json;

namespace {

// Closes a file descriptor on every path.
struct Fd {
  // Negative when the open failed, in which case there is nothing to close. The holder owns the
  // descriptor and must not be copied, or it would be closed twice.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The decompressed content of one gzip member read from `fd`; the reason it
// could not be read otherwise.
std::optional<std::string> gunzip(int fd, std::string& why) {
  // Zeroed so that zlib uses its default allocators and starts with no input.
  z_stream zs{};
  // 16 + MAX_WBITS: gzip framing only, so plain or zlib-framed data fails.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    why = "cannot start the gzip decoder";
    return std::nullopt;
  }
  // Declared only after the set-up succeeded, so each later return releases the decoder's memory
  // exactly once.
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  std::string out;
  std::array<unsigned char, 1 << 16> in{};
  std::array<char, 1 << 16> chunk{};
  std::size_t read_total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::generic_category().message(errno);
      return std::nullopt;
    }
    // End of file before the decoder reported the end of its stream: the file is cut short or
    // empty.
    if (n == 0) {
      why = "unexpected end of gzip stream";
      return std::nullopt;
    }
    read_total += static_cast<std::size_t>(n);
    // The compressed bytes are held to the same limit as the output, so reading stops even if
    // little or nothing is produced.
    if (read_total > limits::kMaxCMapDataBytes) {
      why = "file too large";
      return std::nullopt;
    }
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n);
    // Until the input is used up and the last call left room in the output
    // (a full output buffer may leave more output pending).
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      const int rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, for example when the previous turn
      // filled the chunk exactly and used up the input. It is not a fault in the data.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        why = zs.msg != nullptr ? zs.msg : "invalid gzip data";
        return std::nullopt;
      }
      // Capacity less the room left: 65536 - 60000 gives 5536 new bytes. The limit is tested
      // before they are appended, so `out` never grows past it.
      const std::size_t produced = chunk.size() - zs.avail_out;
      if (out.size() + produced > limits::kMaxCMapDataBytes) {
        why = "decompressed data too large";
        return std::nullopt;
      }
      out.append(chunk.data(), produced);
      // Bytes after the first member are not read.
      if (rc == Z_STREAM_END) return out;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
}

// The deepest nesting of arrays and objects in JSON text (strings skipped).
std::size_t json_depth(std::string_view text) {
  // Example: {"a":[1,"]"]} gives 2, since the bracket inside the string is not counted. The text
  // need not be valid JSON; the parser judges that later.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Deepened before the comparison, so a single pair of brackets counts as 1. The test for
      // depth > 0 below keeps a stray closing bracket from wrapping the unsigned counter.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Borrows Python's strict decoder, so the lock must be held. The error it sets is cleared, because
// a bad value is an answer here and must not surface in a later Python call.
bool valid_utf8(const char* s) {
  PyObject* u = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::char_traits<char>::length(s)), "strict");
  if (u == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(u);
  return true;
}

// A name that could leave its directory never reaches the file system.
bool acceptable_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Compares whole path components, not characters, so /a/bc does not count as inside /a/b. Both
// paths must already be canonical.
bool lies_inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> cmap_directories() {
  std::vector<fs::path> dirs;
  const char* env = std::getenv("CMAP_PATH");
  // An unset variable, or one that is not valid UTF-8, gives the default directory. Only the first
  // of the two directories is affected.
  dirs.emplace_back(env != nullptr && valid_utf8(env) ? fs::path(env) : fs::path("/usr/share/pdfminer/"));
  const nb::object pkg = nb::module_::import_("pdfminer");
  PyObject* file = PyObject_GetAttrString(pkg.ptr(), "__file__");
  if (file == nullptr) throw nb::python_error();
  const nb::object owned = nb::steal(file);
  const std::string file_text = extract_str(owned, nullptr);
  // For example, /x/pdfminer/__init__.py gives /x/pdfminer/cmap.
  dirs.push_back(fs::path(file_text).parent_path() / "cmap");
  return dirs;
}

std::optional<fs::path> find_cmap_json_path(const std::vector<fs::path>& directories, std::string_view file_name) {
  for (const fs::path& dir : directories) {
    const fs::path candidate = dir / fs::path(file_name);
    std::error_code ec;
    // A candidate that is absent or cannot be examined only moves the search on to the next
    // directory.
    if (!fs::exists(fs::status(candidate, ec)) || ec) continue;
    const fs::path dir_canon = fs::canonical(dir, ec);
    if (ec) continue;
    fs::path file_canon = fs::canonical(candidate, ec);
    if (ec) continue;
    if (lies_inside(file_canon, dir_canon)) return file_canon;
  }
  return std::nullopt;
}

json load_cmap_json(std::string_view name) {
  const std::string file_name = fmt::format("{}.json.gz", name);
  // Done before the name is judged, so a failing import of pdfminer is raised even for a name that
  // would be refused.
  const std::vector<fs::path> dirs = cmap_directories();
  std::optional<fs::path> path;
  if (acceptable_name(name)) path = find_cmap_json_path(dirs, file_name);
  if (!path) raise_key_error(fmt::format("CMap not found: {}", name));
  const std::string shown = path->string();
  // The canonical path ends in no symbolic link; one found there now was
  // put in after the containment check and is refused.
  const Fd fd{::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (fd.fd < 0) {
    raise_value_error(fmt::format("failed to open {}: {}", shown, std::generic_category().message(errno)));
  }
  std::string why;
  const std::optional<std::string> text = gunzip(fd.fd, why);
  if (!text) raise_value_error(fmt::format("failed to parse {}: {}", shown, why));
  if (json_depth(*text) > limits::kMaxCMapJsonDepth) {
    raise_value_error(
        fmt::format("failed to parse {}: nesting deeper than {} levels", shown, limits::kMaxCMapJsonDepth));
  }
  try {
    return json::parse(*text);
  } catch (const json::exception& e) {
    raise_value_error(fmt::format("failed to parse {}: {}", shown, e.what()));
  }
}

// Each level of the tree is one code byte: {"129":{"64":633}} maps the two bytes 129, 64 to CID
// 633. Recursion is as deep as the nesting, which load_cmap_json has bounded.
void parse_code2cid_json(const json& value, Bytes& prefix, CMap& cmap) {
  if (!value.is_object()) raise_value_error("CODE2CID must be an object");
  // The object's entries are kept sorted by key bytes; of duplicate keys
  // only the last one read exists.
  for (const auto& [key, child] : value.items()) {
    const std::optional<std::uint64_t> byte = parse_unsigned_decimal(key, 65535);
    if (!byte) raise_value_error(fmt::format("CODE2CID key is not int: {}", key));
    if (*byte > 255) raise_value_error(fmt::format("CODE2CID key out of range: {}", key));
    prefix.push_back(static_cast<std::uint8_t>(*byte));
    if (child.is_object()) {
      parse_code2cid_json(child, prefix, cmap);
    } else if (child.is_number_unsigned()) {
      const auto cid = child.get<std::uint64_t>();
      if (cid > 0xFFFFFFFFu) raise_value_error("CODE2CID cid out of range");
      cmap.add_code2cid(prefix, static_cast<std::uint32_t>(cid));
    } else {
      raise_value_error("CODE2CID values must be objects or integers");
    }
    // Undoes the push above, so the next sibling starts from the same prefix.
    prefix.pop_back();
  }
}

std::map<std::uint32_t, std::string> parse_cid2unichr_json(const json& value) {
  if (!value.is_object()) raise_value_error("CID2UNICHR must be an object");
  std::map<std::uint32_t, std::string> out;
  for (const auto& [key, text] : value.items()) {
    const std::optional<std::uint64_t> cid = parse_unsigned_decimal(key, 0xFFFFFFFFu);
    if (!cid) raise_value_error(fmt::format("CID2UNICHR key is not int: {}", key));
    if (!text.is_string()) raise_value_error("CID2UNICHR values must be strings");
    out.insert_or_assign(static_cast<std::uint32_t>(*cid), text.get<std::string>());
  }
  return out;
}

CMap load_cmap(std::string_view name) {
  const json data = load_cmap_json(name);
  if (!data.is_object() || !data.contains("CODE2CID")) raise_value_error("CODE2CID missing from CMap data");
  // The conditional yields a copy in both cases, and the reference keeps it alive. A missing or
  // non-boolean flag leaves the decision to the name.
  const json& vertical_value = data.contains("IS_VERTICAL") ? data.at("IS_VERTICAL") : json();
  const bool vertical = vertical_value.is_boolean() ? vertical_value.get<bool>() : CMapDB::is_vertical(name);
  CMap cmap;
  cmap.set_attr("CMapName", std::string(name));
  if (vertical) {
    cmap.set_vertical(true);
    cmap.set_attr("WMode", "1");
  }
  Bytes prefix;
  parse_code2cid_json(data.at("CODE2CID"), prefix, cmap);
  return cmap;
}

// Horizontal and vertical pairs sit in the same file under different keys, and only the requested
// one is read. The map's name omits the file prefix.
LoadedUnicodeMap load_unicode_map(std::string_view name, bool vertical) {
  const json data = load_cmap_json(fmt::format("to-unicode-{}", name));
  const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
  if (!data.is_object() || !data.contains(key)) raise_value_error(fmt::format("{} missing from Unicode map", key));
  LoadedUnicodeMap out;
  out.pairs = parse_cid2unichr_json(data.at(key));
  out.map.set_attr("CMapName", std::string(name));
  if (vertical) {
    out.map.set_vertical(true);
    out.map.set_attr("WMode", "1");
  }
  for (const auto& [cid, text] : out.pairs) out.map.add_cid2unichr(cid, text);
  return out;
}

}  // namespace quarnel::py::cmap_loader
