// Helpers shared by the canvas tests: patterned worlds, their pixels, image files an
// independent tool can read (PPM, PNG), and running such tools.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PictureFiles.h"
#include "VekMGWorld32.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

// Red follows x, green follows y and blue mixes both, so shifted or swapped pixels show up. Values
// wrap at 256. With seed 4, pixel (1, 0) is 41, 12, 17.
inline void FillWorldPattern(VekMGWorld32& w, uint8_t seed) {
  for (int32_t y = 0; y < w.GetHeight(); ++y) {
    for (int32_t x = 0; x < w.GetWidth(); ++x) {
      const uint8_t px[4] = {0, uint8_t(x * 37 + seed), uint8_t(y * 71 + seed * 3), uint8_t((x ^ y) * 13 + seed)};
      w.SetPixels(x, y, 1, px, kTransType_ARGB);
    }
  }
}

// Pixels come out row by row without gaps, four bytes each. Negative dimensions count as zero,
// giving an empty result.
inline std::vector<uint8_t> WorldPixels(const VekMGWorld32& w) {
  std::vector<uint8_t> out(size_t(std::max(w.GetWidth(), 0)) * size_t(std::max(w.GetHeight(), 0)) * 4);
  for (int32_t y = 0; y < w.GetHeight(); ++y) w.GetPixels(0, y, w.GetWidth(), &out[size_t(y) * w.GetWidth() * 4], kTransType_ARGB);
  return out;
}

// R, G, B of each pixel (alpha is not drawn).
inline std::vector<uint8_t> RGBOnly(const std::vector<uint8_t>& argb) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 < argb.size(); i += 4) out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
  return out;
}

// Returns the command's exit code, or -1 if it did not exit normally, such as when a signal ended
// it.
inline int RunCommand(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// The code is placed between double quotes in a shell command, so it must not contain double
// quotes itself, and the shell still expands dollar signs and backquotes. Returns standard output;
// the exit code is dropped, and a failed start gives an empty string.
inline std::string RunPython(const std::string& code) {
  std::string out;
  FILE* p = popen(("python3 -c \"" + code + "\"").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Results of mkdir are ignored because the folders may exist from an earlier run. Files already in
// them stay.
inline std::string TestFolder(const std::string& name) {
  std::string dir = std::string(TAVRIN_BINARY_DIR) + "/canvas_test_output";
  mkdir(dir.c_str(), 0755);
  dir += "/" + name;
  mkdir(dir.c_str(), 0755);
  return dir;
}

inline void WritePPM(const VekMGWorld32& w, const std::string& path) {
  std::string header = "P6\n" + std::to_string(w.GetWidth()) + " " + std::to_string(w.GetHeight()) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  std::vector<uint8_t> rgb = RGBOnly(WorldPixels(w));
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  tavrintest::WriteFileBytes(path, bytes);
}

// Reads a binary PPM (as ImageMagick writes it) into a world.
inline bool ReadPPM(const std::string& path, VekMGWorld32* w) {
  std::vector<uint8_t> b = tavrintest::ReadFileBytes(path);
  size_t pos = 0;
  // Returns the next header word, skipping white space and comments that run from # to the end of
  // the line. At the end of the data it returns an empty string, which atoi turns into 0.
  auto token = [&]() {
    while (pos < b.size() && (isspace(b[pos]) || b[pos] == '#')) {
      if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    std::string t;
    while (pos < b.size() && !isspace(b[pos])) t += char(b[pos++]);
    return t;
  };
  if (token() != "P6") return false;
  int width = std::atoi(token().c_str()), height = std::atoi(token().c_str()), maxval = std::atoi(token().c_str());
  // Exactly one white-space byte ends the header. Skipping more could swallow pixel bytes that
  // happen to look like spaces.
  ++pos;
  // Checked before the world is touched, so a refused file leaves it as it was and no row is read
  // past the data.
  if (maxval != 255 || width <= 0 || height <= 0 || b.size() < pos + size_t(width) * height * 3) return false;
  w->Init(int16_t(width), int16_t(height), keepLocal);
  for (int y = 0; y < height; ++y) w->SetPixels(0, y, width, &b[pos + size_t(y) * width * 3], kTransType_RGB);
  return true;
}

inline bool WritePNG(const VekMGWorld32& w, const std::string& path) {
  const std::vector<uint8_t> rgb = RGBOnly(WorldPixels(w));
  const size_t rowBytes = size_t(w.GetWidth()) * 3;
  // The writer asks for one row at a time, and each is copied from the packed RGB pixels, which
  // outlive the call.
  return picturefiles::WriteRgbPng(path, w.GetWidth(), w.GetHeight(), [&](int32_t y, uint8_t* row) {
    std::copy_n(&rgb[size_t(y) * rowBytes], rowBytes, row);
  });
}

inline tOSXFileSpec FileSpecOf(const std::string& path) { return tOSXFileSpec(path.c_str()); }
