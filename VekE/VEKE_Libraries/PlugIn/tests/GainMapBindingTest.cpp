// The gain-map binding over test plug-ins (tests/plugin) that report what they are asked to do
// and do what the test's mode asks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "BundleStandIn.h"
#include "VekEKORVU.h"
#include "VekZDebug.h"
#include "VekZProgress.h"

namespace {

std::mutex g_korvuEventsLock;
std::vector<std::string> g_korvuEvents;
int g_korvuMode = 0;

}  // namespace

// Called by the test plug-ins.
extern "C" __attribute__((visibility("default"))) int KorvuTestMode() { return g_korvuMode; }
extern "C" __attribute__((visibility("default"))) void KorvuTestRecord(const char* event) {
  std::lock_guard<std::mutex> lock(g_korvuEventsLock);
  g_korvuEvents.push_back(event);
}

namespace {

class GainMapBinding : public ::testing::Test {
 protected:
  void SetUp() override { UseFrameworks("whole"); }
  void TearDown() override {
    g_korvuMode = 0;
    bundle::SetPrivateFrameworksFolder("");
    EXPECT_EQ(0, VekEKORVU::GetReferenceCount()) << "a test left the plug-in loaded";
  }
  static void UseFrameworks(const std::string& kind) {
    ASSERT_TRUE(bundle::SetPrivateFrameworksFolder(std::string(KORVU_TEST_FRAMEWORKS) + "/" + kind));
  }
  // The events since the last call.
  static std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_korvuEventsLock);
    std::vector<std::string> events;
    events.swap(g_korvuEvents);
    return events;
  }
  typedef std::vector<std::string> E;
};

TEST_F(GainMapBinding, TwoObjectsShareOneOpenPlugIn) {
  Events();
  VekEKORVU first, second;
  int32_t reserved = 0;
  ASSERT_EQ(0, first.Load(&reserved));
  EXPECT_EQ(-1, first.Load(&reserved)) << "a second Load of one object";
  ASSERT_EQ(0, second.Load(&reserved));
  EXPECT_EQ(2, VekEKORVU::GetReferenceCount());
  EXPECT_EQ((E{"open", "init"}), Events());
  EXPECT_EQ(0, first.Unload());
  EXPECT_EQ(-1, first.Unload());
  EXPECT_EQ(E{}, Events()) << "the second object still holds it";
  EXPECT_EQ(0, second.Unload());
  EXPECT_EQ((E{"end", "close"}), Events());
  EXPECT_EQ(nullptr, VekEKORVU::m_hVekEKORVU);
  EXPECT_EQ(nullptr, VekEKORVU::m_pVekEKORVU_CalcGainMap);

  // Loaded again: opened and started anew; destroying a loaded object unloads it.
  {
    VekEKORVU third;
    ASSERT_EQ(0, third.Load(&reserved));
  }
  EXPECT_EQ((E{"open", "init", "end", "close"}), Events());
  // Destroying an object that was never loaded touches nothing.
  { VekEKORVU idle; }
  EXPECT_EQ(E{}, Events());
}

TEST_F(GainMapBinding, FailedLoadsLeaveNothingAndAreTriedAgain) {
  Events();
  VekEKORVU binding;
  int32_t reserved = 0;
  // No plug-in in the folder, then one without its End function.
  UseFrameworks("missing");
  EXPECT_EQ(-1, binding.Load(&reserved));
  UseFrameworks("noend");
  EXPECT_EQ(-1, binding.Load(&reserved));
  EXPECT_EQ((E{"open", "close"}), Events()) << "opened, found lacking, closed; never started";
  UseFrameworks("whole");
  // Init fails, then throws: its status, or -1; the plug-in is closed and not ended.
  struct Case {
    int mode;
    int16_t status;
  };
  for (const Case& c : {Case{1, -7}, Case{2, -1}}) {
    g_korvuMode = c.mode;
    EXPECT_EQ(c.status, binding.Load(&reserved));
    EXPECT_EQ(0, binding.m_bLoaded);
    EXPECT_EQ(0, VekEKORVU::GetReferenceCount());
    EXPECT_EQ((E{"open", "init", "close"}), Events());
  }
  // The next Load opens and starts it again.
  g_korvuMode = 0;
  ASSERT_EQ(0, binding.Load(&reserved));
  EXPECT_EQ((E{"open", "init"}), Events());
  // End may throw: ignored, the plug-in is closed.
  g_korvuMode = 4;
  EXPECT_EQ(0, binding.Unload());
  EXPECT_EQ((E{"end", "close"}), Events());
}

// A receiver whose cancel the test sets, recording what it is told.
class BindingReceiver : public VekZProgress {
 public:
  void SetPos(int32_t percent) override { positions.push_back(percent); }
  std::vector<int32_t> positions;
};

TEST_F(GainMapBinding, CalculationsPassTheirStatusAndProgress) {
  VekEKORVU binding;
  int32_t reserved = 0;
  const int32_t w = 3, h = 4;
  std::vector<_VEKZPIXEL48> image(w * h, _VEKZPIXEL48{1, 2, 3});
  std::vector<unsigned short> gains(w * h, 0);
  EXPECT_EQ(-1, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                    nullptr))
      << "not loaded";
  ASSERT_EQ(0, binding.Load(&reserved));
  Events();

  // Without a progress: no callback and no context.
  EXPECT_EQ(0, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                   nullptr));
  EXPECT_EQ(E{"calc"}, Events());
  EXPECT_EQ(std::vector<unsigned short>(w * h, 5), gains);

  // With one: rows as absolute positions out of the range.
  BindingReceiver receiver;
  VekZProgressDivide divide;
  divide.SetProgressFact2(1.0);  // the receiver sees the rows' share alone
  divide.StartProgress2(&receiver, h);
  EXPECT_EQ(0, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                   &divide));
  EXPECT_EQ(E{"calc with progress"}, Events());
  EXPECT_EQ((std::vector<int32_t>{0, 25, 50, 75, 99}), receiver.positions);
  EXPECT_EQ(nullptr, binding.m_pProgressDivide);

  // Cancelled: the callback answers 1 and reports nothing; the plug-in's 1 comes back.
  receiver.positions.clear();
  receiver.SetCancel(1);
  EXPECT_EQ(1, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                   &divide));
  EXPECT_TRUE(receiver.positions.empty());
  divide.EndProgress2();

  // A calculation that throws: -1 and a debug-log line; the plug-in stays loaded.
  static std::string s_reported;
  VekZDebug::SetAssertFunc([](const char* path, int32_t line, const char*) {
    s_reported = std::string(path) + ":" + std::to_string(line);
    return VekZDebug::ASSERT_RET_CONTINUE;
  });
  g_korvuMode = 3;
  EXPECT_EQ(-1, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                    nullptr));
  VekZDebug::SetAssertFunc(nullptr);
  EXPECT_EQ("VekE/VEKE_Libraries/PlugIn/VekEPlugInLoadCall:207", s_reported);
  g_korvuMode = 0;
  EXPECT_EQ(1, VekEKORVU::GetReferenceCount());
  EXPECT_EQ(0, binding.CalcGainMap(w, h, image.data(), image.data(), gains.data(), VekEKORVU::LOWPASS_TYPE_BLUR,
                                   nullptr));
  EXPECT_EQ(0, binding.Unload());
}

TEST_F(GainMapBinding, TheCallbackNeedsAContextAndAProgress) {
  EXPECT_EQ(0, VekEKORVU::ProgressCallBack(nullptr, 3));
  VekEKORVU idle;
  EXPECT_EQ(0, VekEKORVU::ProgressCallBack(&idle, 3));
}

TEST_F(GainMapBinding, TheHostServiceAnswersWithoutAFacade) {
  VekZObjContainer<VekEKORVU> holder;
  EXPECT_EQ(-1, VekEKORVUHostServices::GetKORVU(&holder));
  VekEKORVUHostServices::SetGetKORVUFunc([](VekZObjContainer<VekEKORVU>* out) -> int16_t {
    if (out) out->ReleaseAndSet(new VekEKORVU());
    return 0;
  });
  EXPECT_EQ(0, VekEKORVUHostServices::GetKORVU(&holder));
  EXPECT_NE(nullptr, holder.PeekContents());
  VekEKORVUHostServices::SetGetKORVUFunc(nullptr);
}

}  // namespace
