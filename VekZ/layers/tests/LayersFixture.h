// A paged store of 4096-byte pages in a private folder and a section over it, with helpers to
// make 4-byte buffers of known pixels.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Root = tavrintest::MakeProcessFolder("/tmp/vekz-layers-XXXXXX");
    ASSERT_FALSE(m_Root.empty());
    ASSERT_EQ(0, m_Manager.Init(4096, 64, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
  void TearDown() override {
    delete m_pSection;
    m_Manager.End();
  }

  // A 4-byte buffer whose pixel (x, y) over (0, 0, w, h) is colour(x, y).
  template <class F>
  VekZTccb* Image(int32_t w, int32_t h, F colour) {
    VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    if (!t) return nullptr;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = colour(x, y);
        if (t->SetPixel(x, y, &v)) return nullptr;
      }
    return t;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
};
