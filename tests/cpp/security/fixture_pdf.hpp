// A small reader for the qpdf-made fixtures of these tests: it finds every
// top-level "N G obj" in a file, parses the object (and a stream's raw bytes,
// whose Length qpdf writes as a direct integer) and the trailer dictionary,
// whether it sits after "trailer" or in a cross-reference stream. It trusts
// its input and is no substitute for the document layer; it only lets the
// security tests see objects exactly as stored, still encrypted.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/files.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

// A recursive reader with a cursor over bytes it does not own, so the data must outlive it. After
// parse the cursor stands behind the value, which lets load_fixture go on to look for the stream
// keyword.
class MiniParser {
 public:
  MiniParser(ByteView data, std::size_t pos) : d_(data), pos_(pos) {}
  std::size_t pos() const { return pos_; }

  PDFObject parse() {
    skip_space();
    if (pos_ >= d_.size()) return {};
    const std::uint8_t c = d_[pos_];
    // The two-byte opener has to be tested before the single one, or every dictionary would be
    // read as a hex string.
    if (c == '<' && peek(1) == '<') return parse_dict();
    if (c == '<') return parse_hex();
    if (c == '[') return parse_array();
    if (c == '(') return parse_literal();
    if (c == '/') return PDFObject::name(parse_name());
    if (c == '+' || c == '-' || c == '.' || std::isdigit(c)) return parse_number_or_ref();
    const std::string word = parse_word();
    if (word == "true") return true;
    if (word == "false") return false;
    // The word null ends here too, as does any other unknown word, and yields a
    // default-constructed object.
    return {};
  }

  void skip_space() {
    while (pos_ < d_.size()) {
      const std::uint8_t c = d_[pos_];
      if (c == '%') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else if (std::isspace(c) || c == 0) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // Stops in front of a delimiter without consuming it, and returns an empty string when already
  // at one.
  std::string parse_word() {
    std::string w;
    while (pos_ < d_.size() && !is_delim(d_[pos_])) w.push_back(static_cast<char>(d_[pos_++]));
    return w;
  }

 private:
  static bool is_delim(std::uint8_t c) {
    return std::isspace(c) || c == 0 || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' ||
           c == ')' || c == '%';
  }
  // Gives 0 past the end, so callers can compare the next byte without a bounds check of their
  // own.
  std::uint8_t peek(std::size_t k) const { return pos_ + k < d_.size() ? d_[pos_ + k] : 0; }

  PDFObject parse_dict() {
    pos_ += 2;
    PDFDict dict;
    for (;;) {
      skip_space();
      if (pos_ >= d_.size()) break;
      if (d_[pos_] == '>' && peek(1) == '>') {
        pos_ += 2;
        break;
      }
      // The skip above has put the cursor on the slash, which parse_name steps over without
      // looking at it.
      std::string key = parse_name();
      PDFObject value = parse();
      dict.set(std::move(key), std::move(value));
    }
    return PDFObject(std::move(dict));
  }

  PDFObject parse_array() {
    ++pos_;
    PDFArray items;
    for (;;) {
      skip_space();
      if (pos_ >= d_.size()) break;
      if (d_[pos_] == ']') {
        ++pos_;
        break;
      }
      items.push_back(parse());
    }
    return PDFObject(std::move(items));
  }

  std::string parse_name() {
    ++pos_;  // '/'
    std::string n;
    while (pos_ < d_.size() && !is_delim(d_[pos_])) {
      // An escape needs two more bytes in the data. In A#42C the digits 42 become B and the cursor
      // moves three bytes, giving ABC.
      if (d_[pos_] == '#' && pos_ + 2 < d_.size()) {
        n.push_back(static_cast<char>(std::stoi(std::string(as_chars(d_.subspan(pos_ + 1, 2))), nullptr, 16)));
        pos_ += 3;
      } else {
        n.push_back(static_cast<char>(d_[pos_++]));
      }
    }
    return n;
  }

  PDFObject parse_hex() {
    ++pos_;
    std::string digits;
    while (pos_ < d_.size() && d_[pos_] != '>') {
      // Bytes that are not hex digits, such as line breaks, are left out.
      if (std::isxdigit(d_[pos_])) digits.push_back(static_cast<char>(d_[pos_]));
      ++pos_;
    }
    ++pos_;
    // A missing last digit counts as zero: 414 becomes the bytes 41 and 40.
    if (digits.size() % 2) digits.push_back('0');
    Bytes out;
    for (std::size_t k = 0; k < digits.size(); k += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    }
    return PDFObject::string(std::move(out));
  }

  PDFObject parse_literal() {
    ++pos_;
    Bytes out;
    // The opening parenthesis is already consumed, so counting starts at 1. For (p(q)r) the depth
    // goes 1, 2, 1, 0 and the stored text is p(q)r.
    int depth = 1;
    while (pos_ < d_.size()) {
      std::uint8_t c = d_[pos_++];
      if (c == '\\' && pos_ < d_.size()) {
        c = d_[pos_++];
        switch (c) {
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case '\r':
            // A backslash before CR LF removes both bytes, joining the lines.
            if (pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
            break;
          case '\n': break;
          default:
            if (c >= '0' && c <= '7') {
              int v = c - '0';
              // At most two more octal digits are taken, so \0618 is one byte followed by a plain
              // 8.
              for (int k = 0; k < 2 && pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '7'; ++k) {
                v = v * 8 + (d_[pos_++] - '0');
              }
              out.push_back(static_cast<std::uint8_t>(v));
            } else {
              // Any other escaped byte stands for itself, which covers both parentheses and the
              // backslash.
              out.push_back(c);
            }
        }
        // Skips the counting below, so an escaped parenthesis never changes the depth.
        continue;
      }
      if (c == '(') ++depth;
      // The closing parenthesis that brings the depth to 0 ends the string and is not stored;
      // inner ones are.
      if (c == ')' && --depth == 0) break;
      out.push_back(c);
    }
    return PDFObject::string(std::move(out));
  }

  // Tells a number from a reference by reading ahead: "12 0 R" is a reference to object 12, while
  // in "[1 2 3]" the 2 is followed by no R and is given back.
  PDFObject parse_number_or_ref() {
    const std::string a = parse_word();
    if (a.find('.') != std::string::npos) return std::stod(a);
    const std::size_t save = pos_;
    skip_space();
    std::string b = parse_word();
    skip_space();
    if (!b.empty() && std::isdigit(static_cast<unsigned char>(b[0])) && pos_ < d_.size() && d_[pos_] == 'R' &&
        (pos_ + 1 >= d_.size() || is_delim(d_[pos_ + 1]))) {
      ++pos_;
      return PDFObjRef{static_cast<std::uint32_t>(std::stoul(a)), static_cast<std::uint32_t>(std::stoul(b))};
    }
    // Returns to just behind the first number, so the next call reads the second one as a value of
    // its own.
    pos_ = save;
    return static_cast<std::int64_t>(std::stoll(a));
  }

  ByteView d_;
  std::size_t pos_;
};

struct FixtureObject {
  std::uint32_t objid = 0;
  std::uint32_t genno = 0;
  PDFObject value;                 // for a stream: its attribute dictionary
  std::optional<Bytes> stream;     // raw (still encrypted) stream bytes
};

struct FixtureFile {
  Bytes bytes;
  // Keyed by object number alone; the generation is kept in the entry.
  std::map<std::uint32_t, FixtureObject> objects;
  PDFDict trailer;

  // Follows a single reference. Null goes in and out unchanged, an unknown object number gives
  // null, and the pointer returned for a reference points into the objects map.
  const PDFObject* resolve(const PDFObject* o) const {
    if (o != nullptr && o->is_ref()) {
      auto it = objects.find(o->as_ref()->objid);
      return it == objects.end() ? nullptr : &it->second.value;
    }
    return o;
  }
};

// The file's objects and trailer; nothing when it is missing or empty.
inline std::optional<FixtureFile> load_fixture(const std::filesystem::path& path) {
  FixtureFile f;
  f.bytes = read_file(path);
  if (f.bytes.empty()) return std::nullopt;
  const ByteView d(f.bytes);
  const std::string_view text = as_chars(d);
  // The leading space in the pattern keeps endobj from matching. Hits inside strings or stream
  // data are possible, hence the header check below.
  for (std::size_t at = text.find(" obj"); at != std::string_view::npos; at = text.find(" obj", at + 4)) {
    // Walk back over "N G" to the start of the line.
    std::size_t start = at;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    MiniParser header(d, start);
    const std::string n = header.parse_word();
    header.skip_space();
    const std::string g = header.parse_word();
    // The two words must start the line and end exactly at the match. In "1 0 obj" the match is at
    // 3, which is where reading 1 and 0 leaves the cursor.
    if (n.empty() || g.empty() || header.pos() != at) continue;
    FixtureObject obj;
    obj.objid = static_cast<std::uint32_t>(std::stoul(n));
    obj.genno = static_cast<std::uint32_t>(std::stoul(g));
    MiniParser body(d, at + 4);
    obj.value = body.parse();
    body.skip_space();
    if (text.substr(body.pos(), 6) == "stream") {
      std::size_t data = body.pos() + 6;
      // Takes off at most one CR and one LF, since further such bytes already belong to the stream
      // data.
      if (data < text.size() && text[data] == '\r') ++data;
      if (data < text.size() && text[data] == '\n') ++data;
      const PDFObject* len = obj.value.dict_ptr() ? obj.value.dict_ptr()->get("Length") : nullptr;
      // Without a direct integer Length the stream comes out empty; a length that runs past the
      // file is cut at its end.
      const auto n_bytes = static_cast<std::size_t>(len && len->is_int() ? *len->as_int() : 0);
      obj.stream = Bytes(d.begin() + static_cast<std::ptrdiff_t>(data),
                         d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), data + n_bytes)));
      const PDFDict* attrs = obj.value.dict_ptr();
      const PDFObject* type = attrs ? attrs->get("Type") : nullptr;
      // The attributes are copied because obj itself is moved into the map below. With several
      // such streams the last one in the file wins.
      if (type && type->is_name() && *type->name_ptr() == "XRef") f.trailer = *attrs;
    }
    // A number defined again later in the file replaces the earlier object.
    f.objects[obj.objid] = std::move(obj);
  }
  // Runs after the scan, so the last trailer dictionary takes precedence over one found in a
  // cross-reference stream.
  if (auto t = text.rfind("trailer"); t != std::string_view::npos) {
    MiniParser p(d, t + 7);
    PDFObject dict = p.parse();
    if (dict.is_dict()) f.trailer = *dict.dict_ptr();
  }
  return f;
}

// Runs a shell command and returns its standard output, or nothing when it
// could not run or exited with an error.
inline std::optional<std::string> run_command(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[16384];
  // Appends by count and not as a C string, because the output can be binary stream data with zero
  // bytes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  // Releasing first makes this the one close of the pipe; the deleter would otherwise close it
  // again, and it would discard the exit status needed here.
  const int status = pclose(pipe.release());
  if (status != 0) return std::nullopt;
  return out;
}

// Single-quotes a string for /bin/sh.
inline std::string shell_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    // No escape works inside single quotes, so the quoting is closed, an escaped quote added and
    // the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

}  // namespace quarnel::testing
