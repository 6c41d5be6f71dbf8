// Helpers of the shot-information tests: tags made in place, a folder for the process's
// files, the VRW generator and exiftool's numbers (-n) of a file.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExiftoolLines.h"
#include "PowerPlant.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TiffTagsForTests.h"
#include "VekZTiffExifTag.h"

namespace shottest {

typedef std::vector<uint8_t> Bytes;

using tavrintest::AsciiTag;
using tavrintest::ByteTag;
using tavrintest::LongTag;
using tavrintest::ShortTag;
using tavrintest::SShortTag;
using tavrintest::UndefTag;

// The bytes of a length-prefixed text.
inline std::string Text(const LStr255& s) { return std::string(s.TextPtr(), s.Length()); }

inline VekZTiffExifTag RationalTag(uint16_t number, uint32_t numerator, uint32_t denominator) {
  VekZTiffExifTag t;
  t.SetRATIONAL(number, numerator, denominator);
  return t;
}
inline VekZTiffExifTag SRationalTag(uint16_t number, int32_t numerator, int32_t denominator) {
  VekZTiffExifTag t;
  t.SetSRATIONAL(number, numerator, denominator);
  return t;
}

// A folder of this process under /tmp, removed when the process ends.
inline std::string ProcessFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/shot-info-XXXXXX");
  return folder;
}

// Runs a command quietly; whether it exited with 0 (its output in *out when given).
inline bool Run(const std::string& command, std::string* out = nullptr) {
  bool ok = false;
  const std::string text = tavrintest::CommandOutput(command + " 2>&1", &ok);
  if (out) *out = text;
  return ok;
}

// tools/fixtures/make_vrw.py into path with the arguments.
inline bool MakeVrw(const std::string& path, const std::string& arguments) {
  return Run("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py' --out '" +
             path + "' " + arguments);
}

// A small grey JPEG (cjpeg) tagged by exiftool with the arguments.
inline bool MakeTaggedJpeg(const std::string& path, const std::string& exiftoolArguments) {
  std::string header = "P6\n16 8\n255\n";
  Bytes ppm(header.begin(), header.end());
  ppm.resize(ppm.size() + 16 * 8 * 3, 128);
  const std::string source = path + ".ppm";
  if (!tavrintest::WriteFileBytes(source, ppm)) return false;
  return Run("cjpeg -quality 80 '" + source + "' > '" + path + "'") &&
         Run("exiftool -q -overwrite_original " + exiftoolArguments + " '" + path + "'");
}

// exiftool -a -G1 -s -n of the file, keyed "group/name" (the first of each).
inline std::map<std::string, std::string> ExiftoolNumbers(const std::string& path) {
  std::string out;
  Run("exiftool -a -G1 -s -n '" + path + "'", &out);
  return tavrintest::ExiftoolGroupValues(out, false);
}

}  // namespace shottest
