// The ImageWriter class: Python code hands it PDFStream objects one at a
// time and gets back the name of each file written into its directory.
//
// The core writer sits behind a mutex that serialises exports through one
// object. An export copies the stream (its raw bytes are shared, not copied)
// and runs with the interpreter lock released, so a large image does not
// stop other Python threads; the mutex is only waited for with the lock
// released. A failed export leaves the writer usable. A stream that came
// from a document has its JBIG2Globals reference resolved through it.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/image/image_writer.hpp"
#include "quarnel/interp/resources.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

struct PyImageWriter {
  std::mutex mutex;
  image::ImageWriter inner;
};

ImageSrcSize srcsize_arg(nb::handle obj) {
  if (obj.is_none()) return {};
  if (!PyTuple_Check(obj.ptr())) raise_wrong_kind(obj, "tuple", "srcsize");
  const Py_ssize_t n = PyTuple_GET_SIZE(obj.ptr());
  if (n != 2) raise_tuple_length(2, static_cast<std::size_t>(n), "srcsize");
  return {extract_int<std::int32_t>(PyTuple_GET_ITEM(obj.ptr(), 0), "srcsize"),
          extract_int<std::int32_t>(PyTuple_GET_ITEM(obj.ptr(), 1), "srcsize")};
}

void image_writer_init(PyImageWriter* self, nb::handle output_dir) {
  const std::string dir = extract_str(output_dir, "output_dir");
  Result<image::ImageWriter> writer = [&] {
    const Unlocked unlocked;
    return image::ImageWriter::create(dir);
  }();
  if (!writer) raise_value_error("Failed to create ImageWriter", writer.error());
  new (self) PyImageWriter{{}, std::move(*writer)};
}

std::string export_image(PyImageWriter& self, nb::handle name, nb::handle stream, nb::handle srcsize,
                         nb::handle bits, nb::handle colorspace) {
  const std::string base = extract_str(name, "name");
  const PyPDFStream* py_stream = as_py_stream(stream);
  if (py_stream == nullptr) raise_wrong_kind(stream, "PDFStream", "stream");
  const ImageSrcSize size = srcsize_arg(srcsize);
  const auto depth = extract_int<std::int32_t>(bits, "bits");
  const std::vector<std::string> spaces =
      colorspace.is_none() ? std::vector<std::string>{} : extract_str_sequence(colorspace, "colorspace");

  PDFStream copy = py_stream->stream;
  // A stream taken from a document refers to its JBIG2Globals, which the
  // file cannot do without; the document it came from resolves them.
  std::shared_ptr<PDFDocument> doc;
  if (PyPDFDocument* d = nullptr; py_stream->doc.is_valid() && nb::try_cast<PyPDFDocument*>(py_stream->doc, d) && d) {
    doc = d->inner;
  }
  const std::vector<std::string_view> space_views(spaces.begin(), spaces.end());
  Result<std::string> written = [&] {
    const Unlocked unlocked;
    if (doc) resolve_jbig2_globals(copy, *doc);
    const std::lock_guard<std::mutex> lock(self.mutex);
    return self.inner.export_image(base, copy, size, depth, space_views);
  }();
  if (!written) raise_value_error("Failed to export image", written.error());
  return std::move(*written);
}

}  // namespace

void register_image_writer(nb::module_& m) {
  // The class text is its signature alone; what the class does and its
  // argument are told by __init__, which help() shows under it.
  nb::class_<PyImageWriter>(m, "ImageWriter", "ImageWriter(output_dir)\n--\n\n")
      .def("__init__", &image_writer_init, "output_dir"_a.none(), nb::sig("def __init__(self, output_dir)"),
           "Make a writer of image streams as files into output_dir.\n\n"
           "Each export_image call writes one file and returns its name; a sequence number in\n"
           "the name, counted across the writer's calls from 1, keeps two exports of one name\n"
           "apart. The converters do not use an ImageWriter: extract_pages_with_images writes\n"
           "the images of whole pages.\n\n"
           "Args:\n"
           "    output_dir (str): the folder the files go to; made, with its missing parents,\n"
           "        when it does not exist (an existing one is used as it is).\n\n"
           "Raises:\n"
           "    TypeError: output_dir not a str.\n"
           "    ValueError: a folder that cannot be made (\"Failed to create ImageWriter: io\n"
           "        error: ...\"), a path below a file say.\n")
      .def("export_image", &export_image, "name"_a.none(), "stream"_a.none(), "srcsize"_a.none() = nb::none(),
           "bits"_a.none() = 8, "colorspace"_a.none() = nb::none(),
           nb::sig("def export_image(self, name, stream, srcsize=None, bits=8, colorspace=None)"),
           "Write one image stream as a file in the output directory.\n\n"
           "The stream is decoded through its filters; the file kind follows the last filter\n"
           "and the image's form (see Returns). A file of the same name is replaced.\n\n"
           "Args:\n"
           "    name (str): the start of the file name; every byte of its UTF-8 form other than\n"
           "        an ASCII letter or digit becomes '_' (so 'é' gives '__'), and '' becomes\n"
           "        'image'.\n"
           "    stream (PDFStream): the image's stream (PDFDocument.getobj of an image XObject,\n"
           "        or one made with PDFStream); one from a document has its JBIG2Globals read\n"
           "        through that document.\n"
           "    srcsize (tuple or None, default None): (width, height) in samples, as the\n"
           "        stream's /Width and /Height say, two signed 32-bit ints (a list is refused);\n"
           "        None when not known, and then no .bmp is made.\n"
           "    bits (int, default 8): bits per component (/BitsPerComponent), a signed 32-bit\n"
           "        int.\n"
           "    colorspace (sequence of str or None, default None): the colour space's names, its\n"
           "        family first, such as ['DeviceRGB'] or ['ICCBased'] (a str alone is refused);\n"
           "        None: not known.\n\n"
           "Returns:\n"
           "    str: the file's name (not its path): name, '_', the sequence number and the\n"
           "    extension: .jpg and .jp2 for JPEG and JPEG 2000 data as stored, .jb2 for JBIG2\n"
           "    data with its globals, .bmp for 1-bit gray (or image mask), 8-bit gray and 8-bit\n"
           "    RGB samples, .bin for anything else (the decoded bytes; the raw bytes of an image\n"
           "    whose size alone passes 256 MiB).\n\n"
           "Raises:\n"
           "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\").\n"
           "    ValueError: the data cannot be decoded (or decodes to more than the image's size\n"
           "        allows), or the file cannot be written (\"Failed to export image: ...\").\n");
}

}  // namespace quarnel::py
