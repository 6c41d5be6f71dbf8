/*
 * Base behaviour of a chain stage that reads from another server: its description, record and rows
 * come from the source unless a derived stage changes them. OpenSequentialRead hands the access
 * region to the source, works out which part of the wanted rectangle the source can supply and
 * opens it there; GetLine then places the source's rows at the right offset in the caller's line.
 * The read lock is taken by the open and kept until CloseSequentialRead, so a successful open must
 * be paired with a close. A second row path exchanges row pointers with a VekEISThread source
 * instead of having it fill the caller's line.
 */
#include "VekEImageServerFilter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include "VekEISThread.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZString.h"

namespace {

// The intersection of two rectangles, all zero when empty.
_VEKZRECT FilterIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  // Rectangles that do not meet give an inverted result, for example left 20 and right 10. Turning
  // it into zeros makes the row test in GetLine fail for any line address, so the source is not
  // asked for rows.
  const _VEKZRECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  if (VekZRect::IsEmpty(r)) return _VEKZRECT{0, 0, 0, 0};
  return r;
}

// Copied bytewise because a pixel inside a raw line carries no promise of alignment or type.
uint16_t FilterU16(const unsigned char* p, int32_t offset) {
  uint16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}

int16_t FilterS16(const unsigned char* p, int32_t offset) {
  int16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}

const char* FilterPhaseName(int32_t address, int32_t x, int32_t y) {
  // The address is checked before PhaseAt, so a server without a mosaic gets a name here too
  // instead of an invalid lookup.
  if (address < 0 || address >= VekZBV2TypeDefine::CA_NONE) return "UNKNOWN";
  switch (VekZBV2TypeDefine::PhaseAt(address, x, y)) {
    case 0:
      return "R";
    case 1:
      return "GinR";
    case 2:
      return "GinB";
    case 3:
      return "B";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

VekEImageServerFilter::~VekEImageServerFilter() {
  m_SrcContainer.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// ---- source ----

int16_t VekEImageServerFilter::SetSrc(VekEImageServer* src) {
  // A plain pointer that keeps nothing alive: the source's lifetime rests on m_SrcContainer when
  // it came through SetSrcISContainer, otherwise on the caller.
  m_pSrc = src;
  return 0;
}

int16_t VekEImageServerFilter::SetSrcISContainer(VekZObjContainer<VekEImageServer> holder) {
  const int16_t st = SetSrc(holder.PeekContents());
  // Taken after SetSrc has switched m_pSrc, because replacing the holder may delete the former
  // source. If SetSrc answers anything but 0, the former holder stays.
  if (st == 0) m_SrcContainer = holder;
  return st;
}

const VekEImageServer* VekEImageServerFilter::GetSrc() const { return m_pSrc; }
VekEImageServer* VekEImageServerFilter::GetSrc() { return m_pSrc; }

int16_t VekEImageServerFilter::GetSrcISContainer(VekZObjContainer<VekEImageServer>* holder) {
  if (holder == nullptr) return -1;
  // The local holder takes its own reference first, so the null test and the hand-over concern the
  // same object. A source given through SetSrc alone is not held here, so the answer is then -1
  // and *holder is left untouched.
  VekZObjContainer<VekEImageServer> local(m_SrcContainer);
  if (local.PeekContents() == nullptr) return -1;
  *holder = local;
  return 0;
}

VekEImageServerFilter* VekEImageServerFilter::Cast(VekEImageServer* server) {
  if (server == nullptr) return nullptr;
  const int32_t type = server->GetObjectType();
  // The object type decides, without run-time type information. A class may therefore report a
  // code between OT_FILTER_FIRST and OT_FILTER_LAST only if it derives from VekEImageServerFilter,
  // or the static_cast below is invalid.
  if (type < VekEImageTypeDefine::OT_FILTER_FIRST || type > VekEImageTypeDefine::OT_FILTER_LAST) return nullptr;
  return static_cast<VekEImageServerFilter*>(server);
}

const VekEImageServerFilter* VekEImageServerFilter::Cast(const VekEImageServer* server) {
  return Cast(const_cast<VekEImageServer*>(server));
}

// Source and result share one coordinate system here, so both conversions return the point
// unchanged.
_VEKZVECTOR2 VekEImageServerFilter::CnvSrc2Dst(const _VEKZVECTOR2& point) const { return point; }
_VEKZVECTOR2 VekEImageServerFilter::CnvDst2Src(const _VEKZVECTOR2& point) const { return point; }

// ---- the source's description ----

VekZRect VekEImageServerFilter::GetImageRect() const { return m_pSrc ? m_pSrc->GetImageRect() : VekZRect(); }
VekZRect VekEImageServerFilter::GetImageValidRect() const {
  return m_pSrc ? m_pSrc->GetImageValidRect() : VekZRect();
}
VekEImageTypeDefine::_PIXEL_FORMAT VekEImageServerFilter::GetPixelFormat() const {
  return m_pSrc ? m_pSrc->GetPixelFormat() : static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(0);
}
// Without a source the bits and bytes are -1, not 0, so a caller that multiplies by them must
// check first.
int32_t VekEImageServerFilter::GetPixelBits() const { return m_pSrc ? m_pSrc->GetPixelBits() : -1; }
int32_t VekEImageServerFilter::GetPixelBytes() const { return m_pSrc ? m_pSrc->GetPixelBytes() : -1; }
_VEKZPIXEL64 VekEImageServerFilter::GetPixelMinValue() const {
  return m_pSrc ? m_pSrc->GetPixelMinValue() : _VEKZPIXEL64{0, 0, 0, 0};
}
_VEKZPIXEL64 VekEImageServerFilter::GetPixelMaxValue() const {
  return m_pSrc ? m_pSrc->GetPixelMaxValue() : _VEKZPIXEL64{0, 0, 0, 0};
}
VekZBV2TypeDefine::_COLORADDRESS VekEImageServerFilter::GetColorAddress() const {
  return m_pSrc ? m_pSrc->GetColorAddress() : VekZBV2TypeDefine::CA_R;
}
int32_t VekEImageServerFilter::GetCFALayout() const { return m_pSrc ? m_pSrc->GetCFALayout() : 1; }
int32_t VekEImageServerFilter::GetAspectType() const { return m_pSrc ? m_pSrc->GetAspectType() : 0; }
// The record belongs to the source, so it cannot be replaced through a filter. The non-const
// pointer below leads up the chain to that same record: a change made through it is seen by the
// other stages that forward to it.
int16_t VekEImageServerFilter::SetImageInfo(const VekEImageInfo*) { return -1; }
VekEImageInfo* VekEImageServerFilter::GetImageInfoPtr() { return m_pSrc ? m_pSrc->GetImageInfoPtr() : nullptr; }
const VekEImageInfo* VekEImageServerFilter::GetImageInfoPtr() const {
  // m_pSrc points to a non-const server even inside a const method; the cast selects the const
  // overload.
  return m_pSrc ? static_cast<const VekEImageServer*>(m_pSrc)->GetImageInfoPtr() : nullptr;
}
bool VekEImageServerFilter::IsOverheadPartialGet() const { return m_pSrc ? m_pSrc->IsOverheadPartialGet() : false; }

VekZMapping2 VekEImageServerFilter::GetMappingToOrgResolution() const {
  // A mapping set on this stage wins over the source's. With neither a mapping nor a source, the
  // base derives the scale from this stage's pyramid factor.
  if (m_bMappingToOrgSet || m_pSrc == nullptr) return VekEImageServer::GetMappingToOrgResolution();
  return m_pSrc->GetMappingToOrgResolution();
}

_VEKZRECT VekEImageServerFilter::GetFilteringRect() const { return m_FilteringRect; }
int32_t VekEImageServerFilter::GetLineAddress() const { return m_LineAddress; }

// ---- access region ----

int16_t VekEImageServerFilter::SetAccessRegion(const VekERegion* region) {
  // The lock is held from open to close, so the region cannot change under a running read.
  VekZStBlock<VekZBlockSemaphore> lock(m_ReadLock);
  return VekEImageServer::SetAccessRegion(region);
}

int16_t VekEImageServerFilter::SetAccessRegionInflate(int32_t marginX, int32_t marginY) {
  // Margins are how far this stage reads around a pixel: a 3 by 3 neighbourhood needs 1 and 1.
  // Negative values become 0, and the next OpenSequentialRead applies them.
  m_RegionMarginX = std::max(marginX, 0);
  m_RegionMarginY = std::max(marginY, 0);
  return 0;
}

int16_t VekEImageServerFilter::SetAccessRegionToSrc(int32_t marginX, int32_t marginY) {
  if (m_pSrc == nullptr) return -1;
  // Passing null clears a region the source kept from an earlier read, which would otherwise still
  // limit its rows.
  if (!HasValidAccessRegion()) return m_pSrc->SetAccessRegion(nullptr);
  VekERegion grown = GetAccessRegion();
  // A region that cannot be grown makes the source compute its whole image.
  if (grown.Inflate(&grown, marginX, marginY) != 0) return m_pSrc->SetAccessRegion(nullptr);
  return m_pSrc->SetAccessRegion(&grown);
}

// ---- sequential reading ----

int16_t VekEImageServerFilter::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_pSrc == nullptr) return -1;
  // Locked by hand rather than by a scope, because the lock must outlive this call;
  // CloseSequentialRead releases it.
  m_ReadLock.Lock();
  // Must come before the source is opened: a filter as source takes its own read lock in
  // SetAccessRegion, and its open holds that lock until its close. It also passes the region
  // further up during that open.
  SetAccessRegionToSrc(m_RegionMarginX, m_RegionMarginY);
  // Not clipped, so the rectangle may reach beyond the source. For a request of (-5, -5, 15, 15)
  // over a source of (0, 0, 10, 10), m_FilteringRect keeps the request and m_SrcRect becomes (0,
  // 0, 10, 10).
  m_FilteringRect = CalcDefaultRect(rect, 0);
  m_SrcRect = FilterIntersect(m_FilteringRect, m_pSrc->GetImageRect());
  if (VekZGlobalFlags::m_bSupportVekERegion != 0 && m_pSrc->HasValidAccessRegion()) {
    const VekERegion region = m_pSrc->GetAccessRegion();
    // A run of the region ends at the pixel its outline's right edge falls on (the ceiling,
    // inclusive), and the same holds for its last line: the rectangle read reaches one
    // further than the outline's bounding rectangle, which ends before those pixels.
    _VEKZRECT bound = region.GetIncludeRect();
    // The limit test avoids an overflow; a bounding rectangle of (10, 10, 20, 20) becomes (10, 10,
    // 21, 21).
    if (bound.right < INT32_MAX) ++bound.right;
    if (bound.bottom < INT32_MAX) ++bound.bottom;
    m_SrcRect = FilterIntersect(m_SrcRect, bound);
  }
  // With nothing to read the source stays closed, and the open still succeeds. CloseSequentialRead
  // repeats this test, so m_SrcRect must not change in between.
  if (!VekZRect::IsEmpty(m_SrcRect)) {
    const int16_t st = m_pSrc->OpenSequentialRead(&m_SrcRect, progress);
    if (st != 0) {
      // A caller does not close a read that failed to open, so the lock has to be released here.
      m_ReadLock.Unlock();
      return st;
    }
  }
  m_LineAddress = m_FilteringRect.top;
  return 0;
}

int16_t VekEImageServerFilter::GetLine(void* dst) {
  if (m_pSrc == nullptr) return -1;
  // Rows above or below the source's part succeed without touching dst, so the caller's buffer
  // keeps its contents there. The same holds for pixels left and right of m_SrcRect.
  if (m_LineAddress >= m_SrcRect.top && m_LineAddress < m_SrcRect.bottom) {
    void* at = nullptr;
    if (dst != nullptr) {
      // With m_FilteringRect.left -5, m_SrcRect.left 0 and 6 bytes a pixel, the source's row
      // starts 30 bytes into dst. A null dst is passed on as null, which skips the row.
      const int64_t offset = (int64_t{m_SrcRect.left} - m_FilteringRect.left) * m_pSrc->GetPixelBytes();
      at = static_cast<unsigned char*>(dst) + offset;
    }
    const int16_t st = m_pSrc->GetLine(at);
    // The line address does not advance on failure.
    if (st != 0) return st;
  }
  ++m_LineAddress;
  return 0;
}

// Meant for use before the source is opened; SettleTradedSource takes the result together with the
// open's status. Null means that the source is no VekEISThread or the layout is unusable, and that
// rows must come through GetLine.
VekEISThread* VekEImageServerFilter::LayOutTradedSource(int64_t rowBytes, int64_t offset) {
  VekEISThread* trader = dynamic_cast<VekEISThread*>(m_pSrc);
  if (trader == nullptr || rowBytes <= 0 || rowBytes > INT32_MAX || offset < 0) return nullptr;
  trader->SetTradedLayout(static_cast<int32_t>(rowBytes), static_cast<int32_t>(offset));
  return trader;
}

VekEISThread* VekEImageServerFilter::SettleTradedSource(VekEISThread* trader, int16_t openStatus,
                                                        int32_t pixelBytes) const {
  if (trader == nullptr) return nullptr;
  // The layout is withdrawn whatever the open returned. The trader is then kept only if the open
  // succeeded, it really trades lines, its pixel size is the expected one and ReadLiesInSource
  // agrees; otherwise the caller falls back to GetLine.
  trader->SetTradedLayout(0, 0);
  if (openStatus != 0 || !trader->TradesLines() || trader->GetPixelBytes() != pixelBytes) return nullptr;
  return ReadLiesInSource() ? trader : nullptr;
}

// Keeps the same row count as GetLine, so m_LineAddress stays right on either path. Outside the
// source's rows *row is left as it was. The trader must not be null.
int16_t VekEImageServerFilter::GetLineTradedFromSrc(VekEISThread* trader, unsigned char** row) {
  if (m_LineAddress >= m_SrcRect.top && m_LineAddress < m_SrcRect.bottom) {
    const int16_t st = trader->GetLineTraded(row);
    if (st != 0) return st;
  }
  ++m_LineAddress;
  return 0;
}

int16_t VekEImageServerFilter::CloseSequentialRead() {
  if (m_pSrc == nullptr) return -1;
  int16_t st = 0;
  // The lock is released after the source has been closed, and also when that close fails; the
  // source's status is still returned.
  if (!VekZRect::IsEmpty(m_SrcRect)) st = m_pSrc->CloseSequentialRead();
  m_ReadLock.Unlock();
  return st;
}

// ---- cache keys and diagnostics ----

int16_t VekEImageServerFilter::GetCacheManKeyFromSrc(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                     VekZRect* rect) const {
  if (m_pSrc == nullptr) return -1;
  return m_pSrc->GetCacheManKey(key, rectKey, rect);
}

bool VekEImageServerFilter::FoldRegionKey(VekZCacheManKey* rectKey, VekZRect* rect, const VekZCacheManKey& own,
                                          int32_t marginX, int32_t marginY) {
  // False means that no earlier chain is being compared or that its rectangle is empty; key and
  // rectangle are then unchanged.
  if (rectKey == nullptr || rectKey->IsZero() || rect == nullptr || rect->IsEmpty()) return false;
  rectKey->SetKey(own);
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  // Grows the changed area by what this stage reads around a pixel: (10, 10, 20, 20) with margins
  // 2 and 3 becomes (8, 7, 22, 23). The sums are made in 64 bits and clamped, so an edge already
  // at the 32-bit limit stays there instead of wrapping round.
  rect->left = static_cast<int32_t>(std::clamp(int64_t{rect->left} - marginX, lo, hi));
  rect->top = static_cast<int32_t>(std::clamp(int64_t{rect->top} - marginY, lo, hi));
  rect->right = static_cast<int32_t>(std::clamp(int64_t{rect->right} + marginX, lo, hi));
  rect->bottom = static_cast<int32_t>(std::clamp(int64_t{rect->bottom} + marginY, lo, hi));
  return true;
}

int16_t VekEImageServerFilter::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                              VekZRect* rect) const {
  // Both statuses are dropped and the answer is -1: the source's key alone would not tell this
  // stage's output from its input. A stage that has a key must override this, and can start from
  // GetCacheManKeyFromSrc.
  VekEImageServer::GetCacheManKey(key, rectKey, rect);
  if (m_pSrc != nullptr) m_pSrc->GetCacheManKey(key, rectKey, rect);
  return -1;
}

void VekEImageServerFilter::DebugTraceISChain(VekZString* text) const {
  if (m_pSrc != nullptr) m_pSrc->DebugTraceISChain(text);
  VekEImageServer::DebugTraceISChain(text);
}

void VekEImageServerFilter::DebugTracePixel(const void* line, int32_t x, int32_t y, uint8_t fromSrc) const {
  const VekEImageServer* traced = fromSrc ? static_cast<const VekEImageServer*>(m_pSrc) : this;
  // Since GetLine advances m_LineAddress, the trace works only while y is still the current row,
  // before the count moves on. Any other row is ignored silently.
  if (traced == nullptr || line == nullptr || y != m_LineAddress) return;
  // The line is indexed from m_FilteringRect.left even when fromSrc selects the source's format
  // and name. With left 10, x 12 is pixel 2, which starts at byte 12 for 6-byte pixels.
  const int64_t index = int64_t{x} - m_FilteringRect.left;
  if (index < 0 || index >= VekZRect::Width(m_FilteringRect)) return;

  const char* name = traced->GetClassNameString();
  VekZDebug::TraceR("ClassName=%s Pos=(%d,%d) ", name != nullptr ? name : "", static_cast<int>(x),
                    static_cast<int>(y));
  const int32_t format = traced->GetPixelFormat();
  const char* phase = FilterPhaseName(traced->GetColorAddress(), x, y);
  const unsigned char* base = static_cast<const unsigned char*>(line);
  // The argument is the size of a whole pixel in the line, so it must match the format; the
  // offsets in the cases count from that pixel's start.
  auto at = [&](int32_t size) { return base + index * size; };
  switch (format) {
    case VekEImageTypeDefine::PF_BAYER: {
      const unsigned char* p = at(2);
      VekZDebug::TraceR("PF_BAYER=%d (%s)\n", FilterU16(p, 0), phase);
      break;
    }
    case VekEImageTypeDefine::PF_32: {
      const unsigned char* p = at(4);
      VekZDebug::TraceR("VEKZPIXEL32=%d,%d,%d,%d (BGRA)\n", p[0], p[1], p[2], p[3]);
      break;
    }
    case VekEImageTypeDefine::PF_BAYER_SR: {
      const unsigned char* p = at(6);
      VekZDebug::TraceR("VEKEPIXEL_BAYER_SR=%d,%d,%d (%sRF)\n", FilterU16(p, 0), FilterU16(p, 2), FilterU16(p, 4),
                        phase);
      break;
    }
    case VekEImageTypeDefine::PF_48: {
      const unsigned char* p = at(6);
      VekZDebug::TraceR("VEKZPIXEL48=%d,%d,%d (BGR)\n", FilterU16(p, 0), FilterU16(p, 2), FilterU16(p, 4));
      break;
    }
    case VekEImageTypeDefine::PF_LUV: {
      const unsigned char* p = at(6);
      // The first value is unsigned, the other two are signed and may be negative.
      VekZDebug::TraceR("VEKZPIXEL48UCS=%d,%d,%d (L#u#v#)\n", FilterU16(p, 0), FilterS16(p, 2), FilterS16(p, 4));
      break;
    }
    case VekEImageTypeDefine::PF_BV16P: {
      // The first 6 of the 12 bytes are not printed; the values start with the 16-bit one at
      // offset 6.
      const unsigned char* p = at(12);
      VekZDebug::TraceR("VEKEBV16PPIXEL=%d,%d,%d,%d,%d (%sNCVS)\n", FilterU16(p, 6), p[8], p[9], p[10], p[11], phase);
      break;
    }
    case VekEImageTypeDefine::PF_BV1X: {
      const unsigned char* p = at(14);
      VekZDebug::TraceR("VEKEBV1xPIXEL=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d (BGRNCVSHVUD)\n", FilterU16(p, 0),
                        FilterU16(p, 2), FilterU16(p, 4), p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13]);
      break;
    }
    case VekEImageTypeDefine::PF_BV1XSR: {
      // The first 14 bytes are read as for PF_BV1X, followed by two more 16-bit values at 14 and
      // 16.
      const unsigned char* p = at(18);
      VekZDebug::TraceR("VEKEBV1xSRPIXEL=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d (BGRNCVSHVUDVF)\n", FilterU16(p, 0),
                        FilterU16(p, 2), FilterU16(p, 4), p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
                        FilterU16(p, 14), FilterU16(p, 16));
      break;
    }
    case VekEImageTypeDefine::PF_CNR_PRIVATE: {
      const unsigned char* p = at(12);
      VekZDebug::TraceR("VEKESS2PIXEL=%d,%d,%d,%d,%d,%d (BGRBGR)\n", FilterU16(p, 0), FilterU16(p, 2), FilterU16(p, 4),
                        FilterS16(p, 6), FilterS16(p, 8), FilterS16(p, 10));
      break;
    }
    case VekEImageTypeDefine::PF_CNRP: {
      const unsigned char* p = at(14);
      VekZDebug::TraceR("VEKECROMANRPIXEL=%d,%d,%d,%d,%d,%d,%d (BGRBGRC)\n", FilterU16(p, 0), FilterU16(p, 2),
                        FilterU16(p, 4), FilterU16(p, 6), FilterU16(p, 8), FilterU16(p, 10), FilterU16(p, 12));
      break;
    }
    case VekEImageTypeDefine::PF_CNRH: {
      const unsigned char* p = at(8);
      VekZDebug::TraceR("VEKECROMANRHPIXEL=%d,%d,%d,%d (BGRC)\n", FilterU16(p, 0), FilterU16(p, 2), FilterU16(p, 4),
                        FilterU16(p, 6));
      break;
    }
    case VekEImageTypeDefine::PF_CNR2SRP: {
      // Bytes 6 to 17 are left out of the trace; the second group starts at offset 18. The 20-byte
      // format below skips the same bytes.
      const unsigned char* p = at(26);
      VekZDebug::TraceR("VEKECROMANRBV1xSRPIXEL=%d,%d,%d,%d,%d,%d,%d (BGRBGRC)\n", FilterU16(p, 0), FilterU16(p, 2),
                        FilterU16(p, 4), FilterU16(p, 18), FilterU16(p, 20), FilterU16(p, 22), FilterU16(p, 24));
      break;
    }
    case VekEImageTypeDefine::PF_CNR2SRH: {
      const unsigned char* p = at(20);
      VekZDebug::TraceR("VEKECROMANRHBV1xSRPIXEL=%d,%d,%d,%d (BGRC)\n", FilterU16(p, 0), FilterU16(p, 2),
                        FilterU16(p, 4), FilterU16(p, 18));
      break;
    }
    default:
      VekZDebug::TraceR("Unknown pixel format (%d)\n", static_cast<int>(format));
      break;
  }
}
