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

inline std::string StorageText(const VekZStorageMemoryWrite& storage) {
  return std::string(reinterpret_cast<const char*>(storage.GetPointer()), static_cast<size_t>(storage.GetLength()));
}

}  // namespace spectraltest
