// A gain-map binding without a plug-in, for the tests of the gain-map stage and of the develop
// graph: the binding's function pointers go to a calculation of the test's own (each raw gain is
// the green word handed over, unless the test says otherwise), the binding counts as loaded and
// the facade's service hands it out. The calculation can be held back until the test lets it
// go (hang guard 30 s).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "GainMapPlugIn.h"
#include "VekEKORVU.h"
#include "VekZObjContainer.h"

class GainMapBindingForTests {
 public:
  // Installs the fake: the binding's functions, one count, the facade's service.
  GainMapBindingForTests() {
    s_pThis.store(this);
    VekEKORVU::m_pVekEKORVU_Init = &Init;
    VekEKORVU::m_pVekEKORVU_CalcGainMap = &Calc;
    VekEKORVU::m_pVekEKORVU_End = &End;
    VekEKORVU::m_ReferenceCnt = 1;
    m_Binding.ReleaseAndSet(new VekEKORVU());
    m_Binding.PeekContents()->m_bLoaded = 1;
    VekEKORVUHostServices::SetGetKORVUFunc(&Get);
  }
  ~GainMapBindingForTests() {
    Release();
    VekEKORVUHostServices::SetGetKORVUFunc(nullptr);
    m_Binding.PeekContents()->m_bLoaded = 0;
    m_Binding.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    VekEKORVU::m_ReferenceCnt = 0;
    VekEKORVU::m_pVekEKORVU_Init = nullptr;
    VekEKORVU::m_pVekEKORVU_CalcGainMap = nullptr;
    VekEKORVU::m_pVekEKORVU_End = nullptr;
    s_pThis.store(nullptr);
  }
  GainMapBindingForTests(const GainMapBindingForTests&) = delete;
  GainMapBindingForTests& operator=(const GainMapBindingForTests&) = delete;

  // Calculations begin waiting for Release (and tell WaitUntilCalculating they started).
  void Hold() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bHold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bHold = false;
    m_Changed.notify_all();
  }
  // True once n calculations have begun (false after 30 s).
  bool WaitUntilCalculating(int n) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_Begun >= n; });
  }

  VekZObjContainer<VekEKORVU> m_Binding;
  std::atomic<int> m_Calcs{0};
  std::atomic<int16_t> m_Status{0};     // the calculation's answer
  std::atomic<bool> m_bImage4Right{true};  // every second image was four times the first
  std::atomic<int32_t> m_LastWidth{0}, m_LastHeight{0}, m_LastType{0};

 private:
  static int16_t Get(VekZObjContainer<VekEKORVU>* holder) {
    GainMapBindingForTests* self = s_pThis.load();
    if (self == nullptr) return -1;
    if (holder != nullptr) holder->ReleaseAndSet(self->m_Binding);
    return 0;
  }
  static int16_t Init(int32_t*, const void*) { return 0; }
  static void End() {}
  static int16_t Calc(int32_t width, int32_t height, const gainmap::Pixel* image, const gainmap::Pixel* image4,
                      uint16_t* gains, int32_t type, gainmap::ProgressFunc progress, const void* context) {
    GainMapBindingForTests* self = s_pThis.load();
    ++self->m_Calcs;
    self->m_LastWidth = width;
    self->m_LastHeight = height;
    self->m_LastType = type;
    {
      std::unique_lock<std::mutex> lock(self->m_Lock);
      ++self->m_Begun;
      self->m_Changed.notify_all();
      self->m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return !self->m_bHold; });
    }
    const int64_t n = int64_t{width} * height;
    for (int64_t i = 0; i < n; ++i) {
      const auto four = [](uint16_t v) { return static_cast<uint16_t>(std::min<int32_t>(4 * v, 65535)); };
      if (image4[i].b != four(image[i].b) || image4[i].g != four(image[i].g) || image4[i].r != four(image[i].r))
        self->m_bImage4Right = false;
      gains[i] = image[i].g;
    }
    for (int32_t y = 1; y <= height && progress != nullptr; ++y)
      if (progress(context, y) == 1) return 1;
    return self->m_Status.load();
  }

  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_bHold = false;
  int m_Begun = 0;
  static inline std::atomic<GainMapBindingForTests*> s_pThis{nullptr};
};
