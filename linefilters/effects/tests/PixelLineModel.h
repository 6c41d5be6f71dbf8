// Test helpers of the pixel-by-pixel effect filters: lines as samples (int32, B, G, R[, fourth])
// packed to the filter's bytes or 16-bit words and back, and a numpy model run over a file of
// int32 cases that answers one int32 per sample.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"

namespace effectlinetest {

inline int32_t Channels(int32_t bits) { return bits == 32 || bits == 64 ? 4 : 3; }

// Bytes for 24 and 32 bits, 16-bit words for 48 and 64.
inline std::vector<uint8_t> Pack(int32_t bits, const std::vector<int32_t>& s) {
  const size_t w = bits <= 32 ? 1 : 2;
  std::vector<uint8_t> line(s.size() * w);
  for (size_t i = 0; i < s.size(); ++i) {
    if (w == 1) {
      line[i] = static_cast<uint8_t>(s[i]);
    } else {
      const uint16_t v = static_cast<uint16_t>(s[i]);
      std::memcpy(&line[i * 2], &v, 2);
    }
  }
  return line;
}

inline std::vector<int32_t> Unpack(int32_t bits, const std::vector<uint8_t>& line) {
  const size_t w = bits <= 32 ? 1 : 2;
  std::vector<int32_t> s(line.size() / w);
  for (size_t i = 0; i < s.size(); ++i) {
    if (w == 1) {
      s[i] = line[i];
    } else {
      uint16_t v = 0;
      std::memcpy(&v, &line[i * 2], 2);
      s[i] = v;
    }
  }
  return s;
}

// A source callback that copies one line and answers a status the filters must not look at.
struct LineSource {
  const std::vector<uint8_t>* line = nullptr;
  int32_t calls = 0;
  static int16_t Read(void* context, void* dst) {
    auto* s = static_cast<LineSource*>(context);
    ++s->calls;
    std::memcpy(dst, s->line->data(), s->line->size());
    return -55;
  }
};

// Runs tests/model/<script> over the int32 words given; reads `outputs` int32 back. Empty when
// the model failed. The files lie in a folder of this process: the shards of a test program run
// at once, and a shared folder let one shard's run replace another's files.
inline std::vector<int32_t> RunModel(const std::string& script, const std::vector<int32_t>& words, size_t outputs) {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/linefilters_effect_models_XXXXXX");
  if (folder.empty()) return {};
  const std::string in = folder + "/" + script + ".in", out = folder + "/" + script + ".out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  std::remove(out.c_str());
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/linefilters/effects/tests/model/" + script + "' '" + in + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<int32_t> result(outputs);
  if (!f.read(reinterpret_cast<char*>(result.data()), static_cast<std::streamsize>(outputs * 4))) return {};
  return result;
}

}  // namespace effectlinetest
