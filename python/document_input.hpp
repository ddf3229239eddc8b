// What Python callers hand over, turned into what the core needs: opened
// documents from bytes-like objects (viewed in place when immutable) or from
// paths (read through a read-only memory map), and extraction options from
// the usual arguments. All are called on the calling thread with the
// interpreter lock held; the openers give it up while they map and parse
// (cross references, the recovery scan of a damaged file, the security
// handler), which touches no Python object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "params.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// The object-cache capacity a document gets for the `caching` argument.
inline std::size_t cache_capacity_for(bool caching) {
  return caching ? PDFDocument::kDefaultCacheCapacity : 0;
}

// The arguments the extraction functions share, converted in signature order.
// page_numbers is any iterable of page indexes but a str (the argument
// TypeError); bytes and bytearray are iterables too, of their byte values.
// A negative index raises ValueError.
struct TextArgs {
  std::string password;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;
  bool caching = true;
  std::optional<PyLAParams> laparams;
};
TextArgs convert_text_args(nb::handle password, nb::handle page_numbers, nb::handle maxpages, nb::handle caching,
                           nb::handle laparams);

// The bytes of a buffer, an existing file path, or a file-like object, with
// the path when there is one. TypeError "expected bytes-like object,
// file-like object, or path-like" for anything else; when that is a path of
// no regular file, the text goes on with why and the path (": No such file
// or directory (os error 2): '/x.pdf'").
std::pair<Bytes, std::optional<std::string>> read_bytes_and_path(nb::handle obj);

// TypeError "data must be a bytes-like object" for a non-buffer; ValueError
// "Failed to parse PDF: {}" when the document cannot be opened. An
// immutable buffer (bytes, a memoryview of bytes, a read-only mmap) is read
// in place and kept alive by the document; anything else is copied first.
std::shared_ptr<PDFDocument> open_document_from_input(nb::handle data, const std::string& password, bool caching,
                                                      bool fallback);

// ValueError "Failed to open PDF: {reason}: '{path}'", "Failed to mmap PDF:
// {reason}: '{path}'" or "Failed to parse PDF: {}".
std::shared_ptr<PDFDocument> open_document_from_path(const std::string& path, const std::string& password,
                                                     bool caching, bool fallback);

// Options with the layout parameters always present (the defaults when none
// are given), and the XObject trace as QUARNEL_DEBUG_XOBJ says now.
engine::ExtractOptions build_extract_options_with_rotation(const std::string& password,
                                                           std::optional<std::vector<std::size_t>> page_numbers,
                                                           std::size_t maxpages, bool caching,
                                                           std::optional<LAParams> laparams, std::int64_t rotation);
inline engine::ExtractOptions build_extract_options(const std::string& password,
                                                    std::optional<std::vector<std::size_t>> page_numbers,
                                                    std::size_t maxpages, bool caching,
                                                    std::optional<LAParams> laparams) {
  return build_extract_options_with_rotation(password, std::move(page_numbers), maxpages, caching,
                                             std::move(laparams), 0);
}

}  // namespace quarnel::py
