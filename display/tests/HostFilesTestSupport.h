// The host started in a temporary work folder for the file tests, and an image-file hook of
// the tests' own: images of one or more layers held in memory, read and written line by line.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TileHostForTests.h"
#include "VekXTccbHost.h"
#include "VekZImageFileIO.h"
#include "VekZTccb.h"

namespace hostfilestest {

// One layer of a test image: 4-byte pixels at an offset, optional stored sizes, records.
struct Layer {
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;  // B, G, R, A little-endian words, row by row
  std::vector<std::pair<int32_t, int32_t>> sizes;  // sub-image sizes (not read back here)
  int32_t rotate90 = 0;
  bool psd = false;
  CPsdLayerInfo psdRecord{};
  bool trp = false;
  CTrpLayerInfo2 trpRecord{};
};

// The hook: files are names in a table; "jpg" memory data is looked up by its bytes.
class TestHook : public VekZImageFileIORead {
 public:
  std::map<std::string, std::vector<Layer>> files;
  int32_t linesRead = 0;

  VekZImageFileIOLayerInfo* CreateLayerInfo() override { return new VekZImageFileIOLayerInfo; }
  void DeleteLayerInfo(VekZImageFileIOLayerInfo* info) override { delete info; }
  VekZImageFileIORead* CreateReader() override {
    auto* r = new TestHook;
    r->m_pParent = this;
    return r;
  }
  void DeleteReader(VekZImageFileIORead* reader) override { delete reader; }
  int16_t Open(const char* path) override {
    auto& table = Table();
    auto it = table.find(path ? path : "");
    if (it == table.end()) return -43;
    m_pOpen = &it->second;
    return 0;
  }
  void Close() override { m_pOpen = nullptr; }
  int32_t GetLayerCount() override { return m_pOpen ? int32_t(m_pOpen->size()) : -1; }
  int16_t ReadLayerInfo(VekZImageFileIOLayerInfo* info, int32_t index) override {
    if (!m_pOpen || index < 0 || index >= int32_t(m_pOpen->size())) return -1;
    const Layer& l = (*m_pOpen)[size_t(index)];
    info->SetImageSizeCount(int32_t(l.sizes.size()));
    for (size_t i = 0; i < l.sizes.size(); ++i) info->SetImageSize(l.sizes[i].first, l.sizes[i].second, int32_t(i));
    info->SetImageSize(l.width, l.height, -1);
    info->SetLayerOffset(l.x, l.y);
    info->SetPCDRotate90(l.rotate90);
    if (l.psd) info->SetPsdInfo(l.psdRecord);
    if (l.trp) info->SetTrpInfo(l.trpRecord);
    return 0;
  }
  int16_t BeginReadLines(int32_t bitsPerPixel, int32_t layer, int32_t sizeIndex) override {
    if (!m_pOpen || bitsPerPixel != 32 || layer < 0 || layer >= int32_t(m_pOpen->size())) return -1;
    m_pLayer = &(*m_pOpen)[size_t(layer)];
    m_SizeIndex = sizeIndex;
    m_Row = 0;
    return 0;
  }
  const void* ReadLine() override {
    if (!m_pLayer || m_Row >= m_pLayer->height) return nullptr;
    Root()->linesRead++;
    return m_pLayer->pixels.data() + size_t(m_Row++) * size_t(m_pLayer->width);
  }
  void EndReadLines() override { m_pLayer = nullptr; }
  int16_t OpenMemory(const void* data, uint32_t size, const char* kind) override {
    if (std::strcmp(kind, "jpg") != 0) return -1;
    return Open(std::string(static_cast<const char*>(data), size).c_str());
  }
  int32_t LastSizeIndex() const { return m_SizeIndex; }

 private:
  TestHook* Root() { return m_pParent ? m_pParent : this; }
  std::map<std::string, std::vector<Layer>>& Table() { return Root()->files; }
  TestHook* m_pParent = nullptr;
  std::vector<Layer>* m_pOpen = nullptr;
  const Layer* m_pLayer = nullptr;
  int32_t m_Row = 0;
  int32_t m_SizeIndex = -2;
};

// A writer that records what it is given.
class TestWriter : public VekZImageFileIOWrite {
 public:
  std::string path;
  VekZImageFileIOLayerInfo info;
  int32_t bits = 0, width = 0, height = 0;
  std::vector<std::vector<uint8_t>> lines;
  int16_t openStatus = 0;
  int32_t failAtLine = -1;

  VekZImageFileIOLayerInfo* CreateLayerInfo() override { return new VekZImageFileIOLayerInfo; }
  void DeleteLayerInfo(VekZImageFileIOLayerInfo* i) override { delete i; }
  VekZImageFileIOWrite* CreateWriter() override { return nullptr; }
  void DeleteWriter(VekZImageFileIOWrite*) override {}
  int16_t Open(const char* p) override {
    path = p;
    return openStatus;
  }
  void Close() override {}
  int16_t BeginWriteLines(const VekZImageFileIOLayerInfo* i, int32_t b) override {
    info = *i;
    i->GetImageSize(&width, &height, -1);
    bits = b;
    return 0;
  }
  int16_t WriteLine(const void* pixels) override {
    if (int32_t(lines.size()) == failAtLine) return -1;
    const auto* p = static_cast<const uint8_t*>(pixels);
    lines.emplace_back(p, p + size_t(width) * size_t(bits / 8));
    return 0;
  }
  void EndWriteLines() override {}
};

// The host started under a temporary cache folder, with a scratch folder for files.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Host.Start("tavrin-hostfiles", 4 * 1048576, 0x8000000));
    m_Root = m_Host.Root();
    std::filesystem::create_directories(m_Root + "/files");
  }
  void TearDown() override {
    VekXTccbHost::m_pImageFileIORead = nullptr;
    VekXTccbHost::m_pImageFileIOWrite = nullptr;
    m_Host.Stop();
  }
  std::string File(const std::string& name) const { return m_Root + "/files/" + name; }
  VekZTccb* NewBuffer(const void* pattern = nullptr, int32_t length = 0) {
    return VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, pattern, length, -1, 0, nullptr);
  }
  // A buffer holding pixel(x, y) over rect.
  template <class Pixel>
  VekZTccb* Image(const VekZRect& rect, Pixel pixel) {
    VekZTccb* t = NewBuffer();
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const uint32_t p = pixel(x, y);
        EXPECT_EQ(0, t->SetPixel(x, y, &p));
      }
    return t;
  }
  static uint32_t PixelAt(VekZTccb* t, int32_t x, int32_t y) {
    uint32_t p = 0;
    t->GetPixel(x, y, &p);
    return p;
  }
  void Dispose(VekZTccb* t) {
    if (t) VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(t);
  }
  // Files of the scratch folder, temporary ones included.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_Root + "/files"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TileHostForTests m_Host;
  std::string m_Root;
};

}  // namespace hostfilestest
