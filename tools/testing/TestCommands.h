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

// The P5 or P6 image of the given maxval that a command writes to its output: its size, its
// channels (1 or 3) and its sample bytes (bytesPerSample each). False when the command fails
// or writes anything else (sizes above 20000 refused).
inline bool ReadPnmBytesFromCommand(const std::string& command, int maxval, int bytesPerSample, int32_t* width,
                                    int32_t* height, int32_t* channels, std::vector<uint8_t>* bytes) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char kind[3] = {};
  int w = 0, h = 0, found = 0;
  bool ok = std::fscanf(pipe, "%2s %d %d %d", kind, &w, &h, &found) == 4 && std::fgetc(pipe) != EOF;
  ok = ok && (std::string(kind) == "P5" || std::string(kind) == "P6") && found == maxval && w > 0 && h > 0 &&
       w < 20000 && h < 20000;
  if (ok) {
    *width = w;
    *height = h;
    *channels = kind[1] == '5' ? 1 : 3;
    bytes->resize(static_cast<size_t>(w) * h * *channels * bytesPerSample);
    ok = std::fread(bytes->data(), 1, bytes->size(), pipe) == bytes->size();
  }
  return pclose(pipe) == 0 && ok;
}

// A 16-bit image: width, height, channels (1 or 3), samples row by row.
struct Pnm16 {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
};

// Reads the P5 or P6 image of maxval 65535 that a command writes to its output. False when the
// command fails or writes anything else (sizes above 20000 refused).
inline bool ReadPnm16FromCommand(const std::string& command, Pnm16* out) {
  std::vector<uint8_t> bytes;
  if (!ReadPnmBytesFromCommand(command, 65535, 2, &out->width, &out->height, &out->channels, &bytes)) return false;
  out->samples.resize(bytes.size() / 2);
  for (size_t i = 0; i < out->samples.size(); ++i)
    out->samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return true;
}

// An 8-bit image as a command writes it (djpeg -pnm ...): width, height, channels (1 or 3),
// samples row by row.
struct Pnm8 {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

// Reads the P5 or P6 image of maxval 255 that a command writes to its output, as above.
inline bool ReadPnm8FromCommand(const std::string& command, Pnm8* out) {
  return ReadPnmBytesFromCommand(command, 255, 1, &out->width, &out->height, &out->channels, &out->samples);
}

}  // namespace tavrintest
