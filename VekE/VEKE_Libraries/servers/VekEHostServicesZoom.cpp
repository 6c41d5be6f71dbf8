// The display's zoom, installed through VekEHostServices.
#include <atomic>

#include "VekEHostServices.h"

namespace {

std::atomic<VekEHostServices::ZoomFunc> g_HostZoomFunc{nullptr};

}  // namespace

void VekEHostServices::SetZoomFunc(ZoomFunc func) { g_HostZoomFunc.store(func, std::memory_order_release); }

uint8_t VekEHostServices::Zoom(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect,
                               int32_t quality, int16_t* status) {
  // The acquire pairs with the release in SetZoomFunc: whatever the installer wrote before
  // installing is visible to the function called here. The local keeps the test and the call on
  // the same pointer.
  const ZoomFunc func = g_HostZoomFunc.load(std::memory_order_acquire);
  if (func == nullptr) {
    if (status != nullptr) *status = -1;
    return 0;
  }
  return func(src, srcRect, dst, dstRect, quality, status);
}
