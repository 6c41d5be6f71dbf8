// A private folder, a paged store of 4096-byte pages and a section over it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

class TccbTest : public ::testing::Test {
 public:
  static constexpr uint32_t kPage = 4096;

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-tiled-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(kPage, 64, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
  void TearDown() override {
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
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
  int32_t RefCount(int32_t handle) { return m_pStore->GetHandleInfo(handle).m_RefCount; }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
};
