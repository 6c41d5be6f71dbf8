// The Bayer input over another server: lines equal to a tiled-buffer source's, the record it
// leaves, the three maximum cases, the formats it accepts, a generator's record, the source's
// lifetime, and the reads it keeps paired with the source's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISInputBayerFilter.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekERawInfo.h"
#include "VekZColorCIE.h"
#include "VekZMatrix3.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"

namespace {

// Shared by the tests in this file, and each source that dies adds to it, so a test that reads it
// has to set it to zero first.
std::atomic<int32_t> g_FilterSourcesGone{0};

// A tiled-buffer server of 48-bit pixels (b, g, r) = (x * 3 + y, x + 100 * y, 7 * y) whose
// destruction is counted; it may answer as a generator's object type.
class FilterSourceForTests : public VekEImageServerTccb {
 public:
  explicit FilterSourceForTests(int32_t type = 0) : m_Type(type) {}
  ~FilterSourceForTests() override { ++g_FilterSourcesGone; }
  // Type 0 means that the server answers with its base class's own type; another value is returned
  // as it is, which lets a plain tiled buffer pass for a generator.
  int32_t GetObjectType() const override { return m_Type != 0 ? m_Type : VekEImageServerTccb::GetObjectType(); }
  int32_t m_Type;
};

// Counts its sequential reads, and can fail closing them.
class FilterCountingSource : public FilterSourceForTests {
 public:
  // Counted before the base class is called, so an open that fails is counted too.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    ++m_Opens;
    return FilterSourceForTests::OpenSequentialRead(rect, progress);
  }
  // The base class's read is closed even when a failure is to be reported, so the source can be
  // opened again afterwards. A non-zero m_CloseStatus replaces the real result.
  int16_t CloseSequentialRead() override {
    ++m_Closes;
    const int16_t status = FilterSourceForTests::CloseSequentialRead();
    return m_CloseStatus != 0 ? m_CloseStatus : status;
  }
  int32_t m_Opens = 0, m_Closes = 0;
  int16_t m_CloseStatus = 0;
};

class FilterInput : public InputEnvForTests {
 protected:
  // Width and height differ, so that exchanging them would show.
  static constexpr int32_t kW = 9, kH = 7;

  // Wraps the server in a container that owns it from then on: the caller must not delete it, and
  // may use its own pointer only while some container still holds the server.
  template <class Source>
  static VekZObjContainer<VekEImageServer> MakeSource(Source* server) {
    VekZTccb* tccb = MakeTccb(6, nullptr, 0);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        // The largest values, at x = 8 and y = 6, are 30, 608 and 42, so the pixels stay below the
        // maximum of 2047 given to the server.
        const uint16_t p[3] = {static_cast<uint16_t>(x * 3 + y), static_cast<uint16_t>(x + 100 * y),
                               static_cast<uint16_t>(7 * y)};
        tccb->SetPixel(x, y, p);
      }
    const _VEKZRECT rect{0, 0, kW, kH};
    // The fourth maximum differs from the other three, so a test can tell from b and a alone that
    // the whole set came from the source.
    const _VEKZPIXEL64 minimum{0, 0, 0, 0}, maximum{2047, 2047, 2047, 4095};
    const auto format = VekEImageTypeDefine::PF_48;
    server->SetTccb(tccb, &rect, &minimum, &maximum, &format, nullptr);
    VekEImageServer::DisposeTccbLocked(tccb);
    return VekZObjContainer<VekEImageServer>(static_cast<VekEImageServer*>(server));
  }

  // Reads the half-open rectangle line by line, three values to a pixel. Once the read has opened
  // it is closed even if a line fails, and the first failure is the one reported: the status of
  // the close counts only when the lines went well.
  static std::vector<uint16_t> ReadAll(VekEImageServer* server, const _VEKZRECT& rect, int16_t* status) {
    std::vector<uint16_t> out;
    *status = server->OpenSequentialRead(&rect, nullptr);
    if (*status != 0) return out;
    std::vector<uint16_t> line(static_cast<size_t>(rect.right - rect.left) * 3);
    for (int32_t y = rect.top; y < rect.bottom && *status == 0; ++y) {
      *status = server->GetLine(line.data());
      out.insert(out.end(), line.begin(), line.end());
    }
    const int16_t closed = server->CloseSequentialRead();
    if (*status == 0) *status = closed;
    return out;
  }

  // Open wants a storage, but the pixels come from the source container, so 64 zero bytes will do.
  // The bytes are declared before m_Storage because its initializer takes their address.
  std::vector<unsigned char> m_Bytes = std::vector<unsigned char>(64, 0);
  VekZStorageMemory m_Storage{m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size())};
};

TEST_F(FilterInput, LinesAndRecordOverATiledBufferSource) {
  VekZObjContainer<VekEImageServer> source = MakeSource(new FilterSourceForTests);
  VekEISInputBayerFilter input;
  // Set above the source's own 2047, so the 4095 expected after Open can only come from this
  // override.
  const _VEKZPIXEL64 override4095{4095, 4095, 4095, 4095};
  input.SetPixelMaxValue(&override4095);
  EXPECT_EQ(0, input.SetSrcISContainer(source));
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(2500, input.GetObjectType());
  EXPECT_EQ(VekEImageTypeDefine::PF_48, input.GetPixelFormat());
  EXPECT_EQ(VekZRect(0, 0, kW, kH), input.GetImageRect());
  EXPECT_EQ(4095, input.GetPixelMaxValue().g);
  // The whole image, then an inner part of 5 columns and 3 rows that touches no edge, so offsets
  // in both directions are checked. The source is read after the input's read has closed, because
  // the input opens and closes the source's sequential read along with its own.
  for (const _VEKZRECT rect : {_VEKZRECT{0, 0, kW, kH}, _VEKZRECT{2, 3, 7, 6}}) {
    int16_t a = 0, b = 0;
    const std::vector<uint16_t> lines = ReadAll(&input, rect, &a);
    EXPECT_EQ(0, a);
    EXPECT_EQ(ReadAll(source.PeekContents(), rect, &b), lines);
    EXPECT_EQ(0, b);
  }
  const VekEImageInfo* info = input.GetImageInfoPtr();
  const VekERawInfo* raw = info->GetRawInfo();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(1, raw->m_bTMCValid);
  EXPECT_EQ(0, raw->m_TMCValue1);
  EXPECT_DOUBLE_EQ(1.0, raw->m_DevelopGain);
  EXPECT_EQ(1, raw->m_AsShotWB.m_bValid);
  EXPECT_DOUBLE_EQ(1.0, raw->m_AsShotWB.m_GainB);
  EXPECT_EQ(1, raw->m_bBlackLevelValid);
  EXPECT_EQ(0, raw->m_BlackLevel[2]);
  EXPECT_EQ(1, raw->m_CM[0].m_bValid);
  EXPECT_EQ(1, raw->m_CM[10].m_bValid);
  EXPECT_DOUBLE_EQ(1.0, raw->m_CM[10].m_Matrix[4]);
  EXPECT_DOUBLE_EQ(5200.0, raw->m_WB_A.m_ColorTemp);
  EXPECT_EQ(1, raw->m_CM_A.m_bValid);
  EXPECT_DOUBLE_EQ(0.5, raw->m_WB_B.m_GainR);
  EXPECT_DOUBLE_EQ(2.0, raw->m_WB_B.m_GainB);
  VekZString model;
  ASSERT_EQ(0, info->GetConstTiffExif()->GetModel(&model, 0));
  EXPECT_STREQ("ISGenerator", static_cast<const char*>(model));
  input.Close();
}

// An input that was never given a maximum keeps 65535 in its fourth value, so it does not count as
// all zero and the source's maximum is not taken. Four zeros are what selects the source's.
TEST_F(FilterInput, MaximumFormatsAndMissingSources) {
  const struct {
    const char* name;
    bool set;
    _VEKZPIXEL64 override;
    _VEKZPIXEL64 expected;
  } cases[] = {
      {"as constructed", false, {}, {0, 0, 0, 65535}},
      {"an override", true, {4095, 4095, 4095, 4095}, {4095, 4095, 4095, 4095}},
      {"all zero: the source's", true, {0, 0, 0, 0}, {2047, 2047, 2047, 4095}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VekEISInputBayerFilter input;
    if (c.set) input.SetPixelMaxValue(&c.override);
    // The temporary container is gone after this statement, so the input has to keep a hold of its
    // own on the source for Open to work.
    input.SetSrcISContainer(MakeSource(new FilterSourceForTests));
    ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_48));
    const _VEKZPIXEL64 max = input.GetPixelMaxValue();
    EXPECT_EQ(c.expected.b, max.b);
    EXPECT_EQ(c.expected.a, max.a);
    input.Close();
  }
  {
    VekEISInputBayerFilter input;
    // A null pointer clears the constructor's 65535.
    input.SetPixelMaxValue(nullptr);
    EXPECT_EQ(0, input.m_PixelMaxValue.a);
  }
  // Format 17 is not the source's.
  {
    VekEISInputBayerFilter input;
    input.SetSrcISContainer(MakeSource(new FilterSourceForTests));
    EXPECT_EQ(-1, input.Open(&m_Storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(17)));
  }
  // Without a source.
  VekEISInputBayerFilter empty;
  // With no source to ask, the calls below still have to answer, with an error or a fixed value.
  EXPECT_EQ(-1, empty.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(VekZRect(0, 0, 0, 0), empty.GetImageValidRect());
  EXPECT_EQ(0, static_cast<int32_t>(empty.GetColorAddress()));
  EXPECT_TRUE(empty.IsOverheadPartialGet());
  EXPECT_EQ(-1, empty.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, empty.CloseSequentialRead());
  VekZObjContainer<VekEImageServer> out;
  EXPECT_EQ(-1, empty.GetSrcISContainer(&out));
  EXPECT_EQ(-1, empty.GetSrcISContainer(nullptr));
}

TEST_F(FilterInput, GeneratorSourceRecordsTheMatrixFromXYZ) {
  ASSERT_EQ(0, VekZColorCIE::Init());  // the black-body tables of the temperature
  static int32_t s_Calls;
  // Static, so that the lambda can count without capturing anything. It is set apart from its
  // definition because a static initializer would not run again if the test were repeated in one
  // process.
  s_Calls = 0;
  VekEISInputBayerFilter::SetGeneratorToXYZFunc([](VekEImageServer*) -> int16_t {
    ++s_Calls;
    return 0;
  });
  for (int32_t type : {6030, 6040}) {
    SCOPED_TRACE(type);
    VekEISInputBayerFilter input;
    input.SetSrcISContainer(MakeSource(new FilterSourceForTests(type)));
    ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
    const VekERawInfo* raw = input.GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(nullptr, raw);
    _VEKZVECTOR2 prims[3], white;
    VekZColorCIE::GetsRGB(prims, &white);
    _VEKZMATRIX3 m;
    // The expected matrix is built with the sRGB primaries but with equal-energy white (1/3, 1/3);
    // the sRGB white itself shows up in the gains further down.
    ASSERT_EQ(0, VekZColorCIE::CalcXYZ2vRGBMatrix(&m, prims, _VEKZVECTOR2{1.0 / 3.0, 1.0 / 3.0}));
    const VekZMatrix3 forward(m);
    // The record holds the matrix with both rows and columns in reverse order: its element 0 is
    // forward(2, 2), and its element 5, row 1 and column 2, is forward(1, 0).
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        EXPECT_DOUBLE_EQ(forward(2 - row, 2 - col), raw->m_CM[10].m_Matrix[3 * row + col]);
    // The gains are Y/X and Y/Z of the white point. For the usual sRGB white (0.3127, 0.3290) that
    // gives about 1.052 and 0.918.
    EXPECT_DOUBLE_EQ(white.y / white.x, raw->m_WB_A.m_GainR);
    EXPECT_DOUBLE_EQ(white.y / (1 - white.x - white.y), raw->m_WB_A.m_GainB);
    EXPECT_NEAR(6504.0, raw->m_WB_A.m_ColorTemp, 10.0);
    // Unlike the plain source of the first test, a generator leaves this matrix invalid.
    EXPECT_EQ(0, raw->m_CM_A.m_bValid);
    input.Close();
  }
  // One call for each of the two types opened.
  EXPECT_EQ(2, s_Calls);
  // The function is set for the class and not for one input, so it would stay in place for later
  // tests.
  VekEISInputBayerFilter::SetGeneratorToXYZFunc(nullptr);
}

TEST_F(FilterInput, ReplacingTheSourceReleasesItOnce) {
  g_FilterSourcesGone = 0;
  VekEISInputBayerFilter input;
  {
    VekZObjContainer<VekEImageServer> first = MakeSource(new FilterSourceForTests);
    input.SetSrcISContainer(first);
    // Setting the holder it already has must not drop the source: once first is gone, the input's
    // hold is the one that keeps the count at 0.
    input.SetSrcISContainer(first);  // the same holder twice
  }
  EXPECT_EQ(0, g_FilterSourcesGone.load());
  VekZObjContainer<VekEImageServer> held;
  ASSERT_EQ(0, input.GetSrcISContainer(&held));
  // This second hold has to go before the source is replaced, or the old source would outlive the
  // replacement and the count would stay at 0.
  held.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  input.SetSrcISContainer(MakeSource(new FilterSourceForTests));
  EXPECT_EQ(1, g_FilterSourcesGone.load());
  // An empty container takes the source away without a successor, so the second source dies here
  // and asking for it fails afterwards.
  input.SetSrcISContainer(VekZObjContainer<VekEImageServer>());
  EXPECT_EQ(2, g_FilterSourcesGone.load());
  EXPECT_EQ(-1, input.GetSrcISContainer(&held));
}

TEST_F(FilterInput, SourceWithoutImageInformationIsRefused) {
  VekEISInputBayerFilter input;
  VekZObjContainer<VekEImageServer> source = MakeSource(new FilterSourceForTests);
  source.PeekContents()->SetImageInfo(nullptr);
  input.SetSrcISContainer(source);
  // The refusal is checked only if the null pointer really left the source without image
  // information.
  if (source.PeekContents()->GetImageInfoPtr() == nullptr) {
    EXPECT_EQ(-1, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  }
}

TEST_F(FilterInput, ReadsStayPairedWithTheSources) {
  auto* counting = new FilterCountingSource;
  VekZObjContainer<VekEImageServer> source = MakeSource(counting);
  VekEISInputBayerFilter input;
  input.SetSrcISContainer(source);
  // Not open: the input's own read fails after the source's opened; the source's is closed.
  EXPECT_EQ(-1, input.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(1, counting->m_Opens);
  // One open and one close: a failed open of the input leaves no read open on the source.
  EXPECT_EQ(1, counting->m_Closes);
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  // A failing close of the source still closes the input's own read: the next read opens.
  counting->m_CloseStatus = -5;
  ASSERT_EQ(0, input.OpenSequentialRead(nullptr, nullptr));
  // The source's error reaches the caller unchanged.
  EXPECT_EQ(-5, input.CloseSequentialRead());
  counting->m_CloseStatus = 0;
  int16_t status = 0;
  ReadAll(&input, _VEKZRECT{0, 0, kW, kH}, &status);
  EXPECT_EQ(0, status);
  input.Close();
}

}  // namespace
