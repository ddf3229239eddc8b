// repair_pdf: the page-box repair of the core over a PDF given as bytes, a
// path or a file-like object. The input is read with the interpreter lock
// held (it may call the object's read, tell and seek); the repair runs on a
// private copy with the lock released.
#include "bindings.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/document/repair.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

nb::bytes repair_pdf(nb::handle data) {
  Bytes input = read_bytes_and_path(data).first;
  Result<Bytes> repaired;
  {
    const Unlocked unlocked;
    repaired = document::repair_bytes(input);
  }
  if (!repaired) raise_value_error("repair failed", repaired.error());
  return nb::bytes(reinterpret_cast<const char*>(repaired->data()), repaired->size());
}

}  // namespace

void register_repair_function(nb::module_& m) {
  m.def("repair_pdf", &repair_pdf, "data"_a.none(), nb::sig("def repair_pdf(data)"),
        "Repair a PDF and return the repaired bytes.\n\n"
        "The repair puts in order the page boxes (/MediaBox, /CropBox) written with their\n"
        "corners swapped (upper-right first); every other byte, and so every offset, stays.\n\n"
        "Args:\n"
        "    data (bytes-like, str or file object): the PDF, as a bytes-like object (bytes,\n"
        "        bytearray, memoryview...), the path of a file (str or path-like), or a file-like\n"
        "        object with read() giving bytes (read from its position, which is put back\n"
        "        afterwards when it has tell and seek).\n\n"
        "Returns:\n"
        "    bytes: the repaired file, of the same length as the input.\n\n"
        "Raises:\n"
        "    TypeError: data of none of these kinds (a path of no readable file is named in the\n"
        "        text with the reason).\n"
        "    ValueError: a file that cannot be read (\"failed to read <path>: <reason>\"), or a\n"
        "        repair that fails (\"repair failed: <reason>\").\n"
        "    Whatever the file object's read() raises.");
}

}  // namespace quarnel::py
