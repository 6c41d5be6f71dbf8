// Lattices, pixels and the Python models shared by the 3D colour mapping tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "VekZColor3DMapping.h"
#include "VekZGlobalFlags.h"

namespace color3dtest {

// Switches the normal-distribution kernel on for the scope.
struct NormalKernelOn {
  NormalKernelOn() { VekZGlobalFlags::m_b3DMappingNormalDistribution = 1; }
  ~NormalKernelOn() { VekZGlobalFlags::m_b3DMappingNormalDistribution = 0; }
};

// Node (i, j, k) of a smooth lattice: a mild channel mix with curves, node values up to about
// 26000 (beyond full scale at the outer nodes).
inline _VEKZPIXEL48 SmoothNode(int32_t i, int32_t j, int32_t k) {
  const double r = i / 50.0, g = j / 50.0, b = k / 50.0;
  _VEKZPIXEL48 p;
  p.r = static_cast<uint16_t>(20000.0 * (0.85 * r + 0.15 * g * g));
  p.g = static_cast<uint16_t>(20000.0 * g * (1.1 - 0.1 * g));
  p.b = static_cast<uint16_t>(20000.0 * (0.7 * b + 0.2 * std::sqrt(r) + 0.02));
  return p;
}

// The identity lattice: node (i, j, k) holds (400 k, 400 j, 400 i).
inline _VEKZPIXEL48 IdentityNode(int32_t i, int32_t j, int32_t k) {
  _VEKZPIXEL48 p;
  p.b = static_cast<uint16_t>(400 * k);
  p.g = static_cast<uint16_t>(400 * j);
  p.r = static_cast<uint16_t>(400 * i);
  return p;
}

template <class F>
inline void FillLut(VekZColor3DLut* lut, F node) {
  for (int32_t i = 0; i < 52; ++i)
    for (int32_t j = 0; j < 52; ++j)
      for (int32_t k = 0; k < 52; ++k) lut->SetLutPt(i, j, k, node(i, j, k));
}

inline void FillRandomLut(VekZColor3DLut* lut, uint32_t seed, int maxValue = 32767) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, maxValue);
  for (int32_t e = 0; e < lut->GetLutSize(); ++e) {
    lut->m_Lut[e].b = static_cast<uint16_t>(v(rng));
    lut->m_Lut[e].g = static_cast<uint16_t>(v(rng));
    lut->m_Lut[e].r = static_cast<uint16_t>(v(rng));
  }
}

// count pixels, each channel uniform in 0 .. top.
inline std::vector<_VEKZPIXEL48> RandomPixels(size_t count, int top, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, top);
  std::vector<_VEKZPIXEL48> px(count);
  for (auto& p : px) {
    p.b = static_cast<uint16_t>(v(rng));
    p.g = static_cast<uint16_t>(v(rng));
    p.r = static_cast<uint16_t>(v(rng));
  }
  return px;
}

inline const std::string& ModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-color3d-model-XXXXXX");
  return folder;
}

// Runs the kernels' Python model (map3d_model.py) on the lattice and pixels; the raw output
// file's bytes, or empty when the model could not run.
inline std::vector<uint8_t> RunMapModel(const VekZColor3DLut& lut, const std::vector<_VEKZPIXEL48>& px, uint32_t scale,
                                        const char* mode) {
  const std::string dir = ModelFolder();
  if (dir.empty()) return {};
  const std::string lattice = dir + "/lattice.bin", pixels = dir + "/pixels.bin", out = dir + "/out.bin";
  std::vector<uint8_t> bytes;
  for (int32_t e = 0; e < lut.GetLutSize(); ++e)
    for (uint16_t v : {lut.m_Lut[e].b, lut.m_Lut[e].g, lut.m_Lut[e].r}) {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  if (!tavrintest::WriteFileBytes(lattice, bytes)) return {};
  bytes.clear();
  for (const auto& p : px)
    for (uint16_t v : {p.b, p.g, p.r}) {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  if (!tavrintest::WriteFileBytes(pixels, bytes)) return {};
  std::remove(out.c_str());
  const std::string cmd = "/usr/bin/python3 '" TAVRIN_SOURCE_DIR "/VekZ/color3d/tests/map3d_model.py' '" + lattice + "' '" +
                          pixels + "' '" + out + "' " + std::to_string(scale) + " " + mode + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return tavrintest::ReadFileBytes(out);
}

}  // namespace color3dtest
