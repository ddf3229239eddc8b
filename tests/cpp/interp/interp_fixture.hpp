// Runs content through a page interpreter with a recording device.
#pragma once

#include <string>
#include <vector>

#include "quarnel/interp/interpreter_impl.hpp"
#include "recording_device.hpp"

namespace quarnel::testing {

struct ContentRun {
  PDFResourceManager rsrcmgr{true};
  RecordingDevice device;
  PDFPageInterpreter<RecordingDevice> interp{rsrcmgr, device};

  // Runs the streams under the identity (or `ctm`), after loading
  // `resources`; the log then holds only the content's calls.
  explicit ContentRun(std::vector<std::string> streams, const PDFDict& resources = {}, const PDFDocument* doc = nullptr,
               Matrix ctm = kMatrixIdentity) {
    interp.set_doc(doc);
    interp.init_resources(resources, doc);
    interp.init_state(ctm);
    device.log.clear();
    std::vector<Bytes> bufs;
    for (auto& s : streams) bufs.emplace_back(s.begin(), s.end());
    interp.execute(std::move(bufs));
  }
  std::string calls() const { return joined(device.log); }
};

inline PDFStream make_stream(PDFDict attrs, std::string data) {
  return PDFStream(std::move(attrs), Bytes(data.begin(), data.end()));
}

inline PDFObject name(std::string n) { return PDFObject::name(std::move(n)); }
inline PDFObject array(std::initializer_list<PDFObject> items) { return PDFObject(PDFArray(items)); }

}  // namespace quarnel::testing
