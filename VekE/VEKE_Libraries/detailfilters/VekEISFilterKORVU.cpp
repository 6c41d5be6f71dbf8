/*
 * Builds a gain map once and then serves its rows as the stage's pixels. An open takes m_semOpen,
 * tries the global cache and, if still without a map, reads the whole source, scales it, makes a
 * copy four times as bright and gives both to the plug-in. The raw gains are then scaled, offset
 * and, where an entry is held, copied into the cache. A successful open keeps m_semOpen until
 * CloseSequentialRead on the same thread, so the two must be paired. GetLine reads the finished
 * map, not the source.
 */
#include "VekEISFilterKORVU.h"

#include <algorithm>
#include <cstdint>

#include "VekEKORVU.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"
#include "VekZColorProfile.h"
#include "VekZDebug.h"
#include "VekZMatrix3.h"
#include "VekZProgress.h"
#include "VekZThreadBase.h"

namespace korvu_stage_detail {

const char kKORVUSource[] = "VekE/VEKE_Libraries/VekEISFilterKORVU";
// The brightest value handed to the plug-in.
constexpr int32_t kKORVUInputMax = 8191;

// Releases a recursive lock on every way out unless told to keep it.
class OpenLockGuard {
 public:
  explicit OpenLockGuard(VekZBlockSemaphore& lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~OpenLockGuard() {
    if (!m_bKeep) m_Lock.Unlock();
  }
  OpenLockGuard(const OpenLockGuard&) = delete;
  OpenLockGuard& operator=(const OpenLockGuard&) = delete;
  // Passes the duty to unlock from this guard to CloseSequentialRead.
  void Keep() { m_bKeep = true; }

 private:
  VekZBlockSemaphore& m_Lock;
  bool m_bKeep = false;
};

// Copies a map into another buffer of the same count: false when it cannot be allocated.
bool CopyGains(const VekZBuffer<unsigned short>& from, VekZBuffer<unsigned short>* to) {
  // An empty source map empties the target and still counts as success, so a caller has to look at
  // the target's count to know whether it got a map.
  const int32_t n = from.GetCount();
  if (n <= 0) {
    to->NewFunc(0, 1);
    return true;
  }
  unsigned short* p = to->NewFunc(n, 1);
  if (p == nullptr) return false;
  std::copy(from.GetPtr(), from.GetPtr() + n, p);
  return true;
}

}  // namespace korvu_stage_detail

// Starting from the identity means that, without SetColorMatrix, the pixels are only scaled by the
// white value.
VekEISFilterKORVU::VekEISFilterKORVU() : m_ColorMatrix(VekZMatrix3::m_unit) {}

VekEISFilterKORVU::~VekEISFilterKORVU() {
  m_GainMap.NewFunc(0, 1);
  ReleaseCacheElement();
}

void VekEISFilterKORVU::ReleaseCacheElement() {
  // The modify right goes first, while the container still holds the element it belongs to. Stages
  // waiting in UseGlobalCache depend on this release.
  m_CacheElementModify = VekZObjContainer<VekEGlobalGainMapCacheElement>::Modify();
  m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekEISFilterKORVU::SetSrc(VekEImageServer* src) {
  // MakeGainMap handles the source as _VEKZPIXEL48 pixels, so another format would not fit its
  // buffers.
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_48) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterKORVU::SetWhiteValue(int32_t white) {
  m_WhiteValue = white;
  return 0;
}

int16_t VekEISFilterKORVU::SetColorMatrix(const _VEKZMATRIX3* matrix) {
  m_ColorMatrix = matrix != nullptr ? *matrix : static_cast<_VEKZMATRIX3>(VekZMatrix3::m_unit);
  return 0;
}

int16_t VekEISFilterKORVU::SetGlobalCache(VekZCacheMan<VekEGlobalGainMapCacheElement>* cache) {
  m_pGlobalGainMapCache = cache;
  return 0;
}

VekEISFilterKORVU* VekEISFilterKORVU::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3230 ? static_cast<VekEISFilterKORVU*>(server) : nullptr;
}

const VekEISFilterKORVU* VekEISFilterKORVU::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3230 ? static_cast<const VekEISFilterKORVU*>(server)
                                                               : nullptr;
}

int16_t VekEISFilterKORVU::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) own.SetFLT64(VekZMatrix3(m_ColorMatrix)(i, j));
  // Stored value, not the resolved one: anything below 1 enters the key as it is, although
  // MakeGainMap replaces it with the source's maximum.
  own.SetINT32(m_WhiteValue);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}

int16_t VekEISFilterKORVU::ReadIntoDIB(_VEKZPIXEL48* pixels, const VekZRect& rect, VekZProgress* progress) {
  const _VEKZRECT r = rect;
  // The base's versions are named explicitly here and below because this class overrides all three
  // to serve the map; an unqualified open would lead back into making the map.
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&r, progress);
  if (st != 0) return st;
  const int64_t width = int64_t{r.right} - r.left;
  for (int32_t y = r.top; y < r.bottom && st == 0; ++y)
    st = VekEImageServerFilter::GetLine(pixels + (int64_t{y} - r.top) * width);
  // The source is closed even after a failed row, and that row's status wins over the close's.
  const int16_t closed = VekEImageServerFilter::CloseSequentialRead();
  return st != 0 ? st : closed;
}

// A return of 0 does not promise a map. It leaves one of three states: a copied map, a new entry
// held for MakeGainMap to fill, or no entry at all, in which case the stage works alone. The
// caller tells them apart by the count of m_GainMap.
int16_t VekEISFilterKORVU::UseGlobalCache(VekZProgress* progress) {
  VekZCacheManKey key;
  // A missing key only rules out sharing, so it is not reported as a failure.
  if (GetCacheManKey(&key, nullptr, nullptr) != 0) return 0;
  for (int32_t attempt = 0;; ++attempt) {
    ReleaseCacheElement();
    if (m_pGlobalGainMapCache->Get(key, &m_CacheElement, &m_CacheElementModify, 1, 1, nullptr) != 0) {
      // Not cached: a new entry that this stage fills (with the map it has, if any).
      auto* element = new VekEGlobalGainMapCacheElement();
      m_CacheElement.ReleaseAndSet(element);
      if (m_GainMap.GetCount() > 0) korvu_stage_detail::CopyGains(m_GainMap, &element->m_GainBuffer);
      if (m_pGlobalGainMapCache->Set(key, m_CacheElement) != 0) {
        VekZDebug::Assert(0, korvu_stage_detail::kKORVUSource, 139,
                          "VekEISFilterKORVU::OpenSequentialRead() : \x83O\x83\x8d\x81[\x83o\x83\x8b\x83L\x83\x83\x83"
                          "b\x83V\x83\x85\x82\xd6\x82\xcc\x83Z\x83"
                          "b\x83g\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
                          "B",
                          0);
        ReleaseCacheElement();
      } else {
        // Held until OpenSequentialRead releases it after MakeGainMap, so another stage that finds
        // the entry meanwhile keeps waiting.
        m_CacheElementModify = m_CacheElement.LockForModify(0);
      }
      return 0;
    }
    // Getting the modify right on the very element found is what separates a free entry from one
    // that another stage is still filling.
    if (m_CacheElement.PeekContents() != nullptr && m_CacheElementModify.Get() == m_CacheElement.PeekContents()) {
      // Cached and free: its map is this stage's (an entry still empty leaves this stage to
      // make one).
      if (!korvu_stage_detail::CopyGains(m_CacheElementModify.Get()->m_GainBuffer, &m_GainMap)) m_GainMap.NewFunc(0, 1);
      return 0;
    }
    // Another stage is making that map.
    if (attempt >= kCacheWaits) {
      // Attempts 0 to 300 each sleep 10 ms, so this is reached on the 302nd lookup, after about
      // three seconds.
      VekZDebug::Assert(
          0, korvu_stage_detail::kKORVUSource, 113,
          "\x91\xbc\x82\xcc\x83X\x83\x8c\x83"
          "b\x83h\x82\xaa\x83O\x83\x8d\x81[\x83o\x83\x8b\x83L\x83\x83\x83"
          "b\x83V\x83\x85\x82\xf0\x92\xb7\x8e\x9e\x8a\xd4\x83\x8d\x83"
          "b\x83N\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81"
          "B\x83`\x83"
          "F\x83"
          "C\x83\x93\x82\xcc\x92\x86\x82\xc9\x93\xaf\x88\xea\x83L\x83\x83\x83"
          "b\x83V\x83\x85\x83L\x81[\x82\xf0\x8e\x9d\x82\xc2\x83L\x83\x83\x83"
          "b\x83V\x83\x85\x82\xaa\x82Q\x82\xc2\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xe9\x82\xa9\x82\xe0\x92m\x82"
          "\xea\x82\xdc\x82\xb9\x82\xf1\x81"
          "B\x83`\x83"
          "F\x83"
          "b\x83N\x82\xaa\x95K\x97v\x82\xc5\x82\xb7\x81"
          "B\x83t\x83"
          "F\x83"
          "C\x83\x8b\x83Z\x81[\x83t\x82\xcc\x82\xbd\x82\xdf\x82\xc9\x81"
          "A\x83O\x83\x8d\x81[\x83o\x83\x8b\x83L\x83\x83\x83"
          "b\x83V\x83\x85\x82\xf0\x8eg\x97p\x82\xb9\x82\xb8\x82\xc9\x93\xae\x8d\xec\x82\xb5\x82\xdc\x82\xb7\x81"
          "B",
          0);
      // With no entry held, MakeGainMap keeps its result private and the other stage's entry stays
      // untouched.
      ReleaseCacheElement();
      return 0;
    }
    // Checked once per wait, so a cancel is noticed after about 10 ms, not after the full three
    // seconds.
    if (progress != nullptr && progress->IsCancel()) {
      ReleaseCacheElement();
      return 1;
    }
    VekZThreadBase::SleepStatic(10);
  }
}

int16_t VekEISFilterKORVU::MakeGainMap(VekZProgress* progress) {
  static VekYPerformanceProfiler s_generateTime(
      "VekEISFilterKORVU::OpenSequentialRead() : Generate Gain map \x8e\x9e\x8a\xd4\n");
  s_generateTime.Enter();
  // The destructor stops the profiler on every return below, early failures included.
  struct ExitTimer {
    VekYPerformanceProfiler& profiler;
    ~ExitTimer() { profiler.Exit(); }
  } timer{s_generateTime};

  VekZObjContainer<VekEKORVU> binding;
  const int16_t bound = VekEKORVUHostServices::GetKORVU(&binding);
  if (bound != 0) return bound;
  if (binding.PeekContents() == nullptr) return -1;

  const int64_t w64 = int64_t{m_ImageRect.right} - m_ImageRect.left;
  const int64_t h64 = int64_t{m_ImageRect.bottom} - m_ImageRect.top;
  // Buffer counts are 32-bit: 50000 x 50000 is 2,500,000,000 pixels, above 2,147,483,647, and is
  // refused.
  if (w64 <= 0 || h64 <= 0 || w64 * h64 > INT32_MAX) return -1;
  const int32_t width = static_cast<int32_t>(w64), height = static_cast<int32_t>(h64);
  const int32_t n = static_cast<int32_t>(w64 * h64);
  VekZBuffer<_VEKZPIXEL48> image, image4;
  if (image.NewFunc(n, 1) == nullptr || image4.NewFunc(n, 1) == nullptr || m_GainMap.NewFunc(n, 1) == nullptr) {
    // A count above 0 is what marks the map as made, so every failure has to empty it again.
    m_GainMap.NewFunc(0, 1);
    return -1;
  }

  ProgressStart2(progress, height);
  VekZObjContainer<VekZProgressDivide> stageDivide;
  GetProgressDivide(&stageDivide);
  VekZProgressDivide local;
  local.StartProgress2(stageDivide.PeekContents(), height);

  int16_t st = ReadIntoDIB(image.GetPtr(), VekZRect(m_ImageRect), &local);
  if (st == 0) {
    // The white level falls back in steps: the stored value, the source's green maximum, then
    // 8191, which gives a gain of 1.
    int32_t white = m_WhiteValue;
    if (white < 1) white = GetPixelMaxValue().g;
    // A source that claims no range at all is taken as already scaled.
    if (white < 1) white = korvu_stage_detail::kKORVUInputMax;
    VekZColorProfile profile;
    profile.SetPointxMax(korvu_stage_detail::kKORVUInputMax);
    // A white of 16383 gives 8191 / 16383, about 0.5, so the source's white lands on 8191.
    const double gain = static_cast<double>(korvu_stage_detail::kKORVUInputMax) / white;
    profile.SetLinear(&m_ColorMatrix, nullptr, nullptr, &gain);
    if (profile.m_LinearEnable) {
      int32_t k[9];
      MakeUpIntegerMatrix(k, VekZMatrix3(profile.m_ConvertMatrix));
      _VEKZPIXEL48* p = image.GetPtr();
      for (int32_t i = 0; i < n; ++i) {
        // All three channels are read before the pixel is overwritten in place. They are 64-bit
        // because 65535 times a coefficient above 32768 no longer fits 32 bits.
        const int64_t w0 = p[i].b, w1 = p[i].g, w2 = p[i].r;
        uint16_t out[3];
        for (int c = 0; c < 3; ++c) {
          const int64_t s = w0 * k[3 * c] + w1 * k[3 * c + 1] + w2 * k[3 * c + 2];
          // The shift by 10 treats coefficients as 1/1024 units: 16383 x 512 = 8388096, shifted to
          // 8191. Negative sums become 0 before the shift, and larger ones stop at 8191.
          out[c] = static_cast<uint16_t>(s < 0 ? 0 : std::min<int64_t>(s >> 10, korvu_stage_detail::kKORVUInputMax));
        }
        p[i] = _VEKZPIXEL48{out[0], out[1], out[2]};
      }
    }
    const _VEKZPIXEL48* from = image.GetPtr();
    _VEKZPIXEL48* times4 = image4.GetPtr();
    // Scaled pixels reach at most 4 x 8191 = 32764. The cap matters when the linear step was
    // skipped: 20000 would become 80000 and is held at 65535.
    const auto four = [](uint16_t v) { return static_cast<uint16_t>(std::min<int32_t>(4 * int32_t{v}, 65535)); };
    for (int32_t i = 0; i < n; ++i) times4[i] = _VEKZPIXEL48{four(from[i].b), four(from[i].g), four(from[i].r)};
    st = binding.PeekContents()->CalcGainMap(width, height, image.GetPtr(), image4.GetPtr(), m_GainMap.GetPtr(),
                                             VekEKORVU::LOWPASS_TYPE_BLUR, &local);
  }
  if (st == 0) {
    unsigned short* g = m_GainMap.GetPtr();
    // Raw 0 becomes 8192, a gain of 1, and raw 1000 becomes 11192. From raw 19115 on the result is
    // capped, since 3 x 19115 + 8192 = 65537.
    for (int32_t i = 0; i < n; ++i) g[i] = static_cast<unsigned short>(std::min<int32_t>(3 * int32_t{g[i]} + 8192, 65535));
  }
  local.EndProgress2();
  if (st != 0) {
    // Only a failure ends the progress here; after success it stays open for the rows GetLine
    // reports, until CloseSequentialRead.
    ProgressEnd2();
    m_GainMap.NewFunc(0, 1);
    return st;
  }
  // The entry receives its own copy while the modify right is still held. Without an entry the
  // pointer is null and nothing is shared.
  if (VekEGlobalGainMapCacheElement* element = m_CacheElementModify.Get())
    korvu_stage_detail::CopyGains(m_GainMap, &element->m_GainBuffer);
  return 0;
}

int16_t VekEISFilterKORVU::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  korvu_stage_detail::OpenLockGuard open(m_semOpen);
  if (GetSrc() == nullptr) return -1;
  // Set before any map is made because MakeGainMap takes its size from it and GetLine its row
  // width.
  m_ImageRect = GetSrc()->GetImageRect();
  m_OpenRect = CalcDefaultRect(rect, 0);

  int16_t st = 0;
  // Runs at every open while a cache is set, even if this stage has a map, so a cached one found
  // under the current key replaces it.
  if (m_pGlobalGainMapCache != nullptr) st = UseGlobalCache(progress);
  if (st == 0 && m_GainMap.GetCount() <= 0) {
    // MakeGainMap gives the buffer its full count before filling it; this lock is how
    // IsMadeGainMap knows such a map is unfinished.
    VekZStBlock<VekZSemaphore> making(m_semGainMap);
    st = MakeGainMap(progress);
  }
  // Comes after the map was copied into the entry, and runs on failure too, so waiting stages are
  // not held up.
  ReleaseCacheElement();
  if (st != 0) return st;
  m_LineCount = 0;
  open.Keep();
  return 0;
}

int16_t VekEISFilterKORVU::GetLine(void* dst) {
  const int64_t openHeight = int64_t{m_OpenRect.bottom} - m_OpenRect.top;
  const int64_t mapWidth = int64_t{m_ImageRect.right} - m_ImageRect.left;
  const int64_t mapHeight = int64_t{m_ImageRect.bottom} - m_ImageRect.top;
  // The map must still fit the image rectangle: a map of 5000 gains made for 100 x 50 is refused
  // once the source is 120 x 50.
  if (m_GainMap.GetCount() <= 0 || m_LineCount < 0 || m_LineCount >= openHeight || mapWidth <= 0 || mapHeight <= 0 ||
      mapWidth * mapHeight != m_GainMap.GetCount())
    return -1;
  if (dst != nullptr) {
    const int64_t r = std::clamp<int64_t>(int64_t{m_LineCount} + m_OpenRect.top - m_ImageRect.top, 0, mapHeight - 1);
    const unsigned short* row = m_GainMap.GetPtr() + r * mapWidth;
    auto* out = static_cast<unsigned short*>(dst);
    // The open rectangle is not clipped, so columns are clamped one by one: over an image of
    // columns 0 to 99, x = -2 reads column 0 and x = 101 reads column 99.
    const int64_t left = m_OpenRect.left, right = m_OpenRect.right, imageLeft = m_ImageRect.left;
    for (int64_t x = left; x < right; ++x) out[x - left] = row[std::clamp<int64_t>(x - imageLeft, 0, mapWidth - 1)];
  }
  // A cancel is reported after the row has been written, and the row still counts.
  const int16_t cancelled = Progress2(m_LineCount);
  ++m_LineCount;
  return cancelled;
}

int16_t VekEISFilterKORVU::CloseSequentialRead() {
  const int16_t st = ProgressEnd2();
  // Only a pull this thread opened is ended.
  if (m_semOpen.GetCount() > 0 && m_semOpen.GetOwner() == VekZBlockSemaphore::GetCurrentThreadID()) m_semOpen.Unlock();
  return st;
}

bool VekEISFilterKORVU::IsMadeGainMap() const {
  if (!m_semGainMap.IsLocked() && m_GainMap.GetCount() > 0) return true;
  if (m_pGlobalGainMapCache == nullptr) return false;
  if (!m_semOpen.LockNoWait()) return false;
  bool made = false;
  VekZCacheManKey key;
  if (GetCacheManKey(&key, nullptr, nullptr) == 0) {
    // Local holders leave m_CacheElement alone in this const query, and they let the entry go
    // before m_semOpen is unlocked.
    VekZObjContainer<VekEGlobalGainMapCacheElement> element;
    VekZObjContainer<VekEGlobalGainMapCacheElement>::Modify modify;
    made = m_pGlobalGainMapCache->Get(key, &element, &modify, 1, 1, nullptr) == 0 && element.PeekContents() != nullptr &&
           modify.Get() == element.PeekContents();
  }
  m_semOpen.Unlock();
  return made;
}
