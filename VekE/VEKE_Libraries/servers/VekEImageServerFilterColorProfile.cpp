#include "VekEImageServerFilterColorProfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekEImageServerTccb.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

// The chain of the test routines; server may be null (front end straight into the back end).
int16_t ColorProfileTestChain(VekZTccb* tccb, VekEImageServerFilterColorProfile* server) {
  VekZColorProfile environment;
  environment.SetEnvironment(2.2, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  VekEImageServerTccb input;
  input.SetTccb(tccb, nullptr, nullptr, nullptr, nullptr, nullptr);
  VekEImageServerFilterFrontEnd front;
  front.SetProfile(&environment);
  int16_t st = front.SetSrc(&input);
  if (st != 0) return st;
  VekEImageServerFilterBackEnd back;
  back.SetProfile(&environment);
  VekEImageServer* last = &front;
  if (server != nullptr && front.GetPixelFormat() == VekEImageTypeDefine::PF_48) {
    st = server->SetSrc(&front);
    if (st != 0) return st;
    last = server;
  }
  st = back.SetSrc(last);
  if (st != 0) return st;
  st = back.OpenTccbRead(nullptr, nullptr, nullptr);
  if (st != 0) return st;
  VekZTccb* result = back.GetTccb();
  if (result == nullptr) {
    back.CloseTccbRead();
    return -1;
  }
  const _VEKZRECT valid = result->GetValidRect();
  st = -1;
  if (result->m_BytesPerPixel == tccb->m_BytesPerPixel && !VekZTccb::IsEmptyValidRect(valid)) {
    VekZTccbSequential* reader = result->BeginSequentialAccess(valid, 0);
    st = reader != nullptr ? 0 : -1;
    const int32_t width = valid.right - valid.left;
    for (int32_t y = valid.top; st == 0 && y < valid.bottom; ++y) {
      const unsigned char* line = reader->GetLine();
      if (line == nullptr) {
        st = -1;
        break;
      }
      for (int32_t x = 0; x < width && st == 0; ++x) {
        st = tccb->SetPixel(valid.left + x, y, line + static_cast<size_t>(x) * tccb->m_BytesPerPixel);
      }
    }
    if (reader != nullptr) result->EndSequentialAccess(reader);
  }
  back.CloseTccbRead();
  return st;
}

}  // namespace

VekEImageServerFilterColorProfile::~VekEImageServerFilterColorProfile() = default;

int32_t VekEImageServerFilterColorProfile::GetObjectType() const { return 3030; }

int16_t VekEImageServerFilterColorProfile::SetSrc(VekEImageServer* src) {
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_48) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEImageServerFilterColorProfile::SetParameter(const VekZColorProfile& profile) {
  if (&profile != &m_Profile) m_Profile = profile;
  m_Profile.DisposeCache();
  return 0;
}

VekZColorProfile VekEImageServerFilterColorProfile::GetParameter() const { return m_Profile; }

int16_t VekEImageServerFilterColorProfile::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_Profile.SetEnvironment(1.0, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  return VekEImageServerFilter::OpenSequentialRead(rect, progress);
}

int16_t VekEImageServerFilterColorProfile::GetLine(void* dst) {
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr || !m_Profile.m_LinearEnable) return 0;
  const _VEKZRECT r = GetFilteringRect();
  const int64_t n = VekZRect::Width(r);
  if (!m_Profile.IsCacheValid()) m_Profile.MakeUpConvertCacheInternal();
  if (!m_Profile.IsCacheValid()) return -1;
  const double top = std::ceil(m_Profile.m_PointxMax - VekZMath::m_allowance);
  const int64_t max = top > 2147483647.0 ? 2147483647 : (top < 0 ? 0 : static_cast<int64_t>(top));
  const int32_t* k = m_Profile.m_LinearIntMatrix;
  uint16_t* p = static_cast<uint16_t*>(dst);
  int64_t largestRow = 0;
  for (int r = 0; r < 3; ++r) {
    largestRow = std::max<int64_t>(largestRow, std::abs(int64_t{k[3 * r]}) + std::abs(int64_t{k[3 * r + 1]}) +
                                                   std::abs(int64_t{k[3 * r + 2]}));
  }
  if (largestRow * 65535 <= INT32_MAX && max <= 65535) {
    // Every sum fits 32 bits: the common case, in a loop the compiler can widen.
    const int32_t m0 = k[0], m1 = k[1], m2 = k[2], m3 = k[3], m4 = k[4], m5 = k[5], m6 = k[6], m7 = k[7], m8 = k[8];
    const int32_t top = static_cast<int32_t>(max);
    for (int64_t i = 0; i < n; ++i, p += 3) {
      const int32_t a = p[0], b = p[1], c = p[2];
      p[0] = static_cast<uint16_t>(std::clamp((m0 * a + m1 * b + m2 * c) / 1024, 0, top));
      p[1] = static_cast<uint16_t>(std::clamp((m3 * a + m4 * b + m5 * c) / 1024, 0, top));
      p[2] = static_cast<uint16_t>(std::clamp((m6 * a + m7 * b + m8 * c) / 1024, 0, top));
    }
    return 0;
  }
  const int64_t m0 = k[0], m1 = k[1], m2 = k[2], m3 = k[3], m4 = k[4], m5 = k[5], m6 = k[6], m7 = k[7], m8 = k[8];
  // Larger coefficients: sums in 64 bits, divided toward zero.
  auto out = [max](int64_t sum) -> uint16_t {
    const int64_t o = sum / 1024;
    return static_cast<uint16_t>(o < 0 ? 0 : (o > max ? max : o));
  };
  for (int64_t i = 0; i < n; ++i, p += 3) {
    const int64_t a = p[0], b = p[1], c = p[2];
    p[0] = out(m0 * a + m1 * b + m2 * c);
    p[1] = out(m3 * a + m4 * b + m5 * c);
    p[2] = out(m6 * a + m7 * b + m8 * c);
  }
  return 0;
}

int16_t VekEImageServerFilterColorProfile::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_Profile.DisposeCache();
  return st;
}

int16_t VekEImageServerFilterColorProfile::TestCode(VekZTccb* tccb) {
  if (tccb == nullptr) return -1;
  VekEImageServerFilterColorProfile server;
  VekZColorProfile profile;
  profile.SetLinearSaturation(2.0);
  server.SetParameter(profile);
  return ColorProfileTestChain(tccb, &server);
}

int16_t VekEImageServerFilterColorProfile::TestCode2(VekZTccb* tccb, VekEImageServerFilterColorProfile* server) {
  if (tccb == nullptr || server == nullptr) return -1;
  return ColorProfileTestChain(tccb, server);
}
