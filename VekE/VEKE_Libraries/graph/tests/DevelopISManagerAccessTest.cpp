// Reaching the developed chain: the end, the raw points, rectangles and pyramid factors,
// sub-image servers, importing another manager, the output colour transform, and the
// automatic settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISInputBayerDNG.h"
#include "VekERegion.h"
#include "VekYPathSpec.h"
#include "VekZGlobalFlags.h"
#include "VekEHostServices.h"
#include "VekZFile.h"
#include "VekZStorageMemory.h"
#include "VekZWBCalc.h"
#include "VekZcmsTransform.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;

namespace {

// A DNG input that names an intermediate image for the IFD-2 kind and records what the
// manager asks of it: the sub-image number, the pixel format of the open and cache imports.
class AccessSpyInput : public VekEISInputBayerDNG {
 public:
  // The statics start at -9, a value the spy itself never hands out (it names sub-image 1 or -1),
  // so a test can tell "not called" from a real answer. They are static because the manager
  // creates the input through a factory and the test has no pointer to the object.
  static inline int32_t s_LastSubImage = -9;
  static inline int32_t s_LastFormat = -9;
  static inline int32_t s_ImportCalls = 0;
  static inline VekEImageServer* s_ImportSource = nullptr;
  static inline uint8_t s_ImportFlag = 0;
  static void Reset() {
    s_LastSubImage = s_LastFormat = -9;
    s_ImportCalls = 0;
    s_ImportSource = nullptr;
    s_ImportFlag = 0;
  }
  // The number is recorded but not passed to the base class, so the DNG bytes open in the same way
  // whatever sub-image the manager selects.
  int16_t SetIntermediateSubImageNo(int32_t n) override {
    s_LastSubImage = n;
    return 0;
  }
  // This answer steers CreateSubImageIS: 1 for SIK_IFD2 sends the manager down the path that
  // develops a duplicate, while -1 for other kinds makes it give up with nothing developed.
  int32_t GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const override { return kind == VekEImageTypeDefine::SIK_IFD2 ? 1 : -1; }
  // The format asked for is recorded and then replaced by -2 for the base class, so a request such
  // as 48 can be checked without changing how the test file is opened.
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override {
    s_LastFormat = format;
    return VekEISInputBayerDNG::Open(storage, static_cast<_PIXEL_FORMAT>(-2));
  }
  // Nothing is imported and the base class is not called. The source is kept as a plain pointer
  // without a reference, so it serves for comparing addresses while the source manager is alive.
  int16_t ImportCache(VekEImageServer* other, uint8_t flag) override {
    ++s_ImportCalls;
    s_ImportSource = other;
    s_ImportFlag = flag;
    return 0;
  }
};

// SetInputFactory takes the address of a plain function, so the spy's construction is wrapped in
// one. The new object goes to the caller.
VekEImageServerInput* NewAccessSpyInput() { return new AccessSpyInput(); }

// A manager whose duplicates stay reachable after the operation that made them.
class AccessDupKeepingManager : public VekEDevelopISManager {
 public:
  // Declaring the copy constructor below suppresses the implicit default constructor, so it has to
  // be asked for here.
  AccessDupKeepingManager() = default;
  AccessDupKeepingManager(const AccessDupKeepingManager& source) : VekEDevelopISManager(source) {}
  // The copy is put in the static holder before it is returned, so the test can still read its
  // settings after the manager that asked for it has let it go.
  VekEDevelopISManager* Dup() const override {
    auto* copy = new AccessDupKeepingManager(*this);
    s_LastDup.ReleaseAndSet(copy);
    return copy;
  }
  // The holder outlives a single test. A test that fills it must empty it again, or a later check
  // that no duplicate was made would find the old one.
  static inline VekZObjContainer<VekEDevelopISManager> s_LastDup;
};

// A host transform that converts nothing.
class AccessNullTransform : public VekZcmsTransform {
 public:
  uint8_t TransformPixels32(const _VEKZPIXEL32*, _VEKZPIXEL32*, int32_t) override { return 0; }
  uint8_t TransformPixels48(const _VEKZPIXEL48*, _VEKZPIXEL32*, int32_t) override { return 0; }
  int16_t ConvertTccb(VekZTccb*, VekZTccb*) override { return -1; }
};

// The facade's file storages: a path names its file reference.
VekZStorageFile* AccessStorageOfSpec(const void* file, uint8_t) {
  if (file == nullptr) return nullptr;
  return new VekZStorageFile(VekZFileSpecify4html(*static_cast<const tOSXFileSpec*>(file)));
}

// This is stricter than testing for an empty rectangle: {5, 5, 5, 5} has no area but fails here,
// because the accessors are expected to report four zeros when there is no chain.
bool AccessRectIsZero(const _VEKZRECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

class DevelopISManagerAccess : public InputEnvForTests {
 protected:
  // The files are made once for the suite.
  static void SetUpTestSuite() {
    // Without the fixture tools the paths stay empty. SetUp tests for the same condition before it
    // asserts on the paths, so the missing tool is reported and not an empty string.
    if (!GraphFixtureMissing().empty()) return;
    s_VrwPath = GraphFixture("make_vrw.py", "access.VRW", "");
    s_NoPreviewPath = GraphFixture("make_vrw.py", "access-nopreview.VRW", "--preview none");
    // The 1000 x 600 size is relied on below: the pyramid factors are worked out from a width near
    // 1000, and the orientation test expects the two sides to change places.
    s_DngPath = GraphFixture("make_dng.py", "access.dng", "--bits 12 --width 1000 --height 600");
  }
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    ASSERT_FALSE(s_VrwPath.empty());
    ASSERT_FALSE(s_NoPreviewPath.empty());
    ASSERT_FALSE(s_DngPath.empty());
    m_VrwPath = s_VrwPath;
    m_NoPreviewPath = s_NoPreviewPath;
    m_DngPath = s_DngPath;
    // The bytes are read again for each test, so a test works on its own buffers even though the
    // files on disk are shared by the suite.
    m_Vrw = tavrintest::ReadFileBytes(m_VrwPath);
    m_NoPreview = tavrintest::ReadFileBytes(m_NoPreviewPath);
    m_Dng = tavrintest::ReadFileBytes(m_DngPath);
    ASSERT_FALSE(m_Vrw.empty());
    ASSERT_FALSE(m_NoPreview.empty());
    ASSERT_FALSE(m_Dng.empty());
    AccessSpyInput::Reset();
    // The current set is fetched, one entry replaced and the whole set stored again, which leaves
    // the other factories as they were registered.
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = &AccessStorageOfSpec;
    VekEHostServices::SetFactories(factories);
  }
  void TearDown() override {
    // The input factory and the region flag are process-wide. Both are put back here even if a
    // test stopped at an assertion, so the spy and the diamond region do not leak into later
    // tests.
    VekEDevelopStageFactory::SetInputFactory(212, nullptr);
    VekZGlobalFlags::m_bSupportVekERegionTest = 0;
    InputEnvForTests::TearDown();
  }
  // A storage over the bytes whose marker is not at the start.
  static std::unique_ptr<VekZStorageMemory> StorageOf(std::vector<unsigned char>& bytes) {
    auto storage = std::make_unique<VekZStorageMemory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // An open that read from the current position would begin at byte 17 and miss the file header,
    // so these tests also show that the manager seeks for itself.
    VekZStorageTools::SeekStorage(storage.get(), 17, STORAGE_FROM_BEGIN);
    return storage;
  }
  // The directory does not exist, so the image data has to come from the storage. The name still
  // matters because its extension selects the input class: a .nef name over DNG bytes reaches the
  // input registered under 212.
  int16_t OpenBytes(M* manager, std::vector<unsigned char>& bytes, const char* name) {
    // Open receives a bare pointer, so the fixture keeps the storage alive. The managers are
    // locals of the test body and are gone before the fixture is destroyed.
    m_Storages.push_back(StorageOf(bytes));
    VekYPathSpecA path;
    path.Set((std::string("/nowhere/") + name).c_str());
    manager->DisableMultiThread();
    return manager->Open(&path, m_Storages.back().get(), 0);
  }

  static inline std::string s_VrwPath, s_NoPreviewPath, s_DngPath;
  std::string m_VrwPath, m_NoPreviewPath, m_DngPath;
  std::vector<unsigned char> m_Vrw, m_NoPreview, m_Dng;
  // Declared after the byte vectors, so it is destroyed before them and a storage does not outlast
  // the buffer it was made over.
  std::vector<std::unique_ptr<VekZStorageMemory>> m_Storages;
};

// ---- the end of the chain and the raw points ----

TEST_F(DevelopISManagerAccess, WithoutInputEveryAccessFails) {
  M manager;
  VekZObjContainer<VekEImageServer> out;
  EXPECT_EQ(manager.GetIS(&out, 0), -1);
  // A null holder fails here because there is no input. Once an input is open the same call
  // succeeds and just updates the chain, as the next test shows.
  EXPECT_EQ(manager.GetIS(nullptr, 0), -1);
  EXPECT_EQ(manager.GetRAWInputIS(&out), -1);
  EXPECT_EQ(manager.GetLinearRAWInputIS(&out), -1);
  EXPECT_EQ(out.PeekContents(), nullptr);
  // The rectangle accessors have no status to return, so a failure shows as four zeros, while the
  // pyramid factor uses -1, which cannot be mistaken for a real factor.
  EXPECT_TRUE(AccessRectIsZero(manager.GetImageRect()));
  EXPECT_TRUE(AccessRectIsZero(manager.GetImageValidRect()));
  EXPECT_EQ(manager.CalcPyramidResolutionFact(100, nullptr), -1);
}

TEST_F(DevelopISManagerAccess, GetISHandsOutTheEndAndSkipsWhenNothingChanged) {
  M manager;
  ASSERT_EQ(OpenBytes(&manager, m_Vrw, "shot.VRW"), 0);
  VekZObjContainer<VekEImageServer> first, second;
  ASSERT_EQ(manager.GetIS(&first, 0), 0);
  ASSERT_NE(first.PeekContents(), nullptr);
  // The holder receives the very object at the end of the chain, not a copy, so the pointers must
  // match.
  EXPECT_EQ(first.PeekContents(), manager.m_spLastIS.PeekContents());
  EXPECT_FALSE(manager.IsModified());

  // Nothing changed: the same end, and a chain point emptied by hand is not rebuilt.
  manager.m_spRAWInputIS.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  ASSERT_EQ(manager.GetIS(&second, 0), 0);
  EXPECT_EQ(second.PeekContents(), first.PeekContents());
  EXPECT_EQ(manager.m_spRAWInputIS.PeekContents(), nullptr);

  // A null holder still brings the chain up to date: the other flag rebuilds.
  EXPECT_EQ(manager.GetIS(nullptr, 1), 0);
  EXPECT_EQ(manager.m_bLastModifyFlag, 1);
  EXPECT_NE(manager.m_spRAWInputIS.PeekContents(), nullptr);

  // The handed-out end outlives the manager's chain.
  EXPECT_EQ(manager.Close(), 0);
  EXPECT_GE(first.PeekContents()->GetRefCount(), 1);
  // The rectangle is read after Close to show that the object still answers on its own, and not
  // just that its memory is still held.
  EXPECT_GT(static_cast<_VEKZRECT>(first.PeekContents()->GetImageRect()).right, 0);
}

TEST_F(DevelopISManagerAccess, RawPointsFollowTheRebuild) {
  M manager;
  // The DNG input keeps the develop parameters as they are given.
  ASSERT_EQ(OpenBytes(&manager, m_Dng, "shot.dng"), 0);
  // A null holder is refused before any rebuild.
  EXPECT_EQ(manager.GetRAWInputIS(nullptr), -1);
  EXPECT_EQ(manager.GetLinearRAWInputIS(nullptr), -1);
  // Opening leaves the manager marked as modified, and a refused call must not clear that mark or
  // fill the chain. The first successful access below does both.
  EXPECT_TRUE(manager.IsModified());
  EXPECT_EQ(manager.m_spRAWInputIS.PeekContents(), nullptr);

  VekZObjContainer<VekEImageServer> raw, linear;
  VekZObjContainer<VekEImageServerInput> input;
  ASSERT_EQ(manager.GetRAWInputIS(&raw), 0);
  ASSERT_EQ(manager.GetBayerInputIS(&input), 0);
  EXPECT_FALSE(manager.IsModified());
  // For this input the raw point is the input stage itself. Both pointers are brought to the base
  // type so that the comparison is between addresses of the same kind.
  EXPECT_EQ(raw.PeekContents(), static_cast<VekEImageServer*>(input.PeekContents()));
  // The linear raw point exists once the chain reaches demosaic.
  const int16_t status = manager.GetLinearRAWInputIS(&linear);
  // Both outcomes are accepted, so the test does not depend on how far the chain runs. What it
  // pins is that the status and the member agree: 0 with a stage present, -1 without one.
  EXPECT_EQ(status, manager.m_spLinearRAWInputIS.PeekContents() ? 0 : -1);
  EXPECT_EQ(linear.PeekContents(), manager.m_spLinearRAWInputIS.PeekContents());

  // A failing rebuild passes its status through and hands nothing out.
  VekBRawReadParam param = manager.m_RawReadParam;
  const double gain = 1.0;
  // Method 5 makes the develop step fail while the input stays open, which separates a failed
  // rebuild from the case without an input tested earlier.
  param.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(5), &gain, nullptr);
  manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
  VekZObjContainer<VekEImageServer> none;
  EXPECT_EQ(manager.GetRAWInputIS(&none), -1);
  EXPECT_EQ(manager.GetIS(&none, 0), -1);
  EXPECT_EQ(none.PeekContents(), nullptr);
  // The chain had been built successfully before the parameters changed, so zeros here show that
  // the old rectangle is not reported once a rebuild fails.
  EXPECT_TRUE(AccessRectIsZero(manager.GetImageValidRect()));
  EXPECT_EQ(manager.CalcPyramidResolutionFact(100, nullptr), -1);
}

TEST_F(DevelopISManagerAccess, RectanglesAndPyramidFactorsOfTheEnd) {
  M manager;
  ASSERT_EQ(OpenBytes(&manager, m_Dng, "wide.dng"), 0);
  VekZObjContainer<VekEImageServer> end;
  ASSERT_EQ(manager.GetIS(&end, 0), 0);
  const _VEKZRECT rect = manager.GetImageRect(), valid = manager.GetImageValidRect();
  const _VEKZRECT endRect = static_cast<_VEKZRECT>(end.PeekContents()->GetImageRect());
  const _VEKZRECT endValid = static_cast<_VEKZRECT>(end.PeekContents()->GetImageValidRect());
  // Only the size of the image rectangle is compared, while the valid rectangle must match edge by
  // edge.
  EXPECT_EQ(rect.right - rect.left, endRect.right - endRect.left);
  EXPECT_EQ(rect.bottom - rect.top, endRect.bottom - endRect.top);
  EXPECT_EQ(valid.left, endValid.left);
  EXPECT_EQ(valid.right, endValid.right);
  EXPECT_EQ(valid.top, endValid.top);
  EXPECT_EQ(valid.bottom, endValid.bottom);

  // The larger side is the width, 1000 less what the stages trim at the edges (at most 8):
  // each minimum below picks the same factor anywhere in that range.
  ASSERT_NEAR(valid.right - valid.left, 1000, 8);
  ASSERT_LT(valid.bottom - valid.top, valid.right - valid.left);
  const int32_t four = 4;
  struct Row {
    int32_t minSize;
    const int32_t* divisor;
    int32_t factor;
  };
  // The factor is the larger side divided by the minimum, rounded down: 1000 / 95 gives 10, and
  // 1000 / 61 gives 16. With divisor 4 the 10 drops to 8, the next lower multiple. 1000 / 2000
  // would give 0 and is raised to 1. 1000 / 600 gives 1, where rounding to the nearest would give
  // 2.
  for (const Row& r : {Row{95, nullptr, 10}, Row{95, &four, 8}, Row{2000, nullptr, 1}, Row{600, nullptr, 1},
                       Row{61, nullptr, 16}}) {
    EXPECT_EQ(manager.CalcPyramidResolutionFact(r.minSize, r.divisor), r.factor)
        << r.minSize << (r.divisor ? " /4" : "");
  }
}

TEST_F(DevelopISManagerAccess, RegionTestGivesTheEndADiamond) {
  M manager;
  ASSERT_EQ(OpenBytes(&manager, m_Dng, "wide.dng"), 0);
  VekZObjContainer<VekEImageServer> end;
  ASSERT_EQ(manager.GetIS(&end, 0), 0);
  // This reading with the flag off is the baseline: the end carries no region by default, so the
  // four points found later come from the flag.
  EXPECT_EQ(end.PeekContents()->GetAccessRegion().GetPointCount(), 0);

  VekZGlobalFlags::m_bSupportVekERegionTest = 1;
  // No setting of the manager has changed since the last call, yet the region must appear, so the
  // flag has to take effect even when the chain is up to date.
  ASSERT_EQ(manager.GetIS(&end, 0), 0);
  const _VEKZRECT v = static_cast<_VEKZRECT>(end.PeekContents()->GetImageValidRect());
  const VekERegion region = end.PeekContents()->GetAccessRegion();
  ASSERT_EQ(region.GetPointCount(), 4);
  // The sums are halved as doubles, so an odd sum keeps its half: edges 0 and 999 give 499.5. The
  // vertices run top, right, bottom, left. For a valid rectangle of 0..1000 by 0..600 they are
  // (500, 0), (1000, 300), (500, 600) and (0, 300).
  const double midX = (v.left + v.right) * 0.5, midY = (v.top + v.bottom) * 0.5;
  const _VEKZVECTOR2 expected[4] = {{midX, double(v.top)}, {double(v.right), midY}, {midX, double(v.bottom)},
                                    {double(v.left), midY}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(region.m_Polygon.GetVertex(i).x, expected[i].x) << i;
    EXPECT_DOUBLE_EQ(region.m_Polygon.GetVertex(i).y, expected[i].y) << i;
  }
}

// ---- sub-images ----

TEST_F(DevelopISManagerAccess, SubImagesFromTheInputOrNone) {
  struct Row {
    const char* name;
    std::vector<unsigned char>* bytes;
    std::string* file;
    bool fromStorage;
    int32_t kind;
    int16_t status;
    int32_t width;  // of the sub-image; 0 when there is none
  };
  // The storage and file rows of a pair must give the same result, so the origin of the bytes
  // makes no difference to the answer. A failed row expects an empty holder as well as -1.
  const Row rows[] = {
      {"thumbnail from a storage", &m_Vrw, &m_VrwPath, true, 0x1, 0, 160},
      {"thumbnail from the file", &m_Vrw, &m_VrwPath, false, 0x1, 0, 160},
      {"no preview, no intermediate image", &m_NoPreview, &m_NoPreviewPath, true, 0x1000, -1, 0},
      {"no preview, from the file", &m_NoPreview, &m_NoPreviewPath, false, 0x1000, -1, 0},
      {"a DNG without thumbnail", &m_Dng, &m_DngPath, true, 0x1, -1, 0},
  };
  for (const Row& r : rows) {
    M manager;
    // The mark is cleared by hand on a manager that has not opened anything, so if it is set
    // afterwards, CreateSubImageIS changed the manager it was called on.
    manager.m_bModified = 0;
    std::unique_ptr<VekZStorageMemory> storage = StorageOf(*r.bytes);
    VekYPathSpecA path;
    path.Set(r.file->c_str());
    VekZObjContainer<VekEImageServer> out;
    // With a null storage the manager has to open the path itself, which goes through the file
    // storage factory installed in SetUp. The path is passed in both cases.
    EXPECT_EQ(manager.CreateSubImageIS(&out, &path, r.fromStorage ? storage.get() : nullptr,
                                       static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(r.kind), -1, 1, 1),
              r.status)
        << r.name;
    // This has to stop the test on a mismatch, because the block below dereferences the holder
    // whenever a width is expected.
    ASSERT_EQ(out.PeekContents() != nullptr, r.width != 0) << r.name;
    if (r.width != 0) {
      const _VEKZRECT rect = static_cast<_VEKZRECT>(out.PeekContents()->GetImageRect());
      EXPECT_EQ(rect.right - rect.left, r.width) << r.name;
    }
    // The manager itself is not touched.
    EXPECT_FALSE(manager.IsModified()) << r.name;
    EXPECT_EQ(manager.m_spInputIS.PeekContents(), nullptr) << r.name;
  }

  // Refusals: no holder, a kind without input class.
  M manager;
  VekYPathSpecA path;
  path.Set(m_VrwPath.c_str());
  EXPECT_EQ(manager.CreateSubImageIS(nullptr, &path, nullptr, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1, 1, 1), -1);
  VekZObjContainer<VekEImageServer> out;
  path.Set("/nowhere/picture.jpg");
  EXPECT_EQ(manager.CreateSubImageIS(&out, &path, nullptr, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1, 1, 1), -1);
  EXPECT_EQ(out.PeekContents(), nullptr);
}

TEST_F(DevelopISManagerAccess, AnIntermediateImageIsDevelopedByADuplicate) {
  ASSERT_EQ(VekEDevelopStageFactory::SetInputFactory(212, &NewAccessSpyInput), 0);
  AccessDupKeepingManager manager;
  manager.m_bModified = 0;
  std::unique_ptr<VekZStorageMemory> storage = StorageOf(m_Dng);
  VekYPathSpecA path;
  path.Set("/nowhere/shot.nef");
  VekZObjContainer<VekEImageServer> out;
  // The last two arguments are the orientation switch and the orientation, and they turn up in the
  // duplicate as 0 and 8. The 320 does not shrink the result here, which stays at about 600 x
  // 1000.
  ASSERT_EQ(manager.CreateSubImageIS(&out, &path, storage.get(), VekEImageTypeDefine::SIK_IFD2, 320, 0, 8), 0);
  ASSERT_NE(out.PeekContents(), nullptr);
  const _VEKZRECT valid = static_cast<_VEKZRECT>(out.PeekContents()->GetImageValidRect());
  // Orientation 8 turns the 1000 x 600 image upright.
  EXPECT_NEAR(valid.right - valid.left, 600, 8);
  EXPECT_NEAR(valid.bottom - valid.top, 1000, 8);
  // The duplicate opened sub-image 1 as a 48-bit image, with unit gains, no caches and the
  // orientation asked for, and let its chain go afterwards.
  EXPECT_EQ(AccessSpyInput::s_LastSubImage, 1);
  EXPECT_EQ(AccessSpyInput::s_LastFormat, 48);
  const VekEDevelopISManager* dup = AccessDupKeepingManager::s_LastDup.PeekContents();
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->m_IntermediateSubImageNo, 1);
  EXPECT_EQ(dup->m_gcBrightness, M::GAIN_NONE);
  EXPECT_EQ(dup->m_gcWB, M::GAIN_NONE);
  for (M::_CACHE_CONTROL cc : {dup->m_ccAfterTMC, dup->m_ccAfterDemosaic, dup->m_ccAfterSharp, dup->m_ccAfterZoom}) {
    EXPECT_EQ(cc, M::CACHE_OFF);
  }
  EXPECT_EQ(dup->m_bApplyImageOrientation, 0);
  EXPECT_EQ(dup->m_Orientation, 8);
  // The duplicate has dropped its stages, yet the rectangle of the result could be read above: the
  // caller's holder keeps the finished image alive by itself.
  EXPECT_EQ(dup->m_spInputIS.PeekContents(), nullptr);
  EXPECT_EQ(dup->m_spLastIS.PeekContents(), nullptr);
  // The manager's own settings stay.
  EXPECT_EQ(manager.m_gcWB, M::GAIN_AUTO);
  EXPECT_EQ(manager.m_Orientation, 1);
  EXPECT_FALSE(manager.IsModified());
  // Emptying the holder here lets the last check of this test show that the second call made no
  // duplicate.
  AccessDupKeepingManager::s_LastDup.ReleaseAndSet(static_cast<VekEDevelopISManager*>(nullptr));

  // A kind the input names nothing for: -1, nothing developed.
  AccessSpyInput::Reset();
  VekZObjContainer<VekEImageServer> none;
  EXPECT_EQ(manager.CreateSubImageIS(&none, &path, storage.get(), VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, -1, 1, 1),
            -1);
  EXPECT_EQ(none.PeekContents(), nullptr);
  // The spy was reset before the call, so -9 means that no sub-image was selected at all, not that
  // -1 was passed on.
  EXPECT_EQ(AccessSpyInput::s_LastSubImage, -9);
  EXPECT_EQ(AccessDupKeepingManager::s_LastDup.PeekContents(), nullptr);
}

// ---- import ----

TEST_F(DevelopISManagerAccess, ImportFromAManagerWithoutCachedStages) {
  M manager;
  ASSERT_EQ(OpenBytes(&manager, m_Vrw, "shot.VRW"), 0);
  // Building the chain first clears the modified mark and gives the manager stages of its own.
  // Without this the checks after the import would prove nothing about them.
  ASSERT_EQ(manager.GetIS(nullptr, 0), 0);
  VekEImageServerInput* ownInput = manager.m_spInputIS.PeekContents();

  // The source has no input open, so there is nothing for Import to bring up to date or take
  // caches from. That is not an error: the settings are still copied and the result is 0.
  M source;
  VekBRawReadParam param = source.m_RawReadParam;
  const double r = 1.25, b = 0.75;
  param.SetWhiteBalance(static_cast<VekBRawReadParam::_WB_METHOD>(2), &r, &b, nullptr, nullptr);
  source.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 0, 6);
  source.SetCache(M::CACHE_OFF, M::CACHE_ON, M::CACHE_OFF, M::CACHE_ON);
  source.SetGainControlMethod(M::GAIN_NONE, M::GAIN_ALL);
  VekZObjContainer<VekZWBCalc> calc(new VekZWBCalc());
  // The three diagonal values differ from each other and from the default 1.0, so the 3.0 checked
  // later shows that the middle row arrived. The ratios and limits also differ from their defaults
  // for this reason.
  const _VEKZMATRIX3 matrix{{{2.0, 0.0, 0.0}, {0.0, 3.0, 0.0}, {0.0, 0.0, 4.0}}};
  source.SetAutoCalcInfo(calc, matrix, _VEKZVECTOR3{0.2, 0.5, 0.3}, 12, 80);
  source.SetAutoWBDefaultKelvin(6500.0, -0.002);

  ASSERT_EQ(manager.Import(source, 1), 0);
  EXPECT_TRUE(manager.m_RawReadParam == source.m_RawReadParam);
  EXPECT_EQ(manager.m_bApplyImageOrientation, 0);
  EXPECT_EQ(manager.m_Orientation, 6);
  EXPECT_EQ(manager.m_ccAfterTMC, M::CACHE_OFF);
  EXPECT_EQ(manager.m_ccAfterDemosaic, M::CACHE_ON);
  EXPECT_EQ(manager.m_ccAfterZoom, M::CACHE_ON);
  EXPECT_EQ(manager.m_gcBrightness, M::GAIN_NONE);
  EXPECT_EQ(manager.m_gcWB, M::GAIN_ALL);
  // This manager's stages stay its own; the automatic settings are the source's.
  EXPECT_EQ(manager.m_spInputIS.PeekContents(), ownInput);
  // The old end stays in place after the import although the manager is marked as modified. It is
  // out of date until the next access rebuilds the chain.
  EXPECT_NE(manager.m_spLastIS.PeekContents(), nullptr);
  // The calculator is shared by reference and not cloned, so both managers point to the same
  // object.
  EXPECT_EQ(manager.m_spWBCalc.PeekContents(), calc.PeekContents());
  EXPECT_EQ(manager.m_AutoCalcMatrix.v[1].y, 3.0);
  EXPECT_EQ(manager.m_AutoCalcRatio.x, 0.2);
  EXPECT_EQ(manager.m_AutoCalcLimit[0], 12);
  EXPECT_EQ(manager.m_AutoCalcLimit[1], 80);
  EXPECT_EQ(manager.m_AutoWBDefaultKelvin, 6500.0);
  EXPECT_EQ(manager.m_AutoWBDefaultTint, -0.002);
  EXPECT_EQ(manager.m_bAutoWBDefaultGain, 0);
  EXPECT_TRUE(manager.IsModified());
}

TEST_F(DevelopISManagerAccess, ImportHandsCachesOnOnlyAfterASuccessfulRebuild) {
  ASSERT_EQ(VekEDevelopStageFactory::SetInputFactory(212, &NewAccessSpyInput), 0);
  M manager, source;
  ASSERT_EQ(OpenBytes(&manager, m_Dng, "mine.nef"), 0);
  ASSERT_EQ(OpenBytes(&source, m_Dng, "theirs.nef"), 0);
  // This setting is the probe for how far Import gets: it must be missing from the manager after
  // the failed import and present after the successful one.
  source.SetAutoWBDefaultGain(1.2, 0.8);

  // A rebuild that fails: the parameters are copied, nothing else.
  VekBRawReadParam failing = source.m_RawReadParam;
  const double gain = 1.0;
  failing.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(5), &gain, nullptr);
  source.SetDevelopParam(&failing, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
  // Import copies the parameters first and then rebuilds the source, so a failure in the source
  // leaves the manager with the new parameters, including the ones that failed, but without caches
  // or automatic settings.
  EXPECT_EQ(manager.Import(source, 1), -1);
  EXPECT_TRUE(manager.m_RawReadParam == failing);
  EXPECT_EQ(AccessSpyInput::s_ImportCalls, 0);
  EXPECT_EQ(manager.m_bAutoWBDefaultGain, 0);
  EXPECT_TRUE(manager.IsModified());

  // A rebuild that succeeds: the input takes the source input's cache with the flag.
  VekZObjContainer<VekBRawReadParam> defaults;
  // Fresh defaults replace the failing brightness method, so the same two managers can be imported
  // again, this time with a source that rebuilds.
  ASSERT_EQ(M::CreateDefaultRawReadParam(&defaults), 0);
  source.SetDevelopParam(defaults.PeekContents(), static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
  EXPECT_EQ(manager.Import(source, 1), 0);
  // The counter was 0 after the failed attempt, so the 1 belongs to this import alone.
  EXPECT_EQ(AccessSpyInput::s_ImportCalls, 1);
  EXPECT_EQ(AccessSpyInput::s_ImportSource, static_cast<VekEImageServer*>(source.m_spInputIS.PeekContents()));
  EXPECT_EQ(AccessSpyInput::s_ImportFlag, 1);
  EXPECT_EQ(manager.m_bAutoWBDefaultGain, 1);
  // Comparing doubles exactly is sound here because the values are copied and not calculated.
  EXPECT_EQ(manager.m_AutoWBDefaultGain[0], 1.2);
  EXPECT_EQ(manager.m_AutoWBDefaultGain[1], 0.8);
}

// ---- the output colour transform ----

TEST(DevelopISManagerCmsTransform, SetResetAndInit) {
  M manager;
  // The mark is cleared by hand before each step that must leave it alone, so that it reflects
  // just the call that follows.
  manager.m_bModified = 0;
  // Resetting when no transform is set changes nothing, so the chain must not be marked for a
  // rebuild. Setting the same object twice below follows the same rule.
  EXPECT_EQ(manager.ResetCmsTransform(), 0);
  EXPECT_FALSE(manager.IsModified());

  VekZObjContainer<VekZcmsTransform> transform(new AccessNullTransform());
  EXPECT_EQ(manager.SetCmsTransform(transform), 0);
  EXPECT_TRUE(manager.IsModified());
  manager.m_bModified = 0;
  EXPECT_EQ(manager.SetCmsTransform(transform), 0);  // the same object
  EXPECT_FALSE(manager.IsModified());

  // Dup returns a raw pointer that the caller owns. The copy takes its own reference to the
  // transform, so resetting the manager below does not take it from the copy.
  std::unique_ptr<M> copy(manager.Dup());
  EXPECT_EQ(copy->m_spCmsTransform.PeekContents(), transform.PeekContents());
  EXPECT_EQ(manager.ResetCmsTransform(), 0);
  EXPECT_TRUE(manager.IsModified());
  EXPECT_EQ(manager.m_spCmsTransform.PeekContents(), nullptr);
  EXPECT_EQ(copy->Init(), 0);
  EXPECT_EQ(copy->m_spCmsTransform.PeekContents(), nullptr);
  // The manager gave up its reference in ResetCmsTransform and the copy in Init, so just the
  // test's holder is left. A higher count would mean a leaked reference.
  EXPECT_EQ(transform.PeekContents()->GetRefCount(), 1);
}

// ---- automatic settings ----

TEST(DevelopISManagerAutoSettings, SettersMarkAndInitForgets) {
  M manager;
  EXPECT_EQ(manager.m_spWBCalc.PeekContents(), nullptr);
  EXPECT_EQ(manager.m_AutoCalcMatrix.v[0].x, 1.0);
  EXPECT_EQ(manager.m_AutoCalcMatrix.v[0].y, 0.0);
  EXPECT_EQ(manager.m_AutoCalcRatio.y, 0.6);
  EXPECT_EQ(manager.m_AutoCalcLimit[1], 160);
  EXPECT_EQ(manager.m_AutoWBDefaultKelvin, 5200.0);
  EXPECT_EQ(manager.m_AutoWBDefaultTint, 0.003);

  VekZObjContainer<VekZWBCalc> calc(new VekZWBCalc());
  // Each setter marks the manager; only the two default white-point setters touch the flag.
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. What they need, the
    // manager and the calculator, comes in as arguments.
    void (*set)(M*, const VekZObjContainer<VekZWBCalc>&);
    // For the two default white-point setters the flag starts at the opposite of what is expected,
    // so a setter that left it alone would fail: gain takes 0 to 1, Kelvin takes 1 to 0. The
    // SetAutoCalcInfo rows start at 1 and must keep it.
    uint8_t flagBefore, flagAfter;
  };
  const Row rows[] = {
      {"SetAutoCalcInfo",
       [](M* m, const VekZObjContainer<VekZWBCalc>& c) {
         m->SetAutoCalcInfo(c, _VEKZMATRIX3{{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}}, _VEKZVECTOR3{1, 1, 1}, 4, 40);
       },
       1, 1},
      {"SetAutoWBDefaultGain", [](M* m, const VekZObjContainer<VekZWBCalc>&) { m->SetAutoWBDefaultGain(1.2, 0.8); },
       0, 1},
      {"SetAutoWBDefaultKelvin",
       [](M* m, const VekZObjContainer<VekZWBCalc>&) { m->SetAutoWBDefaultKelvin(3200.0, 0.0); }, 1, 0},
      {"SetAutoCalcInfo without arguments", [](M* m, const VekZObjContainer<VekZWBCalc>&) { m->SetAutoCalcInfo(); },
       1, 1},
  };
  // The rows share one manager and their order matters: the last row must undo the calculator,
  // matrix and limits of the first, while the 3200 set just before it must survive.
  for (const Row& r : rows) {
    manager.m_bAutoWBDefaultGain = r.flagBefore;
    manager.m_bModified = 0;
    r.set(&manager, calc);
    EXPECT_TRUE(manager.IsModified()) << r.name;
    EXPECT_EQ(manager.m_bAutoWBDefaultGain, r.flagAfter) << r.name;
  }
  // The argument-less form restored the scan settings but kept the default white point.
  EXPECT_EQ(manager.m_spWBCalc.PeekContents(), nullptr);
  EXPECT_EQ(manager.m_AutoCalcMatrix.v[2].z, 1.0);
  EXPECT_EQ(manager.m_AutoCalcLimit[0], 8);
  EXPECT_EQ(manager.m_AutoWBDefaultKelvin, 3200.0);

  // A copy shares the calculator; Init forgets everything.
  manager.SetAutoCalcInfo(calc, manager.m_AutoCalcMatrix, manager.m_AutoCalcRatio, 8, 160);
  std::unique_ptr<M> copy(manager.Dup());
  EXPECT_EQ(copy->m_spWBCalc.PeekContents(), calc.PeekContents());
  EXPECT_EQ(copy->m_AutoWBDefaultKelvin, 3200.0);
  // Close brings the automatic settings back to their defaults too, so the 3200 K and the gains of
  // 1.2 and 0.8 from the table are gone.
  EXPECT_EQ(manager.Close(), 0);
  EXPECT_EQ(manager.m_spWBCalc.PeekContents(), nullptr);
  EXPECT_EQ(manager.m_AutoWBDefaultKelvin, 5200.0);
  EXPECT_EQ(manager.m_AutoWBDefaultGain[0], 1.0);
  EXPECT_EQ(manager.m_bAutoWBDefaultGain, 0);
  // Two holders remain, the test's own and the copy's. The closed manager must have released its
  // reference without affecting the copy.
  EXPECT_EQ(calc.PeekContents()->GetRefCount(), 2);
}

TEST(DevelopISManagerAutoSettings, CalculatorAndRedBlueSearchRefusals) {
  M manager;
  VekZObjContainer<VekEAutoWBCalc0> out;
  // Without a calculator from the host: -1.
  EXPECT_EQ(manager.GetAutoWBCalc0(&out), -1);
  // The holder passed in is a temporary that ends with this statement, so the next call works only
  // because the manager keeps a reference of its own.
  manager.SetAutoCalcInfo(VekZObjContainer<VekZWBCalc>(new VekZWBCalc()), manager.m_AutoCalcMatrix,
                          manager.m_AutoCalcRatio, 8, 160);
  EXPECT_EQ(manager.GetAutoWBCalc0(&out), 0);
  EXPECT_NE(static_cast<const VekZObjContainerBase&>(out).PeekContents(), nullptr);

  // A left edge of -1000 is a signal and not a coordinate: it asks for automatic areas. The second
  // rectangle is an ordinary 40 x 40 area.
  const _VEKZRECT automatic{-1000, 0, 0, 0}, area{10, 10, 50, 50};
  struct Row {
    const char* name;
    const _VEKZRECT* rect;
  };
  // Without a rectangle nothing changes; without an input the first trial's develop fails.
  for (const Row& r : {Row{"no rectangle", nullptr}, Row{"automatic areas", &automatic}, Row{"one area", &area}}) {
    // Each row starts from a fresh copy of the manager's parameters, so changes made by one trial
    // do not carry over into the next.
    VekBRawReadParam param = manager.m_RawReadParam;
    EXPECT_EQ(manager.CalcAutoRB(&param, 1, r.rect), -1) << r.name;
    // Unchanged parameters are promised just for the null rectangle, which is refused before a
    // trial starts. The other rows check the status alone.
    if (r.rect == nullptr) {
      EXPECT_TRUE(param == manager.m_RawReadParam) << r.name;
    }
  }
  VekBRawReadParam param = manager.m_RawReadParam;
  // CalcAutoRBArea must behave like CalcAutoRB with the -1000 rectangle. Without an input both
  // give -1, so it is the statuses that are compared here, not found gains.
  EXPECT_EQ(manager.CalcAutoRBArea(&param, 1), manager.CalcAutoRB(&param, 1, &automatic));
}

}  // namespace
