// The numpy models of the simple demosaics (model/demosaic_model.py) and the test mosaics
// they are compared on. Tests collect jobs, run the model once for all of them through the
// system's python (where Debian puts numpy) and compare the stages' lines with its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZTypes.h"

// A w x h mosaic of 16-bit samples, line by line.
struct DemosaicMosaic {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> samples;
  uint16_t At(int32_t x, int32_t y) const { return samples[static_cast<size_t>(y) * width + x]; }
};

// The mosaics every stage is compared on: random over the whole range, flat, vertical,
// horizontal and diagonal edges, isolated peaks on a dark ground, all 0 and all 65535.
inline std::vector<DemosaicMosaic> DemosaicTestMosaics(int32_t w = 64, int32_t h = 48) {
  std::vector<DemosaicMosaic> out;
  auto make = [&](const char* name, auto value) {
    DemosaicMosaic m{name, w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h)};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m.samples[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(value(x, y));
    out.push_back(std::move(m));
  };
  std::mt19937 random(57);
  make("random", [&](int32_t, int32_t) { return random() & 0xffff; });
  make("flat", [](int32_t, int32_t) { return 2345; });
  make("edges", [](int32_t x, int32_t y) {
    return (x < 21 ? 300 : 60000) + (y < 17 ? 0 : 4000) + (x + y < 50 ? 0 : 1000);
  });
  make("peaks", [](int32_t x, int32_t y) { return (x % 7 == 3 && y % 5 == 2) ? 65535 : 64; });
  make("zero", [](int32_t, int32_t) { return 0; });
  make("top", [](int32_t, int32_t) { return 65535; });
  return out;
}

// A raw source (format 17) holding the mosaic, with the colour address of its (0, 0).
struct MosaicSourceForTests : DevelopSourceForTests {
  MosaicSourceForTests(const DemosaicMosaic& m, int32_t address)
      : DevelopSourceForTests(VekZRect(0, 0, m.width, m.height), 17) {
    m_ColorAddress = address;
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) Sample(x, y) = m.At(x, y);
  }
};

class DemosaicModel {
 public:
  // A python3 with numpy, or null.
  static const char* Python() { return tavrintest::NumpyPython(); }

  // Adds a job (a kind of demosaic_model.py) with its parameters and returns its index.
  size_t Add(const std::string& kind, const DemosaicMosaic& mosaic, int32_t address, int32_t factor,
             const std::vector<int32_t>& params = {}) {
    const size_t index = m_Jobs.size();
    const std::string base = Folder() + "/" + m_Tag + "_" + std::to_string(index);
    std::ofstream f(base + ".in", std::ios::binary);
    for (uint16_t v : mosaic.samples) {
      const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
      f.write(reinterpret_cast<const char*>(b), 2);
    }
    m_Jobs.push_back(kind + " " + std::to_string(mosaic.width) + " " + std::to_string(mosaic.height) + " " +
                     std::to_string(address) + " " + std::to_string(factor) + " " + base + ".in " + base + ".out");
    for (const int32_t p : params) m_Jobs.back() += " " + std::to_string(p);
    return index;
  }

  // Runs every job; false when the model fails.
  bool Run() {
    const std::string jobs = Folder() + "/" + m_Tag + ".jobs";
    {
      std::ofstream f(jobs);
      for (const std::string& j : m_Jobs) f << j << "\n";
    }
    const std::string command = std::string(Python()) + " '" + TAVRIN_SOURCE_DIR + "/" + m_Script + "' '" + jobs + "'";
    return std::system(command.c_str()) == 0;
  }

  // The output of job index: blue, green, red per pixel; empty when missing.
  std::vector<_VEKZPIXEL48> Result(size_t index) const {
    std::ifstream f(Folder() + "/" + m_Tag + "_" + std::to_string(index) + ".out", std::ios::binary);
    std::vector<_VEKZPIXEL48> out;
    unsigned char b[6];
    while (f.read(reinterpret_cast<char*>(b), 6))
      out.push_back(_VEKZPIXEL48{static_cast<uint16_t>(b[0] | (b[1] << 8)), static_cast<uint16_t>(b[2] | (b[3] << 8)),
                                 static_cast<uint16_t>(b[4] | (b[5] << 8))});
    return out;
  }

  // The output of job index as bytes, as the model wrote them; empty when missing.
  std::vector<unsigned char> ResultBytes(size_t index) const {
    std::ifstream f(Folder() + "/" + m_Tag + "_" + std::to_string(index) + ".out", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // script: the model program, from the source tree's top.
  explicit DemosaicModel(std::string tag,
                         std::string script = "VekE/VEKE_Libraries/demosaic/tests/model/demosaic_model.py")
      : m_Tag(std::move(tag)), m_Script(std::move(script)) {}

 private:
  // A folder of this process's own, so that test programs running at once never share job files.
  static const std::string& Folder() {
    static const std::string folder =
        tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_demosaic_model.XXXXXX");
    return folder;
  }
  std::string m_Tag;
  std::string m_Script;
  std::vector<std::string> m_Jobs;
};
