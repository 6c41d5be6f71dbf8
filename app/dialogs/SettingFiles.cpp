/*
 * Turns setting arrays into XML property lists and reads XML or binary ones back as a flat list of
 * elements. Read loads a file and hands its bytes to Parse, which picks ParseBinary or ParseXml by
 * the first eight bytes; both give the same Elements, so the code after them need not know the
 * form. TakeCustomFunctions and TakeUserMode then check the type text and the numbers, and fill
 * the caller's memory only once everything has passed. On the way out, CustomFunctionNumbers or
 * UserModeNumbers lays out the numbers and Write saves what XmlOf makes of them.
 */
#include "SettingFiles.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "PosixStandIn.h"

namespace settingfile {

// ---- Writing ----

std::string XmlOf(const std::string& typeText, const std::vector<int32_t>& numbers) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<array>\n\t<string>";
  for (char c : typeText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  out += "</string>\n";
  for (int32_t n : numbers) out += "\t<integer>" + std::to_string(n) + "</integer>\n";
  out += "</array>\n</plist>\n";
  return out;
}

int16_t Write(const std::string& path, const std::string& typeText, const std::vector<int32_t>& numbers) {
  const std::string xml = XmlOf(typeText, numbers);
  return sysposix::WriteWholeFile(path, xml.data(), xml.size());
}

// ---- Reading: binary form ----

namespace {

// A checked reader of the bytes: every read stays inside them.
class PlistBytes {
 public:
  PlistBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // A big-endian unsigned number of `width` bytes (1 to 8) at `offset`.
  bool Number(uint64_t offset, unsigned width, uint64_t* value) const {
    // Comparing width with the bytes left after offset, rather than adding the two, cannot wrap
    // round: with 40 bytes, offset 38 and width 4 give 4 > 2 and are refused. The offset test has
    // to come first, or size_ - offset would itself wrap.
    if (width == 0 || width > 8 || offset > size_ || width > size_ - offset) return false;
    uint64_t v = 0;
    // The first byte ends up highest: 01 2C gives 1 * 256 + 44 = 300.
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | data_[offset + i];
    *value = v;
    return true;
  }
  bool Byte(uint64_t offset, uint8_t* value) const {
    if (offset >= size_) return false;
    *value = data_[offset];
    return true;
  }
  bool Span(uint64_t offset, uint64_t length, const uint8_t** out) const {
    if (offset > size_ || length > size_ - offset) return false;
    *out = data_ + offset;
    return true;
  }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct BinaryTrailer {
  unsigned offsetSize = 0, refSize = 0;
  uint64_t objects = 0, top = 0, tableOffset = 0;
};

// The offset of object `index` from the offset table.
bool ObjectOffset(const PlistBytes& b, const BinaryTrailer& t, uint64_t index, uint64_t* offset) {
  // ParseBinary has checked that the table's entries fit before the trailer, so with the index
  // below objects the product cannot overflow. With the table at 200 and 2-byte entries, index 3
  // is read at 206. An object has to start before the table.
  if (index >= t.objects) return false;
  return b.Number(t.tableOffset + index * t.offsetSize, t.offsetSize, offset) && *offset < t.tableOffset;
}

// The length of an object whose marker's low nibble is `nibble`: the nibble, or an integer
// object after the marker when it is 15. *start receives where the payload begins.
bool ObjectLength(const PlistBytes& b, uint64_t offset, uint8_t nibble, uint64_t* length, uint64_t* start) {
  if (nibble != 15) {
    *length = nibble;
    *start = offset + 1;
    return true;
  }
  uint8_t marker = 0;
  if (!b.Byte(offset + 1, &marker) || (marker >> 4) != 1) return false;
  // The integer's own low nibble is the power of two of its width. An array of 37 elements starts
  // with AF 10 25: nibble 15, then a one-byte integer 0x25, and the payload begins at offset + 3.
  const unsigned width = 1u << (marker & 15);
  if (width > 8 || !b.Number(offset + 2, width, length)) return false;
  *start = offset + 2 + width;
  return true;
}

// Anything unusable, such as a bad reference, an integer wider than eight bytes or a kind other
// than integer and text, comes back as kOther instead of failing the file. Nested containers are
// not followed, so a reference that leads back to its own array cannot cause endless recursion.
Element BinaryElement(const PlistBytes& b, const BinaryTrailer& t, uint64_t ref) {
  Element e;
  uint64_t offset = 0;
  uint8_t marker = 0;
  if (!ObjectOffset(b, t, ref, &offset) || !b.Byte(offset, &marker)) return e;
  const uint8_t kind = marker >> 4;
  if (kind == 1) {
    const unsigned width = 1u << (marker & 15);
    uint64_t v = 0;
    if (width > 8 || !b.Number(offset + 1, width, &v)) return e;
    e.kind = Element::kInteger;
    e.number = static_cast<int64_t>(v);  // eight bytes are signed, shorter ones unsigned
    return e;
  }
  if (kind == 5 || kind == 6) {
    uint64_t length = 0, start = 0;
    if (!ObjectLength(b, offset, marker & 15, &length, &start)) return e;
    const uint64_t bytes = kind == 6 ? length * 2 : length;
    // The doubling above may have wrapped for a huge length, so the length itself is checked
    // before bytes is used.
    if (kind == 6 && length > b.size()) return e;
    const uint8_t* p = nullptr;
    if (!b.Span(start, bytes, &p)) return e;
    std::string text;
    if (kind == 5) {
      text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    } else {
      // UTF-16, big-endian: kept as UTF-8 (type texts are ASCII; others only compare).
      for (uint64_t i = 0; i < length; ++i) {
        const uint32_t u = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
        if (u < 0x80) {
          text += static_cast<char>(u);
        } else if (u < 0x800) {
          text += static_cast<char>(0xC0 | (u >> 6));
          text += static_cast<char>(0x80 | (u & 0x3F));
        } else {
          text += static_cast<char>(0xE0 | (u >> 12));
          text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          text += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
    }
    e.kind = Element::kText;
    e.text = std::move(text);
  }
  return e;
}

std::optional<Elements> ParseBinary(const uint8_t* data, size_t size) {
  const PlistBytes b(data, size);
  // The header takes 8 bytes and the trailer 32; a size below 32 would also make the subtraction
  // below wrap.
  if (size < 8 + 32) return std::nullopt;
  BinaryTrailer t;
  const uint64_t trailer = size - 32;
  uint64_t v = 0;
  if (!b.Number(trailer + 6, 1, &v)) return std::nullopt;
  t.offsetSize = static_cast<unsigned>(v);
  if (!b.Number(trailer + 7, 1, &v)) return std::nullopt;
  t.refSize = static_cast<unsigned>(v);
  if (!b.Number(trailer + 8, 8, &t.objects) || !b.Number(trailer + 16, 8, &t.top) ||
      !b.Number(trailer + 24, 8, &t.tableOffset)) {
    return std::nullopt;
  }
  // Both sizes are divisors further down, so zero must be refused here, and Number reads at most
  // eight bytes.
  if (t.offsetSize < 1 || t.offsetSize > 8 || t.refSize < 1 || t.refSize > 8) return std::nullopt;
  // The offset table lies between the header and the trailer.
  if (t.tableOffset < 8 || t.tableOffset > trailer || t.objects > (trailer - t.tableOffset) / t.offsetSize) {
    return std::nullopt;
  }
  uint64_t offset = 0;
  uint8_t marker = 0;
  if (!ObjectOffset(b, t, t.top, &offset) || !b.Byte(offset, &marker) || (marker >> 4) != 0xA) return std::nullopt;
  uint64_t count = 0, start = 0;
  if (!ObjectLength(b, offset, marker & 15, &count, &start)) return std::nullopt;
  // Each reference takes refSize bytes, so the file cannot hold a larger count; refusing it here
  // keeps reserve from asking for memory on the word of the file alone.
  if (count > size / t.refSize) return std::nullopt;
  Elements out;
  out.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t ref = 0;
    if (!b.Number(start + i * t.refSize, t.refSize, &ref)) return std::nullopt;
    out.push_back(BinaryElement(b, t, ref));
  }
  return out;
}

// ---- Reading: XML form ----

class XmlCursor {
 public:
  XmlCursor(const char* data, size_t size) : p_(data), end_(data + size) {}

  // The next tag: its name (with a leading '/' for an end tag), whether it closes itself,
  // and the text before it. False at the end or on a malformed tag.
  bool NextTag(std::string* name, bool* empty, std::string* textBefore) {
    const char* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
    if (lt == nullptr) return false;
    // Inside an integer element holding 5, the call that reaches the end tag gives 5 here, because
    // p_ was left just behind the start tag.
    if (textBefore) textBefore->assign(p_, lt);
    const char* gt = static_cast<const char*>(std::memchr(lt, '>', static_cast<size_t>(end_ - lt)));
    if (gt == nullptr) return false;
    std::string inside(lt + 1, gt);
    p_ = gt + 1;
    *empty = !inside.empty() && inside.back() == '/';
    if (*empty) inside.pop_back();
    size_t n = 0;
    while (n < inside.size() && inside[n] != ' ' && inside[n] != '\t' && inside[n] != '\n' && inside[n] != '\r') ++n;
    *name = inside.substr(0, n);
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      *out += in[i];
      continue;
    }
    const size_t semi = in.find(';', i);
    // An ampersand with no semicolon after it, or an entity other than the five below, numeric
    // ones included, makes the text invalid.
    if (semi == std::string::npos) return false;
    const std::string entity = in.substr(i + 1, semi - i - 1);
    if (entity == "amp") *out += '&';
    else if (entity == "lt") *out += '<';
    else if (entity == "gt") *out += '>';
    else if (entity == "quot") *out += '"';
    else if (entity == "apos") *out += '\'';
    else return false;
    i = semi;
  }
  return true;
}

bool ParseInteger(const std::string& text, int64_t* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Past the signed 64-bit range (far beyond any word): refused, never wrapped round.
    if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    // v stays at or below INT64_MAX, so the negation at the end cannot overflow.
    v = v * 10 + digit;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i != text.size()) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::optional<Elements> ParseXml(const uint8_t* data, size_t size) {
  XmlCursor cursor(reinterpret_cast<const char*>(data), size);
  std::string name, text;
  bool empty = false;
  // Up to the root array: the declaration, the document type and the plist element.
  bool inPlist = false;
  for (;;) {
    if (!cursor.NextTag(&name, &empty, nullptr)) return std::nullopt;
    if (name.empty()) return std::nullopt;
    if (name[0] == '?' || name[0] == '!') continue;
    if (!inPlist) {
      if (name != "plist" || empty) return std::nullopt;
      inPlist = true;
      continue;
    }
    if (name != "array") return std::nullopt;  // the root is no array
    if (empty) return Elements{};
    break;
  }
  Elements out;
  for (;;) {
    if (!cursor.NextTag(&name, &empty, nullptr)) return std::nullopt;
    if (name == "/array") return out;
    if (name.empty() || name[0] == '/') return std::nullopt;
    if (name[0] == '!' || name[0] == '?') continue;
    Element e;
    if (empty) {
      // An empty element still takes its place in the list; only string gets a kind the callers
      // read, with empty text, and an empty integer stays kOther.
      out.push_back(e);  // <true/>, <false/>, <string/> ...
      if (name == "string") out.back().kind = Element::kText;
      continue;
    }
    if (name == "string" || name == "integer") {
      std::string closing;
      // The next tag has to be the matching end tag, so a nested element or a comment inside the
      // value refuses the whole file.
      if (!cursor.NextTag(&closing, &empty, &text) || closing != "/" + name) return std::nullopt;
      if (name == "string") {
        if (!Unescape(text, &e.text)) return std::nullopt;
        e.kind = Element::kText;
      } else {
        if (!ParseInteger(text, &e.number)) return std::nullopt;
        e.kind = Element::kInteger;
      }
      out.push_back(std::move(e));
      continue;
    }
    // Any other value (real, date, data, a nested array or dictionary): skipped whole.
    int depth = 1;
    // Counts tags without comparing names. A dictionary with one key and one integer goes 1, 2, 1,
    // 2, 1, 0 and then adds a single kOther, so the elements after it keep their positions.
    while (depth > 0) {
      std::string inner;
      if (!cursor.NextTag(&inner, &empty, nullptr)) return std::nullopt;
      if (empty || inner.empty() || inner[0] == '!' || inner[0] == '?') continue;
      depth += inner[0] == '/' ? -1 : 1;
    }
    out.push_back(e);
  }
}

}  // namespace

std::optional<Elements> Parse(const uint8_t* data, size_t size) {
  if (data == nullptr || size > kMaxFileBytes) return std::nullopt;
  if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) return ParseBinary(data, size);
  return ParseXml(data, size);
}

std::optional<Elements> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[65536];
  // The last read usually comes up short and ends the loop, but gcount still tells how many bytes
  // arrived. The size is tested per block, so a huge file is dropped after at most one block
  // beyond the limit.
  while (in) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  return Parse(bytes.data(), bytes.size());
}

// ---- Contents ----

namespace {

bool NumberAt(const Elements& e, size_t index, int32_t* value) {
  if (index >= e.size() || e[index].kind != Element::kInteger) return false;
  // A four-byte FFFFFFFF in a binary file reads as 4294967295, above INT32_MAX, and is refused,
  // while -1 has to be stored in eight bytes.
  if (e[index].number < INT32_MIN || e[index].number > INT32_MAX) return false;
  *value = static_cast<int32_t>(e[index].number);
  return true;
}

bool TypeIs(const Elements& e, const char* type) {
  return !e.empty() && e[0].kind == Element::kText && e[0].text == type;
}

}  // namespace

bool TakeCustomFunctions(const Elements& elements, bool z41, int32_t* words) {
  if (words == nullptr || !TypeIs(elements, z41 ? kTypeCustomZ41R : kTypeCustomZ63R)) return false;
  // A Z41R's file holds words 0 to 35, of which 35 (reserved) is not taken back; a Z63R's
  // holds words 0 to 42 (its word 43 is not in the file).
  const size_t taken = z41 ? 35 : 43;
  int32_t read[43] = {};
  for (size_t i = 0; i < taken; ++i) {
    // Word i stands in element i + 1, behind the type text. Going through read first leaves words
    // untouched when a later number is missing or out of range.
    if (!NumberAt(elements, i + 1, &read[i])) return false;
  }
  std::memcpy(words, read, taken * sizeof(int32_t));
  return true;
}

bool TakeUserMode(const Elements& elements, bool z41, UserModeContent* out) {
  if (out == nullptr || !TypeIs(elements, z41 ? kTypeUserZ41R : kTypeUserZ63R) || elements.size() != 33) return false;
  UserModeContent c;
  int32_t count = 0;
  if (!NumberAt(elements, 1, &c.expStep) || !NumberAt(elements, 2, &c.isoStep) ||
      !NumberAt(elements, 3, &c.colorTempStep) || !NumberAt(elements, 4, &count)) {
    return false;
  }
  for (int32_t flag : {c.expStep, c.isoStep, c.colorTempStep}) {
    if (flag != 0 && flag != 1) return false;
  }
  if (count != 28) return false;
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  for (int k = 0; k < 28; ++k) {
    int32_t& w = c.words[k];
    if (!NumberAt(elements, static_cast<size_t>(k) + 5, &w)) return false;
    bool ok = true;
    // Words without a case pass with any 32-bit value, as do several that only the Z41R limits.
    // Some limits differ by model: 5 in word 20 passes for the Z63R and is refused for the Z41R.
    switch (k) {
      case 0: case 1: case 10: ok = in(w, 0, 8); break;
      case 6: ok = in(w, 0, 1); break;
      case 9: ok = w == 0 || w == 3 || w == 5; break;
      case 11: ok = !z41 || in(w, 0, 4); break;
      // Word 11 was read in an earlier round and decides the range: when it is 1, 0 to 5 holds for
      // both models; otherwise the Z41R takes 0 to 2 and the Z63R anything.
      case 12: ok = c.words[11] == 1 ? in(w, 0, 5) : (!z41 || in(w, 0, 2)); break;
      case 16: case 17: case 18: ok = in(w, 0, 14); break;
      case 19: ok = in(w, 0, 2); break;
      case 20: ok = in(w, 0, z41 ? 4 : 5); break;
      case 21: ok = in(w, 0, z41 ? 2 : 3); break;
      case 22: case 23: ok = !z41 || in(w, 0, 1); break;
      case 24: case 25: case 26: ok = !z41 || in(w, 0, 6); break;
      case 27: ok = in(w, 2500, 10000); break;
      default: break;
    }
    if (!ok) return false;
  }
  *out = c;
  return true;
}

std::vector<int32_t> CustomFunctionNumbers(const int32_t* words, bool z41) {
  // The caller's array must hold at least 36 or 43 numbers. For the Z41R word 35 is written out
  // although TakeCustomFunctions does not read it back.
  return std::vector<int32_t>(words, words + (z41 ? 36 : 43));
}

std::vector<int32_t> UserModeNumbers(const UserModeContent& content) {
  // Same order as TakeUserMode reads from element 1 on; the type text that Write puts in front
  // brings the 32 numbers to 33 elements.
  std::vector<int32_t> n = {content.expStep, content.isoStep, content.colorTempStep, 28};
  n.insert(n.end(), content.words, content.words + 28);
  return n;
}

}  // namespace settingfile
