// A gain-map plug-in for the binding's tests: it tells the test program what it is asked to
// do (KorvuTestRecord) and does what the program's mode asks (KorvuTestMode): 0 works (every
// raw gain 5, each row reported, stopping with 1 when the callback asks), 1 Init fails with -7,
// 2 Init throws, 3 the calculation throws, 4 End throws. Built once whole and once without End.
#include <stdexcept>

#include "GainMapPlugIn.h"

extern "C" int KorvuTestMode() __attribute__((weak));
extern "C" void KorvuTestRecord(const char* event) __attribute__((weak));

namespace {

int TestMode() { return KorvuTestMode != nullptr ? KorvuTestMode() : 0; }
void TestRecord(const char* event) {
  if (KorvuTestRecord != nullptr) KorvuTestRecord(event);
}

__attribute__((constructor)) void TestOpened() { TestRecord("open"); }
__attribute__((destructor)) void TestClosed() { TestRecord("close"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t VekEKORVU_Init(int32_t* reserved, const void* options) {
  TestRecord(reserved != nullptr && *reserved == 0 && options == nullptr ? "init" : "init with arguments");
  if (TestMode() == 1) return -7;
  if (TestMode() == 2) throw std::runtime_error("init");
  return 0;
}

extern "C" __attribute__((visibility("default"))) int16_t VekEKORVU_CalcGainMap(
    int32_t width, int32_t height, const gainmap::Pixel* image, const gainmap::Pixel* image4, uint16_t* gains,
    int32_t lowPassType, gainmap::ProgressFunc progress, const void* context) {
  TestRecord(progress == nullptr && context == nullptr ? "calc" : progress != nullptr && context != nullptr
                                                                          ? "calc with progress"
                                                                          : "calc with half a progress");
  if (TestMode() == 3) throw std::runtime_error("calc");
  for (int32_t y = 0; y < height; ++y) {
    if (progress != nullptr && progress(context, y + 1) == 1) return 1;
    for (int32_t x = 0; x < width; ++x) gains[y * width + x] = 5;
  }
  return 0;
}

#ifndef KORVU_TEST_WITHOUT_END
extern "C" __attribute__((visibility("default"))) void VekEKORVU_End() {
  TestRecord("end");
  if (TestMode() == 4) throw std::runtime_error("end");
}
#endif
