// Helpers shared by the maker-note tests: big-endian byte builders, tags made in place,
// running the VRW generator and the independent tools, and a small JSON reader for the
// generator's expected values.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekZStorageMemory.h"
#include "ExiftoolLines.h"
#include "TiffTagsForTests.h"
#include "VekZTiffExifTag.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace mntest {

typedef std::vector<uint8_t> Bytes;

using tavrintest::AsciiTag;
using tavrintest::ByteTag;
using tavrintest::LongTag;
using tavrintest::ShortTag;
using tavrintest::SShortTag;
using tavrintest::UndefTag;

inline void PutBE16(Bytes* b, uint32_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
inline void PutBE32(Bytes* b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v);
}
inline Bytes BE16s(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values) PutBE16(&b, uint32_t(v));
  return b;
}

// A container read from the bytes: its Read's status.
template <class Container>
int16_t ReadInto(Container* e, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  return e->Read(&storage);
}

// The bytes as a buffer (an empty buffer for none).
inline VekZBuffer<uint8_t> ToBuffer(const Bytes& b) {
  VekZBuffer<uint8_t> out;
  if (!b.empty() && out.Alloc(int32_t(b.size()))) std::memcpy(out.GetPtr(), b.data(), b.size());
  return out;
}

// A view that remembers the largest read asked of it: lengths read from a file must be
// checked against the storage before anything is read or allocated for them.
class WatchedStorage : public VekZStorageMemBrowse {
 public:
  using VekZStorageMemBrowse::VekZStorageMemBrowse;
  int16_t Read(void* buffer, int32_t* count) override {
    if (count && *count > m_Largest) m_Largest = *count;
    return VekZStorageMemBrowse::Read(buffer, count);
  }
  int32_t m_Largest = 0;
};

// Bytes written at given places of a growing file, little-endian unless big is set.
struct LE {
  Bytes b;
  bool big = false;
  void Put8(size_t at, uint8_t v) {
    if (b.size() <= at) b.resize(at + 1, 0);
    b[at] = v;
  }
  void Put16(size_t at, uint32_t v) {
    Put8(at + (big ? 1 : 0), uint8_t(v));
    Put8(at + (big ? 0 : 1), uint8_t(v >> 8));
  }
  void Put32(size_t at, uint32_t v) {
    Put16(at + (big ? 2 : 0), v & 0xFFFF);
    Put16(at + (big ? 0 : 2), v >> 16);
  }
  void PutText(size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) Put8(at + i, uint8_t(s[i]));
  }
  // An IFD of (tag, type, count, value or offset) entries; the next-IFD offset after them.
  void PutIFD(size_t at, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next = 0) {
    Put16(at, uint32_t(entries.size()));
    size_t p = at + 2;
    for (const auto& e : entries) {
      Put16(p, e[0]);
      Put16(p + 2, e[1]);
      Put32(p + 4, e[2]);
      if (e[1] == 3 && e[2] == 1)
        Put16(p + 8, e[3]);
      else
        Put32(p + 8, e[3]);
      p += 12;
    }
    Put32(p, next);
  }
};

// Tags made in place.

inline VekZTiffExifTag RationalTag(uint16_t number, std::vector<VekZTiffExifRational> values) {
  VekZBuffer<VekZTiffExifRational> v;
  v.Alloc(int32_t(values.size()));
  for (size_t i = 0; i < values.size(); ++i) v[int32_t(i)] = values[i];
  VekZTiffExifTag t;
  t.SetRATIONAL(number, v);
  return t;
}

// A derived container (DupForTIFF or DupForJPEG of a maker-note container) written: the
// TIFF structure itself, or a JPEG of one APP1 Exif segment; empty when writing fails.
template <class Container>
Bytes WriteDerived(Container* out, bool tiff) {
  VekZBuffer<uint8_t> stream;
  if (out->Write(&stream) != 0) return Bytes();
  if (tiff) return Bytes(stream.GetPtr(), stream.GetPtr() + stream.GetCount());
  Bytes file = {0xFF, 0xD8, 0xFF, 0xE1};
  PutBE16(&file, uint32_t(stream.GetCount() + 8));
  file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
  file.insert(file.end(), stream.GetPtr(), stream.GetPtr() + stream.GetCount());
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// Two containers' maker-note tags: the same numbers and value bytes in the same order.
template <class A, class B>
void ExpectSameMakerNoteTags(const A& a, const B& b, const std::string& what) {
  ASSERT_EQ(a.GetMakerNoteTagCount(), b.GetMakerNoteTagCount()) << what;
  VekZTiffExifTag x, y;
  for (int32_t i = 0; i < b.GetMakerNoteTagCount(); ++i) {
    ASSERT_EQ(0, a.GetMakerNoteTag(&x, i)) << what;
    ASSERT_EQ(0, b.GetMakerNoteTag(&y, i)) << what;
    EXPECT_EQ(x.GetTagNo(), y.GetTagNo()) << what;
    ASSERT_EQ(x.GetValueBytes(), y.GetValueBytes()) << what << " " << x.GetTagNo();
    EXPECT_EQ(0, std::memcmp(x.GetValuePtr(), y.GetValuePtr(), size_t(x.GetValueBytes()))) << what << " " << x.GetTagNo();
  }
}

// A fresh folder under the build folder.
inline std::string TempDir(const std::string& name) {
  // One folder per process: shards of one test program run at once.
  std::string dir = std::string(TAVRIN_BINARY_DIR) + "/vekz_makernotes_tmp_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  dir += "/" + name;
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Runs a command; its standard output, and whether it exited with 0.
inline bool RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  const int status = pclose(p);
  if (output) *output = text;
  return status == 0;
}

// The generator's files need python3 and cjpeg; an empty text when both are there.
inline std::string GeneratorMissing() {
  if (!tavrintest::HasTool("python3")) return "python3 is absent (Debian package python3)";
  if (!tavrintest::HasTool("cjpeg")) return "cjpeg is absent (Debian package libjpeg-turbo-progs)";
  return "";
}

// Runs the generator tools/fixtures/<generator> with the arguments into dir/name; false on
// failure. A file made earlier by the same generator with the same arguments is kept.
inline bool MakeFixtureWith(const std::string& generatorName, const std::string& dir, const std::string& name,
                            const std::string& arguments) {
  const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + generatorName;
  // The system's interpreter without site packages starts fastest; the generator needs none.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 -S" : "python3 -S";
  const std::string command = python + " '" + script + "' --out '" + dir + "/" + name + "' " + arguments;
  const std::string stamp = dir + "/" + name + ".made";
  const Bytes made = tavrintest::ReadFileBytes(stamp);
  struct stat generator, last;
  if (std::string(made.begin(), made.end()) == command && stat(script.c_str(), &generator) == 0 &&
      stat(stamp.c_str(), &last) == 0 && last.st_mtime >= generator.st_mtime)
    return true;
  std::string output;
  const bool ok = RunCommand(command, &output);
  if (!ok) fprintf(stderr, "%s\n%s\n", command.c_str(), output.c_str());
  if (ok) tavrintest::WriteFileBytes(stamp, Bytes(command.begin(), command.end()));
  return ok;
}

// tools/fixtures/make_vrw.py, as MakeFixtureWith.
inline bool MakeFixture(const std::string& dir, const std::string& name, const std::string& arguments) {
  return MakeFixtureWith("make_vrw.py", dir, name, arguments);
}

// What exiftool says of the file's warnings and errors (empty when it says nothing).
inline std::string ExiftoolReport(const std::string& path) {
  std::string report;
  RunCommand("exiftool -warning -error -a '" + path + "'", &report);
  return report;
}

// "[group] 0xNNNN Name : value" lines of exiftool -a -G1 -s -H -n, keyed "group/name".
inline std::map<std::string, std::string> ExiftoolValues(const std::string& path) {
  std::string out;
  RunCommand("exiftool -a -G1 -s -H -n '" + path + "'", &out);
  return tavrintest::ExiftoolGroupValues(out, true);
}

// The folder of the shared camera files (tools/testing/TestSkip.h).
inline std::string RawTestDataDir() { return tavrintest::TestDataPath("raw"); }
inline std::string RawFile(const std::string& name) { return RawTestDataDir() + "/" + name; }

// ---- a small JSON reader (objects, arrays, numbers, texts, true, false, null) ----

struct Json {
  enum Kind { kNull, kBool, kNumber, kText, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = members.find(key);
    return it == members.end() ? none : it->second;
  }
  bool Has(const std::string& key) const { return members.count(key) != 0; }
  std::vector<double> Numbers() const {
    std::vector<double> out;
    for (const Json& j : items) out.push_back(j.number);
    return out;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_Text(text) {}
  bool Parse(Json* out) {
    if (!Value(out)) return false;
    Space();
    return m_At == m_Text.size();
  }

 private:
  void Space() {
    while (m_At < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_At]))) ++m_At;
  }
  bool Literal(const char* word) {
    const size_t n = strlen(word);
    if (m_Text.compare(m_At, n, word) != 0) return false;
    m_At += n;
    return true;
  }
  bool Text(std::string* out) {
    if (m_Text[m_At] != '"') return false;
    ++m_At;
    while (m_At < m_Text.size() && m_Text[m_At] != '"') {
      if (m_Text[m_At] == '\\' && m_At + 1 < m_Text.size()) ++m_At;
      out->push_back(m_Text[m_At++]);
    }
    if (m_At >= m_Text.size()) return false;
    ++m_At;
    return true;
  }
  bool Value(Json* out) {
    Space();
    if (m_At >= m_Text.size()) return false;
    const char c = m_Text[m_At];
    if (c == '{') {
      out->kind = Json::kObject;
      ++m_At;
      Space();
      if (m_Text[m_At] == '}') return ++m_At, true;
      for (;;) {
        Space();
        std::string key;
        if (!Text(&key)) return false;
        Space();
        if (m_Text[m_At++] != ':') return false;
        if (!Value(&out->members[key])) return false;
        Space();
        if (m_Text[m_At] == ',') {
          ++m_At;
          continue;
        }
        return m_Text[m_At++] == '}';
      }
    }
    if (c == '[') {
      out->kind = Json::kArray;
      ++m_At;
      Space();
      if (m_Text[m_At] == ']') return ++m_At, true;
      for (;;) {
        out->items.emplace_back();
        if (!Value(&out->items.back())) return false;
        Space();
        if (m_Text[m_At] == ',') {
          ++m_At;
          continue;
        }
        return m_Text[m_At++] == ']';
      }
    }
    if (c == '"') {
      out->kind = Json::kText;
      return Text(&out->text);
    }
    if (Literal("true")) return out->kind = Json::kBool, out->number = 1, true;
    if (Literal("false")) return out->kind = Json::kBool, out->number = 0, true;
    if (Literal("null")) return out->kind = Json::kNull, true;
    char* end = nullptr;
    out->number = strtod(m_Text.c_str() + m_At, &end);
    if (end == m_Text.c_str() + m_At) return false;
    out->kind = Json::kNumber;
    m_At = size_t(end - m_Text.c_str());
    return true;
  }

  const std::string& m_Text;
  size_t m_At = 0;
};

inline bool ReadJson(const std::string& path, Json* out) {
  const Bytes bytes = tavrintest::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  return !text.empty() && JsonReader(text).Parse(out);
}

// One generated file: its name and the generator's arguments.
struct FixtureRow {
  const char* name;
  const char* arguments;
};

// A file of tools/fixtures/make_makernotes.py with the generator's JSON beside it (the same
// name with ".json"); its "getters" object holds the values the container must give.
struct GeneratedFixture {
  std::string path;
  Bytes file;
  Json info;
  const Json& Getters() const { return info["getters"]; }
};

// Makes dir/name with the generator's arguments, reads the file and its JSON, reads the
// container from the file and checks its object type against the JSON.
template <class Container>
::testing::AssertionResult ReadGeneratedFixture(const std::string& dir, const std::string& name,
                                                const std::string& arguments, GeneratedFixture* fixture,
                                                Container* e) {
  if (!MakeFixtureWith("make_makernotes.py", dir, name, arguments))
    return ::testing::AssertionFailure() << "the generator failed: " << arguments << " into " << name;
  fixture->path = dir + "/" + name;
  fixture->file = tavrintest::ReadFileBytes(fixture->path);
  const std::string json = fixture->path.substr(0, fixture->path.rfind('.')) + ".json";
  if (!ReadJson(json, &fixture->info)) return ::testing::AssertionFailure() << "no JSON read from " << json;
  const int16_t status = ReadInto(e, fixture->file);
  if (status != 0) return ::testing::AssertionFailure() << name << ": Read gave " << status;
  const double type = fixture->Getters()["objectType"].number;
  if (type != e->GetObjectType())
    return ::testing::AssertionFailure() << name << ": object type " << e->GetObjectType() << ", expected " << type;
  return ::testing::AssertionSuccess();
}

}  // namespace mntest
