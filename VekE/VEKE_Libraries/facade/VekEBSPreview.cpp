// The image-server preview: the choice of a pyramid server per display scale, the cache
// hooks over tiled reads of that server, and the point queries.
#include "VekEBSPreview.h"

#include <climits>
#include <cmath>
#include <new>

#include "VekE.h"
#include "VekEImageServer.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

namespace {

// Halves round up, so 2.5 gives 3 and -2.5 gives -2. Results outside the int32_t range clamp to
// its ends. The first test is written as a negation so that NaN, which fails every comparison,
// also returns INT_MIN instead of reaching the cast.
int32_t RoundClamp(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r >= INT_MIN)) return INT_MIN;
  if (r > INT_MAX) return INT_MAX;
  return static_cast<int32_t>(r);
}

// The pixel of the grid that o takes to image coordinates, for a layer point under m.
_VEKZPOINT GridPoint(const VekZMapping2& m, const VekZMapping2& o, const _VEKZPOINT& p) {
  // Forward, a grid pixel x lands at m(o(x)), so the factors multiply and o's offset is scaled by
  // m before m's own is added. This function inverts that in 16.16 fixed point: with factors 0.5
  // and 1 and no offsets, inv is 131072 and layer x 10 gives pixel 20. A factor that is not
  // positive leaves the point unchanged.
  const double f = m.GetFactor() * o.GetFactor();
  int64_t inv = 65536, ox = 0, oy = 0;
  if (f > 0) {
    inv = RoundClamp(65536.0 / f);
    ox = RoundClamp(m.GetFactor() * o.GetOffset().x + m.GetOffset().x);
    oy = RoundClamp(m.GetFactor() * o.GetOffset().y + m.GetOffset().y);
  }
  _VEKZPOINT out;
  // The 64-bit offsets widen the product, and the shift rounds down rather than towards zero: at
  // factor 2, layer x -1 gives pixel -1, not 0.
  out.x = static_cast<int32_t>(((p.x - ox) * inv) >> 16);
  out.y = static_cast<int32_t>(((p.y - oy) * inv) >> 16);
  return out;
}

}  // namespace

VekEBSPreview::VekEBSPreview(const VekEBSPreview& other)
    : VekZBSPreviewBase(other), m_PyramidFactLimit(other.m_PyramidFactLimit) {
  // Only the servers and the limit carry over. The copy starts with no open read and index 0, so
  // it never closes a read that the source opened.
  if (other.m_PyramidCount > 0) {
    m_PyramidIS = new VekZObjContainer<VekEImageServer>[other.m_PyramidCount];
    m_PyramidCount = other.m_PyramidCount;
    for (int32_t i = 0; i < m_PyramidCount; ++i) m_PyramidIS[i].ReleaseAndSet(other.m_PyramidIS[i]);
  }
}

VekEBSPreview::~VekEBSPreview() {
  // Releasing the pyramid first is fine because m_OpenIS holds the server of an open read
  // separately, so it can still be closed on the next line.
  ReleaseServers();
  if (m_bCacheImageOpened && m_OpenIS.PeekContents()) m_OpenIS.PeekContents()->CloseTccbRead();
}

// Leaves m_OpenIS and m_CacheISIndex alone. The index can therefore exceed a new, shorter pyramid,
// which is why its users check it against m_PyramidCount.
void VekEBSPreview::ReleaseServers() {
  for (int32_t i = m_PyramidCount - 1; i >= 0; --i)
    m_PyramidIS[i].ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  delete[] m_PyramidIS;
  m_PyramidIS = nullptr;
  m_PyramidCount = 0;
}

int16_t VekEBSPreview::SetIS(VekEImageServer* server) {
  ReleaseServers();
  if (server == nullptr) return 0;
  m_PyramidIS = new (std::nothrow) VekZObjContainer<VekEImageServer>[1];
  if (m_PyramidIS == nullptr) return -1;
  m_PyramidCount = 1;
  m_PyramidIS[0].ReleaseAndSet(server);
  return 0;
}

int16_t VekEBSPreview::SetPyramidIS(const VekZObjContainer<VekEImageServer>* servers, long count) {
  // Arguments are checked before anything is released, so a rejected call keeps the current
  // servers, while a failed allocation leaves the layer with none.
  if (servers == nullptr || count < 1 || count > INT_MAX) return -1;
  ReleaseServers();
  m_PyramidIS = new (std::nothrow) VekZObjContainer<VekEImageServer>[count];
  if (m_PyramidIS == nullptr) return -1;
  m_PyramidCount = static_cast<int32_t>(count);
  for (int32_t i = 0; i < m_PyramidCount; ++i) m_PyramidIS[i].ReleaseAndSet(servers[i]);
  return 0;
}

VekEImageServer* VekEBSPreview::GetImageServerPtr(long index) const {
  // -1 means server 0 while a cache read is open, and otherwise the server last chosen by
  // StartCacheImage. Other negative indexes return null.
  if (index == -1) index = m_bCacheImageOpened ? 0 : (m_CacheISIndex < 0 ? 0 : m_CacheISIndex);
  if (index < 0 || index >= m_PyramidCount) return nullptr;
  return m_PyramidIS[index].PeekContents();
}

VekZRect VekEBSPreview::GetImageRect() const {
  VekEImageServer* s = GetImageServerPtr(0);
  if (s == nullptr) return VekZRect();
  const VekZMapping2 m = s->GetMappingToOrgResolution();
  return CalcInsideMappedRect(m, s->GetImageValidRect());
}

int16_t VekEBSPreview::CalcCacheMappingInternal(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping,
                                                int32_t* index) const {
  const double s = toDisplay.GetFactor();
  // Walks from the coarsest server to the finest and takes the first that qualifies. Server 0
  // qualifies at any scale, so -1 means that no coarser server fitted and server 0 is absent.
  for (int32_t i = m_PyramidCount - 1; i >= 0; --i) {
    VekEImageServer* server = m_PyramidIS[i].PeekContents();
    if (server == nullptr) continue;
    bool chosen = i == 0;
    if (!chosen) {
      // Display pixels covered by one server pixel. With server factors 1, 2 and 4 and the default
      // limit 1.995, scale 0.2 gives 0.8 for server 2, within its halved limit 0.9975. Scale 0.3
      // gives 1.2 there, so server 1 is taken at 0.6. Scale 1 falls through to server 0.
      const double covered = server->GetMappingToOrgResolution().GetFactor() * s;
      chosen = covered <= (i == 1 ? m_PyramidFactLimit : 0.5 * m_PyramidFactLimit);
    }
    if (!chosen) continue;
    *cacheMapping = server->GetMappingToOrgResolution();
    // Written only on success, so a failed StartCacheImage keeps the earlier choice.
    if (index) *index = i;
    return 0;
  }
  return -1;
}

int16_t VekEBSPreview::CalcCacheMapping(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const {
  return CalcCacheMappingInternal(toDisplay, cacheMapping, nullptr);
}

int16_t VekEBSPreview::StartCacheImage(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const {
  // Unlike CalcCacheMapping, this records the chosen index, which GetCacheImage and GetCacheManKey
  // then use, so it has to run before them in a cache pass.
  return CalcCacheMappingInternal(toDisplay, cacheMapping, &m_CacheISIndex);
}

VekZTccb* VekEBSPreview::GetCacheImage(const VekZRect& request, _VEKZRECT* produced, VekZProgress* progress) const {
  if (request.IsEmpty()) return nullptr;
  if (m_CacheISIndex < 0 || m_CacheISIndex >= m_PyramidCount) return nullptr;
  VekEImageServer* server = m_PyramidIS[m_CacheISIndex].PeekContents();
  if (server == nullptr) return nullptr;
  _VEKZRECT r = request;
  // The read is widened to the whole valid area only when the caller passes produced, since that
  // is how it learns which rectangle was read.
  if (produced && server->IsOverheadPartialGet()) r = server->GetImageValidRect();
  // A read left from an earlier call is closed on the server that opened it, which may differ from
  // the one now selected.
  if (m_bCacheImageOpened) {
    if (m_OpenIS.PeekContents()) m_OpenIS.PeekContents()->CloseTccbRead();
    m_bCacheImageOpened = 0;
    m_OpenIS.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  if (server->OpenTccbRead(&r, progress, nullptr)) return nullptr;
  m_bCacheImageOpened = 1;
  // Holding the server here keeps it available for the close even if SetIS or SetPyramidIS
  // replaces the pyramid. The read stays open after returning, also when the image is null, until
  // EndCacheImage or the next read closes it.
  m_OpenIS.ReleaseAndSet(m_PyramidIS[m_CacheISIndex]);
  VekZTccb* t = server->GetTccb();
  if (t && produced) *produced = r;
  return t;
}

int16_t VekEBSPreview::EndCacheImage() const {
  if (!m_bCacheImageOpened) return 0;
  VekEImageServer* server = m_OpenIS.PeekContents();
  if (server == nullptr) return -1;
  // The flag and the hold are cleared whatever the close returns, so a failed close is reported
  // once and not retried.
  const int16_t st = server->CloseTccbRead();
  m_bCacheImageOpened = 0;
  m_OpenIS.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return st;
}

int16_t VekEBSPreview::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* previous, VekZRect* changed) const {
  if (m_CacheISIndex < 0 || m_CacheISIndex >= m_PyramidCount) return -1;
  VekEImageServer* server = m_PyramidIS[m_CacheISIndex].PeekContents();
  if (server == nullptr) return -1;
  return server->GetCacheManKey(key, previous, changed);
}

int16_t VekEBSPreview::ServerPoint(long index, _VEKZPOINT point, VekEImageServer** server, _VEKZPOINT* pixel) const {
  VekEImageServer* s = GetImageServerPtr(index);
  if (s == nullptr) return -1;
  *server = s;
  *pixel = GridPoint(GetMapping(nullptr), s->GetMappingToOrgResolution(), point);
  return 0;
}

int16_t VekEBSPreview::GetPixel(_VEKZPIXEL32* pixel, _VEKZPOINT point, long index) const {
  VekEImageServer* s = nullptr;
  _VEKZPOINT p;
  if (ServerPoint(index, point, &s, &p)) return -1;
  if (pixel == nullptr) return -1;
  // The right and bottom edges are exclusive, so this covers exactly one pixel.
  const _VEKZRECT one{p.x, p.y, p.x + 1, p.y + 1};
  int16_t st = s->OpenTccbRead(&one, nullptr, nullptr);
  if (st) return st;
  VekZTccb* t = s->GetTccb();
  // Only images of 4 bytes per pixel can fill the output. Other formats give -1, but still pass
  // through the close below.
  st = (t && t->m_BytesPerPixel == 4) ? t->GetPixel(p.x, p.y, pixel) : -1;
  s->CloseTccbRead();
  return st;
}

int16_t VekEBSPreview::GetPixelFromCache(_VEKZPIXEL32* pixel, _VEKZPOINT point) const {
  VekZObjContainer<VekZBSPreviewBaseCachePair> holder = GetCachePair();
  VekZBSPreviewBaseCachePair* pair = holder.PeekContents();
  if (pair == nullptr || pixel == nullptr) return -1;
  // Held until return, so the record list is walked entirely under the pair's lock.
  VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
  int16_t status = -1;
  double best = 1.0e10;
  for (const auto& recordHolder : pair->m_Cache) {
    const VekZBSPreviewBaseCache* record = recordHolder.PeekContents();
    if (record == nullptr) continue;
    VekZObjContainer<VekZTccb> image(record->m_Tccb);
    VekZTccb* t = image.PeekContents();
    if (t == nullptr) continue;
    const _VEKZPOINT p = GridPoint(GetMapping(nullptr), record->m_Mapping, point);
    const VekZRectList valid(record->m_ValidRectList);
    bool inside = false;
    for (int32_t i = 0, n = valid.GetCount(); i < n && !inside; ++i) {
      const _VEKZRECT r = valid.Get(i);
      inside = r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
    }
    // The smallest mapping factor is the finest record. The strict comparison keeps the first of
    // equally fine records.
    if (!inside || t->m_BytesPerPixel != 4 || !(record->m_Mapping.GetFactor() < best)) continue;
    _VEKZPIXEL32 value;
    // Reading into a local first means a failed read changes neither the caller's pixel nor best,
    // and a coarser record can still supply the result.
    if (t->GetPixel(p.x, p.y, &value)) continue;
    *pixel = value;
    best = record->m_Mapping.GetFactor();
    status = 0;
  }
  return status;
}

int16_t VekEBSPreview::CalcBrightness(double* brightness, _VEKZPOINT point, long index) {
  VekEImageServer* s = nullptr;
  _VEKZPOINT p;
  if (ServerPoint(index, point, &s, &p)) return -1;
  // The point is passed on in the server's own pixels, as ServerPoint converted it, not in layer
  // coordinates.
  return VekE::ReferencePointToBrightness(s, VekZPoint(p.x, p.y), brightness, 3, 3);
}

int16_t VekEBSPreview::CalcWhiteBalance(double* gain1, double* gain2, _VEKZPOINT point, long index) {
  VekEImageServer* s = nullptr;
  _VEKZPOINT p;
  if (ServerPoint(index, point, &s, &p)) return -1;
  return VekE::ReferencePointToWhiteBalance(s, VekZPoint(p.x, p.y), -1.0, gain1, gain2, 3, 3);
}

uint8_t VekEBSPreview::HasSameIS(const VekEBSPreview* other) const {
  // Servers are compared position by position, so the same servers in another order do not match,
  // while two layers without servers do.
  if (other == nullptr || other->m_PyramidCount != m_PyramidCount) return 0;
  for (int32_t i = 0; i < m_PyramidCount; ++i) {
    VekEImageServer* a = m_PyramidIS[i].PeekContents();
    if (a != other->m_PyramidIS[i].PeekContents()) return 0;
    if (a == nullptr) continue;
    VekZCacheManKey ka, kb;
    const int16_t sa = a->GetCacheManKey(&ka, nullptr, nullptr);
    const int16_t sb = a->GetCacheManKey(&kb, nullptr, nullptr);
    if ((sa != 0) != (sb != 0)) return 0;
    if (sa == 0 && !(ka == kb)) return 0;
  }
  return 1;
}
