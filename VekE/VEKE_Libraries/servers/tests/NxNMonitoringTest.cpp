// The neighbourhood frame's monitoring image: what the stage writes into the monitoring
// entries of each row becomes that row of a 4-byte image, one per pull, and a pull without
// monitoring, or without a tiled-buffer factory, leaves no image and still delivers its rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterNxNBase.h"
#include "VekEHostServices.h"

namespace {

// Copies its 16-bit source sample to the output and marks each monitoring entry with the
// sample's low byte, the row's low byte and the column within the span.
class MonitoringStageForTests : public VekEISFilterNxNBase {
 public:
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t) override {
    *marginX = 1;
    *marginY = 1;
    return 0;
  }
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t,
                        int32_t) override {
    const auto* row = reinterpret_cast<const uint16_t*>(rows[0]);
    auto* out = static_cast<uint16_t*>(dst);
    for (int32_t i = 0; i < count; ++i) {
      out[i] = row[i];
      if (monitor != nullptr) monitor[i] = _VEKZPIXEL32{uint8_t(row[i]), uint8_t(m_Row), uint8_t(i), 255};
    }
    ++m_Row;
    m_SawMonitor = m_SawMonitor || monitor != nullptr;
    return 0;
  }
  int16_t EndFiltering() override { return 0; }
  int32_t GetObjectType() const override { return 9001; }
  int32_t m_Row = 0;
  bool m_SawMonitor = false;
};

class NxNMonitoring : public ServerEnvForTests {};

TEST_F(NxNMonitoring, EachRowsEntriesBecomeThatRowOfTheImage) {
  MemorySourceForTests src(VekZRect(0, 0, 9, 5), VekEImageTypeDefine::PF_16);
  src.FillPattern();
  MonitoringStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetMonitoring(1));
  const VekZRect rect(2, 1, 8, 4);
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ReadLines(&stage, &rect, 6, 3, &lines));
  VekZObjContainer<VekZTccb> result;
  ASSERT_EQ(0, stage.GetMonitoringResult(&result));
  VekZObjContainer<VekZTccb>::Reference image = result.LockForReference(0);
  ASSERT_NE(nullptr, image.Get());
  const std::vector<unsigned char> px = ReadTccb(image.Get(), rect);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      const unsigned char* p = &px[(y * 6 + x) * 4];
      EXPECT_EQ(*src.PixelAt(2 + x, 1 + y), p[0]);
      EXPECT_EQ(y, p[1]);
      EXPECT_EQ(x, p[2]);
      EXPECT_EQ(255, p[3]);
    }
}

TEST_F(NxNMonitoring, OffOrWithoutAFactoryThePullGoesOnWithoutAnImage) {
  for (const bool factory : {true, false}) {
    SCOPED_TRACE(factory ? "monitoring off" : "no tiled-buffer factory");
    MemorySourceForTests src(VekZRect(0, 0, 7, 4), VekEImageTypeDefine::PF_16);
    src.FillPattern();
    MonitoringStageForTests stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.SetMonitoring(factory ? 0 : 1));
    VekEHostServices::Factories saved = VekEHostServices::GetFactories();
    if (!factory) {
      VekEHostServices::Factories none = saved;
      none.createTccb = nullptr;
      VekEHostServices::SetFactories(none);
    }
    std::vector<unsigned char> lines;
    const int16_t st = ReadLines(&stage, nullptr, 7, 4, &lines);
    VekEHostServices::SetFactories(saved);
    ASSERT_EQ(0, st);
    EXPECT_EQ(0, std::memcmp(lines.data(), src.m_Pixels.data(), lines.size()));
    EXPECT_FALSE(stage.m_SawMonitor);
    VekZObjContainer<VekZTccb> result;
    EXPECT_EQ(-1, stage.GetMonitoringResult(&result));
  }
}

}  // namespace
