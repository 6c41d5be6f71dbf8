// A preview object over one tiled buffer: every cache image is that buffer, the cache mapping
// is whatever the test sets, and every request is recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "VekZBSPreviewBase.h"
#include "VekZTccb.h"

// Plays the part of a preview for code that asks for a mapping, starts a cache image, fetches it
// and ends it. A test sets the rectangle, mapping, source buffer, keys and failure switches
// directly, lets that code run, then reads the logged requests and the counts of starts and ends.
// The overrides are const, so the mutex, log and counters are mutable. GetImageRect and
// GetCacheManKey read their fields without the mutex, so set those before other threads use the
// object.
class FakePreview : public VekZBSPreviewBase {
 public:
  FakePreview() = default;
  // A mutex cannot be copied, so the members to take over are listed. The copy begins with an
  // empty log, zero counts, switches off and the default keys.
  FakePreview(const FakePreview& other)
      : VekZBSPreviewBase(other), m_Image(other.m_Image), m_pSource(other.m_pSource), m_Cache(other.m_Cache) {}

  VekZRect GetImageRect() const override { return m_Image; }
  int16_t CalcCacheMapping(const VekZMapping2&, VekZMapping2* cacheMapping) const override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRefuse) return -1;
    *cacheMapping = m_Cache;
    return 0;
  }
  int16_t StartCacheImage(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const override {
    // CalcCacheMapping locks the same non-recursive mutex, so the lock here must come after the
    // call.
    const int16_t st = CalcCacheMapping(toDisplay, cacheMapping);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (st == 0) ++m_Starts;
    return st;
  }
  VekZTccb* GetCacheImage(const VekZRect& request, _VEKZRECT* produced, VekZProgress*) const override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Logged before the failure check, so a request that gets null is in the log too.
    m_Requests.push_back(request);
    if (m_bFail) return nullptr;
    if (produced) *produced = request;
    return m_pSource;
  }
  int16_t EndCacheImage() const override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Ends;
    return 0;
  }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* previous, VekZRect* changed) const override {
    // A nonzero status returns before an output is touched.
    if (m_KeyStatus) return m_KeyStatus;
    *key = VekZCacheManKey(m_Key);
    if (previous) *previous = VekZCacheManKey(m_Previous);
    if (changed) *changed = m_Changed;
    return 0;
  }

  std::vector<VekZRect> Requests() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.clear();
  }
  // Record i of the pair (null when empty).
  VekZBSPreviewBaseCache* Record(int32_t i) const { return GetCachePair().PeekContents()->m_Cache[i].PeekContents(); }

  VekZRect m_Image{0, 0, 300, 300};
  VekZTccb* m_pSource = nullptr;
  VekZMapping2 m_Cache;
  bool m_bRefuse = false;
  bool m_bFail = false;
  int16_t m_KeyStatus = 0;
  uint64_t m_Key = 7;
  uint64_t m_Previous = 0;
  VekZRect m_Changed;
  mutable std::mutex m_Mutex;
  mutable std::vector<VekZRect> m_Requests;
  mutable int32_t m_Starts = 0;
  mutable int32_t m_Ends = 0;
};

inline VekZMapping2 Scale(double f, double x = 0.0, double y = 0.0) { return VekZMapping2(f, VekZVector2(x, y)); }
