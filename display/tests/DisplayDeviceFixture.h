// A headless device for drawing tests: a paged store and a section in a private folder, a
// device of a given size painted with a marker colour, the tiled display set up on it with a
// log of what it transfers and fills, and helpers to make images and read device pixels.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CDC.h"
#include "VekMGWorld32.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZRect.h"
#include "VekZTccb.h"

namespace tavrintest {

// What reached the device, in order.
struct DeviceLog {
  std::vector<VekZRect> transfers;
  std::vector<VekZRect> fills;
  static void OnTransfer(void* data, CDC*, const VekZRect& rect, const VekZPoint&, CDC*) {
    static_cast<DeviceLog*>(data)->transfers.push_back(rect);
  }
  static bool OnFill(void* data, CDC*, const VekZRect& rect, uint32_t) {
    static_cast<DeviceLog*>(data)->fills.push_back(rect);
    return true;  // the device fills as well
  }
  void Clear() { transfers.clear(), fills.clear(); }
};

class DisplayDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-draw-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(m_PoolPages * m_PageBytes, nullptr, 0, m_PageBytes));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Draw", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 2048));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    m_Disp.End();
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }

  // An image with pixel(x, y) (B, G, R, A in memory) over rect.
  template <class Pixel>
  VekYTccb* Image(const VekZRect& rect, Pixel pixel) {
    auto* image = static_cast<VekYTccb*>(m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) px[size_t(y * w + x)] = pixel(rect.left + x, rect.top + y);
    EXPECT_EQ(0, image->SetPixel(rect, VekZRect(0, 0, w, h), px.data(), VekZPoint(w, h)));
    return image;
  }

  // A device of w x h pixels painted with the marker colour; the display set up on it with
  // the log installed.
  void Device(int16_t w, int16_t h, int32_t blt = 128, uint8_t outsideMode = 1) {
    m_pWorld.reset(new VekMGWorld32(w, h, keepLocal));
    m_pDC.reset(new CDC(m_pWorld->GetGWorld()));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t px[4] = {0, 1, 2, 3};
        m_pWorld->SetPixels(x, y, 1, px, kTransType_ARGB);
      }
    VekZTccb* model = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_EQ(0, m_Disp.Init(m_pDC.get(), model, 0, blt, blt, 0));
    m_Disp.m_nOutsideMode = outsideMode;
    LogDevice();
  }
  // Installs the log as the display's transfer and fill callbacks.
  void LogDevice() {
    m_Disp.m_pfnBitBltFunc = DeviceLog::OnTransfer;
    m_Disp.m_pBitBltFuncData = &m_Log;
    m_Disp.m_pfnFillSolidRectFunc = DeviceLog::OnFill;
    m_Disp.m_pFillSolidRectFuncData = &m_Log;
  }
  // The device pixel as 0xFFRRGGBB.
  uint32_t At(int32_t x, int32_t y) const {
    uint8_t px[4];  // A, R, G, B
    m_pWorld->GetPixels(x, y, 1, px, kTransType_ARGB);
    return uint32_t(px[3]) | uint32_t(px[2]) << 8 | uint32_t(px[1]) << 16 | 0xFF000000u;
  }
  static uint32_t Marker() { return 0x010203u | 0xFF000000u; }

  int32_t m_PoolPages = 1024;  // frames of the paged store, set before SetUp
  int32_t m_PageBytes = 4096;  // its page size; a block is one page (32 x 32 pixels at 4096)
  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
  VekXTccbDisp m_Disp;
  std::unique_ptr<VekMGWorld32> m_pWorld;
  std::unique_ptr<CDC> m_pDC;
  DeviceLog m_Log;
};

}  // namespace tavrintest
