// What a judge's command writes to its output, for tests: its text, or the 16-bit or 8-bit PNM
// image it writes (dcraw -c ..., djpeg -pnm ...).
#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrintest {

// Everything the command writes to its output; *ok tells whether it ran and exited 0.
inline std::string CommandOutput(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *ok = false;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return out;
}

// A 16-bit image: width, height, channels (1 or 3), samples row by row.
struct Pnm16 {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
};

// Reads the P5 or P6 image of maxval 65535 that a command writes to its output. False when the
// command fails or writes anything else (sizes above 20000 refused).
inline bool ReadPnm16FromCommand(const std::string& command, Pnm16* out) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char kind[3] = {};
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(pipe, "%2s %d %d %d", kind, &w, &h, &maxval) == 4 && std::fgetc(pipe) != EOF;
  ok = ok && (std::string(kind) == "P5" || std::string(kind) == "P6") && maxval == 65535 && w > 0 && h > 0 &&
       w < 20000 && h < 20000;
  if (ok) {
    out->width = w;
    out->height = h;
    out->channels = kind[1] == '5' ? 1 : 3;
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * out->channels * 2);
    ok = std::fread(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
    out->samples.resize(bytes.size() / 2);
    for (size_t i = 0; ok && i < out->samples.size(); ++i)
      out->samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return pclose(pipe) == 0 && ok;
}

// An 8-bit image as a command writes it (djpeg -pnm ...): width, height, channels (1 or 3),
// samples row by row.
struct Pnm8 {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

// Reads the P5 or P6 image of maxval 255 that a command writes to its output. False when the
// command fails or writes anything else (sizes above 20000 refused).
inline bool ReadPnm8FromCommand(const std::string& command, Pnm8* out) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char kind[3] = {};
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(pipe, "%2s %d %d %d", kind, &w, &h, &maxval) == 4 && std::fgetc(pipe) != EOF;
  ok = ok && (std::string(kind) == "P5" || std::string(kind) == "P6") && maxval == 255 && w > 0 && h > 0 &&
       w < 20000 && h < 20000;
  if (ok) {
    out->width = w;
    out->height = h;
    out->channels = kind[1] == '5' ? 1 : 3;
    out->samples.resize(static_cast<size_t>(w) * h * out->channels);
    ok = std::fread(out->samples.data(), 1, out->samples.size(), pipe) == out->samples.size();
  }
  return pclose(pipe) == 0 && ok;
}

}  // namespace tavrintest
