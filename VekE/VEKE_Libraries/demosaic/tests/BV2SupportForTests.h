// What the BV2 developer's tests share: knowledge and scan-result bytes through memory
// storages, the numpy model runner, and reference images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZBV2Develop.h"
#include "VekZBV2Scan.h"
#include "VekZStorageMemory.h"

namespace bv2test {

// Moves BV2 objects to and from byte vectors through memory storages, builds knowledge bytes and
// synthetic images from a seed, and drives a Python model through files. The same seed gives the
// same bytes or pixels, so a failing case can be repeated. An image enters a scan line by line
// through a window of seven rows. For the model, inputs are saved and job lines added first, then
// the jobs are run, and the results are loaded from the same folder.
template <class T>
std::vector<unsigned char> WrittenBytes(const T& object, int16_t* status = nullptr) {
  VekZStorageMemoryWrite storage;
  const int16_t s = object.Write(&storage);
  if (status) *status = s;
  const unsigned char* p = storage.GetPointer();
  // The bytes are copied while the local storage still exists. A null pointer gives an empty
  // vector, so a caller who must tell failure from no output passes status.
  return p ? std::vector<unsigned char>(p, p + storage.GetLength()) : std::vector<unsigned char>();
}

template <class T>
int16_t ReadBytes(T* object, const std::vector<unsigned char>& bytes) {
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return object->Read(&storage);
}

inline void PutLE32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
  // Low byte first on any host: 256 is stored as 0, 1, 0, 0. The vector must already reach at + 4,
  // because nothing grows here.
  for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// A knowledge file of the built-in judge's sizes whose entries come from pick(class, index).
template <class Pick>
std::vector<unsigned char> KnowledgeBytes(Pick pick) {
  std::vector<unsigned char> b;
  for (int c = 0; c < 2; ++c) {
    // Each class is a count followed by its entries, 4 bytes each: 4 + 4 x 256 = 1028 bytes, then
    // 4 + 4 x 1024 = 4100.
    const int32_t n = c == 0 ? 256 : 1024;
    const size_t at = b.size();
    b.resize(at + 4 + 4 * static_cast<size_t>(n));
    PutLE32(&b, at, static_cast<uint32_t>(n));
    for (int32_t j = 0; j < n; ++j) {
      const VekZBV2Types::_TWIN_INT16U p = pick(c, j);
      // The first value takes the low half: {2, 5} becomes the bytes 2, 0, 5, 0.
      PutLE32(&b, at + 4 + 4 * static_cast<size_t>(j), p.v[0] | (static_cast<uint32_t>(p.v[1]) << 16));
    }
  }
  return b;
}

inline std::vector<unsigned char> RandomKnowledgeBytes(uint32_t seed) {
  std::mt19937 random(seed);
  return KnowledgeBytes([&](int c, int32_t) {
    // Entries stay below 15 for the first class and below 3 for the second. The braces below fix
    // the order of the two draws, so a seed names one exact table.
    const uint32_t n = c == 0 ? 15 : 3;
    return VekZBV2Types::_TWIN_INT16U{{static_cast<uint16_t>(random() % n), static_cast<uint16_t>(random() % n)}};
  });
}

// A reference image of 12-bit blue, green, red: smooth shading, edges and fine texture.
struct ReferenceImage {
  int32_t width = 0, height = 0;
  std::vector<_VEKZPIXEL64> pixels;
  // Rows lie without padding, and y is not checked against the height.
  const _VEKZPIXEL64* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

inline ReferenceImage MakeReference(int32_t w, int32_t h, uint32_t seed) {
  ReferenceImage image{w, h, std::vector<_VEKZPIXEL64>(static_cast<size_t>(w) * h)};
  std::mt19937 random(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // A slanted edge: with w = 30, row 0 is dark for x below 20, and the border moves left by
      // two pixels every three rows.
      const int32_t edge = (x * 3 + y * 2 < w * 2) ? 900 : 2600;
      // Cells of 3 x 4 pixels alternate between 400 and 0 like a checkerboard.
      const int32_t stripe = ((x / 3 + y / 4) & 1) ? 400 : 0;
      auto noise = [&]() { return static_cast<int32_t>(random() % 61) - 30; };
      auto clamp = [](int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 4095 ? 4095 : v); };
      // The braces draw the noise for blue, green and red in that order. Pixel (0, 0) is 450, 900
      // and 1200 before noise. The clamp matters in wide or tall images, where the ramps 8 * x and
      // 5 * y would leave 12 bits.
      image.pixels[static_cast<size_t>(y) * w + x] = _VEKZPIXEL64{clamp(edge / 2 + stripe + noise() + 8 * x),
                                                                  clamp(edge + stripe + noise()),
                                                                  clamp(edge + 300 - stripe + noise() + 5 * y), 0};
    }
  }
  return image;
}

// Learns the image as every pixel of the image shrunk by 3 on each side being an R, GinR, GinB
// and B site (the order of the developer's whole-image scan).
inline int16_t LearnImage(VekZBV2Scan* scan, const ReferenceImage& image) {
  // The margin of 3 keeps all seven rows inside the image. A height of 6 or less scans nothing and
  // returns 0.
  for (int32_t y = 3; y < image.height - 3; ++y) {
    const _VEKZPIXEL64* rows[7];
    // rows[3] is line y itself, with three lines above and three below.
    for (int k = 0; k < 7; ++k) rows[k] = image.Row(y - 3 + k);
    for (int32_t ca = 0; ca < 4; ++ca) {
      const int16_t s = scan->ScanLine(rows, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(ca), image.width - 6, nullptr);
      if (s != 0) return s;
    }
  }
  return 0;
}

// Runs jobs of tests/model/bv2_model.py in a folder of this process.
class BV2Model {
 public:
  static const std::string& Folder() {
    // Made at the first call and shared by all BV2Model objects of the process, so files of
    // different jobs need different names.
    static const std::string folder =
        tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_bv2_model.XXXXXX");
    return folder;
  }
  static std::string Path(const std::string& name) { return Folder() + "/" + name; }
  static void Save(const std::string& name, const void* data, size_t n) {
    // Opening truncates, so saving under a used name replaces the earlier file.
    std::ofstream f(Path(name), std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  }
  static std::vector<unsigned char> Load(const std::string& name) {
    // A file that cannot be opened gives an empty vector.
    std::ifstream f(Path(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void Add(const std::string& job) { m_Jobs += job + "\n"; }
  bool Run(const std::string& tag) {
    Save(tag + ".jobs", m_Jobs.data(), m_Jobs.size());
    // The single quotes keep a path with spaces one argument for the shell.
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/demosaic/tests/model/bv2_model.py' '" + Path(tag + ".jobs") + "'";
    // Cleared before the command runs, so a failed run leaves no jobs for the next one.
    m_Jobs.clear();
    return std::system(command.c_str()) == 0;
  }

 private:
  std::string m_Jobs;
};

}  // namespace bv2test
