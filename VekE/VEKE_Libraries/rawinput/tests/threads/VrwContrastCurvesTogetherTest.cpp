// The VRW camera defaults' contrast curves, made once a process and shared by the records,
// asked for by several threads at once: each thread's curves equal those made anew on one
// thread. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekEVRWCameraDefaults.h"
#include "VekZCnvPolyLine.h"

namespace {

using D = VekEVRWCameraDefaults;
using P = VekBRawReadParam;

// The all-channel user curve the curve step leaves for factor f: every point, then a few
// converted values.
std::vector<double> ContrastCurveOf(const D::CameraValues& camera, double f) {
  P old;
  P p(old);
  D::ApplyToneCurves(&p, old, camera, f, 0, nullptr);
  VekZCnvPolyLine all;
  P::_UTONE_TYPE type;
  std::vector<double> out;
  if (p.GetUTone(nullptr, &all, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 1) return out;
  for (int32_t i = 0; i < all.GetCount(); ++i) {
    out.push_back(all.GetPoint(i).x);
    out.push_back(all.GetPoint(i).y);
  }
  for (double x : {0.0, 0.1, 0.461, 0.9, 1.0}) out.push_back(all.Convert(x, 0));
  return out;
}

TEST(VrwContrastCurvesTogether, ThreadsSharingTheMadeCurvesGetTheCurvesMadeAnew) {
  D::CameraValues camera;  // no tone table: the identity as camera curve
  std::vector<double> factors;
  for (int k = -3; k <= 9; ++k) factors.push_back(D::ContrastFactor(k));
  factors.push_back(0.77);  // outside the table: made on first request below
  D::SetShareContrastCurves(false);
  std::vector<std::vector<double>> want;
  for (double f : factors) want.push_back(ContrastCurveOf(camera, f));
  D::SetShareContrastCurves(true);

  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread starts once all are running, so that their first requests meet.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < factors.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t) * 3) % factors.size();
          if (ContrastCurveOf(camera, factors[k]) != want[k]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
