// Helpers shared by the container's tests: byte builders for hand-made streams, reading
// a container from bytes, temporary files and running the independent tools.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSizes.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace tifftest {

// Sanitizer builds run several times slower: time limits, which are there to catch work
// that grows out of proportion (a quadratic read, a loop), are scaled for them.
constexpr int kTimeScale = tavrintest::FullOrSmall(1, 10);

typedef std::vector<uint8_t> Bytes;

// Appends 16- and 32-bit values in either byte order.
struct Builder {
  bool big;
  Bytes b;
  explicit Builder(bool bigEndian) : big(bigEndian) {}
  Builder& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Builder& u16(uint32_t v) {
    if (big)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return *this;
  }
  Builder& u32(uint32_t v) {
    if (big)
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return *this;
  }
  Builder& text(const char* s, size_t n) {
    b.insert(b.end(), s, s + n);
    return *this;
  }
  Builder& header(uint32_t ifd0, uint16_t magic = 42) {
    b.push_back(big ? 'M' : 'I');
    b.push_back(big ? 'M' : 'I');
    return u16(magic).u32(ifd0);
  }
  // One 12-byte entry.
  Builder& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return u16(tag).u16(type).u32(count).u32(value);
  }
  // One entry whose value is a SHORT held in the entry.
  Builder& shortEntry(uint16_t tag, uint16_t value) { return u16(tag).u16(3).u32(1).u16(value).u16(0); }
  Builder& pad(size_t to) {
    if (b.size() < to) b.resize(to, 0);
    return *this;
  }
  size_t size() const { return b.size(); }
};

// Reads a container from bytes; the status.
inline int16_t ReadBytes(VekZTiffExif* exif, const Bytes& bytes) {
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return exif->Read(&storage);
}

// Writes the whole container; empty on failure.
inline Bytes WriteBytes(VekZTiffExif* exif, int16_t* status = nullptr) {
  VekZBuffer<uint8_t> out;
  int16_t s = exif->Write(&out);
  if (status) *status = s;
  if (s != 0) return {};
  return Bytes(out.GetPtr(), out.GetPtr() + out.GetCount());
}

// A fresh folder under the build folder for one test's files.
inline std::string TempDir(const std::string& name) {
  std::string dir = std::string(TAVRIN_BINARY_DIR) + "/vekz_tiff_tmp";
  mkdir(dir.c_str(), 0755);
  dir += "/" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) == 0) return dir;
  // A folder that does not exist: the test's files fail to be written, and no other
  // process's files are touched.
  ADD_FAILURE() << "cannot make " << dir;
  return dir + "/missing";
}

// Runs a shell command; its standard output (and its exit code through code).
inline std::string Shell(const std::string& command, int* code = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (code) *code = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// --- tags and the independent tools' answers ---

// The text of one JSON member of exiftool's output ("" when absent).
inline std::string JsonValue(const std::string& json, const std::string& key) {
  std::string k = "\"" + key + "\": ";
  size_t at = json.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  size_t end = json.find_first_of(",\n", at);
  if (json[at] == '"') end = json.find('"', at + 1) + 1;
  std::string v = json.substr(at, end - at);
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Binary values of a file's tags as exiftool -b gives them, from one process for all (a Perl
// program: its start costs more than the extraction); empty for a tag the file lacks. The
// values go to files beside the file: <name without extension>.<tag>.out, so the tags are
// named as exiftool spells them (EXIF, XMP, ICC_Profile, ThumbnailImage).
inline std::vector<Bytes> ExiftoolBinaries(const std::string& path, std::initializer_list<const char*> tags) {
  std::string command = "exiftool -q -b -W! '%d%f.%t.out'";
  for (const char* tag : tags) command += std::string(" -") + tag;
  Shell(command + " '" + path + "' 2>&1");
  const size_t dot = path.find_last_of("./");
  const std::string stem = dot != std::string::npos && path[dot] == '.' ? path.substr(0, dot) : path;
  std::vector<Bytes> values;
  for (const char* tag : tags) values.push_back(tavrintest::ReadFileBytes(stem + "." + tag + ".out"));
  return values;
}

// The value column of exiv2 -pv for a group and a tag name ("" when absent).
inline std::string Exiv2Value(const std::string& out, const std::string& group, const std::string& name) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string hex, g, n, type, count;
    f >> hex >> g >> n >> type >> count;
    if (g == group && n == name) {
      std::string rest;
      std::getline(f, rest);
      size_t b = rest.find_first_not_of(' ');
      return b == std::string::npos ? "" : rest.substr(b);
    }
  }
  return "";
}

// The warnings and errors of tiffinfo, but for the two it gives for standard Exif that the
// library does not support: the Interoperability pointer (40965) of the Exif IFD and the
// JPEG thumbnail's compression 6.
inline std::string TiffinfoProblems(const std::string& out) {
  std::string problems;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Warning") == std::string::npos && line.find("Error") == std::string::npos &&
        line.find("Missing") == std::string::npos)
      continue;
    if (line.find("Unknown field with tag 40965 (0xa005)") != std::string::npos) continue;
    if (line.find("OJPEGSetupDecode: Warning, Deprecated and troublesome old-style JPEG") != std::string::npos)
      continue;
    problems += line + "\n";
  }
  return problems;
}

// Lines of exiftool -validate that speak of errors or offsets.
inline std::string ValidateProblems(const std::string& path) {
  std::string out = Shell("exiftool -validate -warning -a '" + path + "' 2>&1");
  std::string problems;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string low = line;
    std::transform(low.begin(), low.end(), low.begin(), ::tolower);
    if (low.find("error") != std::string::npos || low.find("offset") != std::string::npos) problems += line + "\n";
  }
  return problems;
}

inline VekZTiffExifTag Tag(uint16_t n, uint16_t v) {
  VekZTiffExifTag t;
  t.SetSHORT(n, v);
  return t;
}
inline VekZTiffExifTag Short(uint16_t n, uint16_t v) { return Tag(n, v); }
inline VekZTiffExifTag Long(uint16_t n, uint32_t v) {
  VekZTiffExifTag t;
  t.SetLONG(n, v);
  return t;
}
inline VekZTiffExifTag Ascii(uint16_t n, const char* s) {
  VekZTiffExifTag t;
  t.SetASCII(n, s);
  return t;
}
inline VekZTiffExifTag Rational(uint16_t n, uint32_t a, uint32_t b) {
  VekZTiffExifTag t;
  t.SetRATIONAL(n, a, b);
  return t;
}
inline VekZTiffExifTag Undefined(uint16_t n, const char* s, int32_t len) {
  VekZTiffExifTag t;
  t.SetUNDEFINED(n, s, len);
  return t;
}
inline VekZTiffExifTag Rationals(uint16_t n, std::initializer_list<VekZTiffExifRational> values) {
  VekZBuffer<VekZTiffExifRational> b;
  b.Alloc(static_cast<int32_t>(values.size()));
  int32_t i = 0;
  for (auto v : values) b[i++] = v;
  VekZTiffExifTag t;
  t.SetRATIONAL(n, b);
  return t;
}

// A JPEG made by cjpeg from a small generated picture whose length is odd.
inline Bytes OddJpeg(const std::string& dir, int width, int height) {
  for (int quality = 50; quality < 100; ++quality) {
    std::string ppm = dir + "/thumb.ppm";
    Bytes pic;
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    pic.assign(head.begin(), head.end());
    for (int i = 0; i < width * height; ++i) {
      pic.push_back(static_cast<uint8_t>(i * 3));
      pic.push_back(static_cast<uint8_t>(i * 5));
      pic.push_back(static_cast<uint8_t>(200 - i));
    }
    tavrintest::WriteFileBytes(ppm, pic);
    Bytes jpeg = tavrintest::ReadFileBytes(Shell("cjpeg -quality " + std::to_string(quality) + " '" + ppm + "' > '" +
                                               dir + "/thumb.jpg' && echo '" + dir + "/thumb.jpg'")
                                             .substr(0, dir.size() + 10));
    if (jpeg.size() % 2 == 1) return jpeg;
  }
  return {};
}

}  // namespace tifftest

// The package is named by the one lookup (tools/testing/TestSkip.h).
#define TIFFTEST_REQUIRE_TOOL(tool, package) TAVRIN_REQUIRE_TOOLS(tool)
