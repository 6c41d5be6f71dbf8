/*
 * Parses and writes ini text and holds it in memory as a list of sections with their key and value
 * texts. The typed setters format their numbers into one comma-joined text and store it through
 * the section's SetItem; the typed getters fetch that text with FindValue and parse it again on
 * each call. Reading a document fills one fresh section at a time from a shared reader and passes
 * it to SetSection, so a later section replaces an earlier one of the same name. Hashes kept
 * beside names and keys reject most mismatches before a string comparison, so text and hash must
 * change together.
 */
#include "VekZIniFileIO.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "VekZBase.h"
#include "VekZFile.h"
#include "VekZIniVectors.h"
#include "VekZStatus.h"
#include "VekZStorage.h"
#include "VekZStorageReader.h"
#include "VekZStringEx2.h"
#include "VekYFileGuard.h"
#include "tOSXFileSpec.h"

namespace {
struct BooleanText {
  const char* text;
  uint8_t value;
};
// The Boolean texts of ini values, ended by a null text.
const BooleanText s_EnumTableBoolean[] = {{"FALSE", 0}, {"TRUE", 1}, {nullptr, 0}};

// Equality of two texts for loose section searches and Boolean texts: ASCII case ignored.
bool LooseEqual(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Number texts in the C locale, whatever the process's locale.
void AppendInt(std::string& s, int64_t v, int base = 10) {
  // The error code of to_chars is not looked at, so the buffer must fit the longest result: 20
  // characters for the smallest int64_t in base 10. A base below 8 would need more room.
  char buf[32];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, base);
  s.append(buf, r.ptr);
}

void AppendDouble(std::string& s, double v) {
  char buf[64];
  // At most 15 significant digits keep 0.1 as "0.1" instead of a long tail. The price is that a
  // double such as 1.0 / 3 comes back from its text slightly changed.
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  s.append(buf, r.ptr);
}

template <class T, class Append>
std::string Join(const T* values, int32_t n, Append append) {
  // With n of 0 or less the values are never touched and the text is empty; the setters that pass
  // it on then store the key with an empty value.
  std::string s;
  for (int32_t i = 0; i < n; ++i) {
    if (i) s += ',';
    append(s, values[i]);
  }
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Removes blanks and tabs at both ends.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A line of the text form without its comment and outer blanks; empty for a comment line.
// Keys and values are zero-terminated texts: a line ends at its first zero byte.
std::string Reduce(const char* line, int32_t length) {
  std::string s(line, strnlen(line, static_cast<size_t>(length)));
  // A comment after leading blanks is not caught here, but the cut below leaves only those blanks
  // and Trim turns them into the same empty result.
  if (!s.empty() && s[0] == ';') return std::string();
  // There is no quoting or escaping: "path=a;b" is reduced to "path=a".
  size_t semicolon = s.find(';');
  if (semicolon != std::string::npos) s.resize(semicolon);
  return Trim(s);
}

// Number of comma-separated fields in a text.
int64_t FieldCount(const char* text) {
  // Counting starts at 1 because n commas separate n + 1 fields; an empty text therefore counts as
  // one field.
  int64_t n = 1;
  for (const char* p = text; *p; ++p) n += *p == ',';
  return n;
}

// Reads up to n doubles; the number read (bounded by the fields the text holds).
int32_t ReadDoubles(const char* text, int64_t n, std::unique_ptr<double[]>* out) {
  if (n <= 0) return 0;
  const int64_t fields = FieldCount(text);
  // The allocation follows the text, not the request: asking for a million values from "1,2,3"
  // allocates three doubles. n is 64 bits wide so that callers can pass products and n + 1 without
  // overflow.
  const int64_t want = n < fields ? n : fields;
  if (want > INT32_MAX) return 0;
  // When memory runs out the caller sees 0 values read and a null array, not an exception.
  out->reset(new (std::nothrow) double[static_cast<size_t>(want)]);
  if (!*out) return 0;
  return VekZBase::Str2FLT64Array(text, out->get(), static_cast<int32_t>(want));
}

// The components of the fixed-size vectors, in order.
constexpr int Components(const _VEKZVECTOR2*) { return 2; }
constexpr int Components(const _VEKZVECTOR3*) { return 3; }
double Component(const _VEKZVECTOR2& v, int i) { return i == 0 ? v.x : v.y; }
double Component(const _VEKZVECTOR3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
void SetComponent(_VEKZVECTOR2& v, int i, double d) { (i == 0 ? v.x : v.y) = d; }
void SetComponent(_VEKZVECTOR3& v, int i, double d) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = d; }

// Every component of every vector, joined by ",".
template <class V>
std::string VectorsText(const V* values, int32_t n) {
  // The pointer only selects the overload and is not dereferenced, so a null pointer with n of 0
  // is fine here.
  const int k = Components(values);
  return Join(values, n, [k](std::string& s, const V& v) {
    for (int i = 0; i < k; ++i) {
      if (i) s += ',';
      AppendDouble(s, Component(v, i));
    }
  });
}

// Up to n whole vectors from a value text (null: none); the number read.
template <class V>
int32_t ReadVectors(const char* value, V* out, int32_t n) {
  if (!value || n <= 0) return 0;
  const int k = Components(out);
  std::unique_ptr<double[]> d;
  // The division drops an unfinished last vector: with two three-component vectors wanted and five
  // numbers read from "1,2,3,4,5", 5 / 3 gives one vector and the 4 and 5 are ignored.
  const int32_t got = ReadDoubles(value, int64_t{n} * k, &d) / k;
  for (int32_t i = 0; i < got; ++i) {
    for (int j = 0; j < k; ++j) SetComponent(out[i], j, d[int64_t{i} * k + j]);
  }
  return got;
}
}  // namespace

// ---- section ----

VekZIniFileIOSection::VekZIniFileIOSection(const VekZIniFileIOSection& other)
    : VekZObjContents(), m_Name(other.m_Name), m_NameHash(other.m_NameHash), m_Items(other.m_Items) {}

VekZIniFileIOSection& VekZIniFileIOSection::operator=(const VekZIniFileIOSection& other) {
  if (this == &other) return *this;
  m_Name = other.m_Name;
  m_NameHash = other.m_NameHash;
  m_Items = other.m_Items;
  return *this;
}

uint8_t VekZIniFileIOSection::CalcHashValue(const char* text) {
  uint8_t hash = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    // Folding case lets exact and case-blind comparisons use the same hash. XOR ignores order, so
    // "ab" and "BA" both give 0x41 ^ 0x42 = 3; equal hashes only mean that the texts still have to
    // be compared.
    hash ^= (*p >= 0x61 && *p <= 0x7A) ? static_cast<uint8_t>(*p - 0x20) : *p;
  }
  return hash;
}

int16_t VekZIniFileIOSection::SetSectionName(const char* name) {
  m_Name = name ? name : "";
  // The hash is taken from the stored name, so a null name gets the empty text and its hash 0.
  m_NameHash = CalcHashValue(m_Name);
  return 0;
}

int16_t VekZIniFileIOSection::GetSectionName(VekZString* name) const {
  if (!name) return -1;
  *name = m_Name;
  return 0;
}

bool VekZIniFileIOSection::CompareSectionName(const char* text, uint8_t partial, uint8_t loose) const {
  if (!text) return false;
  if (!partial) return loose ? LooseEqual(m_Name, text) : strcmp(m_Name, text) == 0;
  return loose ? VekZString::strpicmp(m_Name, text, nullptr) == 0 : VekZString::strpcmp(m_Name, text, nullptr) == 0;
}

int16_t VekZIniFileIOSection::GetItem(VekZString* key, VekZString* value, int32_t index) const {
  const _ITEM* item = m_Items.GetValue(index);
  // A bad index leaves both outputs as they were, unlike SearchItem, which clears its outputs
  // before looking.
  if (!item) return -1;
  if (key) *key = item->m_Key;
  if (value) *value = item->m_Value;
  return 0;
}

int16_t VekZIniFileIOSection::SearchItem(const char* key, VekZString* value, int32_t* index) const {
  if (value) value->Empty();
  if (index) *index = -1;
  if (!key) return -1;
  const uint8_t hash = CalcHashValue(key);
  const int32_t n = m_Items.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    const _ITEM* item = m_Items.GetValue(i);
    // The one-byte hash is the cheap test and strcmp decides. Since the hash ignores case, "Size"
    // and "SIZE" pass the first test and are told apart by the second. SetItem keeps keys unique,
    // so the first match is the only one.
    if (item->m_KeyHash != hash || strcmp(item->m_Key, key) != 0) continue;
    if (value) *value = item->m_Value;
    if (index) *index = i;
    return 0;
  }
  return -1;
}

const char* VekZIniFileIOSection::FindValue(const char* key) const {
  int32_t index;
  if (SearchItem(key, nullptr, &index) != 0) return nullptr;
  // The pointer leads into the stored item, so it must be used before the section is changed.
  return m_Items.GetValue(index)->m_Value;
}

int16_t VekZIniFileIOSection::SetItem(const char* key, const char* value, int32_t position, uint8_t add) {
  // Refusing empty keys here keeps the rule that a stored key is never empty, because new items
  // enter the list through this method.
  if (!key || !*key) return -1;
  int32_t existing;
  if (SearchItem(key, nullptr, &existing) == 0) {
    // Replacing means removing the item and inserting a new one at the same index, which overrides
    // the caller's position. With keys a, b, c, setting b at position 0 still leaves it second.
    m_Items.Del(existing);
    position = existing;
  } else if (!add) {
    // A missing key that may not be added counts as success, so Import without add passes over it
    // and goes on with the next item.
    return 0;
  }
  _ITEM item;
  item.m_Key = key;
  item.m_KeyHash = CalcHashValue(key);
  item.m_Value = value ? value : "";
  if (position == -1) {
    m_Items.InsBottom(item);
    return 0;
  }
  if (position < -1) return VEKZ_ERR_LIST_NO_INSERT_POS;
  return m_Items.Ins(item, position);
}

int16_t VekZIniFileIOSection::DeleteItem(int32_t index) {
  return m_Items.Del(index) ? 0 : int16_t{VEKZ_ERR_LIST_NO_ELEMENT};
}

int16_t VekZIniFileIOSection::DeleteItemAll() {
  m_Items.DelAll();
  return 0;
}

int16_t VekZIniFileIOSection::Import(const VekZIniFileIOSection* source, uint8_t add) {
  if (!source || source->GetItemNum() == 0) return -1;
  // Without this return, SetItem would delete and reinsert the very items the loop is reading.
  if (source == this) return 0;
  const int32_t n = source->GetItemNum();
  for (int32_t i = 0; i < n; ++i) {
    const _ITEM* item = source->m_Items.GetValue(i);
    int16_t status = SetItem(item->m_Key, item->m_Value, -1, add);
    // The items set before a failure stay in the section; nothing is rolled back.
    if (status != 0) return status;
  }
  return 0;
}

// ---- typed values ----

int16_t VekZIniFileIOSection::SetINT32S(const char* key, const int32_t* values, int32_t n, int32_t position) {
  std::string text = Join(values, n, [](std::string& s, int32_t v) { AppendInt(s, v); });
  return SetItem(key, text.c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchINT32S(const char* key, int32_t* out, int32_t n) const {
  const char* value = FindValue(key);
  return value ? VekZBase::Str2INT32SArray(value, out, n) : 0;
}

int16_t VekZIniFileIOSection::SetINT32U(const char* key, const uint32_t* values, int32_t n, int32_t position) {
  // Base 16 is written without a prefix: 255 becomes "ff". Widening to 64 bits first keeps large
  // words positive, so 0xFFFFFFFF becomes "ffffffff" and not "-1".
  std::string text = Join(values, n, [](std::string& s, uint32_t v) { AppendInt(s, v, 16); });
  return SetItem(key, text.c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchINT32U(const char* key, uint32_t* out, int32_t n) const {
  const char* value = FindValue(key);
  return value ? VekZBase::Str2INT32UArray(value, out, n) : 0;
}

int16_t VekZIniFileIOSection::SetFLT64(const char* key, const double* values, int32_t n, int32_t position) {
  std::string text = Join(values, n, [](std::string& s, double v) { AppendDouble(s, v); });
  return SetItem(key, text.c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchFLT64(const char* key, double* out, int32_t n) const {
  const char* value = FindValue(key);
  return value ? VekZBase::Str2FLT64Array(value, out, n) : 0;
}

int16_t VekZIniFileIOSection::SetBoolean(const char* key, const uint8_t* values, int32_t n, int32_t position) {
  if (n <= 0 || !values) return -1;
  // All values are checked before the item is touched, so one bad value leaves the old text in
  // place.
  for (int32_t i = 0; i < n; ++i) {
    if (values[i] > 1) return -1;
  }
  std::string text = Join(values, n, [](std::string& s, uint8_t v) { s += v ? "TRUE" : "FALSE"; });
  return SetItem(key, text.c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchBoolean(const char* key, uint8_t* out, int32_t n) const {
  const char* value = FindValue(key);
  if (!value || n <= 0) return 0;
  std::string rest = value;
  int32_t count = 0;
  // Takes one word per round. For "TRUE, FALSE" the first cut is at the comma, the blank after it
  // is skipped, and the second round finds no separator and takes the rest, giving a count of 2.
  for (;;) {
    size_t sep = rest.find_first_of(" \t,");
    // A separator at the front means an empty field and ends the reading: "TRUE,,FALSE" and "TRUE
    // ,FALSE" both give one value.
    if (sep == 0) break;
    std::string token;
    if (sep == std::string::npos) {
      token = rest;
      // Once the rest is empty, the next round gets an empty token that matches no row, and that
      // ends the loop.
      rest.clear();
    } else {
      token = rest.substr(0, sep);
      rest = rest.substr(sep + 1);
      size_t lead = 0;
      while (lead < rest.size() && IsBlank(rest[lead])) ++lead;
      rest.erase(0, lead);
    }
    const BooleanText* row = s_EnumTableBoolean;
    while (row->text && !LooseEqual(token.c_str(), row->text)) ++row;
    if (!row->text) break;
    // With a null out the values are only counted, still up to n.
    if (out) out[count] = row->value;
    if (++count >= n) break;
  }
  return count;
}

int16_t VekZIniFileIOSection::SetVector(const char* key, const _VEKZVECTOR2* values, int32_t n, int32_t position) {
  return SetItem(key, VectorsText(values, n).c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchVector(const char* key, _VEKZVECTOR2* out, int32_t n) const {
  return ReadVectors(FindValue(key), out, n);
}

int16_t VekZIniFileIOSection::SetVector(const char* key, const _VEKZVECTOR3* values, int32_t n, int32_t position) {
  return SetItem(key, VectorsText(values, n).c_str(), position, 1);
}

int32_t VekZIniFileIOSection::SearchVector(const char* key, _VEKZVECTOR3* out, int32_t n) const {
  return ReadVectors(FindValue(key), out, n);
}

int16_t VekZIniFileIOSection::SetVector(const char* key, const VekZVectorN& value, int32_t position) {
  const int32_t n = value.GetCount();
  std::string text;
  // The leading length lets an empty vector be stored as "0" and read back as a vector of length
  // 0.
  AppendInt(text, n);
  for (int32_t i = 0; i < n; ++i) {
    text += ',';
    AppendDouble(text, value[i]);
  }
  return SetItem(key, text.c_str(), position, 1);
}

bool VekZIniFileIOSection::SearchVector(const char* key, VekZVectorN* out) const {
  const char* value = FindValue(key);
  if (!value || !out) return false;
  const int32_t n = VekZBase::ParseINT32S(value);
  // The length comes from the text: it is checked against the fields there before
  // anything is allocated.
  if (n < 0 || FieldCount(value) < int64_t{n} + 1) return false;
  std::unique_ptr<double[]> d;
  // The length field is read along with the elements, hence n + 1 numbers. For "3,1,2.5,-3" d[0]
  // is 3 and the elements are d[1] to d[3]. Fields beyond the announced length are ignored.
  if (ReadDoubles(value, int64_t{n} + 1, &d) != n + 1) return false;
  // The vector is resized only after every number has been parsed, so a malformed text cannot
  // leave it half filled.
  if (!out->Resize(n)) return false;
  for (int32_t i = 0; i < n; ++i) (*out)[i] = d[i + 1];
  return true;
}

// ---- text form of a section ----

int16_t VekZIniFileIOSection::Read(VekZStorageReader* reader) {
  // The status stays -1 until a header is seen, which is how the caller learns that no section is
  // left. Items already held are not cleared; the document's Read passes a fresh section each
  // time.
  int16_t status = -1;
  bool header = false;
  for (;;) {
    // Remembered before the line is consumed, so that a header belonging to the next section can
    // be given back to the reader.
    const int32_t lineStart = reader->GetPosition();
    VekZStringEx2ST raw;
    if (reader->ReadString(&raw) != 0) return status;
    const std::string line = Reduce(raw, raw.GetLength());
    if (line.empty()) continue;
    if (line[0] == '[') {
      if (header) {
        // The next section's header: it is read again as that section's first line.
        reader->SetPosition(lineStart);
        return status;
      }
      size_t close = line.find(']', 1);
      // A missing "]" takes the rest of the line, and text after the bracket is dropped: "[abc"
      // and "[abc] x" both name "abc". Blanks inside the brackets stay part of the name.
      SetSectionName(line.substr(1, close == std::string::npos ? std::string::npos : close - 1).c_str());
      status = 0;
      header = true;
      continue;
    }
    // Lines before the first header are ignored. A line starting with "=" has no key; SetItem
    // would refuse it with -1 and end the section early, so it is skipped here.
    if (!header || line[0] == '=') continue;
    // Only the first "=" separates, so "a=b=c" has the key "a" and the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    status = SetItem(key.c_str(), value.c_str(), -1, 1);
    if (status != 0) return status;
  }
}

int16_t VekZIniFileIOSection::Write(VekZStorage* storage) const {
  std::string line = "[" + std::string(m_Name) + "]";
  int16_t status = VekZStorageTools::WriteStringWithEOL(storage, line.c_str());
  const int32_t n = m_Items.GetNum();
  for (int32_t i = 0; status == 0 && i < n; ++i) {
    const _ITEM* item = m_Items.GetValue(i);
    line = std::string(item->m_Key) + "=" + std::string(item->m_Value);
    status = VekZStorageTools::WriteStringWithEOL(storage, line.c_str());
  }
  return status;
}

// ---- document ----

VekZIniFileIO::VekZIniFileIO(const VekZIniFileIO& other) : VekZObjContents(), m_Sections(other.m_Sections) {}

VekZIniFileIO& VekZIniFileIO::operator=(const VekZIniFileIO& other) {
  if (this != &other) m_Sections = other.m_Sections;
  return *this;
}

const VekZIniFileIOSection* VekZIniFileIO::SearchSection(const char* name, int32_t* index, uint8_t partial,
                                                         uint8_t loose) const {
  if (!name) return nullptr;
  if (index) *index = -1;
  const uint8_t hash = VekZIniFileIOSection::CalcHashValue(name);
  const int32_t n = m_Sections.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    const VekZIniFileIOSection* section = m_Sections.GetValue(i);
    if (section->GetNameHash() != hash || !section->CompareSectionName(name, partial, loose)) continue;
    if (index) *index = i;
    return section;
  }
  return nullptr;
}

VekZIniFileIOSection* VekZIniFileIO::SearchSection(const char* name, int32_t* index, uint8_t partial, uint8_t loose) {
  // The cast to const selects the const overload; without it this method would call itself
  // forever. Removing const from the result is valid because this document is not const here.
  return const_cast<VekZIniFileIOSection*>(static_cast<const VekZIniFileIO*>(this)->SearchSection(name, index, partial, loose));
}

int16_t VekZIniFileIO::SearchItem(const char* section, const char* key, VekZString* value, int32_t* sectionIndex,
                                  int32_t* itemIndex) const {
  // Section names match whatever their case, but keys do not: "MAIN" finds "[Main]", while "size"
  // does not find "Size".
  const VekZIniFileIOSection* s = SearchSection(section, sectionIndex, 0, 1);
  if (!s) {
    if (value) value->Empty();
    return -1;
  }
  return s->SearchItem(key, value, itemIndex);
}

int16_t VekZIniFileIO::SetItem(const char* section, const char* key, const char* value) {
  VekZIniFileIOSection* s = SearchSection(section, nullptr, 0, 1);
  if (!s) {
    VekZIniFileIOSection fresh;
    fresh.SetSectionName(section);
    m_Sections.InsBottom(fresh);
    // The item must go into the list's own element, since fresh ends with this block.
    s = m_Sections.GetValue(m_Sections.GetNum() - 1);
  }
  return s->SetItem(key, value, -1, 1);
}

int16_t VekZIniFileIO::SetSection(const VekZIniFileIOSection* section, int32_t position, uint8_t add) {
  if (!section) return -1;
  // A copy first: the section given may be one of this document's own.
  VekZIniFileIOSection copy(*section);
  int32_t existing;
  // Names must match in case here, unlike in SetItem. "[Main]" and "[MAIN]" can therefore stand
  // side by side, and a case-blind search returns the first of them.
  if (SearchSection(copy.GetName(), &existing, 0, 0)) {
    m_Sections.Del(existing);
    position = existing;
  } else if (!add) {
    return 0;
  }
  if (position == -1) {
    m_Sections.InsBottom(copy);
    return 0;
  }
  if (position < -1) return VEKZ_ERR_LIST_NO_INSERT_POS;
  return m_Sections.Ins(copy, position);
}

int16_t VekZIniFileIO::DeleteSection(int32_t index) {
  return m_Sections.Del(index) ? 0 : int16_t{VEKZ_ERR_LIST_NO_ELEMENT};
}

int16_t VekZIniFileIO::DeleteSection(const char* name) {
  int32_t index;
  if (!SearchSection(name, &index, 0, 0)) return -1;
  m_Sections.Del(index);
  return 0;
}

int16_t VekZIniFileIO::DeleteSectionAll() {
  m_Sections.DelAll();
  return 0;
}

int16_t VekZIniFileIO::Import(const VekZIniFileIO* source, uint8_t whole, uint8_t add) {
  if (!source || source->GetSectionNum() == 0) return -1;
  if (source == this) return 0;
  const int32_t n = source->GetSectionNum();
  for (int32_t i = 0; i < n; ++i) {
    const VekZIniFileIOSection* from = source->GetSection(i);
    int16_t status;
    if (whole) {
      // Replacing a whole section also drops its items that the source does not have; the
      // item-wise branch below keeps them.
      status = SetSection(from, -1, add);
    } else if (VekZIniFileIOSection* own = SearchSection(from->GetName(), nullptr, 0, 0)) {
      // New items are added even when add is 0; in this mode the flag only decides whether missing
      // sections are created.
      status = own->Import(from, 1);
    } else if (add) {
      status = SetSection(from, -1, 1);
    } else {
      continue;
    }
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZIniFileIO::Read(VekZStorage* storage) {
  // The old content goes first, even for a null storage, so a failed read does not bring it back.
  DeleteSectionAll();
  if (!storage) return -1;
  int16_t result = 0;
  int32_t position;
  {
    // The inner block ends the reader before the storage is moved to the position it reported.
    VekZStorageReader reader(storage);
    for (bool first = true;; first = false) {
      VekZIniFileIOSection section;
      if (section.Read(&reader) != 0) {
        // Failing to find a section is an error only on the first round. With two sections, the
        // third call returns -1 and marks the normal end.
        result = first ? -1 : 0;
        break;
      }
      int16_t status = SetSection(&section, -1, 1);
      if (status != 0) {
        result = status;
        break;
      }
    }
    position = reader.GetPosition();
  }
  VekZStorageTools::SeekStorage(storage, position, STORAGE_FROM_BEGIN);
  return result;
}

int16_t VekZIniFileIO::Write(VekZStorage* storage) const {
  const int32_t n = m_Sections.GetNum();
  if (n == 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    int16_t status = m_Sections.GetValue(i)->Write(storage);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZIniFileIO::ReadFile(const tOSXFileSpec* spec) {
  std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(spec));
  if (!storage) return -1;
  int16_t status = storage->Open(VekZFile::OPEN_PERM_READ);
  // The document is still unchanged at this point, because only Read clears it.
  if (status != 0) return status;
  status = Read(storage.get());
  storage->Close();
  return status;
}

int16_t VekZIniFileIO::WriteFile(const tOSXFileSpec* spec) const {
  std::unique_ptr<VekZStorageFile> storage(VekZStorageTools::CreateStorageFile(spec));
  if (!storage) return -1;
  // The text goes to a new file beside the target that replaces it only when whole: a
  // write that fails half-way leaves the old settings as they were. Only where no file
  // can be made beside it is the target emptied and written in place.
  const std::string target = spec->GetFullPathUTF8String();
  std::string temporary;
  OSErr error = noErr;
  const int fd = target.empty() ? -1 : vekyplatform::OpenTempBeside(target, &temporary, &error);
  if (fd < 0) {
    int16_t status = storage->CreateOpen(VekZFile::OPEN_PERM_WRITE);
    if (status != 0) return status;
    status = Write(storage.get());
    int16_t closed = storage->Close();
    // The storage is closed even after a failed write, and the earlier failure is the one
    // reported.
    return status != 0 ? status : closed;
  }
  // fd holds the temporary file's lock until the file is in place or removed.
  const tOSXFileSpec temporarySpec(temporary.c_str());
  storage.reset(VekZStorageTools::CreateStorageFile(&temporarySpec));
  int16_t status = storage ? storage->Open(VekZFile::OPEN_PERM_READWRITE) : int16_t{-1};
  if (status != 0) {
    unlink(temporary.c_str());
    close(fd);
    return status;
  }
  // A document without sections still leaves an empty file behind.
  status = Write(storage.get());
  // Closing comes before the replacement, so that an error in finishing the file still keeps the
  // old target.
  const int16_t closed = storage->Close();
  // Write returns -1 for a document without sections, having written nothing; that case counts as
  // whole, so that the target is replaced by an empty file.
  const bool whole = closed == 0 && (status == 0 || m_Sections.GetNum() == 0);
  if (!whole) {
    unlink(temporary.c_str());
    close(fd);
    return status != 0 ? status : closed;
  }
  const OSErr committed = vekyplatform::CommitTempOver(temporary, target);
  close(fd);
  if (committed != noErr) return VEKZ_ERR_FILE_WRITE;
  // This is still -1 for a document without sections, although the target has been replaced.
  return status;
}
