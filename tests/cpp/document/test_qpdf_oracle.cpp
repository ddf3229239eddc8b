// Differential tests against qpdf: every object qpdf reports for a file must
// read the same here, and the page list (objects, media boxes, rotation,
// labels) must agree. Runs over the committed fixtures and over every PDF of
// the copy of the outside corpus in tests/data/corpus. qpdf is part of the
// set-up (scripts/setup.sh installs it): without it, or without those files,
// the tests fail rather than skip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/encodings.hpp"
#include "doc_test_util.hpp"
#include "quarnel/document/page_labels.hpp"

using namespace quarnel;
using namespace quarnel::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The static runs the command once per process, and later calls reuse the answer. The shell
// returns a non-zero status when it cannot find the program, so that case needs no separate check.
bool have_qpdf() {
  static const bool have = std::system("qpdf --version > /dev/null 2>&1") == 0;
  return have;
}

// Returns the parsed output, or nothing if there is no output or it is not valid JSON. Stream data
// is asked for undecoded, because same compares it with the raw bytes of our stream, before any
// filter.
std::optional<json> qpdf_json(const std::string& path) {
  std::string cmd = "qpdf --json=2 --json-key=qpdf --json-key=pages --json-stream-data=inline --decode-level=none '" +
                    path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // The exit status is ignored on purpose of the check below: qpdf also returns non-zero for files
  // it merely warns about, and their JSON is still usable.
  pclose(p);
  if (out.empty()) return std::nullopt;
  // The false turns off exceptions, so broken output comes back as a discarded value.
  json j = json::parse(out, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}



// PDF text string bytes as UTF-8 (UTF-16BE with a byte-order mark, UTF-8
// with one, else PDFDocEncoding), the way qpdf shows "u:" strings.
std::string text_string(const Bytes& b) {
  std::string out;
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    // Starts after the byte-order mark and takes two bytes at a time; an odd byte at the end is
    // ignored.
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      char32_t u = static_cast<char32_t>((b[i] << 8) | b[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
        char32_t lo = static_cast<char32_t>((b[i + 2] << 8) | b[i + 3]);
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of i skips the second half.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
      append_u8(out, u);
    }
    return out;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(b.begin() + 3, b.end());
  static const char32_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static const char32_t high[32] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD};
  // Without a mark each byte is one character. Bytes outside the two tables and 0xA0 keep their
  // own value as the code point; 0x18, for instance, becomes low[0], which is 0x02D8.
  for (std::uint8_t c : b) {
    char32_t u = c;
    if (c >= 0x18 && c <= 0x1F) u = low[c - 0x18];
    if (c >= 0x80 && c <= 0x9F) u = high[c - 0x80];
    if (c == 0xA0) u = 0x20AC;
    append_u8(out, u);
  }
  return out;
}

// Turns a name as qpdf prints it into its plain bytes: "n:/A#20B" loses the prefix and the slash,
// and #20 becomes one space, giving "A B". A # without two hex digits after it is copied as it
// stands.
std::string name_bytes_from_qpdf(std::string s) {
  if (s.rfind("n:", 0) == 0) s = s.substr(2);
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '#' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Our name text is the name bytes read as Latin-1.
std::string latin1_bytes(const std::string& utf8) {
  // Undoes the UTF-8 form for code points up to 0xFF, which take at most two bytes: C3 A9 gives (3
  // << 6) | 0x29 = E9. Text with higher code points would come out wrong, so use this on names
  // only.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      ++i;
    }
  }
  return out;
}

// Declared early because same and same_dict call each other for nested values. On a mismatch why
// is filled in, and each level puts its key or index in front, so the message reads as a path to
// the differing value.
bool same(const PDFObject& o, const json& j, std::string& why, bool is_stream_dict = false);

// qpdf drops dictionary entries whose value is null, directly or through a
// reference to an object that does not exist; so do we when comparing.
const PDFDocument* g_doc = nullptr;
// Both pointers are borrowed from the running compare_objects call, which sets them before it
// compares anything. null_like is meaningful only during such a call.
const json* g_objs = nullptr;
bool null_like(const PDFObject& v) {
  if (v.is_null()) return true;
  if (!v.is_ref() || g_doc == nullptr) return false;
  auto ref = *v.as_ref();
  if (g_objs != nullptr) {
    auto it = g_objs->find("obj:" + std::to_string(ref.objid) + " " + std::to_string(ref.genno) + " R");
    if (it != g_objs->end() && it->contains("value") && (*it)["value"].is_null()) return true;
  }
  // Reached when qpdf does not list the target as null. A target we cannot load counts as null
  // too.
  auto r = g_doc->getobj(ref.objid);
  return !r || r->is_null();
}

bool same_dict(const PDFDict& d, const json& j, std::string& why, bool is_stream_dict) {
  if (!j.is_object()) {
    why = "not a dict in qpdf";
    return false;
  }
  // Counts our entries that qpdf should also have. The loop finds keys that qpdf lacks, and the
  // final size check finds keys that we lack.
  std::size_t counted = 0;
  for (const auto& [k, v] : d) {
    // Length is left out on both sides for a stream's dictionary, here and in the size check. The
    // comparison of the data itself covers it.
    if (is_stream_dict && k == "Length") continue;
    ++counted;
    auto it = j.find("/" + k);
    if (it == j.end()) {
      // qpdf shows names in their UTF-8 form; match by bytes.
      bool found = false;
      for (auto jt = j.begin(); jt != j.end(); ++jt) {
        if (name_bytes_from_qpdf(jt.key()) == latin1_bytes(k)) {
          found = same(v, jt.value(), why);
          if (!found) why = "/" + k + ": " + why;
          if (!found) return false;
          found = true;
          break;
        }
      }
      if (!found) {
        if (null_like(v)) {
          // With our dictionary holding A 1 and B null and qpdf showing only /A, the count goes
          // from 2 back to 1 and the sizes agree.
          --counted;
          continue;
        }
        why = "qpdf lacks key /" + k;
        return false;
      }
      continue;
    }
    if (!same(v, *it, why)) {
      why = "/" + k + ": " + why;
      return false;
    }
  }
  std::size_t theirs = j.size() - ((is_stream_dict && j.contains("/Length")) ? 1 : 0);
  if (counted != theirs) {
    why = "key count " + std::to_string(counted) + " vs " + std::to_string(theirs);
    return false;
  }
  return true;
}

bool same(const PDFObject& o, const json& j, std::string& why, bool is_stream_dict) {
  // A break leads to the general message at the end, which shows our type and qpdf's value. Cases
  // that return false directly already have a more exact reason in why and must not overwrite it.
  switch (o.kind()) {
    case PDFObjectKind::Null:
      if (j.is_null()) return true;
      break;
    case PDFObjectKind::Bool:
      if (j.is_boolean() && j.get<bool>() == *o.as_bool()) return true;
      break;
    case PDFObjectKind::Int:
      if (j.is_number_integer() && j.get<std::int64_t>() == *o.as_int()) return true;
      break;
    case PDFObjectKind::Real:
      // The tolerance is 1e-6 for values up to 1 and grows with larger ones, to 0.001 at 1000,
      // since the number has passed through decimal text.
      if (j.is_number() && std::fabs(j.get<double>() - *o.as_num()) <= 1e-6 * std::max(1.0, std::fabs(*o.as_num()))) {
        return true;
      }
      break;
    case PDFObjectKind::Name:
      if (j.is_string() && name_bytes_from_qpdf(j.get<std::string>()) == latin1_bytes(*o.name_ptr())) return true;
      break;
    case PDFObjectKind::String: {
      if (!j.is_string()) break;
      std::string s = j.get<std::string>();
      const Bytes& b = *o.string_ptr();
      // qpdf writes a string either as text after "u:" or as hex digits after "b:", so our bytes
      // are converted to whichever form it chose.
      if (s.rfind("u:", 0) == 0 && s.substr(2) == text_string(b)) return true;
      if (s.rfind("b:", 0) == 0) {
        std::string hex = s.substr(2);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (bytes == std::string(b.begin(), b.end())) return true;
      }
      break;
    }
    case PDFObjectKind::Array: {
      // The sizes must match before the loop, which uses one index for both arrays.
      if (!j.is_array() || j.size() != o.array_ptr()->size()) break;
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (!same((*o.array_ptr())[i], j[i], why)) {
          why = "[" + std::to_string(i) + "]: " + why;
          return false;
        }
      }
      return true;
    }
    case PDFObjectKind::Dict:
      return same_dict(*o.dict_ptr(), j, why, is_stream_dict);
    case PDFObjectKind::Stream: {
      if (!j.is_object() || !j.contains("dict")) break;
      if (!same_dict(o.stream_ptr()->attrs, j["dict"], why, true)) return false;
      if (j.contains("data")) {
        std::string data = base64_decode(j["data"].get<std::string>());
        if (data != std::string(as_chars(o.stream_ptr()->get_rawdata()))) {
          why = "stream data differ (" + std::to_string(data.size()) + " vs " +
                std::to_string(o.stream_ptr()->get_rawdata().size()) + " bytes)";
          return false;
        }
      }
      return true;
    }
    case PDFObjectKind::Ref: {
      auto r = *o.as_ref();
      if (j.is_string() && j.get<std::string>() == std::to_string(r.objid) + " " + std::to_string(r.genno) + " R") return true;
      break;
    }
  }
  why = std::string("ours ") + o.type_name() + ", qpdf " + j.dump().substr(0, 80);
  return false;
}

struct Outcome {
  std::size_t objects = 0;
  std::size_t mismatched = 0;
};

// Walks the objects that qpdf lists, so an object only we can see is not checked. A mismatch is
// recorded as a failure and the walk goes on, so one run reports them all.
Outcome compare_objects(const PDFDocument& doc, const json& q) {
  Outcome out;
  g_doc = &doc;
  const json& objs = q["qpdf"][1];
  g_objs = &objs;
  for (auto it = objs.begin(); it != objs.end(); ++it) {
    const std::string& key = it.key();
    // The same table also holds the trailer, which has no object number.
    if (key.rfind("obj:", 0) != 0) continue;
    // The conversion stops at the first space, so "obj:12 0 R" gives 12.
    std::uint32_t objid = static_cast<std::uint32_t>(std::stoul(key.substr(4)));
    ++out.objects;
    const json& v = it.value();
    auto ours = doc.getobj(objid);
    std::string why;
    bool ok = false;
    if (!ours) {
      why = ours.error().message();
      ok = v.contains("value") && v["value"].is_null();  // qpdf shows missing objects as null
    } else if (v.contains("value") && v["value"].is_null() && !ours->is_null()) {
      // qpdf gave up on this object (a damaged stream it could not recover)
      // where the file still reads; nothing to compare.
      ok = true;
    } else if (v.contains("stream")) {
      ok = same(*ours, v["stream"], why);
    } else if (v.contains("value")) {
      ok = same(*ours, v["value"], why);
    }
    if (!ok) {
      ++out.mismatched;
      ADD_FAILURE() << "object " << objid << ": " << why;
    }
  }
  return out;
}

// qpdf's view of an inherited attribute: the page's own value, else its
// ancestors' through /Parent.
const json* inherited(const json& objs, const std::string& page_ref, const char* key) {
  std::string cur = page_ref;
  // The limit ends the climb if the /Parent links form a loop.
  for (int depth = 0; depth < 100; ++depth) {
    auto it = objs.find("obj:" + cur);
    if (it == objs.end()) return nullptr;
    const json& d = (*it).contains("value") ? (*it)["value"] : (*it)["stream"]["dict"];
    if (d.contains(key)) {
      const json* v = &d[key];
      // Follow one reference to a box array.
      if (v->is_string() && v->get<std::string>().back() == 'R') {
        auto t = objs.find("obj:" + v->get<std::string>());
        // If the target is not found, the reference string itself is returned, and the array check
        // in compare_pages then fails.
        if (t != objs.end() && (*t).contains("value")) return &(*t)["value"];
      }
      return v;
    }
    if (!d.contains("/Parent")) return nullptr;
    cur = d["/Parent"].get<std::string>();
  }
  return nullptr;
}

// Builds the text from the prefix and then the number: prefix "A-", style /r and start 4 give
// "A-iv". Without a style only the prefix is left. The roman and letter forms come from our own
// formatters, so these comparisons test the style, prefix and number chosen, not the formatters.
std::string qpdf_label(const json& l) {
  if (l.is_null()) return "";
  std::string out;
  if (l.contains("/P")) {
    std::string p = l["/P"].get<std::string>();
    if (p.rfind("u:", 0) == 0) out = p.substr(2);
  }
  std::int64_t st = l.contains("/St") ? l["/St"].get<std::int64_t>() : 1;
  if (l.contains("/S")) {
    std::string s = l["/S"].get<std::string>();
    auto low = static_cast<std::uint32_t>(st);
    std::string num;
    if (s == "/D") num = std::to_string(st);
    if (s == "/r" || s == "/R") num = document::format_roman(low);
    if (s == "/a" || s == "/A") num = document::format_alpha(low);
    if (s == "/R" || s == "/A") {
      for (char& c : num) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    out += num;
  }
  return out;
}

void compare_pages(const PDFDocument& doc, const json& q) {
  const json& pages = q["pages"];
  const json& objs = q["qpdf"][1];
  // A first page without an inheritance chain came from the object scan and not from a tree.
  bool scanned_pages = doc.page_index().len() > 0 && doc.page_index().get(0)->inherited == nullptr;
  if (pages.empty() && scanned_pages) return;  // qpdf found no page tree; we fell back to the object scan
  ASSERT_EQ(doc.page_index().len(), pages.size());
  bool has_labels = doc.catalog().contains("PageLabels");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const std::string ref = pages[i]["object"].get<std::string>();
    // Our side is written with generation 0, so a page object with another generation would be
    // reported as different.
    EXPECT_EQ(std::to_string(doc.page_index().get(i)->objid) + " 0 R", ref);
    auto page = doc.get_page_cached(i);
    ASSERT_TRUE(page) << page.error().message();
    const json* box = inherited(objs, ref, "/MediaBox");
    ASSERT_NE(box, nullptr);
    // The loop below reads four numbers, so the shape is checked first.
    ASSERT_TRUE(box->is_array() && box->size() == 4);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((*page)->mediabox->at(k), (*box)[k].get<double>(), 1e-6);
    const json* rot = inherited(objs, ref, "/Rotate");
    // A rotation that is missing or not an integer is expected as 0, the same rule our page reader
    // follows.
    std::int64_t want = (rot != nullptr && rot->is_number_integer()) ? normalize_rotation(rot->get<std::int64_t>()) : 0;
    EXPECT_EQ((*page)->rotate, want);
    if (has_labels) {
      EXPECT_EQ((*page)->label.value_or(""), qpdf_label(pages[i]["label"]));
    }
  }
}

void check_file(const std::string& path, bool objects_too) {
  auto q = qpdf_json(path);
  ASSERT_TRUE(q) << "qpdf cannot read " << path;
  auto doc = PDFDocument::from_path(path);
  ASSERT_TRUE(doc) << doc.error().message();
  if (objects_too) {
    Outcome o = compare_objects(**doc, *q);
    // Guards against an empty pass, where no object was compared and so none could differ.
    EXPECT_GT(o.objects, 0u);
  }
  compare_pages(**doc, *q);
}

// The parameter is a file name inside the pdfs fixture directory.
class FixtureOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureOracle, ObjectsAndPagesEqualQpdf) {
  ASSERT_TRUE(have_qpdf()) << "qpdf not installed (scripts/setup.sh installs it)";
  check_file((fixture_path("pdfs") / GetParam()).string(), true);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureOracle,
                         ::testing::Values("classic.pdf", "xref_stream.pdf", "object_streams.pdf",
                                           "qpdf_object_streams.pdf", "qpdf_linearized.pdf", "incremental.pdf",
                                           "incremental_xref_stream.pdf", "broken_startxref.pdf",
                                           "shifted_offsets.pdf", "inherited.pdf", "page_labels.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "xref_stream.pdf" becomes "xref_stream_pdf". The results
                           // must stay distinct from one another.
                           std::string n = p.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(CorpusOracle, EveryFileAgreesWithQpdf) {
  ASSERT_TRUE(have_qpdf()) << "qpdf not installed (scripts/setup.sh installs it)";
  const std::vector<fs::path> corpus = pdfs_in(data_path("corpus"));
  ASSERT_FALSE(corpus.empty()) << "no PDF in " << data_path("corpus");
  std::size_t files = 0, objects = 0;
  for (const fs::path& path : corpus) {
    SCOPED_TRACE(path.filename().string());
    auto doc = PDFDocument::from_path(path.string());
    if (!doc && doc.error().kind() == PdfErrorKind::EncryptionError) continue;  // opened without its password
    ASSERT_TRUE(doc) << doc.error().message();
    auto q = qpdf_json(path.string());
    // Files for which qpdf gives no usable JSON have nothing to compare with and are not counted.
    if (!q) continue;
    objects += compare_objects(**doc, *q).objects;
    compare_pages(**doc, *q);
    ++files;
  }
  // Fails if each file was passed over, which would otherwise look like full agreement.
  EXPECT_GT(files, 0u);
  std::printf("compared %zu objects of %zu corpus files with qpdf\n", objects, files);
}

}  // namespace
