// Helpers shared by the spectral tests: the published CSV tables of the shared test data, a
// python runner for the numpy models, and a storage's bytes as text.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSkip.h"
#include "VekZColorChart.h"
#include "VekZColorSpectre.h"
#include "VekZMatrix3.h"
#include "VekZStorageMemory.h"

namespace spectraltest {

// The numeric rows of a CSV table of the spectral test data (the header line skipped);
// empty when the file cannot be read.
inline std::vector<std::vector<double>> ReadCsv(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(tavrintest::TestDataPath("spectral/" + name));
  std::string line;
  if (!std::getline(in, line)) return rows;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// Skips (fails under CI) when a table did not have the expected number of rows.
inline void RequireRows(const std::vector<std::vector<double>>& rows, size_t want) {
  if (rows.size() != want)
    TAVRIN_SKIP_OR_FAIL("a table of the spectral test data is missing or short (configure TAVRIN_TESTDATA_DIR)");
}

// Runs python source with the system's python (numpy there) and returns the numbers it prints;
// empty when python or a module it imports is missing.
inline std::vector<double> RunPython(const std::string& source) {
  const std::string path = testing::TempDir() + "spectral_model_" +
                           std::to_string(reinterpret_cast<uintptr_t>(&source)) + ".py";
  {
    std::ofstream f(path);
    f << source;
  }
  const char* python = tavrintest::NumpyPython();
  std::vector<double> v;
  if (python == nullptr) return v;
  FILE* p = popen((std::string(python) + " '" + path + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return v;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  std::remove(path.c_str());
  std::istringstream numbers(out);
  double d;
  while (numbers >> d) v.push_back(d);
  return v;
}

// The given values of a spectrum (the samples without the two guards).
template <class Spectre>
std::vector<double> GivenValues(const Spectre& s) {
  std::vector<double> v;
  for (int32_t i = 1; i + 1 < s.GetSamples().GetCount(); ++i) v.push_back(s.GetSamples()[i]);
  return v;
}

// Each value within relative x the largest magnitude of want.
inline void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double relative) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 0;
  for (double w : want) scale = std::fmax(scale, std::fabs(w));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], relative * scale) << i;
}

// A python list literal of the values, to full precision.
inline std::string PyList(const std::vector<double>& v) {
  std::string s = "[";
  char buf[40];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.17g", i ? "," : "", v[i]);
    s += buf;
  }
  return s + "]";
}

// A ColorChecker chart whose targets are the patches' linear sRGB (x 255, library order blue,
// green, red) under D65, with the sRGB-to-XYZ matrix and the white as its target matrix and
// white; patches 18 to 23 are grey.
inline VekZColorChart MakeColorChecker() {
  VekZColorChart chart;
  chart.m_Name = "ColorChecker";
  VekZColorPatch* patches = chart.m_Patches.NewFunc(24, 1);
  VekZColorSpectreLight d65;
  d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5);
  const VekZVector3 white = d65;
  const VekZMatrix3 S = VekZColorCIE::GetsRGB2XYZ();
  const VekZMatrix3 Sinv = VekZColorCIE::GetXYZ2sRGB();
  const VekZVector3 whiteRGB = Sinv.Mul(white);
  for (int i = 0; i < 24; ++i) {
    VekZColorSpectreObject patch;
    patch.SetMacbeth(i, 380, 780, 5);
    const VekZVector3 rgb = Sinv.Mul(static_cast<VekZVector3>(patch * d65));
    patches[i].m_Color[0] = 255 * rgb.z / whiteRGB.z;
    patches[i].m_Color[1] = 255 * rgb.y / whiteRGB.y;
    patches[i].m_Color[2] = 255 * rgb.x / whiteRGB.x;
    patches[i].m_Weight = 1.0;
    patches[i].m_Gray = i >= 18;
  }
  chart.m_xyY = 1;
  VekZMatrix3 toXYZ;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) toXYZ(r, c) = S(r, 2 - c) * 255.0 / VekZVector3Component(whiteRGB, 2 - c) / 255.0;
  chart.m_ToXYZ = toXYZ;
  chart.m_WhitePoint = toXYZ.Mul(_VEKZVECTOR3{255, 255, 255});
  return chart;
}

// Three bell-shaped camera channels (red, green, blue).
inline void MakeCamera(VekZColorSpectreObject camera[3]) {
  camera[0].SetNormalDistribution(600, 35, false, 380, 780, 5);
  camera[1].SetNormalDistribution(535, 40, false, 380, 780, 5);
  camera[2].SetNormalDistribution(455, 30, false, 380, 780, 5);
  for (int c = 0; c < 3; ++c) camera[c] *= 3000.0;
}

inline std::string StorageText(const VekZStorageMemoryWrite& storage) {
  return std::string(reinterpret_cast<const char*>(storage.GetPointer()), static_cast<size_t>(storage.GetLength()));
}

}  // namespace spectraltest
