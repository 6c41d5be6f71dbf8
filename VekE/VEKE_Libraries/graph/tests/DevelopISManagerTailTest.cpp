// The chain after the raw side over a generated VRW file: colour set-up, L*u*v* group,
// back end and output tail, with pass-through stand-ins registered for the stages whose
// classes are not linked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <utility>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEImageInfo.h"
#include "VekZGlobalFlags.h"
#include "VekEDevelopStageFactory.h"
#include "VekE3DCMManager.h"
#include "VekEISFilter3DCM.h"
#include "VekEISFilterJPEG.h"
#include "VekEISFilterWarning.h"
#include "VekEISFilterLAB.h"
#include "VekEISFilterLABTransform.h"
#include "GraphChainRead.h"
#include "VekEISThread.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZString.h"
#include "TestSkip.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "VekZColorUCS.h"

#include <cstdio>
#include <fstream>
#include <iterator>

using M = VekEDevelopISManager;
using F = VekEDevelopStageFactory;

#include "ArrayAllocationFailures.h"

namespace {

// A pass-through stage of a given object type that keeps the setter calls it received.
class TailStandIn : public VekEImageServerFilter {
 public:
  explicit TailStandIn(int32_t type) : m_Type(type) {}
  int32_t GetObjectType() const override { return m_Type; }
  int32_t m_Type;
  std::map<std::string, std::vector<double>> m_Calls;
  std::map<std::string, const void*> m_Objects;
};

template <int32_t kType>
VekEImageServer* TailMake() {
  return new (std::nothrow) TailStandIn(kType);
}

class DevelopISManagerTail : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    const std::string vrw = GraphFixture("make_vrw.py", "tail.VRW", "");
    ASSERT_FALSE(vrw.empty());
    m_Bytes = tavrintest::ReadFileBytes(vrw);
    ASSERT_FALSE(m_Bytes.empty());
    m_Storage = std::make_unique<VekZStorageMemory>(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    RegisterGraphStandIns();
  }
  void TearDown() override {
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }
  // A manager on the fixture with presets and caches off.
  std::unique_ptr<M> Open() {
    auto manager = std::make_unique<M>();
    manager->DisableMultiThread();
    manager->DisableParallelThread();
    manager->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    VekYPathSpecA path;
    path.Set("/nowhere/tail.VRW");
    EXPECT_EQ(manager->Open(&path, m_Storage.get(), 0), 0);
    return manager;
  }
  // Sets the parameters and the output request and rebuilds.
  static int16_t Develop(M* m, const VekBRawReadParam& param, int32_t format = -2, uint8_t applyOrientation = 0,
                         int32_t orientation = 1, uint8_t fullSize = 0) {
    m->SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(format), applyOrientation, orientation);
    return m->Modify(m->m_RawReadParam, fullSize, 0);
  }
  std::vector<std::string> Names(const M& m) { return GraphChainNames(m.m_spLastIS.PeekContents()); }

  std::vector<unsigned char> m_Bytes;
  std::unique_ptr<VekZStorageMemory> m_Storage;
};

// Develop method 0 without DC: the bilinear demosaic, whose 48-bit pixels the stages after it
// (the zoom among them) read.
void TailBilinear(VekBRawReadParam* param) {
  param->m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param->m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
}

// The tail after the raw side, as the stages of the earlier segments place none here.
std::vector<std::string> TailAfterRawSide(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& n : names) {
    if (n == "VekEImageServerFilterBackEnd") on = true;
    if (on || n == "VekEISFilterFZoom" || n == "VekEImageServerFilterCache" || n == "VekEISFilter3DCM" ||
        n == "VekEISFilterUCS" || n == "VekEISFilterGaussianPreprocess" || n == "VekEISFilterGaussian" ||
        n == "VekEISFilterLABTransform")
      out.push_back(n);
  }
  return out;
}

TEST_F(DevelopISManagerTail, ChainEndsByTheOutputRequest) {
  struct Case {
    const char* what;
    int32_t orientation;
    uint8_t fullSize;
    double zoom;
    std::vector<std::string> tail;
  };
  const std::vector<Case> cases = {
      {"plain", 1, 0, 1.0, {"VekEImageServerFilterBackEnd", "VekEISFilterNop"}},
      {"orientation 6",
       6,
       0,
       1.0,
       {"VekEImageServerFilterBackEnd", "VekEImageServerFilterRotateMirror", "VekEISFilterNop"}},
      {"full size", 1, 1, 1.0, {"VekEImageServerFilterBackEnd", "VekEISFilterFullSize", "VekEISFilterNop"}},
      {"zoom 0.5 (no cache: switched off)",
       1,
       0,
       0.5,
       {"VekEISFilterFZoom", "VekEImageServerFilterBackEnd", "VekEISFilterNop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Open();
    VekBRawReadParam param = m->m_RawReadParam;
    TailBilinear(&param);
    ASSERT_EQ(param.SetZoomFact(c.zoom), 0);
    ASSERT_EQ(Develop(m.get(), param, -2, 0, c.orientation, c.fullSize), 0);
    const std::vector<std::string> names = Names(*m);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "VekEISInputBayerVRW");
    EXPECT_EQ(TailAfterRawSide(names), c.tail);
  }
}

// The whole chain of the VRW fixture with develop method 0 (the bilinear demosaic), the
// raw side's stand-ins left out of the listing.
TEST_F(DevelopISManagerTail, Method0ChainTrace) {
  struct Case {
    const char* what;
    bool presets, caches;
    int32_t orientation;
    uint8_t fullSize;
  };
  const Case cases[] = {
      {"plain", false, false, 1, 0},
      {"automatic presets", true, false, 1, 0},
      {"default caches", false, true, 1, 0},
      {"orientation 6", false, false, 6, 0},
      {"full size", false, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Open();
    if (c.presets) {
      m->SetMultiThreadAutomatic();
      m->SetParallelThreadAutomatic();
    }
    if (c.caches) {
      m->SetCache(M::m_ccAfterTMCDefault, M::m_ccAfterDemosaicDefault, M::m_ccAfterSharpDefault,
                  M::m_ccAfterZoomDefault);
    }
    VekBRawReadParam param = m->m_RawReadParam;
    param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
    param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
    ASSERT_EQ(Develop(m.get(), param, -2, 0, c.orientation, c.fullSize), 0);
    std::vector<std::string> names;
    for (const std::string& n : Names(*m))
      if (n != "Unknown") names.push_back(n);
    // The fixture's defect lists bring the defects stage in after the input.
    std::vector<std::string> want = {"VekEISInputBayerVRW", "VekEISDevelopDefects", "VekEISDevelopNonlinear",
                                     "VekEISDevelopDemosaicBL",
                                     "VekEISDevelopNonlinear", "VekEImageServerFilterBackEnd", "VekEISFilterNop"};
    if (c.orientation == 6) want.insert(want.end() - 1, "VekEImageServerFilterRotateMirror");
    if (c.fullSize) want.insert(want.end() - 1, "VekEISFilterFullSize");
    if (c.presets) {
      // A thread stage right after the demosaic; the others where the presets put them.
      const auto bl = std::find(names.begin(), names.end(), "VekEISDevelopDemosaicBL");
      ASSERT_NE(bl, names.end());
      ASSERT_NE(bl + 1, names.end());
      EXPECT_EQ(*(bl + 1), "VekEISThread");
      names.erase(std::remove(names.begin(), names.end(), "VekEISThread"), names.end());
    }
    if (c.caches) {
      const auto bl = std::find(names.begin(), names.end(), "VekEISDevelopDemosaicBL");
      EXPECT_NE(std::find(bl, names.end(), "VekEImageServerFilterCache"), names.end());
      names.erase(std::remove(names.begin(), names.end(), "VekEImageServerFilterCache"), names.end());
    }
    EXPECT_EQ(names, want);
  }
}

TEST_F(DevelopISManagerTail, AutomaticZoomCacheFollowsOnlyAResizeStage) {
  auto m = Open();
  m->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_AUTO);
  VekBRawReadParam param = m->m_RawReadParam;
  TailBilinear(&param);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(m->m_spCacheAfterZoom.PeekContents(), nullptr);
  ASSERT_EQ(param.SetZoomFact(2.0), 0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(TailAfterRawSide(Names(*m)),
            (std::vector<std::string>{"VekEISFilterFZoom", "VekEImageServerFilterCache", "VekEImageServerFilterBackEnd",
                                      "VekEISFilterNop"}));
  // A factor within the allowance of 1 removes both and rebuilds what follows.
  const VekEImageServer* backEnd = m->m_spBackEnd.PeekContents();
  ASSERT_EQ(param.SetZoomFact(1.0 + 1e-12), 0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(m->m_spFZoom.PeekContents(), nullptr);
  EXPECT_EQ(m->m_spCacheAfterZoom.PeekContents(), nullptr);
  EXPECT_NE(m->m_spBackEnd.PeekContents(), backEnd);
}

// The JPEG simulation stage is the manager's own: it needs no row of the stage table and
// gets its settings through its typed setters.
TEST_F(DevelopISManagerTail, TheJPEGStageNeedsNoFactoryRow) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  const _VEKZPOINT origin{3, 5};
  m->SetSimulationJPEG(29, 55, 1, &origin);
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 6), 0);
  const auto* jpeg = dynamic_cast<const VekEISFilterJPEG*>(m->m_spJPEG.PeekContents());
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->m_Format, 29);
  EXPECT_EQ(jpeg->m_Quality, 55);
  EXPECT_EQ(jpeg->m_YCbCrPositioning, 1);
  EXPECT_EQ(jpeg->m_Org.x, 3);
  EXPECT_EQ(jpeg->m_Org.y, 5);
}

TEST_F(DevelopISManagerTail, AJPEGQualityChangeRebuildsOnlyTheTail) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  m->SetSimulationJPEG(28, 80, 2, nullptr);
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 6), 0);
  const VekEImageServer* backEnd = m->m_spBackEnd.PeekContents();
  const VekEImageServer* rotate = m->m_spRotateMirror.PeekContents();
  const VekEImageServer* jpeg = m->m_spJPEG.PeekContents();
  const VekEImageServer* nop = m->m_spNop.PeekContents();
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(static_cast<const VekEISFilterJPEG*>(jpeg)->m_Quality, 80);

  m->SetSimulationJPEG(28, 60, 2, nullptr);
  ASSERT_EQ(m->Modify(m->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(m->m_spBackEnd.PeekContents(), backEnd);
  EXPECT_EQ(m->m_spRotateMirror.PeekContents(), rotate);
  EXPECT_NE(m->m_spJPEG.PeekContents(), jpeg);
  EXPECT_NE(m->m_spNop.PeekContents(), nop);
  EXPECT_EQ(static_cast<const VekEISFilterJPEG*>(m->m_spJPEG.PeekContents())->m_Quality, 60);

  // Skipped for reduced-size develops and for chains that do not end in 32-bit pixels.
  ASSERT_EQ(param.SetHalfResolutionFact(2), 0);
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 6), 0);
  EXPECT_EQ(m->m_spJPEG.PeekContents(), nullptr);
  ASSERT_EQ(param.SetHalfResolutionFact(1), 0);
  ASSERT_EQ(Develop(m.get(), param, 48, 0, 6), 0);
  EXPECT_EQ(m->m_spJPEG.PeekContents(), nullptr);
}

TEST_F(DevelopISManagerTail, WarningIsRebuiltOnEveryPassAndOrientationOneRemovesTheTurn) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  m->SetWarning(0.9, 0.9, 0.9);
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 6), 0);
  const VekEImageServer* rotate = m->m_spRotateMirror.PeekContents();
  const VekEImageServer* warning = m->m_spWarning.PeekContents();
  const VekEImageServer* nop = m->m_spNop.PeekContents();
  ASSERT_NE(warning, nullptr);
  m->m_bModified = 1;  // unchanged parameters, asked again
  ASSERT_EQ(m->Modify(m->m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(m->m_spRotateMirror.PeekContents(), rotate);
  EXPECT_NE(m->m_spWarning.PeekContents(), warning);
  EXPECT_NE(m->m_spNop.PeekContents(), nop);

  m->ResetWarning();
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 6), 0);
  nop = m->m_spNop.PeekContents();
  // 6 followed by 8 turns back to upright: the stage goes and the end is rebuilt.
  ASSERT_EQ(Develop(m.get(), param, -2, 0, 1), 0);
  EXPECT_EQ(m->m_spRotateMirror.PeekContents(), nullptr);
  EXPECT_NE(m->m_spNop.PeekContents(), nop);
  EXPECT_EQ(VekZTiffExif::AddOrientation(6, 8), 1);
}

// The warning stage marks the alpha of the developed 32-bit end: colours unchanged, every alpha
// the mark of its pixel; a chain that does not end in 32-bit pixels cannot take it.
TEST_F(DevelopISManagerTail, TheWarningMarksTheAlphaOfTheEnd) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  ASSERT_EQ(Develop(m.get(), param, 32), 0);
  VekEImageServer* plainEnd = m->m_spLastIS.PeekContents();
  ASSERT_EQ(plainEnd->GetPixelFormat(), 32);
  std::vector<unsigned char> plain, marked;
  ASSERT_TRUE(GraphReadRect(plainEnd, plainEnd->GetImageValidRect(), &plain));
  m->SetWarning(0.05, 0.6, 0.3);
  ASSERT_EQ(Develop(m.get(), param, 32), 0);
  const auto* warning = dynamic_cast<const VekEISFilterWarning*>(m->m_spWarning.PeekContents());
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->m_ShadowLevel, 0.05);
  EXPECT_EQ(warning->m_HighlightLevel, 0.6);
  EXPECT_EQ(warning->m_SaturationLevel, 0.3);
  VekEImageServer* end = m->m_spLastIS.PeekContents();
  ASSERT_TRUE(GraphReadRect(end, end->GetImageValidRect(), &marked));
  ASSERT_EQ(plain.size(), marked.size());
  ASSERT_FALSE(plain.empty());
  // Limits for a 255 maximum: dark 13, bright 153, saturation 77.
  int32_t dark = 0, bright = 0;
  for (size_t i = 0; i < plain.size(); i += 4) {
    const int b = plain[i], g = plain[i + 1], r = plain[i + 2];
    ASSERT_EQ(0, std::memcmp(&plain[i], &marked[i], 3)) << i;
    uint8_t mark = 0x01;
    if (b <= 13 && g <= 13 && r <= 13) mark |= 0x80;
    if (b >= 153) mark |= 0x40;
    if (g >= 153) mark |= 0x20;
    if (r >= 153) mark |= 0x10;
    if (b == 0 && (g >= 77 || r >= 77)) mark |= 0x08;
    if (g == 0 && (b >= 77 || r >= 77)) mark |= 0x04;
    if (r == 0 && (b >= 77 || g >= 77)) mark |= 0x02;
    ASSERT_EQ(plain[i + 3] == 0 ? 0 : mark, marked[i + 3]) << i;
    dark += (mark & 0x80) != 0;
    bright += (mark & 0x70) != 0;
  }
  EXPECT_GT(bright + dark, 0);  // the levels mark something of the fixture
  // A 48-bit end cannot be marked: the pass fails, the last good chain stays published.
  ASSERT_EQ(Develop(m.get(), param, 48), -1);
  EXPECT_EQ(m->m_spLastIS.PeekContents(), end);
  m->ResetWarning();
  ASSERT_EQ(Develop(m.get(), param, 48), 0);
  EXPECT_EQ(m->m_spWarning.PeekContents(), nullptr);
}

TEST_F(DevelopISManagerTail, OutputFormatAndToneRows) {
  struct Case {
    const char* what;
    int32_t format;
    int32_t tone2;
    int32_t colorSpace;  // the matrix method's target
    int32_t wantFormat;
    uint16_t wantMax;
    double wantGamma;
    bool wantToneCurve;
  };
  const Case cases[] = {
      {"none requested", -2, 0, 0, 32, 255, 1.0, false},
      {"48", 48, 0, 0, 48, 65535, 1.0, false},
      {"64", 64, 0, 0, 64, 65535, 1.0, false},
      {"tone-2 4, sRGB", -2, 4, 0, 32, 255, 1.0, true},
      {"tone-2 4, colour space 1", -2, 4, 1, 32, 255, 2.2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Open();
    VekBRawReadParam param = m->m_RawReadParam;
    const _VEKZMATRIX3 unit = VekZMatrix3::m_unit;
    const double gamma = 1.0;
    const auto target = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(c.colorSpace);
    ASSERT_EQ(param.SetColorSpace(VekBRawReadParam::COLORSPACE_MATRIX, &unit, &gamma, &target, nullptr), 0);
    ASSERT_EQ(param.SetTone2(static_cast<VekBRawReadParam::_TONE2_METHOD>(c.tone2), nullptr, nullptr), 0);
    ASSERT_EQ(Develop(m.get(), param, c.format), 0);
    const VekEImageServerFilterBackEnd* backEnd = m->m_spBackEnd.PeekContents();
    ASSERT_NE(backEnd, nullptr);
    EXPECT_EQ(backEnd->GetPixelFormat(), c.wantFormat);
    EXPECT_EQ(backEnd->GetPixelMaxValue().g, c.wantMax);
    EXPECT_DOUBLE_EQ(m->m_BackEndProfile.m_Gamma, c.wantGamma);
    EXPECT_EQ(m->m_BackEndProfile.m_Tone.GetCount() >= 2, c.wantToneCurve);
    EXPECT_EQ(m->GetImageInfo()->GetColorSpace(), c.colorSpace);
  }
}

int16_t TailICCProfile(int32_t kind, VekZBuffer<unsigned char>* out) {
  if (!out->Alloc(4)) return -1;
  for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<unsigned char>(kind + 1);
  return 0;
}

// The image information carries the host's profile of the output colour space, none for -1;
// the back end is rebuilt when the limited-gamma switch alone changes, or the user tone
// curves while the user tone is off.
TEST_F(DevelopISManagerTail, OutputProfileAndBackEndRebuilds) {
  VekEDevelopHostServices::SetGetICCProfileFunc(&TailICCProfile);
  struct Case {
    int32_t method;  // the colour-space method: 0 none (-1), 2 with target 1
    int32_t wantSpace;
    int32_t wantBytes;
  };
  for (const Case& c : {Case{0, -1, 0}, Case{2, 1, 4}}) {
    SCOPED_TRACE(c.method);
    auto m = Open();
    VekBRawReadParam param = m->m_RawReadParam;
    const _VEKZMATRIX3 unit = VekZMatrix3::m_unit;
    const double gamma = 1.0;
    const auto target = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(1);
    ASSERT_EQ(param.SetColorSpace(static_cast<VekBRawReadParam::_COLOR_SPACE>(c.method), &unit, &gamma, &target,
                                  nullptr),
              0);
    ASSERT_EQ(Develop(m.get(), param), 0);
    const VekEImageInfo* info = m->m_spLastIS.PeekContents()->GetImageInfoPtr();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetColorSpace(), c.wantSpace);
    const VekZBuffer<unsigned char>* icc = info->GetICCProfile();
    EXPECT_EQ(icc ? icc->GetCount() : 0, c.wantBytes);
    if (c.wantBytes) {
      EXPECT_EQ((*icc)[0], 2);
    }
  }
  VekEDevelopHostServices::SetGetICCProfileFunc(nullptr);

  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  ASSERT_EQ(Develop(m.get(), param), 0);
  const VekEImageServer* backEnd = m->m_spBackEnd.PeekContents();
  VekZGlobalFlags::m_bUseLimitedGamma = 0;
  m->m_bModified = 1;
  const int16_t status = m->Modify(m->m_RawReadParam, 0, 0);
  VekZGlobalFlags::m_bUseLimitedGamma = 1;
  ASSERT_EQ(status, 0);
  EXPECT_NE(m->m_spBackEnd.PeekContents(), backEnd);
  EXPECT_EQ(m->m_BackEndProfile.m_GammaSlopeLimit, 0);

  backEnd = m->m_spBackEnd.PeekContents();
  VekZCnvPolyLine curve;
  const _VEKZVECTOR2 points[2] = {{0.0, 0.1}, {1.0, 0.9}};
  ASSERT_EQ(curve.SetPoint(points, 2, 0), 0);
  ASSERT_EQ(param.SetUTone(VekBRawReadParam::UTONE_OFF, 0, &curve, VekBRawReadParam::UTONE_TYPE_DEFAULT, nullptr,
                           VekBRawReadParam::UTONE_TYPE_DEFAULT, nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT,
                           nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT),
            0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_NE(m->m_spBackEnd.PeekContents(), backEnd);
  EXPECT_FALSE(m->m_spBackEnd.PeekContents()->GetProfile()->m_AfterNonLinear1Enable);
}

TEST_F(DevelopISManagerTail, BlackLevelKnee) {
  struct Case {
    uint16_t black;
    double obShift;
    int32_t points;
    bool atOne;
  };
  const Case cases[] = {
      {0, 0.0, 0, false},      // no knee: T stays the identity
      {5, 0.0, 3, false},      // (x, x / 256) with x = 0.005 x the brightness gain
      {0, 0.003, 3, false},    // the OB shift alone
      {60000, 0.0, 3, true},   // a large black level: x limited to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.black);
    auto m = Open();
    VekBRawReadParam param = m->m_RawReadParam;
    param.m_OBShift = c.obShift;
    ASSERT_EQ(param.SetUTone(VekBRawReadParam::UTONE_OFF, c.black, nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT,
                             nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT, nullptr,
                             VekBRawReadParam::UTONE_TYPE_DEFAULT, nullptr, VekBRawReadParam::UTONE_TYPE_DEFAULT),
              0);
    ASSERT_EQ(Develop(m.get(), param), 0);
    const VekZCnvPolyLine& t = m->m_BackEndProfile.m_Tone;
    ASSERT_EQ(t.GetCount(), c.points);
    if (c.points == 3) {
      const _VEKZVECTOR2 knee = t.GetPoint(1);
      if (c.atOne) {
        EXPECT_DOUBLE_EQ(knee.x, 1.0);
      } else {
        EXPECT_GT(knee.x, 0.0);
        EXPECT_LT(knee.x, 1.0);
        EXPECT_DOUBLE_EQ(knee.y, knee.x / 256.0);
        EXPECT_DOUBLE_EQ(t.GetPoint(2).x, 1.0);
      }
    }
  }
}

// Every point and a few converted values of a curve, to compare exactly.
void TailAppendCurve(const VekZCnvPolyLine& c, std::vector<double>* out) {
  out->push_back(c.GetCount());
  for (int32_t i = 0; i < c.GetCount(); ++i) {
    out->push_back(c.GetPoint(i).x);
    out->push_back(c.GetPoint(i).y);
  }
  for (double x : {0.0, 0.003, 0.2, 0.461, 0.75, 1.0}) out->push_back(c.Convert(x, 0));
}

// The curves the back end and the manager's remembered parameters hold after a pass.
std::vector<double> TailStageCurves(const M& m) {
  std::vector<double> out;
  TailAppendCurve(m.m_BackEndProfile.m_Tone, &out);
  for (const VekZCnvPolyLine& c : m.m_BackEndParamLast.m_UTone) TailAppendCurve(c, &out);
  const VekEImageServerFilterBackEnd* backEnd = m.m_spBackEnd.PeekContents();
  out.push_back(backEnd != nullptr);
  if (!backEnd) return out;
  const VekZColorProfile* p = backEnd->GetProfile();
  TailAppendCurve(p->m_Tone, &out);
  for (const VekZColorNonlinear* n : {&p->m_AfterNonLinear1, &p->m_AfterTone})
    for (const VekZCnvPolyLine* c : {&n->m_LineB, &n->m_LineG, &n->m_LineR}) TailAppendCurve(*c, &out);
  return out;
}

// The colour set-up and the back end get the same curves whether their copies share the
// source's points or copy them, pass after pass; a shared copy changed later leaves the
// record it came from alone.
TEST_F(DevelopISManagerTail, SharedCurveCopiesGiveTheStagesTheSameCurves) {
  VekZCnvPolyLine tone, red, blue;
  const _VEKZVECTOR2 tonePoints[4] = {{0.0, 0.0}, {0.3, 0.4}, {0.7, 0.8}, {1.0, 1.0}};
  const _VEKZVECTOR2 redPoints[3] = {{0.0, 0.05}, {0.5, 0.6}, {1.0, 0.95}};
  const _VEKZVECTOR2 bluePoints[2] = {{0.0, 0.0}, {1.0, 0.5}};
  ASSERT_EQ(tone.SetPoint(tonePoints, 4, 0), 0);
  ASSERT_EQ(red.SetPoint(redPoints, 3, 0), 0);
  ASSERT_EQ(blue.SetPoint(bluePoints, 2, 0), 0);
  const auto type = VekBRawReadParam::UTONE_TYPE_DEFAULT;
  const auto userTone = static_cast<VekBRawReadParam::_UTONE_METHOD>(1);
  // Each pass's parameters: the tone-2 curve, the user curves with a black level (folded
  // into the tone curve as a knee), the contrast curve; then changes the back end must see.
  const auto passes = [&](const VekBRawReadParam& start) {
    std::vector<VekBRawReadParam> out(4, start);
    for (VekBRawReadParam& p : out) {
      EXPECT_EQ(p.SetTone2(VekBRawReadParam::TONE2_CURVE, &tone, nullptr), 0);
      EXPECT_EQ(p.SetUTone(userTone, 40, nullptr, type, &red, type, nullptr, type, &blue, type), 0);
    }
    const double contrast = 1.4, centre = 0.461, gamma = 1.1;
    EXPECT_EQ(out[1].SetContrast(VekBRawReadParam::CONTRAST_VALUES, &contrast, &centre, &gamma, nullptr), 0);
    out[2] = out[1];
    EXPECT_EQ(out[2].SetUTone(userTone, 0, &tone, type, &blue, type, &red, type, nullptr, type), 0);
    EXPECT_EQ(out[3].SetUTone(VekBRawReadParam::UTONE_OFF, 0, nullptr, type, nullptr, type, nullptr, type,
                              nullptr, type),
              0);
    return out;
  };
  auto shared = Open();
  auto copied = Open();
  shared->m_bShareCurveCopies = 1;
  copied->m_bShareCurveCopies = 0;
  const std::vector<VekBRawReadParam> params = passes(shared->m_RawReadParam);
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Develop(shared.get(), params[i]), 0);
    ASSERT_EQ(Develop(copied.get(), params[i]), 0);
    EXPECT_EQ(TailStageCurves(*shared), TailStageCurves(*copied));
  }

  // The remembered user curve shares the record's points; changing it gives it its own.
  auto m = Open();
  ASSERT_EQ(Develop(m.get(), params[0]), 0);
  ASSERT_EQ(m->m_BackEndParamLast.m_UTone[1].GetCount(), 3);
  const _VEKZVECTOR2 other[3] = {{0.0, 0.5}, {0.5, 0.5}, {1.0, 0.5}};
  ASSERT_EQ(m->m_BackEndParamLast.m_UTone[1].SetPoint(other, 3, 0), 0);
  VekZCnvPolyLine kept;
  VekBRawReadParam::_UTONE_TYPE types[4];
  m->m_RawReadParam.GetUTone(nullptr, nullptr, &types[0], &kept, &types[1], nullptr, &types[2], nullptr, &types[3]);
  std::vector<double> want, got;
  TailAppendCurve(red, &want);
  TailAppendCurve(kept, &got);
  EXPECT_EQ(got, want);
  // The next pass sees the remembered curve differ and builds the back end anew.
  const VekEImageServer* backEnd = m->m_spBackEnd.PeekContents();
  m->m_bModified = 1;
  ASSERT_EQ(m->Modify(m->m_RawReadParam, 0, 0), 0);
  EXPECT_NE(m->m_spBackEnd.PeekContents(), backEnd);
  std::vector<double> redLast;
  TailAppendCurve(m->m_BackEndParamLast.m_UTone[1], &redLast);
  EXPECT_EQ(redLast, want);
}

// The user tone tables: a two-point channel curve is sampled linearly even with a spline type;
// a table that cannot be allocated fails the rebuild.
TEST_F(DevelopISManagerTail, UserToneTables) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  VekZCnvPolyLine half;
  const _VEKZVECTOR2 points[2] = {{0.0, 0.0}, {1.0, 0.5}};
  ASSERT_EQ(half.SetPoint(points, 2, 0), 0);
  const auto spline = VekBRawReadParam::UTONE_TYPE_DEFAULT;
  ASSERT_EQ(param.SetUTone(static_cast<VekBRawReadParam::_UTONE_METHOD>(1), 0, nullptr, spline, &half, spline,
                           nullptr, spline, nullptr, spline),
            0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  const VekZColorProfile* p = m->m_spBackEnd.PeekContents()->GetProfile();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->m_AfterNonLinear1Enable);
  const VekZCnvPolyLine& red = p->m_AfterNonLinear1.m_LineR;
  ASSERT_EQ(red.GetCount(), 256);
  const double scale = red.GetPoint(255).x;
  for (int j = 0; j < 256; j += 17) {
    const double k = std::floor(0.5 * j + 0.5);  // the red curve at j / 255, in table steps
    EXPECT_NEAR(red.GetPoint(j).y / scale, k / 255.0, 1e-9) << j;
  }
  EXPECT_NEAR(p->m_AfterNonLinear1.m_LineG.GetPoint(100).y / scale, 100.0 / 255.0, 1e-9);

  // The same with every 256-point table refused, the tables made for this build (kept tables
  // of these curves need none: KeptUserToneTablesEqualTheMadeOnes refuses those of new ones).
#ifdef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures cannot be injected under the thread sanitizer";
#endif
  const bool saved = M::s_bShareUToneTables.exchange(false);
  auto failing = Open();
  tavrintest::g_arrayFailures.form = tavrintest::ArrayFailures::Form::Nothrow;
  tavrintest::g_arrayFailures.bytes = 256 * sizeof(_VEKZVECTOR2);
  const int16_t status = Develop(failing.get(), param);
  tavrintest::g_arrayFailures = {};
  M::s_bShareUToneTables = saved;
  EXPECT_EQ(status, -1);
}

// The user tone tables kept for equal curves and types give the back end what the tables made
// for every build give: curves of 0, 2 and many points, spline and polyline types, a change of
// curve or type between two develops of one manager, and the same settings once more.
TEST_F(DevelopISManagerTail, KeptUserToneTablesEqualTheMadeOnes) {
  const bool saved = M::s_bShareUToneTables.load();
  VekZCnvPolyLine two, three, many, bent, other, rising;
  const _VEKZVECTOR2 twoPoints[2] = {{0.0, 0.1}, {1.0, 0.8}};
  const _VEKZVECTOR2 threePoints[3] = {{0.0, 0.0}, {0.4, 0.6}, {1.0, 1.0}};
  const _VEKZVECTOR2 risingPoints[4] = {{0.0, 0.02}, {0.25, 0.4}, {0.6, 0.7}, {1.0, 0.97}};
  std::vector<_VEKZVECTOR2> manyPoints, otherPoints;
  for (int i = 0; i <= 40; ++i) {
    const double x = i / 40.0;
    manyPoints.push_back({x, std::pow(x, 0.6) * 0.9 + 0.05 * std::sin(7.0 * x)});
    otherPoints.push_back({x, std::pow(x, 1.4)});
  }
  ASSERT_EQ(two.SetPoint(twoPoints, 2, 0), 0);
  ASSERT_EQ(three.SetPoint(threePoints, 3, 0), 0);
  ASSERT_EQ(rising.SetPoint(risingPoints, 4, 0), 0);
  ASSERT_EQ(many.SetPoint(manyPoints.data(), static_cast<int32_t>(manyPoints.size()), 0), 0);
  ASSERT_EQ(other.SetPoint(otherPoints.data(), static_cast<int32_t>(otherPoints.size()), 0), 0);
  // The same ends, middle and quarters, one point between them moved.
  manyPoints[7].y += 0.125;
  ASSERT_EQ(bent.SetPoint(manyPoints.data(), static_cast<int32_t>(manyPoints.size()), 0), 0);
  const auto spline = VekBRawReadParam::UTONE_TYPE_DEFAULT;
  const auto polyline = static_cast<VekBRawReadParam::_UTONE_TYPE>(0);
  struct Case {
    const char* what;
    const VekZCnvPolyLine *rgb, *r, *g, *b;
    VekBRawReadParam::_UTONE_TYPE typeRGB, typeR, typeG, typeB;
  };
  const Case cases[] = {
      {"no curves", nullptr, nullptr, nullptr, nullptr, spline, spline, spline, spline},
      {"many-point RGB spline", &many, nullptr, nullptr, nullptr, spline, spline, spline, spline},
      {"one inner point moved", &bent, nullptr, nullptr, nullptr, spline, spline, spline, spline},
      {"as many other points", &other, nullptr, nullptr, nullptr, spline, spline, spline, spline},
      {"the same as a polyline", &many, nullptr, nullptr, nullptr, polyline, spline, spline, spline},
      {"two points, three, many", &two, &three, &many, &rising, spline, spline, polyline, spline},
      {"channels only, polylines", nullptr, &many, &two, &three, polyline, polyline, polyline, polyline},
      {"one channel's type changed", nullptr, &many, &two, &three, polyline, spline, polyline, polyline},
      {"many-point RGB spline again", &many, nullptr, nullptr, nullptr, spline, spline, spline, spline},
  };
  const auto userTone = static_cast<VekBRawReadParam::_UTONE_METHOD>(1);
  auto kept = Open();  // develops every case in turn
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekBRawReadParam param = kept->m_RawReadParam;
    ASSERT_EQ(param.SetUTone(userTone, 0, c.rgb, c.typeRGB, c.r, c.typeR, c.g, c.typeG, c.b, c.typeB), 0);
    M::s_bShareUToneTables = false;
    auto made = Open();
    const int16_t madeStatus = Develop(made.get(), param);
    M::s_bShareUToneTables = true;
    ASSERT_EQ(madeStatus, 0);
    ASSERT_EQ(Develop(kept.get(), param), 0);
    auto fresh = Open();
    ASSERT_EQ(Develop(fresh.get(), param), 0);
    const std::vector<double> want = TailStageCurves(*made);
    EXPECT_EQ(TailStageCurves(*kept), want);
    EXPECT_EQ(TailStageCurves(*fresh), want);
    // The converted values through the kept tables' shared points, at every table step.
    const VekZColorNonlinear& a = kept->m_spBackEnd.PeekContents()->GetProfile()->m_AfterNonLinear1;
    const VekZColorNonlinear& w = made->m_spBackEnd.PeekContents()->GetProfile()->m_AfterNonLinear1;
    for (int j = 0; j < 256; ++j) {
      const double x = j / 255.0 * w.m_LineR.GetPoint(255).x;
      ASSERT_EQ(a.m_LineR.Convert(x, 0), w.m_LineR.Convert(x, 0)) << j;
      ASSERT_EQ(a.m_LineG.ConvertSpline(x, 0.01, 0), w.m_LineG.ConvertSpline(x, 0.01, 0)) << j;
      ASSERT_EQ(a.m_LineB.Convert(x, 1), w.m_LineB.Convert(x, 1)) << j;
    }
  }

  // Tables that cannot be allocated for settings not kept fail the rebuild and keep nothing:
  // the next develop of those settings makes them.
#ifndef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  VekZCnvPolyLine unseen;
  const _VEKZVECTOR2 unseenPoints[3] = {{0.0, 0.0}, {0.5, 0.123456789}, {1.0, 1.0}};
  ASSERT_EQ(unseen.SetPoint(unseenPoints, 3, 0), 0);
  VekBRawReadParam param = kept->m_RawReadParam;
  ASSERT_EQ(param.SetUTone(userTone, 0, &unseen, spline, nullptr, spline, nullptr, spline, nullptr, spline), 0);
  auto failing = Open();
  tavrintest::g_arrayFailures.form = tavrintest::ArrayFailures::Form::Nothrow;
  tavrintest::g_arrayFailures.bytes = 256 * sizeof(_VEKZVECTOR2);
  const int16_t status = Develop(failing.get(), param);
  tavrintest::g_arrayFailures = {};
  EXPECT_EQ(status, -1);
  auto after = Open();
  ASSERT_EQ(Develop(after.get(), param), 0);
  M::s_bShareUToneTables = false;
  auto made = Open();
  const int16_t madeStatus = Develop(made.get(), param);
  M::s_bShareUToneTables = true;
  ASSERT_EQ(madeStatus, 0);
  EXPECT_EQ(TailStageCurves(*after), TailStageCurves(*made));
#endif
  M::s_bShareUToneTables = saved;
}

TEST_F(DevelopISManagerTail, FineColourPairsMustFitTheRememberedTables) {
  struct Case {
    const char* what;
    int32_t sources, destinations;
    int16_t want;
  };
  const Case cases[] = {
      {"16 pairs", 16, 16, 0},
      {"17 pairs", 17, 17, -1},
      {"fewer destinations", 4, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Open();
    VekBRawReadParam param = m->m_RawReadParam;
    VekZBuffer<_VEKZVECTOR3> src, dst;
    ASSERT_NE(src.Alloc(c.sources), nullptr);
    ASSERT_NE(dst.Alloc(c.destinations), nullptr);
    for (int32_t i = 0; i < c.sources; ++i) src[i] = _VEKZVECTOR3{50.0, 10.0 + i, 0.0};
    for (int32_t i = 0; i < c.destinations; ++i) dst[i] = _VEKZVECTOR3{50.0, 20.0 + i, 5.0};
    ASSERT_EQ(param.SetFineColorControl(static_cast<VekBRawReadParam::_FINECOLORCONTROL_METHOD>(1), &src, &dst), 0);
    ASSERT_EQ(Develop(m.get(), param), c.want);
    if (c.want == 0) {
      EXPECT_EQ(TailAfterRawSide(Names(*m)),
                (std::vector<std::string>{"VekEISFilter3DCM", "VekEISFilterUCS", "VekEISFilterLABTransform",
                                          "VekEISFilterUCS", "VekEImageServerFilterBackEnd", "VekEISFilterNop"}));
      EXPECT_EQ(m->m_LABTransformPointCountLast, 16);
    }
  }
}

TEST_F(DevelopISManagerTail, UnsharpMaskGroupAndItsRadius) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  const int32_t factor = 50;
  double radius = 1.5;
  const double threshold = 0.01;
  ASSERT_EQ(param.SetUSM(static_cast<VekBRawReadParam::_USM_METHOD>(1), &factor, &radius, &threshold), 0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(TailAfterRawSide(Names(*m)),
            (std::vector<std::string>{"VekEISFilter3DCM", "VekEISFilterUCS", "VekEISFilterGaussianPreprocess",
                                      "VekEISFilterGaussianPreprocess", "VekEISFilterGaussian", "VekEISFilterUCS",
                                      "VekEImageServerFilterBackEnd", "VekEISFilterNop"}));
  EXPECT_EQ(m->m_USMAfterParamLast.m_Threshold, 256);
  const VekEImageServer* d3 = m->m_sp3DCM.PeekContents();
  const VekEImageServer* ucs = m->m_spUCS.PeekContents();
  // Only the radius changes: the 3D mapping stays, the whole group is rebuilt.
  radius = 2.0;
  ASSERT_EQ(param.SetUSM(static_cast<VekBRawReadParam::_USM_METHOD>(1), &factor, &radius, &threshold), 0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(m->m_sp3DCM.PeekContents(), d3);
  EXPECT_NE(m->m_spUCS.PeekContents(), ucs);
  // Saturation alone keeps the 3D mapping.
  ASSERT_EQ(param.SetSaturation(VekBRawReadParam::SAT_PERCENT, 130, nullptr, 0), 0);
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(m->m_sp3DCM.PeekContents(), d3);
}

// The registry the develop graph searches in these tests.
VekZObjContainer<VekE3DCMManager>& TailRegistry() {
  static VekZObjContainer<VekE3DCMManager> registry;
  return registry;
}
int16_t TailSearch3DMapping(int32_t id, VekZObjContainer<VekZColor3DMapping>* out) {
  VekE3DCMManager* registry = TailRegistry().PeekContents();
  return registry ? registry->Search3DMapping(out, static_cast<uint32_t>(id), nullptr) : -1;
}

// A mapping baked from control colours and registered under its lattice's id reaches the 3D
// stage by the develop parameters' id, with the stage's matrix and maximum; an id that is not
// registered makes the stage without a mapping. The stage is kept while id and matrix stay.
TEST_F(DevelopISManagerTail, RegisteredMappingReachesThe3DStage) {
  VekZObjContainer<VekZColor3DMapping> mapping(new VekZColor3DMapping(VekE3DCMManager::kStoreMaxValue));
  VekZListTemplate<VekZVector3> from, to;
  for (int i = 0; i < 12; ++i) {
    const VekZVector3 s(-10.0 + 25 * (i % 4), 260.0 - 23 * i, 5.0 + 21 * ((i * 5) % 12));
    from.InsBottom(s);
    to.InsBottom(VekZVector3(0.9 * s.x + 8, 0.95 * s.y + 0.05 * s.x, 0.85 * s.z + 10));
  }
  ASSERT_EQ(0, mapping.PeekContents()->SetMapping(from, to, 0, 0));
  ASSERT_EQ(0, mapping.PeekContents()->CalcMapping());
  mapping.PeekContents()->GetLut()->m_ID3DLUT = 5;
  TailRegistry().ReleaseAndSet(new VekE3DCMManager());
  ASSERT_EQ(0, TailRegistry().PeekContents()->Append3DMapping(mapping));
  VekEDevelopHostServices::SetSearch3DMappingFunc(&TailSearch3DMapping);
  struct Restore {
    ~Restore() {
      VekEDevelopHostServices::SetSearch3DMappingFunc(nullptr);
      TailRegistry().ReleaseAndSet(static_cast<VekE3DCMManager*>(nullptr));
    }
  } restore;

  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  TailBilinear(&param);
  param.m_ID3D = 5;
  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(TailAfterRawSide(Names(*m)),
            (std::vector<std::string>{"VekEISFilter3DCM", "VekEImageServerFilterBackEnd", "VekEISFilterNop"}));
  auto* stage = dynamic_cast<VekEISFilter3DCM*>(m->m_sp3DCM.PeekContents());
  ASSERT_NE(nullptr, stage);
  EXPECT_EQ(mapping.PeekContents(), stage->Get3DMapping());
  // Three halves of the input's maximum (the fixture's 3640).
  EXPECT_EQ(5460, stage->m_TransformMax);
  EXPECT_EQ(5460, stage->GetPixelMaxValue().b);
  // Reading the chain runs the mapping at the stage's maximum.
  const VekZRect rect = m->m_spLastIS.PeekContents()->GetImageValidRect();
  const _VEKZRECT corner{rect.left, rect.top, rect.left + 8, rect.top + 2};
  std::vector<unsigned char> lines;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(m->m_spLastIS.PeekContents(), &corner, 8, 2, &lines));
  EXPECT_EQ(stage->GetPixelMaxValue().b, mapping.PeekContents()->m_MaxValue);

  ASSERT_EQ(Develop(m.get(), param), 0);
  EXPECT_EQ(stage, m->m_sp3DCM.PeekContents());  // nothing changed: kept
  param.m_ID3D = 6;
  ASSERT_EQ(Develop(m.get(), param), 0);
  auto* other = dynamic_cast<VekEISFilter3DCM*>(m->m_sp3DCM.PeekContents());
  ASSERT_NE(nullptr, other);
  EXPECT_NE(stage, other);
  EXPECT_EQ(nullptr, other->Get3DMapping());
}

// The control colours of the fine colour control cases (record units).
const _VEKZVECTOR3 kFineFrom[3] = {{20, 40, 60}, {-60, 10, 50}, {5, -90, 40}};
const _VEKZVECTOR3 kFineTo[3] = {{30, 30, 66}, {-50, 25, 50}, {5, -80, 35}};

// Develops with the fine colour control on, from kFineFrom to kFineTo.
void TailFineColourDevelop(M* m, VekBRawReadParam* param) {
  TailBilinear(param);
  VekZBuffer<_VEKZVECTOR3> src, dst;
  ASSERT_NE(src.Alloc(3), nullptr);
  ASSERT_NE(dst.Alloc(3), nullptr);
  for (int i = 0; i < 3; ++i) {
    src[i] = kFineFrom[i];
    dst[i] = kFineTo[i];
  }
  ASSERT_EQ(param->SetFineColorControl(static_cast<VekBRawReadParam::_FINECOLORCONTROL_METHOD>(1), &src, &dst), 0);
  m->SetDevelopParam(param, static_cast<M::_PIXEL_FORMAT>(-2), 0, 1);
  ASSERT_EQ(m->Modify(m->m_RawReadParam, 0, 0), 0);
}

// An active fine colour control: the 3D stage, the forward L*u*v* stage, the Lab transform
// with the manager's table and the reverse stage, each the library's own; their lines equal
// the same four stages set up by hand over the 3D stage's source.
TEST_F(DevelopISManagerTail, FineColourChainOfTheLibrarysStages) {
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  TailFineColourDevelop(m.get(), &param);
  if (HasFatalFailure()) return;
  const _VEKZVECTOR3* from = kFineFrom;
  const _VEKZVECTOR3* to = kFineTo;
  ASSERT_EQ(TailAfterRawSide(Names(*m)),
            (std::vector<std::string>{"VekEISFilter3DCM", "VekEISFilterUCS", "VekEISFilterLABTransform",
                                      "VekEISFilterUCS", "VekEImageServerFilterBackEnd", "VekEISFilterNop"}));
  auto* d3 = dynamic_cast<VekEISFilter3DCM*>(m->m_sp3DCM.PeekContents());
  auto* forward = dynamic_cast<VekEISFilterUCS*>(m->m_spUCS.PeekContents());
  auto* lab = dynamic_cast<VekEISFilterLABTransform*>(m->m_spLABTransform.PeekContents());
  auto* reverse = dynamic_cast<VekEISFilterUCS*>(m->m_spUCS2.PeekContents());
  ASSERT_TRUE(d3 && forward && lab && reverse);
  EXPECT_EQ(560, forward->GetPixelFormat());
  EXPECT_EQ(48, reverse->GetPixelFormat());
  ASSERT_EQ(m->m_spLABTransformLUT.PeekContents(), lab->m_spLUT.PeekContents());
  VekZObjContainer<VekEISFilterLABTransformLUT> table;
  ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(from, to, 3, &table));
  EXPECT_EQ(table.PeekContents()->m_Key, lab->m_spLUT.PeekContents()->m_Key);

  // The same four by hand over the 3D stage's source.
  VekEISFilter3DCM hand3d;
  ASSERT_EQ(0, hand3d.SetMatrix(d3->m_Matrix));
  ASSERT_EQ(0, hand3d.SetTransformMax(d3->m_TransformMax));
  ASSERT_EQ(0, hand3d.SetSrc(d3->GetSrc()));
  VekEISFilterUCS handForward, handReverse;
  VekEISFilterLABTransform handLab;
  ASSERT_EQ(0, handForward.SetSrc(&hand3d));
  ASSERT_EQ(0, handForward.SetPixelMaxValueSrc(&forward->m_MaxValueSrc));
  ASSERT_EQ(0, handForward.SetRGBMetrics(forward->m_UcsMetricsLast));
  ASSERT_EQ(0, handLab.SetSrc(&handForward));
  ASSERT_EQ(0, handLab.SetLUT(table));
  ASSERT_EQ(0, handReverse.SetSrc(&handLab));
  ASSERT_EQ(0, handReverse.SetPixelMaxValue(reverse->GetPixelMaxValue()));
  ASSERT_EQ(0, handReverse.SetRGBMetrics(reverse->m_UcsMetricsLast));
  const VekZRect rect = d3->GetImageValidRect();
  const _VEKZRECT part{rect.left, rect.top, rect.left + 32, rect.top + 8};
  std::vector<unsigned char> got, want, before;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(reverse, &part, 32, 8, &got));
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&handReverse, &part, 32, 8, &want));
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(d3, &part, 32, 8, &before));
  EXPECT_EQ(want, got);
  EXPECT_NE(before, got);  // the fine colour table moved colours
}

// Switches the cut of the L*u*v* group for a scope.
struct TailUCSThreadSwitch {
  explicit TailUCSThreadSwitch(bool on) : was(M::s_bThreadInUCSGroup.exchange(on)) {}
  ~TailUCSThreadSwitch() { M::s_bThreadInUCSGroup.store(was); }
  bool was;
};

// The stages of the chain from its end up to the input, as the chain runs (input first).
std::vector<const VekEImageServer*> TailStages(const VekEImageServer* end) {
  std::vector<const VekEImageServer*> stages;
  for (const VekEImageServer* s = end; s != nullptr && stages.size() < 200;) {
    stages.push_back(s);
    const auto* filter = dynamic_cast<const VekEImageServerFilter*>(s);
    s = filter != nullptr ? filter->GetSrc() : nullptr;
  }
  std::reverse(stages.begin(), stages.end());
  return stages;
}

// Wherever the thread position after sharpening is on, a thread stage sits right before the
// backward L*u*v* conversion (after the fine colour transform, or after the unsharp mask), the
// manager's m_spThreadUCSIS; with the switch off, or the position off, there is none. The
// chain's end gives the same lines either way over a picture longer than the stage's line
// buffers (a small FIFO wraps many times), a rebuild with nothing changed keeps the stage, one
// with the position switched off removes it, and without the group there is no stage either.
TEST_F(DevelopISManagerTail, AThreadStageCutsTheUCSGroupBeforeItsBackwardConversion) {
  const std::string vrw = GraphFixture("make_vrw.py", "ucs-cut.VRW", "--pattern smooth --width 160 --height 300");
  ASSERT_FALSE(vrw.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(vrw);
  ASSERT_FALSE(bytes.empty());
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  enum Group { kFine, kUSM, kNone };
  struct Case {
    const char* what;
    Group group;
    bool switchOn, positionOn, cut;
  };
  const Case cases[] = {
      {"fine colour", kFine, true, true, true},        {"unsharp mask", kUSM, true, true, true},
      {"switch off", kFine, false, true, false},       {"position off", kFine, true, false, false},
      {"no L*u*v* group", kNone, true, true, false},
  };
  std::vector<unsigned char> former[2];  // the lines of the chain without the cut, by group
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TailUCSThreadSwitch on(c.switchOn);
    auto m = std::make_unique<M>();
    m->DisableMultiThread();
    m->DisableParallelThread();
    m->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    ASSERT_EQ(0, m->SetMultiThread(M::AFTER_SHARP, c.positionOn ? 1 : 0));
    VekYPathSpecA path;
    path.Set("/nowhere/ucs-cut.VRW");
    ASSERT_EQ(0, m->Open(&path, &storage, 0));
    VekBRawReadParam param = m->m_RawReadParam;
    if (c.group == kFine) {
      TailFineColourDevelop(m.get(), &param);
      if (HasFatalFailure()) return;
    } else {
      TailBilinear(&param);
      if (c.group == kUSM) {
        const int32_t factor = 80;
        double radius = 1.5;
        const double threshold = 0.0;
        ASSERT_EQ(0, param.SetUSM(static_cast<VekBRawReadParam::_USM_METHOD>(1), &factor, &radius, &threshold));
      }
      ASSERT_EQ(0, Develop(m.get(), param));
    }
    VekEISThread* thread = m->m_spThreadUCSIS.PeekContents();
    EXPECT_EQ(c.cut, thread != nullptr);
    const std::vector<const VekEImageServer*> stages = TailStages(m->m_spLastIS.PeekContents());
    const auto reverse = std::find(stages.begin(), stages.end(), m->m_spUCS2.PeekContents());
    if (c.group == kNone) {
      EXPECT_EQ(nullptr, m->m_spUCS2.PeekContents());
    } else {
      ASSERT_NE(reverse, stages.end());
      ASSERT_NE(reverse, stages.begin());
      const VekEImageServer* before = *(reverse - 1);
      if (c.cut) {
        EXPECT_EQ(before, thread);
        const VekEImageServer* fed = *(reverse - 2);
        EXPECT_EQ(fed, c.group == kFine ? m->m_spLABTransform.PeekContents() : m->m_spUSMAfter.PeekContents());
      } else {
        EXPECT_EQ(nullptr, dynamic_cast<const VekEISThread*>(before));
      }
    }
    // No other thread stage in the chain.
    const size_t threads = std::count_if(stages.begin(), stages.end(), [](const VekEImageServer* s) {
      return dynamic_cast<const VekEISThread*>(s) != nullptr;
    });
    EXPECT_EQ(c.cut ? 1u : 0u, threads);

    // The whole picture at the chain's end: the lines of the chain without the cut.
    VekEImageServer* end = m->m_spLastIS.PeekContents();
    const VekZRect rect = end->GetImageValidRect();
    ASSERT_GT(rect.Height(), 4 * M::kUCSThreadFIFOLines);
    std::vector<unsigned char> lines;
    ASSERT_TRUE(GraphReadRect(end, rect, &lines));
    if (c.group != kNone) {
      std::vector<unsigned char>& want = former[c.group];
      if (!c.cut && want.empty()) want = lines;
      if (!want.empty()) {
        EXPECT_TRUE(want == lines) << "the cut changed the chain's lines";
      }
    }
    if (c.cut) {
      // Read again through the kept stage, then with the position off: the stage goes.
      ASSERT_EQ(0, Develop(m.get(), param));
      EXPECT_EQ(thread, m->m_spThreadUCSIS.PeekContents());
      std::vector<unsigned char> again;
      ASSERT_TRUE(GraphReadRect(m->m_spLastIS.PeekContents(), rect, &again));
      EXPECT_TRUE(again == lines);
      ASSERT_EQ(0, m->SetMultiThread(M::AFTER_SHARP, 0));
      ASSERT_EQ(0, Develop(m.get(), param));
      EXPECT_EQ(nullptr, m->m_spThreadUCSIS.PeekContents());
      std::vector<unsigned char> without;
      ASSERT_TRUE(GraphReadRect(m->m_spLastIS.PeekContents(), rect, &without));
      EXPECT_TRUE(without == lines);
      std::vector<unsigned char>& want = former[c.group];
      if (want.empty()) want = without;
    }
  }
  EXPECT_FALSE(former[kFine].empty());
  EXPECT_FALSE(former[kUSM].empty());
}

// The four stages of the fine colour control as the manager builds them, against the numpy
// models of the four (the 3D stage's matrix, the L*u*v* converters' integer forms, the Lab
// table transform) run one after the other on the 3D stage's source lines: every channel
// equal (the models are integer-exact). The converter model builds its tables in Python: a full-size case.
class DevelopISManagerTailFullSize : public DevelopISManagerTail {};

// Runs one of the numpy models with the arguments; true when it succeeded.
bool TailRunModel(const char* python, const std::string& model, const std::string& arguments) {
  const std::string command = std::string(python) + " '" + TAVRIN_SOURCE_DIR + "/" + model + "' " + arguments;
  return std::system(command.c_str()) == 0;
}

std::vector<unsigned char> TailFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void TailWriteBytes(const std::string& path, const unsigned char* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// RGB2XYZ, XYZ2RGB (column by column), the white's x and y and the white luminance of a
// converter, as the converter model's job line begins.
std::string TailConverterJob(const VekZColorUCS& conv, int32_t white) {
  std::string line;
  char buf[64];
  for (const _VEKZMATRIX3* m : {&conv.m_RGB2XYZ, &conv.m_XYZ2RGB})
    for (const _VEKZVECTOR3& c : m->v)
      for (double v : {c.x, c.y, c.z}) {
        std::snprintf(buf, sizeof buf, "%.17g ", v);
        line += buf;
      }
  std::snprintf(buf, sizeof buf, "%.17g %.17g %d ", conv.m_WhitexyY.x, conv.m_WhitexyY.y, white);
  return line + buf;
}

TEST_F(DevelopISManagerTailFullSize, FineColourChainEqualsTheModelsOfItsStages) {
  const char* python = tavrintest::NumpyPython();
  if (!python) TAVRIN_SKIP_OR_FAIL("python3 with numpy: the stage models cannot run");
  auto m = Open();
  VekBRawReadParam param = m->m_RawReadParam;
  TailFineColourDevelop(m.get(), &param);
  if (HasFatalFailure()) return;
  auto* d3 = dynamic_cast<VekEISFilter3DCM*>(m->m_sp3DCM.PeekContents());
  auto* forward = dynamic_cast<VekEISFilterUCS*>(m->m_spUCS.PeekContents());
  auto* lab = dynamic_cast<VekEISFilterLABTransform*>(m->m_spLABTransform.PeekContents());
  auto* reverse = dynamic_cast<VekEISFilterUCS*>(m->m_spUCS2.PeekContents());
  ASSERT_TRUE(d3 && forward && lab && reverse);
  ASSERT_TRUE(forward->m_UcsConv.PeekContents() && reverse->m_UcsConv.PeekContents());
  const VekZRect rect = d3->GetImageValidRect();
  const int32_t w = std::min<int32_t>(64, rect.Width()), h = std::min<int32_t>(16, rect.Height());
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  const _VEKZRECT part{rect.left, rect.top, rect.left + w, rect.top + h};
  std::vector<unsigned char> source, got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(d3->GetSrc(), &part, w, h, &source));
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(reverse, &part, w, h, &got));
  const size_t bytes = static_cast<size_t>(w) * h * 6;
  ASSERT_EQ(bytes, source.size());
  ASSERT_EQ(bytes, got.size());

  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-fine-colour-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string at = folder + "/";
  // The 3D stage: its matrix and maximum (no lattice is registered).
  TailWriteBytes(at + "source", source.data(), source.size());
  {
    std::ofstream cases(at + "cm3d.cases");
    cases << d3->GetPixelMaxValue().b;
    char v[100];
    for (const _VEKZVECTOR3& c : d3->m_Matrix.v) {
      std::snprintf(v, sizeof v, " %.17g %.17g %.17g", c.x, c.y, c.z);
      cases << v;
    }
    cases << "\n";
  }
  ASSERT_TRUE(TailRunModel(python, "VekE/VEKE_Libraries/colorfilters/tests/model/cm3d_model.py",
                           "'" + at + "source' '" + at + "cm3d.cases' '" + at + "cm3d.out'"));
  std::vector<unsigned char> step = TailFileBytes(at + "cm3d.out");
  ASSERT_EQ(bytes + 36, step.size());
  TailWriteBytes(at + "matrixed", step.data(), bytes);
  // The forward L*u*v* stage (the converter's table route) and the reverse one, one job each.
  {
    std::ofstream jobs(at + "forward.jobs");
    jobs << TailConverterJob(*forward->m_UcsConv.PeekContents(), forward->m_UcsWorkMaxLast) << at << "matrixed "
         << at << "matrixed " << at << "matrixed " << at << "forward\n";
  }
  ASSERT_TRUE(TailRunModel(python, "VekZ/color/tests/model/ucs_model.py", "'" + at + "forward.jobs'"));
  step = TailFileBytes(at + "forward.converths");
  ASSERT_EQ(bytes, step.size());
  // The Lab table transform from the control colours.
  {
    std::ofstream points(at + "lab.points");
    points.precision(17);
    points << 3 << "\n";
    for (const _VEKZVECTOR3* list : {kFineFrom, kFineTo})
      for (int i = 0; i < 3; ++i) points << list[i].x << " " << list[i].y << " " << list[i].z << "\n";
  }
  ASSERT_TRUE(TailRunModel(python, "VekE/VEKE_Libraries/colorfilters/tests/model/labtransform_model.py",
                           "'" + at + "lab.points' '" + at + "forward.converths' '" + at + "lab.out'"));
  step = TailFileBytes(at + "lab.out");
  const size_t nodeBytes = 129 * 129 * 3 * 2;
  ASSERT_EQ(nodeBytes + bytes, step.size());
  TailWriteBytes(at + "transformed", step.data() + nodeBytes, bytes);
  {
    std::ofstream jobs(at + "reverse.jobs");
    jobs << TailConverterJob(*reverse->m_UcsConv.PeekContents(), reverse->m_UcsWorkMaxLast) << at << "source "
         << at << "transformed " << at << "transformed " << at << "reverse\n";
  }
  ASSERT_TRUE(TailRunModel(python, "VekZ/color/tests/model/ucs_model.py", "'" + at + "reverse.jobs'"));
  const std::vector<unsigned char> want = TailFileBytes(at + "reverse.rconverths");
  ASSERT_EQ(bytes, want.size());

  int32_t worst = 0;
  size_t differing = 0;
  for (size_t i = 0; i < bytes; i += 2) {
    const int32_t a = got[i] | got[i + 1] << 8, b = want[i] | want[i + 1] << 8;
    worst = std::max(worst, std::abs(a - b));
    differing += a != b;
  }
  EXPECT_EQ(0, worst) << differing << " of " << bytes / 2 << " channels differ";
  EXPECT_NE(source, got);  // the chain moved colours
}

}  // namespace
