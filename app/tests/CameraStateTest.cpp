// The camera state a window controller keeps from its status reads: every copy handed out
// holds the block of one read together with what was derived from that block, whether the
// polling thread or the manual white-balance dialog took the read, and while the body's
// status changes under the reads.
#include <atomic>
#include <cstddef>
#include <thread>

#include "ModalTestSupport.h"
#include "ShotTestFixture.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using CameraState = SaveShots;

#define WORD617(field) static_cast<int>(offsetof(SInternalInfo617, field) / sizeof(int32_t))
#define WORD638(field) static_cast<int>(offsetof(SInternalInfo638, field) / sizeof(int32_t))

constexpr int kDspWord = 2;
constexpr int kCpuWord = 3;
constexpr int32_t kNoiseReductionBit = 8;
constexpr int32_t kSelfTimerRunning = 13 << 24;  // CPU state bits 24 to 27

// What a copy of the state derives from its own block disagrees with that block: "" when
// they agree, else the field that does not.
template <class Info>
std::string Disagreement(const WindowsController::CameraState& s, const Info& block) {
  const uint32_t cpu = static_cast<uint32_t>(block.cameraStatus.cpuState);
  if (s.NRProcessing != ((block.cameraStatus.dspState & kNoiseReductionBit) != 0 ? 1 : 0)) return "noise reduction";
  if (s.SelfTimerProcessing != (((cpu >> 24) & 0xF) == 13 ? 1 : 0)) return "self-timer";
  if (s.afMode != block.modeSettingInfo.afMode) return "AF mode";
  if (s.lenzShubetu != (block.lensInfo.kind & 15) || s.lenzNo != (block.lensInfo.lensNumber & 255)) return "lens";
  return "";
}

// The manual white-balance dialog reads the status block once more as it closes. What the
// controller derives from a block comes from that read too, not from the poll before it:
// noise reduction that started just before the close is in both.
TEST_F(CameraState, TheReadAtTheManualWhiteBalanceCloseTakesItsDerivedStatesAlong) {
  auto wc = Plug(Model::Z41R, 1, 2);
  CameraBody& body = *bodies_.back();
  ASSERT_TRUE(body.SetInternalInformationWord(WORD617(modeSettingInfo.whiteBalanceMode), 9));
  ASSERT_TRUE(Until([&] { return wc->WhiteBalanceMode() == 9; }));
  ASSERT_EQ(wc->NRProcessing(), 0);
  apptest::InsideModal([&] { body.SetCameraStatusWord(kDspWord, kNoiseReductionBit); }, 0);
  wc->ManualWhiteBalance();
  const WindowsController::CameraState s = wc->Snapshot();
  EXPECT_NE(s.info617.cameraStatus.dspState & kNoiseReductionBit, 0);  // the close's read
  EXPECT_EQ(Disagreement(s, s.info617), "");
  body.SetCameraStatusWord(kDspWord, 0);
}

// A body whose noise reduction, self-timer, AF mode and lens change all the time, read by
// the polling thread while the main thread takes copies of the state: no copy mixes the
// values of two reads.
TEST_F(CameraState, CopiesNeverMixTwoReadsWhileTheBodyChanges) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_.back();
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int32_t n = 1; !stop; ++n) {
      body.SetCameraStatusWord(kDspWord, (n & 1) != 0 ? kNoiseReductionBit : 0);
      body.SetCameraStatusWord(kCpuWord, n % 3 == 0 ? kSelfTimerRunning : 0);
      body.SetInternalInformationWord(WORD638(modeSettingInfo.afMode), n % 4);
      body.SetInternalInformationWord(WORD638(lensInfo.kind), n % 16);
      body.SetInternalInformationWord(WORD638(lensInfo.lensNumber), n % 256);
      std::this_thread::yield();
    }
  });
  const uint64_t first = wc->PollCount();
  uint64_t copies = 0;
  std::string mixed;
  const bool polled = Until([&] {
    for (int i = 0; i < 100 && mixed.empty(); ++i, ++copies) {
      const WindowsController::CameraState s = wc->Snapshot();
      mixed = Disagreement(s, s.info638);
    }
    return !mixed.empty() || wc->PollCount() >= first + 12;
  });
  stop = true;
  changer.join();
  body.SetCameraStatusWord(kCpuWord, 0);  // no self-timer left running for the release calls
  EXPECT_TRUE(polled);
  EXPECT_EQ(mixed, "") << "after " << copies << " copies";
}

}  // namespace
