// The host's hook on the maker's readers: it sees the develop record after the maker's
// settings were mapped and held back, its changes reach the develop chain, and a hook that
// refuses fails the read.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"

#include "VekBRawReadParam.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorParamHook.h"
#include "VekYPathSpec.h"
#include "TestSkip.h"

namespace {

// Carries data both ways between a test and its hook through the hook's user pointer. The test
// sets setMethod and answer before the read; the hook writes calls and methodSeen, and the test
// checks them afterwards. The object lives on the test's stack, so it has to be alive for every
// read made while the hook is registered.
struct HookSeen {
  int calls = 0;
  // Overwritten on each call, so it holds what the last call saw; -1 means the hook has not run.
  int32_t methodSeen = -1;
  int32_t setMethod = -1;  // -1: leave the record alone
  // Becomes the hook's return value: with 0 the read goes on, with -1 the tests expect it to give
  // no image.
  int16_t answer = 0;
};

int16_t HookTestHook(VekBRawReadParam* param, void* user) {
  auto* seen = static_cast<HookSeen*>(user);
  ++seen->calls;
  // Read before any change below, so methodSeen is the method as the reader delivered it. The null
  // arguments leave out the other values; just the returned method matters here.
  seen->methodSeen = static_cast<int32_t>(param->GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr));
  // The test is >= 0 and not > 0 because 0 is itself a demosaic method, the one that unlinked
  // methods come back to.
  if (seen->setMethod >= 0)
    param->SetDevelopMethod(static_cast<VekBRawReadParam::_DEVELOP_METHOD>(seen->setMethod), nullptr, nullptr,
                            nullptr, 0, 0, 0, 128);
  return seen->answer;
}

class VelmorParamHook : public MakerLibraryTest {
 protected:
  VelmorParamHook() : MakerLibraryTest("tavrin-maker-hook") {}

  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) TAVRIN_SKIP_OR_FAIL("/usr/bin/python3 is absent (Debian package python3)");
    MakerLibraryTest::SetUp();
    m_File = m_Root + "/in.VRW";
    // The paths stand in single quotes for the shell, so a root containing such a quote would
    // break the command. The generator's output is discarded, which leaves its exit status as the
    // sole sign of failure.
    const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/tools/fixtures/make_vrw.py' --out '" + m_File +
                                "' --drop 0x0400,0x0401 >/dev/null 2>&1";
    // A failure here keeps the test body from running, but gtest still calls TearDown.
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  void TearDown() override {
    // The hook is registered through a free function and outlives the fixture object, so it is
    // cleared here; otherwise the next test's reads would call it with a pointer to a dead
    // HookSeen.
    VekEVelmorSetParamHook(nullptr, nullptr);
    MakerLibraryTest::TearDown();
  }

  // Reads the fixture with the maker's defaults (or the settings given); the image (or null)
  // and the chain's stages.
  VekZObjContainer<VekEImageServerTccb> Read(std::vector<std::string>* stages,
                                             const VekEVelmorDevelopParameter* asked = nullptr) {
    VekYPathSpecA path;
    path.Set(m_File.c_str());
    VekEVelmorDevelopParameter settings;
    // Works on a copy, since the reader gets a non-const pointer and the caller's settings are
    // const.
    if (asked != nullptr) settings = *asked;
    VekZObjContainer<VekEDevelopISManager> manager;
    VekZObjContainer<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager, nullptr));
    // A read that failed may leave no manager or no last stage; stages then stays as it was.
    const VekEImageServer* end = manager.PeekContents() ? manager.PeekContents()->m_spLastIS.PeekContents() : nullptr;
    if (end != nullptr) {
      VekZString text;
      end->DebugTraceISChain(&text);
      const std::string all(static_cast<const char*>(text));
      // Each stage's name follows its "ClassName:" label and runs to the next space. In
      // "ClassName:VekEISFilterRB x" the label is found at 0, at becomes 10, the space is at 24,
      // and substr(10, 14) gives "VekEISFilterRB". Moving past the label also keeps the next
      // search from finding it again. With no space left, the length is huge and substr stops at
      // the end of the text.
      for (size_t at = all.find("ClassName:"); at != std::string::npos; at = all.find("ClassName:", at)) {
        at += 10;
        // Names are copied and appended: the manager goes out of scope on return, and a caller
        // that reuses its vector must clear it first.
        stages->push_back(all.substr(at, all.find(' ', at) - at));
      }
    }
    return image;
  }

  std::string m_File;
};

TEST_F(VelmorParamHook, SeesTheHeldBackRecordAndChangesTheChain) {
  HookSeen seen;
  seen.setMethod = 10;
  VekEVelmorSetParamHook(&HookTestHook, &seen);
  std::vector<std::string> stages;
  const VekZObjContainer<VekEImageServerTccb> image = Read(&stages);
  ASSERT_NE(nullptr, image.PeekContents());
  // A lower bound, so the test does not depend on how often one read calls the hook.
  EXPECT_GE(seen.calls, 1);
  // The maker's mapping: the high-quality demosaic with the chroma noise reduction, kept.
  EXPECT_EQ(VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS, seen.methodSeen);
  // Method 10, set by the hook, has to show up as the NN stage; the missing BL stage shows that
  // the read did not fall back to the bilinear demosaic.
  EXPECT_NE(stages.end(), std::find(stages.begin(), stages.end(), "VekEISDevelopDemosaicNN"));
  EXPECT_EQ(stages.end(), std::find(stages.begin(), stages.end(), "VekEISDevelopDemosaicBL"));
}

TEST_F(VelmorParamHook, ARefusingHookFailsTheReadAndAClearedOneIsGone) {
  HookSeen seen;
  seen.answer = -1;
  VekEVelmorSetParamHook(&HookTestHook, &seen);
  std::vector<std::string> stages;
  EXPECT_EQ(nullptr, Read(&stages).PeekContents());
  // Shows that the hook was reached, so the null image above is not from a failure before it.
  EXPECT_GE(seen.calls, 1);

  VekEVelmorSetParamHook(nullptr, nullptr);
  // Taken after clearing: a hook still registered would raise the count and, with answer still -1,
  // fail the next read too.
  const int calls = seen.calls;
  stages.clear();
  // The same file now develops, so the earlier refusal was the hook's and not the file's.
  EXPECT_NE(nullptr, Read(&stages).PeekContents());
  EXPECT_EQ(calls, seen.calls);
  EXPECT_NE(stages.end(), std::find(stages.begin(), stages.end(), "VekEISDevelopDemosaicBV16"));
  EXPECT_NE(stages.end(), std::find(stages.begin(), stages.end(), "VekEISFilterCromaNRV"));
}

// Settings that ask for the lens distortion or a rotation develop through the distortion stage,
// those that ask for the red/blue aberration through the red/blue stage; the defaults through
// neither.
TEST_F(VelmorParamHook, TheLensCorrectionsTheSettingsAskForAreInTheChain) {
  // The two flags are the stages expected for each row: rotation 1.0 alone, for example, needs the
  // distortion stage and must not bring in the red/blue one.
  const struct {
    const char* what;
    int32_t distortion, red;
    double rotation;
    bool distortionStage, rbStage;
  } cases[] = {
      {"defaults", 0, 0, 0.0, false, false},
      {"distortion", 20, 0, 0.0, true, false},
      {"rotation", 0, 0, 1.0, true, false},
      {"red/blue aberration", 0, 2, 0.0, false, true},
      {"all three", 20, 2, 1.0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VekEVelmorDevelopParameter settings;
    // The setters have to accept the zeros of the defaults row as well; a refused value ends the
    // whole test, not just this case.
    ASSERT_EQ(0, settings.SetDistMNFactor(c.distortion));
    ASSERT_EQ(0, settings.SetRBFactorManR(c.red));
    ASSERT_EQ(0, settings.SetRARotateAng(c.rotation));
    std::vector<std::string> stages;
    ASSERT_NE(nullptr, Read(&stages, &settings).PeekContents());
    const auto has = [&stages](const char* name) {
      return std::find(stages.begin(), stages.end(), name) != stages.end();
    };
    // Compared as equal rather than just true, so a stage that turns up unasked fails as well as
    // one that is missing.
    EXPECT_EQ(c.distortionStage, has("VekEISFilterDistortion"));
    EXPECT_EQ(c.rbStage, has("VekEISFilterRB"));
  }
}

// The record's defaults ask for the BV16 demosaic (1000), which the library links: it stays,
// as the DC setting does; the sharpening and the shading stay as the record asks. A demosaic
// the library does not link (the camera's own) comes back to the bilinear one.
TEST(VelmorHoldToLinkedStages, TheRecordsDefaultsComeBackToTheLinkedStages) {
  VekBRawReadParam param;
  // Pins the starting value; without it the check after the call could pass on a record that began
  // with some other method.
  ASSERT_EQ(VekBRawReadParam::DEVELOP_DEFAULT, param.m_DevelopMethod);
  VekEVelmorHoldToLinkedStages(&param);
  EXPECT_EQ(VekBRawReadParam::DEVELOP_DEFAULT, param.m_DevelopMethod);
  // Several values sit right beside methods that are kept: 999 and 1001 on either side of 1000, 11
  // after 10, 102 after 101. A range check in place of exact matches would let some of them
  // through.
  for (const int32_t unlinked : {6, 11, 102, 208, 301, 999, 1001}) {
    VekBRawReadParam other;
    // Written straight into the field, so no setter can refuse or change the number first.
    other.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(unlinked);
    VekEVelmorHoldToLinkedStages(&other);
    EXPECT_EQ(0, static_cast<int32_t>(other.m_DevelopMethod)) << unlinked;
  }
  EXPECT_EQ(VekBRawReadParam::DC_DEFAULT, param.m_DCMethod);
  // Compares with a fresh record, while the next line names the value, so a changed default is
  // noticed as well as a changed record.
  EXPECT_EQ(VekBRawReadParam().m_SharpMethod, param.m_SharpMethod);
  EXPECT_EQ(VekBRawReadParam::SHARP_DEFAULT, param.m_SharpMethod);
  VekBRawReadParam shaded;
  const double factor = 0.5, angle = 1.0;
  shaded.SetShading(VekBRawReadParam::SHADING_ANGLE, &factor, nullptr, nullptr, nullptr, &angle, nullptr, nullptr);
  VekEVelmorHoldToLinkedStages(&shaded);
  EXPECT_EQ(VekBRawReadParam::SHADING_ANGLE, shaded.m_ShadingMethod);
  VekEVelmorHoldToLinkedStages(nullptr);  // no record: nothing happens
}

// The lens distortion, the red/blue aberration and the rotation/keystone are the library's own
// stages: a record that asks for them keeps its methods and values.
TEST(VelmorHoldToLinkedStages, TheLensGeometryCorrectionsStay) {
  // All nine values differ, so a value that ends up in another's field shows in the comparisons
  // below.
  const double adopt = 0.8, pow3 = 0.7, pow5 = 0.1;
  const double red = 0.004, blue = -0.003;
  const double rotation = 0.02, vertical = 0.3, horizontal = -0.2, shift = 0.5;
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture the constants above and take them by
    // index from the values array instead. An ASSERT inside a lambda leaves just that lambda; the
    // case then goes on.
    void (*set)(VekBRawReadParam*, const double*);
  } cases[] = {
      {"distortion",
       [](VekBRawReadParam* p, const double* v) {
         ASSERT_EQ(0, p->SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(3), &v[0], nullptr, nullptr,
                                       nullptr, &v[1], &v[2]));
       }},
      {"red/blue aberration",
       [](VekBRawReadParam* p, const double* v) {
         // v[0] is passed twice, giving both colours the adoption factor 0.8; v[3] and v[4] are
         // the red and blue linear factors, 0.004 and -0.003.
         ASSERT_EQ(0, p->SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(3), &v[0], &v[0], nullptr, nullptr,
                                         &v[3], &v[4]));
       }},
      {"rotation and keystone",
       [](VekBRawReadParam* p, const double* v) {
         ASSERT_EQ(0, p->SetRotAffine(static_cast<VekBRawReadParam::_ROTAFFINE_METHOD>(1), &v[5], &v[6], &v[7], &v[8]));
       }},
      {"all three",
       [](VekBRawReadParam* p, const double* v) {
         ASSERT_EQ(0, p->SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(3), &v[0], nullptr, nullptr,
                                       nullptr, &v[1], &v[2]));
         ASSERT_EQ(0, p->SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(3), &v[0], &v[0], nullptr, nullptr,
                                         &v[3], &v[4]));
         ASSERT_EQ(0, p->SetRotAffine(static_cast<VekBRawReadParam::_ROTAFFINE_METHOD>(1), &v[5], &v[6], &v[7], &v[8]));
       }},
  };
  // The order is what the lambdas' indices rely on: 0 to 2 distortion, 3 and 4 red/blue, 5 to 8
  // rotation and keystone. Inserting a value means renumbering them.
  const double values[] = {adopt, pow3, pow5, red, blue, rotation, vertical, horizontal, shift};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VekBRawReadParam asked;
    c.set(&asked, values);
    // Copied before the call, so asked remains the untouched reference. Exact comparison of the
    // doubles is right here because they should be carried over, not computed again.
    VekBRawReadParam held = asked;
    VekEVelmorHoldToLinkedStages(&held);
    EXPECT_EQ(asked.m_DistortionMethod, held.m_DistortionMethod);
    EXPECT_EQ(asked.m_DistortionAdoptFact, held.m_DistortionAdoptFact);
    EXPECT_EQ(asked.m_DistortionPow3Fact, held.m_DistortionPow3Fact);
    EXPECT_EQ(asked.m_DistortionPow5Fact, held.m_DistortionPow5Fact);
    EXPECT_EQ(asked.m_RBMethod, held.m_RBMethod);
    EXPECT_EQ(asked.m_RBAdoptFactR, held.m_RBAdoptFactR);
    EXPECT_EQ(asked.m_RBLinearFactR, held.m_RBLinearFactR);
    EXPECT_EQ(asked.m_RBLinearFactB, held.m_RBLinearFactB);
    EXPECT_EQ(asked.m_RotAffineMethod, held.m_RotAffineMethod);
    EXPECT_EQ(asked.m_RA_RotateAng, held.m_RA_RotateAng);
    EXPECT_EQ(asked.m_RA_VirticalAffineFact, held.m_RA_VirticalAffineFact);
    EXPECT_EQ(asked.m_RA_HorizontalAffineFact, held.m_RA_HorizontalAffineFact);
    EXPECT_EQ(asked.m_RA_ShiftAng, held.m_RA_ShiftAng);
  }
  // The cases did ask for each correction.
  VekBRawReadParam all;
  // Index 3 is the "all three" row, so a row added before it shifts this. Without these checks the
  // loop would also pass if the setters had stored nothing, as both records would be equally off.
  cases[3].set(&all, values);
  EXPECT_NE(VekBRawReadParam::DISTORTION_OFF, all.m_DistortionMethod);
  EXPECT_NE(VekBRawReadParam::RB_OFF, all.m_RBMethod);
  EXPECT_NE(VekBRawReadParam::ROTAFFINE_OFF, all.m_RotAffineMethod);
  EXPECT_EQ(rotation, all.m_RA_RotateAng);
  EXPECT_EQ(red, all.m_RBLinearFactR);
}

// The fine colour control is the library's own now: it stays as the record asks.
TEST(VelmorHoldToLinkedStages, TheFineColourControlStays) {
  VekBRawReadParam param;
  VekZBuffer<_VEKZVECTOR3> src, dst;
  ASSERT_NE(nullptr, src.Alloc(2));
  ASSERT_NE(nullptr, dst.Alloc(2));
  // Entries of src and dst pair up by index: the second pair goes from (-40, 10, 60) to (-40, 20,
  // 55).
  src[0] = _VEKZVECTOR3{20, 30, 50};
  src[1] = _VEKZVECTOR3{-40, 10, 60};
  dst[0] = _VEKZVECTOR3{25, 30, 50};
  dst[1] = _VEKZVECTOR3{-40, 20, 55};
  ASSERT_EQ(0, param.SetFineColorControl(static_cast<VekBRawReadParam::_FINECOLORCONTROL_METHOD>(1), &src, &dst));
  VekEVelmorHoldToLinkedStages(&param);
  VekZBuffer<_VEKZVECTOR3> first, second;
  // The 1 expected is the number of the method set above.
  ASSERT_EQ(1, param.GetFineColorControl(&first, &second));
  ASSERT_EQ(2, first.GetCount());
  EXPECT_EQ(-40.0, first[1].x);
  // dst has 20 here where src has 10, so returning the source list twice would fail.
  EXPECT_EQ(20.0, second[1].y);
}

}  // namespace
