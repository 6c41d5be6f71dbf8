// A paged store of 4096-byte pages in a private folder and a section over it, with helpers to
// make 4-byte buffers of known pixels.
#pragma once

#include <cstdint>
#include <cstring>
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

  VekZTccb* New4(const void* pattern = nullptr, int32_t length = 0) {
    return m_pSection->CreateTccb(4, pattern, length, -1, 1, nullptr);
  }
  // Writes one 4-byte pixel through a pixel block.
  static int16_t Put(VekZTccb* t, int32_t x, int32_t y, uint32_t value) {
    VekZTccbPixelBlock pb;
    const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
    const int32_t bx = VekZTccbFloorDiv(x, W), by = VekZTccbFloorDiv(y, H);
    int16_t st = t->LockPixelBlockForModify(&pb, bx, by, 0);
    if (st) return st;
    const size_t off = (static_cast<size_t>(y - by * H) * W + (x - bx * W)) * 4;
    std::memcpy(pb.m_pPixel + off, &value, 4);
    t->UpdateValidRect(x, y);
    return t->UnlockPixelBlock(&pb, 1);
  }
  // One 4-byte pixel, or 0xDEADBEEF when its block cannot be read.
  static uint32_t Get(VekZTccb* t, int32_t x, int32_t y) {
    VekZTccbPixelBlock pb;
    const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
    const int32_t bx = VekZTccbFloorDiv(x, W), by = VekZTccbFloorDiv(y, H);
    if (t->LockPixelBlockForReference(&pb, bx, by)) return 0xDEADBEEF;
    uint32_t value;
    std::memcpy(&value, pb.m_pPixel + (static_cast<size_t>(y - by * H) * W + (x - bx * W)) * 4, 4);
    t->UnlockPixelBlock(&pb, 0);
    return value;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
};
