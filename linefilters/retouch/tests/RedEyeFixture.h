// The fixture of the red-eye tests: a section of tiles whose making can be made to fail, the
// synthetic eye of tools/fixtures/make_redeye.py, tiles from pixel arrays and a plane check.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZColor.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace redeye_test {

using Pixels = std::vector<_VEKZPIXEL32>;

inline bool Same(const _VEKZPIXEL32& a, const _VEKZPIXEL32& b) { return std::memcmp(&a, &b, 4) == 0; }

inline std::string Show(const _VEKZPIXEL32& p) {
  char text[40];
  std::snprintf(text, sizeof text, "{%d, %d, %d, %d}", p.b, p.g, p.r, p.a);
  return text;
}

// A section whose making of tiles can be made to fail at a chosen call (counted from 0).
class FailingSection : public VekZTccbSection {
 public:
  using VekZTccbSection::VekZTccbSection;
  VekZTccb* NewTccb(int32_t id, const char* name) override {
    if (m_FailAt >= 0 && m_Calls++ == m_FailAt) return nullptr;
    if (m_FailAt < 0) ++m_Calls;
    return VekZTccbSection::NewTccb(id, name);
  }
  int32_t m_FailAt = -1;
  int32_t m_Calls = 0;
};

class RedEyeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VekZColor::Init();
    m_Root = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/linefilters_redeye_XXXXXX");
    ASSERT_FALSE(m_Root.empty());
    ASSERT_EQ(0, m_Manager.Init(4096, 256, nullptr));
    m_pStore = m_Manager.Create(64, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 8192);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new FailingSection(m_pStore);
  }
  void TearDown() override {
    delete m_pSection;
    m_Manager.End();
  }

  VekZTccb* NewTile() { return m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr); }

  // A tile of w x h pixels at (0, 0).
  VekZTccb* TileOf(const Pixels& pixels, int32_t w, int32_t h) {
    VekZTccb* t = NewTile();
    if (t) t->SetPixel(_VEKZRECT{0, 0, w, h}, _VEKZRECT{0, 0, w, h}, pixels.data(), _VEKZPOINT{w, h});
    return t;
  }
  static Pixels Read(VekZTccb* t, const _VEKZRECT& r) {
    Pixels p(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top));
    t->GetPixel(r, _VEKZRECT{0, 0, r.right - r.left, r.bottom - r.top}, p.data(),
                _VEKZPOINT{r.right - r.left, r.bottom - r.top});
    return p;
  }

  // The generator's eye into m_Image, its size into m_W and m_H and its pixels (the test is
  // skipped or failed when it cannot be made; call through TAVRIN_ASSERT_RUNS).
  void LoadEye(const std::string& options, Pixels* pixels) {
    if (!tavrintest::HasTool("python3")) TAVRIN_SKIP_OR_FAIL("python3 is missing");
    m_Image = m_Root + "/eye.bin";
    const std::string command = "python3 '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_redeye.py' --out '" +
                                m_Image + "' " + options;
    ASSERT_EQ(0, std::system(command.c_str())) << "the generator failed: " << command;
    std::ifstream f(m_Image, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u);
    std::memcpy(&m_W, bytes.data(), 4);
    std::memcpy(&m_H, bytes.data() + 4, 4);
    pixels->resize(static_cast<size_t>(m_W) * m_H);
    ASSERT_EQ(bytes.size(), 8 + pixels->size() * 4);
    std::memcpy(pixels->data(), bytes.data() + 8, pixels->size() * 4);
  }

  // The tile over the image (0, 0, m_W, m_H) equals the expected plane.
  void ExpectPlane(const Pixels& expected, VekZTccb* tile, const std::string& what) {
    const Pixels got = Read(tile, _VEKZRECT{0, 0, m_W, m_H});
    int32_t shown = 0, differing = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (Same(got[i], expected[i])) continue;
      ++differing;
      if (shown++ < 5)
        ADD_FAILURE() << what << " at (" << i % m_W << ", " << i / m_W << "): " << Show(got[i]) << " expected "
                      << Show(expected[i]);
    }
    EXPECT_EQ(0, differing) << what;
  }

  std::string m_Root, m_Image;
  int32_t m_W = 0, m_H = 0;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  FailingSection* m_pSection = nullptr;
};

}  // namespace redeye_test
