// Fonts of real documents decode their strings to the text that poppler's
// pdftotext finds. The document layer is not used: qpdf dumps every object
// (streams decoded) as JSON, a small store plays the document for
// load_font, and a minimal scanner of content streams picks the shown
// strings with their fonts. The documents are copies under tests/data;
// qpdf and pdftotext come with scripts/setup.sh, and a missing one fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "support/encodings.hpp"
#include "support/files.hpp"
#include "quarnel/font/font_loader.hpp"

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

// The command goes through the shell, so callers quote the paths they put in it. Any non-zero exit
// status gives nullopt; qpdf exits with 3 for mere warnings, so a document it warns about counts
// as failed too.
std::optional<std::string> run(const std::string& cmd) {
  // The process id keeps test processes that run side by side from writing over each other's
  // output. Within one process the name is reused, which works because each call removes the file
  // before it returns.
  const fs::path out = fs::temp_directory_path() / ("quarnel_corpus_" + std::to_string(::getpid()) + ".out");
  if (std::system((cmd + " > '" + out.string() + "' 2>/dev/null").c_str()) != 0) {
    fs::remove(out);
    return std::nullopt;
  }
  std::string s = quarnel::testing::read_file<std::string>(out);
  fs::remove(out);
  return s;
}

Bytes base64(const std::string& s) {
  const std::string bytes = quarnel::testing::base64_decode(s);
  return Bytes(bytes.begin(), bytes.end());
}

std::optional<PDFObjRef> parse_ref(const std::string& s) {
  unsigned a = 0, b = 0;
  char r = 0;
  // All three fields must be read: "12 0 R" gives object 12, generation 0, while "12 0" or plain
  // text gives nullopt.
  if (std::sscanf(s.c_str(), "%u %u %c", &a, &b, &r) == 3 && r == 'R') return PDFObjRef{a, b};
  return std::nullopt;
}

// qpdf's JSON form of a value back into a PDFObject.
PDFObject from_json(const nlohmann::json& j) {
  if (j.is_null()) return PDFObject();
  if (j.is_boolean()) return PDFObject(j.get<bool>());
  // Integers are tested before numbers in general, because is_number() is true for them as well
  // and would turn 3 into 3.0.
  if (j.is_number_integer()) return PDFObject(j.get<std::int64_t>());
  if (j.is_number()) return PDFObject(j.get<double>());
  if (j.is_array()) {
    PDFArray a;
    for (const auto& e : j) a.push_back(from_json(e));
    return PDFObject(std::move(a));
  }
  if (j.is_object()) {
    PDFDict d;
    // The keys carry the slash of a PDF name; it is cut off so that lookups such as get("Font")
    // match.
    for (const auto& [k, v] : j.items()) d.set(k.substr(1), from_json(v));
    return PDFObject(std::move(d));
  }
  // What is left is a JSON string whose prefix tells the PDF type. The prefixes are tested before
  // the reference form, so a text string that reads "u:1 0 R" stays a string.
  const std::string s = j.get<std::string>();
  if (s.starts_with("/")) return PDFObject::name(s.substr(1));
  if (s.starts_with("u:")) return PDFObject::string(std::string_view(s).substr(2));
  if (s.starts_with("b:")) {
    Bytes b;
    // Two hex digits make one byte: "b:4142" reads "41" at index 2 and "42" at index 4, giving
    // 0x41 0x42.
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return PDFObject::string(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  if (auto r = parse_ref(s)) return PDFObject(*r);
  return PDFObject::name(s);
}

struct Document {
  // Keyed by object number alone; the generation of a reference plays no part in a lookup.
  std::map<std::uint32_t, PDFObject> objects;
  std::vector<PDFObjRef> pages;

  // Follows references until a direct object is reached. Null input and a reference to an unknown
  // object both give null, so calls can be chained with one check at the end. The result points
  // into this Document or at the argument itself.
  const PDFObject* get(const PDFObject* o) const {
    while (o && o->is_ref()) {
      auto it = objects.find(o->as_ref()->objid);
      o = it == objects.end() ? nullptr : &it->second;
    }
    return o;
  }
  FontResolver resolver() const {
    FontResolver r;
    // The lambda holds a pointer to this Document, so the resolver must not be called once the
    // Document is moved or destroyed.
    r.resolve = [this](const PDFObjRef& ref) -> Result<PDFObject> {
      auto it = objects.find(ref.objid);
      if (it == objects.end()) return fail(PdfError::object_not_found(ref.objid));
      return it->second;
    };
    r.decode_stream = [](const PDFStream& s) -> Result<Bytes> { return s.rawdata.to_vector(); };  // qpdf decoded it
    return r;
  }
};

std::optional<Document> load_document(const fs::path& pdf) {
  // Level "generalized" undoes general filters such as Flate but leaves image codecs such as DCT
  // in place. Inline stream data arrives as base64 inside the JSON.
  const auto json = run("qpdf --json --json-key=qpdf --json-key=pages --decode-level=generalized "
                        "--json-stream-data=inline '" + pdf.string() + "'");
  if (!json) return std::nullopt;
  const auto j = nlohmann::json::parse(*json);
  Document doc;
  // Element 0 of the "qpdf" array describes the dump and element 1 holds the objects, under keys
  // such as "obj:12 0 R". Other keys, the trailer among them, yield no reference and are passed
  // over.
  for (const auto& [key, value] : j["qpdf"][1].items()) {
    auto ref = key.starts_with("obj:") ? parse_ref(key.substr(4)) : std::nullopt;
    if (!ref) continue;
    if (value.contains("stream")) {
      PDFObject dict = from_json(value["stream"]["dict"]);
      const Bytes data = value["stream"].contains("data") ? base64(value["stream"]["data"].get<std::string>()) : Bytes{};
      doc.objects[ref->objid] = PDFObject(PDFStream(std::move(*dict.dict_ptr()), data));
    } else {
      doc.objects[ref->objid] = from_json(value["value"]);
    }
  }
  // The pages keep the order of the document. The reference is dereferenced unchecked, so each
  // entry must have the "n g R" form.
  for (const auto& page : j["pages"]) doc.pages.push_back(*parse_ref(page["object"].get<std::string>()));
  return doc;
}

// The shown strings of a content stream, each with the resource name of its
// font. Only what text showing needs is understood; inline image data is
// skipped.
struct Shown {
  std::string font;
  Bytes bytes;
  std::size_t text_object;  // strings of one BT..ET block share the number
};

// A single pass with one index that the helpers share. Operands pile up until an operator uses
// them; the font set by Tf stays in force for the strings that follow, across BT..ET blocks too.
std::vector<Shown> shown_strings(std::string_view c) {
  std::vector<Shown> out;
  std::vector<std::variant<Bytes, std::string, std::vector<Bytes>>> operands;  // string, name/other, array of strings
  std::string font;
  std::size_t text_object = 0;
  std::size_t i = 0;
  auto is_space = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f' || ch == '\0'; };
  auto is_delim = [&](char ch) { return is_space(ch) || std::string_view("()<>[]{}/%").find(ch) != std::string_view::npos; };
  // Entered with the index on "(" and left just after the matching ")", or at the end of the data
  // if the string is never closed.
  auto literal = [&]() {
    Bytes b;
    int depth = 1;
    ++i;
    while (i < c.size()) {
      char ch = c[i++];
      // Escapes are handled before brackets are counted, so an escaped bracket goes into the
      // string without changing the depth.
      if (ch == '\\' && i < c.size()) {
        char e = c[i++];
        switch (e) {
          case 'n': b.push_back('\n'); break;
          case 'r': b.push_back('\r'); break;
          case 't': b.push_back('\t'); break;
          case 'b': b.push_back('\b'); break;
          case 'f': b.push_back('\f'); break;
          // A backslash at the end of a line joins the two lines and adds no byte; CR LF counts as
          // one line end.
          case '\r': if (i < c.size() && c[i] == '\n') ++i; break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to three octal digits in all: \101 goes 1, then 1*8+0 = 8, then 8*8+1 = 65, the
              // letter A. The cast keeps the low eight bits of values above 255.
              for (int k = 0; k < 2 && i < c.size() && c[i] >= '0' && c[i] <= '7'; ++k) v = v * 8 + (c[i++] - '0');
              b.push_back(static_cast<std::uint8_t>(v));
            } else {
              b.push_back(static_cast<std::uint8_t>(e));
            }
        }
        continue;
      }
      if (ch == '(') ++depth;
      // Only the bracket that brings the depth to 0 ends the string; inner ones are part of it, so
      // (a(b)c) gives a(b)c.
      if (ch == ')' && --depth == 0) break;
      b.push_back(static_cast<std::uint8_t>(ch));
    }
    return b;
  };
  auto hex = [&]() {
    Bytes b;
    ++i;
    // The first digit of a pair waits here; -1 means none is waiting. Characters that are not hex
    // digits are skipped without disturbing it, so "<4 1>" is still 0x41.
    int hi = -1;
    while (i < c.size() && c[i] != '>') {
      const char ch = c[i++];
      int v = -1;
      if (ch >= '0' && ch <= '9') v = ch - '0';
      if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        b.push_back(static_cast<std::uint8_t>(hi * 16 + v));
        hi = -1;
      }
    }
    // An odd last digit is taken as if a 0 followed: <901FA> gives 90 1F A0.
    if (hi >= 0) b.push_back(static_cast<std::uint8_t>(hi * 16));
    ++i;
    return b;
  };
  // Non-null only between "[" and "]". Meanwhile strings are collected there instead of among the
  // operands.
  std::vector<Bytes>* array = nullptr;
  std::vector<Bytes> array_items;
  while (i < c.size()) {
    const char ch = c[i];
    if (is_space(ch)) {
      ++i;
    } else if (ch == '%') {
      while (i < c.size() && c[i] != '\n' && c[i] != '\r') ++i;
    } else if (ch == '(') {
      Bytes b = literal();
      if (array) array->push_back(std::move(b)); else operands.emplace_back(std::move(b));
    } else if (ch == '<' && i + 1 < c.size() && c[i + 1] == '<') {
      // Tested before the single "<", or a dictionary would be read as a hex string. Only the
      // brackets are skipped; the entries pass through as ordinary tokens and are cleared at the
      // next operator.
      i += 2;
    } else if (ch == '>' && i + 1 < c.size() && c[i + 1] == '>') {
      i += 2;
    } else if (ch == '<') {
      Bytes b = hex();
      if (array) array->push_back(std::move(b)); else operands.emplace_back(std::move(b));
    } else if (ch == '[') {
      ++i;
      // The vector was moved from if an earlier array was closed, so it is cleared to a known
      // state before reuse.
      array_items.clear();
      array = &array_items;
    } else if (ch == ']') {
      ++i;
      if (array) operands.emplace_back(std::move(array_items));
      array = nullptr;
    } else {
      const std::size_t start = i;
      // The first character is taken whatever it is. A name begins with "/", itself a delimiter,
      // and a stray "{" or ")" would otherwise leave the index where it is and the loop would
      // never end.
      ++i;
      while (i < c.size() && !is_delim(c[i])) ++i;
      const std::string tok(c.substr(start, i - start));
      if (array) continue;  // numbers inside TJ arrays
      // Names and numbers wait as operands; any other token is treated as an operator.
      if (tok[0] == '/' || tok[0] == '-' || tok[0] == '+' || tok[0] == '.' || (tok[0] >= '0' && tok[0] <= '9')) {
        operands.emplace_back(tok);
        continue;
      }
      // For "/F1 12 Tf" the name is the last operand but one, and the font becomes "F1", as the
      // resource dictionary spells it.
      if (tok == "Tf" && operands.size() >= 2) {
        if (auto* n = std::get_if<std::string>(&operands[operands.size() - 2]); n && n->starts_with("/")) font = n->substr(1);
      } else if ((tok == "Tj" || tok == "'") && !operands.empty()) {
        if (auto* b = std::get_if<Bytes>(&operands.back())) out.push_back({font, *b, text_object});
      } else if (tok == "\"" && !operands.empty()) {
        // This operator takes two spacing numbers before its string, so the string is still the
        // last operand.
        if (auto* b = std::get_if<Bytes>(&operands.back())) out.push_back({font, *b, text_object});
      } else if (tok == "TJ" && !operands.empty()) {
        if (auto* a = std::get_if<std::vector<Bytes>>(&operands.back())) {
          // Each piece becomes an entry of its own, all with the same block number, which lets
          // extract() join them again.
          for (auto& b : *a) out.push_back({font, b, text_object});
        }
      } else if (tok == "BT") {
        ++text_object;
      } else if (tok == "ID") {
        // Inline image data runs to the next "EI" between white space.
        const std::size_t ei = c.find("EI", i);
        // Jumping past the data keeps its arbitrary bytes from being read as tokens. Without an
        // "EI" the scan ends here.
        i = ei == std::string_view::npos ? c.size() : ei + 2;
      }
      // Runs after known and unknown operators alike, so an operand never reaches a later
      // operator.
      operands.clear();
    }
  }
  return out;
}

// NFKC, then letters and digits only: the comparison ignores spacing,
// punctuation and ligature forms.
std::string letters(const std::string& utf8) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
  icu::UnicodeString s = nfkc->normalize(icu::UnicodeString::fromUTF8(utf8), err);
  icu::UnicodeString kept;
  for (int32_t k = 0; k < s.length();) {
    const UChar32 ch = s.char32At(k);
    if (u_isalnum(ch)) kept.append(ch);
    // The index counts UTF-16 units, and a character beyond U+FFFF takes two of them.
    k += U16_LENGTH(ch);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

struct PageFonts {
  std::map<std::string, std::shared_ptr<const PDFCIDFont>> fonts;
};

struct Extracted {
  std::vector<std::string> fragments;  // the decoded text of each text object
  std::map<std::string, std::shared_ptr<const PDFCIDFont>> fonts;  // by resource name, last page wins
};

// Fonts are looked up page by page, since the same resource name can mean different fonts on
// different pages; the merged map in the result serves the checks of single cases.
Extracted extract(const Document& doc) {
  Extracted ex;
  for (const PDFObjRef& ref : doc.pages) {
    const PDFObject* page = doc.get(&doc.objects.at(ref.objid));
    // Resources, inherited through Parent.
    const PDFDict* res = nullptr;
    // Climbs from the page towards the root and stops at the nearest node with Resources.
    // Dictionaries of higher nodes are not merged in.
    for (const PDFObject* node = page; node && node->is_dict() && !res;) {
      res = doc.get(node->dict_ptr()->get("Resources")) ? doc.get(node->dict_ptr()->get("Resources"))->dict_ptr() : nullptr;
      node = doc.get(node->dict_ptr()->get("Parent"));
    }
    std::map<std::string, std::shared_ptr<const PDFCIDFont>> fonts;
    if (const PDFObject* fd = res ? doc.get(res->get("Font")) : nullptr; fd && fd->is_dict()) {
      for (const auto& [name, value] : *fd->dict_ptr()) {
        const PDFObject* spec = doc.get(&value);
        if (!spec || !spec->is_dict()) continue;
        fonts[name] = std::make_shared<const PDFCIDFont>(load_font(*spec->dict_ptr(), name, doc.resolver()));
      }
    }
    std::string content;
    const PDFObject* contents = doc.get(page->dict_ptr()->get("Contents"));
    std::vector<const PDFObject*> parts;
    if (contents && contents->is_array()) {
      for (const auto& p : *contents->array_ptr()) parts.push_back(doc.get(&p));
    } else {
      parts.push_back(contents);
    }
    for (const PDFObject* p : parts) {
      if (p && p->is_stream()) {
        content.append(as_chars(p->stream_ptr()->get_rawdata()));
        // The parts form one stream, but a token must not run across a seam: "q" followed by "BT"
        // would otherwise read as "qBT".
        content.push_back('\n');
      }
    }
    // One fragment per text object: producers often show a glyph or a
    // kerned piece at a time.
    std::size_t current = SIZE_MAX;
    for (const Shown& s : shown_strings(content)) {
      auto it = fonts.find(s.font);
      if (it == fonts.end()) continue;
      if (s.text_object != current) {
        ex.fragments.emplace_back();
        current = s.text_object;
      }
      for (std::uint32_t cid : it->second->decode(s.bytes)) {
        // A CID without a Unicode value adds nothing, so a gap in a font's mapping shows up as a
        // fragment that poppler's text does not contain.
        if (auto t = it->second->to_unichr(cid)) ex.fragments.back() += *t;
      }
    }
    for (auto& [k, v] : fonts) ex.fonts[k] = v;
  }
  return ex;
}

struct CorpusCase {
  const char* file;
  std::size_t min_letters;  // letters and digits of decoded text objects that must be found
  std::function<void(const Extracted&)> check;
};

}  // namespace

class CorpusFonts : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusFonts, DecodedStringsAppearInPopplerText) {
  const CorpusCase& c = GetParam();
  const fs::path pdf = quarnel::testing::data_path("corpus") / c.file;
  ASSERT_TRUE(fs::exists(pdf)) << "missing: " << pdf;
  ASSERT_EQ(std::system("qpdf --version > /dev/null 2>&1"), 0) << "qpdf missing";
  ASSERT_EQ(std::system("pdftotext -v > /dev/null 2>&1"), 0) << "pdftotext missing";
  const auto doc = load_document(pdf);
  ASSERT_TRUE(doc);
  const auto poppler = run("pdftotext -enc UTF-8 '" + pdf.string() + "' -");
  ASSERT_TRUE(poppler);
  const std::string reference = letters(*poppler);
  const Extracted ex = extract(*doc);
  std::size_t checked = 0, found = 0, found_letters = 0;
  std::vector<std::string> missing;
  for (const std::string& frag : ex.fragments) {
    const std::string l = letters(frag);
    // Very short fragments would be found almost anywhere and prove nothing. The size is in UTF-8
    // bytes, here and in the sum below, so an accented letter counts as two.
    if (l.size() < 3) continue;
    ++checked;
    if (reference.find(l) != std::string::npos) {
      ++found;
      found_letters += l.size();
    } else if (missing.size() < 5) {
      // Five samples are enough for the failure message.
      missing.push_back(frag);
    }
  }
  std::string sample;
  for (const auto& m : missing) sample += " [" + m + "]";
  // The absolute floor matters because the share tested below also holds when nothing was checked:
  // 0 >= 0.
  EXPECT_GE(found_letters, c.min_letters) << found << " of " << checked << " text objects found; not found:" << sample;
  RecordProperty("text_objects_found", static_cast<int>(found));
  RecordProperty("letters_found", static_cast<int>(found_letters));
  // At least 95 percent in whole numbers: 19 of 20 passes with 1900 >= 1900, 18 of 20 fails with
  // 1800.
  EXPECT_GE(found * 100, checked * 95) << "not found:" << sample;
  if (c.check) c.check(ex);
}

INSTANTIATE_TEST_SUITE_P(
    RealDocuments, CorpusFonts,
    ::testing::Values(
        // pdfTeX fonts through Ghostscript: Type1 with a Differences encoding over WinAnsi.
        CorpusCase{"crazyones-pdfa.pdf", 650,
                   [](const Extracted& ex) {
                     bool saw_differences = false;
                     for (const auto& [name, f] : ex.fonts) {
                       // An empty result compares unequal to the text, so fonts without a mapping
                       // for code 27 are simply passed by; one font with it is enough.
                       if (f->to_unichr(27) == "\xEF\xAC\x80") saw_differences = true;  // ff ligature at code 27
                     }
                     EXPECT_TRUE(saw_differences);
                   }},
        // pdfTeX Type1 fonts with ToUnicode and Widths by reference.
        CorpusCase{"minimal-document.pdf", 450, nullptr},
        CorpusCase{"pdflatex-4-pages.pdf", 11000, nullptr},
        // LibreOffice: a TrueType subset with ToUnicode.
        CorpusCase{"002-trivial-libre-office-writer.pdf", 450,
                   [](const Extracted& ex) {
                     // Without this an empty map would skip the loop and the case would pass
                     // unchecked. A failed ASSERT leaves only this lambda, not the test body.
                     ASSERT_FALSE(ex.fonts.empty());
                     for (const auto& [name, f] : ex.fonts) {
                       EXPECT_TRUE(f->unicode_map()) << name;
                       EXPECT_TRUE(f->cid2unicode()) << name;
                     }
                   }},
        // Type0 Identity-H fonts with ToUnicode CMaps.
        CorpusCase{"pdfkit.pdf", 15,
                   [](const Extracted& ex) {
                     ASSERT_FALSE(ex.fonts.empty());
                     for (const auto& [name, f] : ex.fonts) {
                       EXPECT_TRUE(f->cmap().identity()) << name;
                       EXPECT_FALSE(f->cid2unicode()) << name;
                     }
                   }},
        CorpusCase{"google-doc-document.pdf", 800, nullptr},
        // A standard font without Widths takes the AFM widths.
        CorpusCase{"inline-image.pdf", 4,
                   [](const Extracted& ex) {
                     ASSERT_TRUE(ex.fonts.count("F1"));
                     const auto& f = *ex.fonts.at("F1");
                     EXPECT_EQ(f.fontname(), "Helvetica");
                     // No widths came from the document, so the values below must come from the
                     // standard font's metrics, which are in thousandths: 667 for "A" becomes
                     // 0.667.
                     EXPECT_TRUE(f.widths().empty());
                     EXPECT_DOUBLE_EQ(f.char_width('A'), 0.667);
                     EXPECT_DOUBLE_EQ(f.char_width(' '), 0.278);
                     EXPECT_DOUBLE_EQ(f.get_descent(), -0.207);
                   }},
        CorpusCase{"annotated_pdf.pdf", 30, nullptr}),
    [](const ::testing::TestParamInfo<CorpusCase>& param) {
      // GoogleTest wants test names of letters, digits and underscores, each unique: "pdfkit.pdf"
      // becomes "pdfkit_pdf".
      std::string n = param.param.file;
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });
