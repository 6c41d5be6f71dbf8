// Runs the numpy model of the pixel transfers (model/tccb_model.py) over raw pixel files in
// a folder of the test's own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestSkip.h"

class TccbModel {
 public:
  explicit TccbModel(std::string folder) : m_Folder(std::move(folder)) {}

  // A python3 with numpy: the system's first (a python3 earlier on the path may lack numpy).
  static const char* Python() { return tavrintest::NumpyPython(); }
  static bool Available() { return Python() != nullptr; }

  // Writes pixels to a file of the folder; its path.
  std::string Write(const char* name, const std::vector<uint32_t>& pixels) const {
    const std::string path = m_Folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (uint32_t p : pixels) {
      const unsigned char b[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
      out.write(reinterpret_cast<const char*>(b), 4);
    }
    return path;
  }
  std::vector<uint32_t> Read(const char* name) const {
    std::ifstream in(m_Folder + "/" + name, std::ios::binary);
    std::vector<uint32_t> out;
    unsigned char b[4];
    while (in.read(reinterpret_cast<char*>(b), 4))
      out.push_back(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return out;
  }
  // Runs the model with the arguments; true when it succeeded.
  bool Run(const std::string& arguments) const {
    const std::string command =
        std::string(Python()) + " '" + TAVRIN_SOURCE_DIR + "/VekZ/tiled/tests/model/tccb_model.py' " + arguments;
    return std::system(command.c_str()) == 0;
  }

 private:
  std::string m_Folder;
};
