// Helpers shared by the import and export tests: a canvas in memory, a progress receiver
// that records and cancels, running independent tools and reading their output.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PowerPlant.h"
#include "VekMCanvas.h"
#include "TestSkip.h"
#include "TestFiles.h"

// A canvas of 8 × 8 blocks in memory (or side × side); Initialize counts its calls and refuses more than
// 64 Mpixels with memFullErr, as a real canvas would run out.
class MemoryCanvas : public VekMCanvas {
 public:
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override {
    return const_cast<uint8_t*>(&blocks[size_t(block) * side * side * 4]);
  }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
    ++initializeCount;
    if (uint64_t(w) * h > (uint64_t(64) << 20)) throw LException(memFullErr);
    m_width = w;
    m_height = h;
    blocks.assign(size_t(GetBlockCount_X()) * GetBlockCount_Y() * side * side * 4, 0);
  }
  void Dispose() override {
    m_width = m_height = 0;
    blocks.clear();
  }
  bool IsEmpty() const override { return blocks.empty(); }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return side; }
  uint32_t GetBlockHeight() const override { return side; }
  uint32_t GetBlockCount_X() const override { return (m_width + side - 1) / side; }
  uint32_t GetBlockCount_Y() const override { return (m_height + side - 1) / side; }
  uint32_t GetBlockRowBytes() const override { return side * 4; }
  void DirtyBlock(uint32_t, bool) override {}

  // All pixels, top row first, four bytes each (alpha, red, green, blue).
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out(size_t(m_width) * m_height * 4);
    for (uint32_t y = 0; y < m_height; ++y) GetPixels(0, int32_t(y), int32_t(m_width), &out[size_t(y) * m_width * 4]);
    return out;
  }
  // Red, green, blue of every pixel, as `convert f rgb:-` prints them.
  std::vector<uint8_t> RGB() const {
    std::vector<uint8_t> argb = Pixels(), out;
    for (size_t i = 0; i + 3 < argb.size(); i += 4) out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
    return out;
  }
  void Fill(uint8_t seed) {
    Initialize(m_width, m_height);
    --initializeCount;
    std::vector<uint8_t> row(size_t(m_width) * 4);
    for (uint32_t y = 0; y < m_height; ++y) {
      for (uint32_t x = 0; x < m_width; ++x) {
        uint8_t* p = &row[size_t(x) * 4];
        p[0] = 0;
        p[1] = uint8_t(x * 37 + seed);
        p[2] = uint8_t(y * 71 + seed * 3);
        p[3] = uint8_t((x ^ y) * 13 + seed);
      }
      SetPixels(0, int32_t(y), int32_t(m_width), row.data());
    }
  }

  static constexpr uint32_t kSide = 8;
  uint32_t side = kSide;  // of the square blocks; set before Initialize
  int initializeCount = 0;
  std::vector<uint8_t> blocks;
};

// Records every progress call; answers false from call number cancelAt (1-based) on.
class RecordingReceiver : public VekMCallBackReceiver {
 public:
  bool ReceiveCallBack(int32_t done, int32_t total, int32_t refCon) override {
    calls.push_back({done, total, refCon});
    return cancelAt == 0 || int(calls.size()) < cancelAt;
  }
  struct Call {
    int32_t done, total, refCon;
  };
  std::vector<Call> calls;
  int cancelAt = 0;
};

inline int ImageIORunCommand(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// The standard output of a shell command (stderr discarded).
inline std::string ImageIOCapture(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> ImageIOCaptureBytes(const std::string& command) {
  std::string s = ImageIOCapture(command);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string ImageIOFolder(const std::string& name) {
  std::string dir = std::string(TAVRIN_BINARY_DIR) + "/imageio_test_output";
  mkdir(dir.c_str(), 0755);
  dir += "/" + name;
  mkdir(dir.c_str(), 0755);
  return dir;
}

inline void ImageIOWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A memory stream over bytes, marker at 0.
inline LDataStream ImageIOStream(const std::vector<uint8_t>& bytes) {
  return LDataStream(bytes.data(), int32_t(bytes.size()));
}

inline ExceptionCode ImageIOCodeOf(auto&& action) {
  try {
    action();
  } catch (const LException& e) {
    return e.GetErrorCode();
  }
  return 0;
}
