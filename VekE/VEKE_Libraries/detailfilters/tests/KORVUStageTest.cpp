// The gain-map stage over a binding whose calculation is the test's own (GainMapTestSupport.h):
// each raw gain is the green word the stage hands over.
#include <gtest/gtest.h>

#include <vector>

#include "DemosaicTestSupport.h"
#include "GainMapTestSupport.h"
#include "ServerTestSupport.h"
#include "VekEISFilterKORVU.h"
#include "VekZCacheMan.h"

namespace {

// A 48-bit source with a fixed key; pixel (x, y) = (b, g, r) from a function of the test.
class KORVUSourceForTests : public DevelopSourceForTests {
 public:
  KORVUSourceForTests(const VekZRect& rect, uint16_t green) : DevelopSourceForTests(rect, 48) {
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) Pixel(x, y) = _VEKZPIXEL48{1, green, 2};
  }
  _VEKZPIXEL48& Pixel(int32_t x, int32_t y) { return *reinterpret_cast<_VEKZPIXEL48*>(PixelAt(x, y)); }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(4321);
    return 0;
  }
};

class KORVUStage : public ::testing::Test {
 protected:
  // A stage on a source of rect (identity matrix, white 8191: the image goes over as read).
  VekZObjContainer<VekEISFilterKORVU> Stage(KORVUSourceForTests* source) {
    VekZObjContainer<VekEISFilterKORVU> stage(new VekEISFilterKORVU());
    EXPECT_EQ(0, stage.PeekContents()->SetSrcISContainer(VekZObjContainer<VekEImageServer>(source)));
    stage.PeekContents()->SetWhiteValue(8191);
    return stage;
  }
  static std::vector<uint16_t> Read(VekEImageServer* stage, const _VEKZRECT& rect) {
    std::vector<unsigned char> bytes;
    EXPECT_EQ(0, ServerEnvForTests::ReadLines(stage, &rect, rect.right - rect.left, rect.bottom - rect.top, &bytes));
    std::vector<uint16_t> gains(bytes.size() / 2);
    std::memcpy(gains.data(), bytes.data(), bytes.size());
    return gains;
  }
  GainMapBindingForTests m_Binding;
};

TEST_F(KORVUStage, RawGainsBecomeTheLibrarysScale) {
  struct Case {
    uint16_t raw;
    uint16_t gain;
  };
  const Case cases[] = {{0, 8192}, {1, 8195}, {19114, 65534}, {19115, 65535}, {65535, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto* source = new KORVUSourceForTests(VekZRect(0, 0, 3, 2), c.raw);
    VekZObjContainer<VekEISFilterKORVU> stage = Stage(source);
    EXPECT_EQ(std::vector<uint16_t>(6, c.gain), Read(stage.PeekContents(), VekZRect(0, 0, 3, 2)));
  }
  EXPECT_TRUE(m_Binding.m_bImage4Right);
  EXPECT_EQ(1, m_Binding.m_LastType);
}

TEST_F(KORVUStage, PullsOutsideTheImageRepeatItsEdgesAndOneMapServesEveryOpen) {
  auto* source = new KORVUSourceForTests(VekZRect(10, 20, 13, 22), 0);
  for (int32_t y = 20; y < 22; ++y)
    for (int32_t x = 10; x < 13; ++x) source->Pixel(x, y).g = static_cast<uint16_t>(10 * (y - 20) + (x - 10));
  VekZObjContainer<VekEISFilterKORVU> stage = Stage(source);
  VekEISFilterKORVU* korvu = stage.PeekContents();
  EXPECT_EQ(16, korvu->GetPixelFormat());
  EXPECT_FALSE(korvu->IsMadeGainMap());
  // Rows 19 to 22 over columns 8 to 14: above and below repeat the first and last row, left
  // and right the row's first and last value.
  const auto g = [](int raw) { return static_cast<uint16_t>(3 * raw + 8192); };
  const std::vector<uint16_t> expected = {
      g(0),  g(0),  g(0),  g(1),  g(2),  g(2),  g(2),   // row 19 (above)
      g(0),  g(0),  g(0),  g(1),  g(2),  g(2),  g(2),   // row 20
      g(10), g(10), g(10), g(11), g(12), g(12), g(12),  // row 21
      g(10), g(10), g(10), g(11), g(12), g(12), g(12),  // row 22 (below)
  };
  EXPECT_EQ(expected, Read(korvu, VekZRect(8, 19, 15, 23)));
  EXPECT_EQ(1, m_Binding.m_Calcs);
  EXPECT_EQ(3, m_Binding.m_LastWidth);
  EXPECT_EQ(2, m_Binding.m_LastHeight);
  EXPECT_TRUE(korvu->IsMadeGainMap());

  // Later opens reuse the map, also after the setters.
  korvu->SetWhiteValue(100);
  _VEKZMATRIX3 half = VekZMatrix3::m_unit;
  half.v[1].y = 0.5;
  korvu->SetColorMatrix(&half);
  EXPECT_EQ(std::vector<uint16_t>({g(11)}), Read(korvu, VekZRect(11, 21, 12, 22)));
  EXPECT_EQ(1, m_Binding.m_Calcs);

  // A pull ends at its last row.
  const _VEKZRECT one{10, 20, 11, 21};
  ASSERT_EQ(0, korvu->OpenSequentialRead(&one, nullptr));
  uint16_t value = 0;
  EXPECT_EQ(0, korvu->GetLine(&value));
  EXPECT_EQ(-1, korvu->GetLine(&value));
  EXPECT_EQ(0, korvu->CloseSequentialRead());
}

TEST_F(KORVUStage, TheWhiteValueAndTheMatrixScaleWhatTheCalculationSees) {
  struct Case {
    int32_t white;      // 0: the source's green maximum (4095 here, 0 in the last row)
    double greenGain;   // the matrix's green-to-green coefficient
    uint16_t green;     // the source's green
    uint16_t handedOver;
  };
  const Case cases[] = {
      {8191, 1.0, 5000, 5000},   // identity: as read, not limited
      {8191, 1.0, 9000, 9000},
      {0, 1.0, 4095, 8190},      // the green maximum: gain 8191 / 4095 as 2048 / 1024
      {0, 1.0, 1000, 2000},      // 1000 x 8191 / 4095, rounded down
      {8191, 0.5, 5000, 2500},   // through the matrix
      {4000, 1.0, 6000, 8191},   // limited to 8191
      {0, 1.0, 100, 100},        // no white value and a source without a green maximum: as read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.white << " " << c.greenGain << " " << c.green);
    auto* source = new KORVUSourceForTests(VekZRect(0, 0, 2, 1), c.green);
    if (c.green == 100) source->m_Max.g = 0;
    VekZObjContainer<VekEISFilterKORVU> stage = Stage(source);
    stage.PeekContents()->SetWhiteValue(c.white);
    _VEKZMATRIX3 m = VekZMatrix3::m_unit;
    m.v[1].y = c.greenGain;
    stage.PeekContents()->SetColorMatrix(&m);
    EXPECT_EQ(std::vector<uint16_t>(2, static_cast<uint16_t>(std::min(3 * c.handedOver + 8192, 65535))),
              Read(stage.PeekContents(), VekZRect(0, 0, 2, 1)));
  }
}

TEST_F(KORVUStage, FailuresLeaveNoMapAndNothingOpen) {
  auto* source = new KORVUSourceForTests(VekZRect(0, 0, 4, 3), 7);
  VekZObjContainer<VekEISFilterKORVU> stage = Stage(source);
  VekEISFilterKORVU* korvu = stage.PeekContents();
  const _VEKZRECT all{0, 0, 4, 3};
  // The calculation's status comes back and no map is kept; the next open tries again.
  m_Binding.m_Status = -9;
  EXPECT_EQ(-9, korvu->OpenSequentialRead(&all, nullptr));
  EXPECT_EQ(0, korvu->m_GainMap.GetCount());
  EXPECT_EQ(0, korvu->m_semOpen.GetCount());
  // Cancelled through the progress: 1.
  m_Binding.m_Status = 0;
  RecordingProgressForTests cancelled;
  cancelled.SetCancel(1);
  EXPECT_EQ(1, korvu->OpenSequentialRead(&all, &cancelled));
  // A source row that fails.
  source->m_FailAt = 1;
  EXPECT_EQ(-7, korvu->OpenSequentialRead(&all, nullptr));
  source->m_FailAt = INT32_MIN;
  EXPECT_EQ(2, m_Binding.m_Calcs);
  // Without a binding: -1.
  VekEKORVUHostServices::GetKORVUFunc installed = nullptr;
  VekEKORVUHostServices::SetGetKORVUFunc(installed);
  EXPECT_EQ(-1, korvu->OpenSequentialRead(&all, nullptr));
  EXPECT_EQ(-1, korvu->GetLine(nullptr));
  // Only 48-bit sources.
  VekZObjContainer<VekEImageServer> wrong(new DevelopSourceForTests(VekZRect(0, 0, 2, 2), 17));
  EXPECT_EQ(-1, korvu->SetSrc(wrong.PeekContents()));
  EXPECT_EQ(source, korvu->GetSrc());
}

TEST_F(KORVUStage, KeysFoldTheMatrixAndTheWhiteValue) {
  auto* source = new KORVUSourceForTests(VekZRect(0, 0, 2, 2), 7);
  VekZObjContainer<VekEISFilterKORVU> stage = Stage(source);
  const auto keyOf = [&] {
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.PeekContents()->GetCacheManKey(&key, nullptr, nullptr));
    return key.m_Key;
  };
  const auto first = keyOf();
  stage.PeekContents()->SetWhiteValue(8000);
  const auto second = keyOf();
  _VEKZMATRIX3 m = VekZMatrix3::m_unit;
  m.v[0].z = 0.25;
  stage.PeekContents()->SetColorMatrix(&m);
  const auto third = keyOf();
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  stage.PeekContents()->SetColorMatrix(nullptr);
  EXPECT_EQ(second, keyOf());
}

}  // namespace
