// The page interpreter over a fixed small document whose page content is the
// fuzz input: forms (one calling itself), an image, fonts and properties are
// in its resources, so every operator group is reachable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quarnel/device/pdf_device.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/interp/interpreter.hpp"

namespace {

// A device that reads everything it is given, so lent data is touched.
class TouchingDevice final : public quarnel::PDFDevice {
 public:
  // The total gives each read a use; as an unsigned value it can wrap on long inputs without
  // undefined behaviour.
  std::size_t sum = 0;
  void paint_path(const quarnel::PDFGraphicState&, bool, bool, bool,
                  std::span<const quarnel::PathSegment> path) override {
    for (const auto& s : path) sum += static_cast<std::size_t>(s.kind);
  }
  // The text state comes by mutable reference and is changed here: the first line matrix element
  // grows by one per call, whatever the string holds, so the interpreter carries on with a state
  // its device has altered.
  void render_string(quarnel::PDFTextState& ts, std::span<const quarnel::PDFTextSeqItem> seq,
                     const quarnel::PDFColorSpace&, const quarnel::PDFGraphicState&) override {
    for (const auto& it : seq) sum += it.bytes.size();
    ts.linematrix[0] += 1.0;
  }
  void render_image(std::string_view name, const quarnel::PDFStream& s) override { sum += name.size() + s.get_data().size(); }
  // A tag may come without properties: the pointer is then null and adds 0.
  void begin_tag(const quarnel::PSLiteral& tag, const quarnel::PDFStackDict* props) override {
    sum += tag.name.size() + (props ? props->size() : 0);
  }
};

std::string build_pdf() {
  auto obj = [](int n, const std::string& body) { return std::to_string(n) + " 0 obj\n" + body + "\nendobj\n"; };
  // /Length counts the data alone, without the newline put before endstream: the image's "x" gives
  // 1.
  auto stream = [&](int n, const std::string& dict, const std::string& data) {
    return obj(n, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  };
  // Keep the numbers running from 1 without gaps and in list order, since the cross-reference
  // table takes an entry's number from its position. Forms 6 and 10 draw each other, and object 8
  // refers to itself, so cycles are met in both drawing and properties.
  std::vector<std::string> objs = {
      obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
      obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
      obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 4 0 R >>"),
      obj(4, "<< /Font << /F1 5 0 R /F2 9 0 R >> /XObject << /Fm1 6 0 R /Im1 7 0 R /Fm2 10 0 R >> "
             "/Properties << /P0 8 0 R /P1 << /MCID 1 /R 8 0 R >> >> >>"),
      obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
      stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 5 5]",
             "q 0 0 m 10 10 l S Q /F1 12 Tf (form) Tj /Fm2 Do /Im1 Do"),
      stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             "x"),
      obj(8, "<< /MCID 3 /Loop [8 0 R] >>"),
      obj(9, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>"),
      stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm1 6 0 R >> >>",
             "/Fm1 Do 1 0 0 rg 0 0 5 5 re f"),
      obj(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [1 [500]] >>"),
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (const auto& o : objs) {
    // Taken before the object is appended, so it is where "n 0 obj" starts: 9 for the first, right
    // after the header line.
    offsets.push_back(out.size());
    out += o;
  }
  const std::size_t xref = out.size();
  // One entry more than there are objects, as entry 0 is the head of the free list: 11 objects
  // give "0 12".
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    std::string num = std::to_string(off);
    // Entries have a fixed width of 20 bytes, so offset 9 becomes "0000000009 00000 n " and a
    // newline. The padding needs offsets of at most ten digits.
    out += std::string(10 - num.size(), '0') + num + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  // Built at the first input and shared by the later ones; a failed parse is kept as null, and
  // every run then returns early.
  static const std::shared_ptr<PDFDocument> doc = [] {
    const std::string pdf = build_pdf();
    auto d = PDFDocument::from_bytes(as_bytes(pdf));
    return d ? *d : nullptr;
  }();
  if (!doc) return 0;
  auto base = doc->get_page_cached(0);
  if (!base) return 0;
  // A copy, so that replacing the contents leaves the document's cached page as it was for the
  // next input.
  PDFPage page = **base;
  page.contents.clear();
  page.contents.emplace_back(data, data + size);
  PDFResourceManager rsrcmgr;
  TouchingDevice dev;
  PDFPageInterpreter<PDFDevice> interp(rsrcmgr, dev);
  (void)interp.process_page(page, doc.get());
  return 0;
}
