// Develop method 300 on two threads at once: two develop managers, each reading the maker's
// raw file, share the one BV2 developer that the library learned knowledge for at start-up.
// Both images equal the image of a lone run.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"

#include "TestSkip.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorParamHook.h"
#include "VekYPathSpec.h"
#include "VekZBV2.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"

namespace {

// The readers' hook: every read develops with method 300 (the record is each read's own).
int16_t BV2ThreadsMethod300(VekBRawReadParam* param, void*) {
  return param->SetDevelopMethod(static_cast<VekBRawReadParam::_DEVELOP_METHOD>(300), nullptr, nullptr, nullptr, 0, 0,
                                 0, 128);
}

class VelmorBV2Threads : public MakerLibraryTest {
 protected:
  VelmorBV2Threads() : MakerLibraryTest("tavrin-maker-bv2") {}

  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) TAVRIN_SKIP_OR_FAIL("/usr/bin/python3 is absent (Debian package python3)");
    MakerLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    m_File = m_Root + "/in.VRW";
    const std::string fixtures = "/usr/bin/python3 '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/";
    const std::string vrw = fixtures + "make_vrw.py' --out '" + m_File + "' --drop 0x0400,0x0401";
    const std::string scene = fixtures + "make_scene.py' --reference8 '" + m_Root + "/ref.tif'";
    ASSERT_EQ(0, std::system((vrw + " >/dev/null 2>&1").c_str()));
    ASSERT_EQ(0, std::system((scene + " >/dev/null 2>&1").c_str()));

    // Knowledge learned from the reference, then the library started again with it.
    tOSXFileSpec reference, knowledge;
    reference.InitializeWithUTF8String(m_Root.c_str());
    reference.SetFileNameUTF8String("ref.tif");
    knowledge.InitializeWithUTF8String(m_Root.c_str());
    knowledge.SetFileNameUTF8String("k.bin");
    {
      VekZObjContainer<VekZTccb> image(VekE::ReadImageFile(&reference, 0));
      ASSERT_NE(nullptr, image.PeekContents());
      VekZBV2 developer;
      ASSERT_EQ(0, developer.BeginScan());
      ASSERT_EQ(0, developer.ScanTccb(image.PeekContents(), nullptr, nullptr, VekZBV2Types::CA_R));
      ASSERT_EQ(0, developer.EndScan());
      ASSERT_EQ(0, developer.WriteKnoledge(&knowledge));
    }
    finalizeVEKLib();
    VekEVelmorSetBV2Knowledge(m_Root + "/k.bin");
    ASSERT_EQ(1, initVEKLib());
    ASSERT_EQ(0, VekEVelmorBV2KnowledgeStatus());
    VekEVelmorSetParamHook(&BV2ThreadsMethod300, nullptr);
  }
  void TearDown() override {
    VekEVelmorSetParamHook(nullptr, nullptr);
    VekEVelmorSetBV2Knowledge(std::string());
    MakerLibraryTest::TearDown();
  }

  // The fixture developed through a manager of its own: the valid rectangle's 4-byte pixels
  // row by row, and whether the chain holds the BV20 demosaic (empty pixels on failure).
  std::vector<uint32_t> Develop(bool* bv20) const {
    VekYPathSpecA path;
    if (path.Set(m_File.c_str()) != 0) return {};
    VekEVelmorDevelopParameter settings;
    VekZObjContainer<VekEDevelopISManager> manager;
    VekZObjContainer<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager, nullptr));
    if (image.PeekContents() == nullptr) return {};
    const VekEImageServer* end = manager.PeekContents() ? manager.PeekContents()->m_spLastIS.PeekContents() : nullptr;
    if (end != nullptr) {
      VekZString text;
      end->DebugTraceISChain(&text);
      *bv20 = std::string(static_cast<const char*>(text)).find("VekEISDevelopDemosaicBV20") != std::string::npos;
    }
    const VekZRect valid(image.PeekContents()->GetImageValidRect());
    VekZTccb* tccb = image.PeekContents()->GetTccb();
    const int32_t width = static_cast<int32_t>(valid.Width()), height = static_cast<int32_t>(valid.Height());
    if (tccb == nullptr || width <= 0 || height <= 0) return {};
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (tccb->GetPixel(valid, _VEKZRECT{0, 0, width, height}, pixels.data(), _VEKZPOINT{width, height}) != 0) return {};
    return pixels;
  }

  std::string m_File;
};

TEST_F(VelmorBV2Threads, TwoManagersDevelopMethod300AsALoneRunDoes) {
  bool bv20 = false;
  const std::vector<uint32_t> lone = Develop(&bv20);
  ASSERT_FALSE(lone.empty());
  ASSERT_TRUE(bv20) << "method 300 did not reach the BV20 demosaic";

  std::atomic<int> ready{0};
  auto run = [&](bool* seen) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // both start together
    return Develop(seen);
  };
  bool seen[2] = {false, false};
  std::future<std::vector<uint32_t>> results[2] = {std::async(std::launch::async, run, &seen[0]),
                                                    std::async(std::launch::async, run, &seen[1])};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // A hang guard: a develop of this 64 x 48 frame takes well under a second.
    if (results[i].wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
      ADD_FAILURE() << "a develop did not end";
      std::abort();
    }
    const std::vector<uint32_t> pixels = results[i].get();
    EXPECT_TRUE(seen[i]);
    EXPECT_TRUE(pixels == lone) << "the image differs from the lone run's";
  }
}

}  // namespace
