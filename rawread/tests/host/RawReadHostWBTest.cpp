// White balance from a picked colour: the reversal's worked case, the picking window, the
// refusals, ReverseConvertTone's crossings, and a round trip on a Kyocera frame of
// make_older_raw.py: developed with wrong gains, picked, developed again neutral.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekFDevelop.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "tOSXFileSpec.h"

namespace rawreadhostwbtest {

std::string WBFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_wb_XXXXXX");
  return folder;
}

// A paged store and section for the tests' tiled buffers.
struct Buffers {
  VekZMemVirtualManager manager;
  VekZMemVirtual* store = nullptr;
  std::unique_ptr<VekZTccbSection> section;
  Buffers() {
    if (manager.Init(4096, 256, nullptr) != 0) return;
    store = manager.Create(16, VekZFileSpecify((WBFolder() + "/Section.tmp").c_str()), nullptr, 256, 4096);
    if (store != nullptr) section = std::make_unique<VekZTccbSection>(store);
  }
  VekZTccb* Make(int32_t bytes) { return section ? section->CreateTccb(bytes, nullptr, 0, -1, bytes, nullptr) : nullptr; }
};

// The RGB preset has gamma 2.2, no matrix and no tone tables: a 64-bit colour whose reversal is
// (100, 200, 50) with current gains red 1.5 and blue 2 gives red 6 and blue 4.
TEST(RawReadHostWB, WorkedCase) {
  VekBRawReadHost host;
  auto pick = [](double raw) { return std::pow(raw / 4087.0, 1.0 / 2.2) * 65535.0; };
  double r = 0, b = 0;
  ASSERT_EQ(host.WB_Detect(1000, pick(100), pick(200), pick(50), 64, 1.5, 2.0, VekBRawReadTypeDefine::CS_SRGB,
                           VekBRawReadHost::TM_1, &r, &b),
            0);
  EXPECT_NEAR(r, 6.0, 1e-9);
  EXPECT_NEAR(b, 4.0, 1e-9);
  // The record form takes the current gains from the record.
  VekBRawReadParam param;
  param.m_WBR = 1.5;
  param.m_WBB = 2.0;
  r = b = 0;
  ASSERT_EQ(host.WB_Detect(1000, pick(100), pick(200), pick(50), 64, &param, VekBRawReadHost::TM_1, &r, &b), 0);
  EXPECT_NEAR(r, 6.0, 1e-6);
  EXPECT_NEAR(b, 4.0, 1e-6);
  // A dark colour (reversed red below 1): the current gains, status 0.
  ASSERT_EQ(host.WB_Detect(1000, pick(100), pick(200), 0.0, 64, 1.5, 2.0, VekBRawReadTypeDefine::CS_SRGB,
                           VekBRawReadHost::TM_1, &r, &b),
            0);
  EXPECT_EQ(r, 1.5);
  EXPECT_EQ(b, 2.0);
  // Pixel bits other than 32 and 64.
  EXPECT_EQ(host.WB_Detect(1000, 1, 1, 1, 48, 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, &r, &b),
            -10007);
  EXPECT_EQ(host.WB_Detect(1000, 1, 1, 1, 16, &param, VekBRawReadHost::TM_1, &r, &b), -10007);
}

TEST(RawReadHostWB, ReverseConvertSteps) {
  _VekFDevelopParam block;
  VekFDevelop::MakeDefaultParamStatic(&block);
  block.output_gamma[0] = block.output_gamma[1] = block.output_gamma[2] = 1.0;
  block.use_tone_tables = 0;
  block.matrix_count = 0;
  VekZVector3 out;
  // The gamma step alone.
  ASSERT_EQ(VekBRawReadHost::ReverseConvert(&block, VekZVector3(0.5, 0.25, 1.0), &out), 0);
  EXPECT_DOUBLE_EQ(out.x, 0.5 * 4087);
  EXPECT_DOUBLE_EQ(out.z, 4087);
  // Tone tables: the inverse of a table of 2 x (index).
  for (auto& t : block.tone_tables) {
    for (int32_t i = 0; i < 4088; ++i) t[i] = static_cast<uint16_t>(2 * i);
  }
  block.use_tone_tables = 1;
  ASSERT_EQ(VekBRawReadHost::ReverseConvert(&block, VekZVector3(1000.0 / 4087, 0, 0), &out), 0);
  EXPECT_DOUBLE_EQ(out.x, 500);
  // The inverse of matrix 0.
  block.use_tone_tables = 0;
  block.matrix_count = 1;
  block.matrices[0] = VekZMatrix3::m_unit;
  block.matrices[0](0, 0) = 2.0;
  ASSERT_EQ(VekBRawReadHost::ReverseConvert(&block, VekZVector3(0.5, 0.5, 0.5), &out), 0);
  EXPECT_DOUBLE_EQ(out.x, 0.25 * 4087);
  EXPECT_DOUBLE_EQ(out.y, 0.5 * 4087);
  // A singular matrix: its status, nothing written.
  block.matrices[0] = VekZMatrix3();
  out = VekZVector3(7, 7, 7);
  EXPECT_NE(VekBRawReadHost::ReverseConvert(&block, VekZVector3(0.5, 0.5, 0.5), &out), 0);
  EXPECT_EQ(out.x, 7);
}

TEST(RawReadHostWB, ReverseConvertToneCrossings) {
  std::vector<uint16_t> rising(4088), falling(4088), offset(4088), flat(4088, 100);
  for (int32_t i = 0; i < 4088; ++i) {
    rising[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    falling[static_cast<size_t>(i)] = static_cast<uint16_t>(4087 - i);
    offset[static_cast<size_t>(i)] = static_cast<uint16_t>(i + 50);
  }
  struct Case {
    const std::vector<uint16_t>* table;
    int32_t level;
    int32_t expected;
  };
  const Case cases[] = {
      {&rising, 0, 0},     {&rising, 100, 100}, {&rising, 4086, 4086}, {&rising, 4087, 4087},
      {&falling, 4087, 4087}, {&falling, 4000, 86}, {&falling, 1, 4085},  {&offset, 10, 10},
      {&offset, 60, 10},   {&flat, 100, 100},   {&flat, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VekBRawReadHost::ReverseConvertTone(c.table->data(), c.level), c.expected) << c.level;
  }
}

// The window at (10, 10) is columns and rows 7 to 12; pixels with a zero channel or alpha
// are left out; a buffer of other pixels and a window of nothing usable are refused.
TEST(RawReadHostWB, PickingWindow) {
  Buffers buffers;
  VekZTccb* tccb = buffers.Make(4);
  ASSERT_NE(tccb, nullptr);
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 7 && x <= 12 && y >= 7 && y <= 12;
      _VEKZPIXEL32 p{};
      p.b = static_cast<uint8_t>(inside ? 100 + x : 250);
      p.g = static_cast<uint8_t>(inside ? 150 + y : 10);
      p.r = static_cast<uint8_t>(inside ? 120 : 250);
      p.a = 255;
      if (x == 8 && y == 8) p.a = 0;  // left out
      ASSERT_EQ(tccb->SetPixel(x, y, &p), 0);
    }
  }
  double sum[3] = {0, 0, 0};
  int32_t count = 0;
  for (int32_t y = 7; y <= 12; ++y) {
    for (int32_t x = 7; x <= 12; ++x) {
      if (x == 8 && y == 8) continue;
      sum[0] += 100 + x, sum[1] += 150 + y, sum[2] += 120;
      ++count;
    }
  }
  VekBRawReadHost host;
  double r = 0, b = 0, er = 0, eb = 0;
  ASSERT_EQ(host.WB_DetectFromTccb(1000, tccb, VekZPoint(10, 10), 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB,
                                   VekBRawReadHost::TM_1, &r, &b),
            0);
  ASSERT_EQ(host.WB_Detect(1000, sum[0] / count, sum[1] / count, sum[2] / count, 32, 1.0, 1.0,
                           VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, &er, &eb),
            0);
  EXPECT_DOUBLE_EQ(r, er);
  EXPECT_DOUBLE_EQ(b, eb);
  // Alpha 0 everywhere in the window: nothing counted.
  VekZTccb* clear = buffers.Make(4);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(host.WB_DetectFromTccb(1000, clear, VekZPoint(10, 10), 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB,
                                   VekBRawReadHost::TM_1, &r, &b),
            -1);
  VekZTccb* three = buffers.Make(3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(host.WB_DetectFromTccb(1000, three, VekZPoint(10, 10), 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB,
                                   VekBRawReadHost::TM_1, &r, &b),
            -1);
  // Far corners of the coordinate range do not wrap.
  EXPECT_EQ(host.WB_DetectFromTccb(1000, tccb, VekZPoint(INT32_MAX, INT32_MIN), 1.0, 1.0,
                                   VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, &r, &b),
            -1);
}

// Opens the frame with gains red, blue given and reads the first `lines` lines as 32-bit or
// 64-bit pixels.
bool DevelopFrame(const std::string& path, double gainR, double gainB, int32_t lines, bool wide,
                  std::vector<uint8_t>* out, int32_t* width) {
  VekBRawReadHost host;
  VekBRawReadParam param;
  param.m_WBMethod = VekBRawReadParam::WB_GAINS;
  param.m_WBR = gainR;
  param.m_WBB = gainB;
  param.m_BrightnessMethod = VekBRawReadParam::BRIGHTNESS_GAIN;
  param.m_Brightness = 1.0;
  auto* storage = new VekZStorageFile(VekZFileSpecify4html(tOSXFileSpec(path.c_str())));
  if (storage->Open(VekZFile::OPEN_PERM_READ) != 0) {
    delete storage;
    return false;
  }
  int32_t w = 0, h = 0;
  if (host.Open(storage, 1, &param, 70, &w, &h, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(w) * (wide ? 8 : 4);
  out->assign(bytes * static_cast<size_t>(lines), 0);
  for (int32_t y = 0; y < lines; ++y) {
    const void* line = wide ? host.ReadLine64() : host.ReadLine();
    if (line == nullptr) return false;
    std::memcpy(out->data() + bytes * static_cast<size_t>(y), line, bytes);
  }
  *width = w;
  return true;
}

TEST(RawReadHostWB, KyoceraRoundTripIsNeutral) {
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python3 with numpy (Debian package python3-numpy)");
  const std::string path = WBFolder() + "/grey.kyocera_raw0";
  const std::string command = python + " '" + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_older_raw.py' --kyocera '" +
                              path + "' --rows 48 --values 1000,1500,1200,1000 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  constexpr int32_t kLines = 24;
  std::vector<uint8_t> wide;
  int32_t width = 0;
  ASSERT_TRUE(DevelopFrame(path, 1.1, 0.9, kLines, true, &wide, &width));
  Buffers buffers;
  VekZTccb* tccb = buffers.Make(8);
  ASSERT_NE(tccb, nullptr);
  VekZTccbSequential* seq = tccb->BeginSequentialAccess(_VEKZRECT{0, 0, width, kLines}, 1);
  ASSERT_NE(seq, nullptr);
  for (int32_t y = 0; y < kLines; ++y) ASSERT_EQ(seq->SetLine(wide.data() + static_cast<size_t>(width) * 8 * y), 0);
  ASSERT_EQ(tccb->EndSequentialAccess(seq), 0);
  VekBRawReadHost host;
  double r = 0, b = 0;
  ASSERT_EQ(host.WB_DetectForKyocera(tccb, VekZPoint(1500, 12), 1.1, 0.9, VekBRawReadTypeDefine::CS_SRGB,
                                     VekBRawReadHost::TM_0, &r, &b),
            0);
  std::vector<uint8_t> narrow;
  ASSERT_TRUE(DevelopFrame(path, r, b, kLines, false, &narrow, &width));
  for (int32_t x : {200, 1500, 2800}) {
    const uint8_t* p = narrow.data() + (static_cast<size_t>(width) * 12 + static_cast<size_t>(x)) * 4;
    EXPECT_NEAR(p[0], p[1], 1) << "blue at " << x << " gains " << r << " " << b << " pixel " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    EXPECT_NEAR(p[2], p[1], 1) << "red at " << x;
    EXPECT_GT(p[1], 20);
  }
  // The wrong gains were not neutral.
  std::vector<uint8_t> first;
  ASSERT_TRUE(DevelopFrame(path, 1.1, 0.9, kLines, false, &first, &width));
  const uint8_t* before = first.data() + (static_cast<size_t>(width) * 12 + 1500) * 4;
  EXPECT_GT(std::abs(before[0] - before[1]) + std::abs(before[2] - before[1]), 4);
}

}  // namespace rawreadhostwbtest
