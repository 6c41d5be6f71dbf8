// VekEISFilterPixelExposure: multiplies the three 16-bit colour channels of every pixel by a
// gain that changes from pixel to pixel. The gains come from a second server, the gain map
// (pixel format 16, 8192 stands for a gain of 1), read line by line beside the source over the
// same rectangle. The gain adjust scales the map values; the adopt factor blends between no
// change (0) and the full scaled map (1): gain = 1 + adopt * (map / 8192 * adjust - 1).
//
// Sources: pixel formats 48 and 4010 (only the first six bytes of a 4010 pixel change). Pixel
// format, rectangles and every other property are the source's.
// Statuses: 0, -1 for this stage's own failures, a source's or the gain map's status unchanged.
// Threads: none of its own; a read runs under the filter's recursive read lock. The gain-map
// holder guards its replacement with its own lock.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"

struct _VEKZPIXEL48;
struct _VEKEBV1xPIXEL;

// The per-line pixel work for one pixel kind: count pixels of line times the gains of gains.
// Always 0. Integer arithmetic only (8192 and 256 stand for 1 in the factors' fixed forms).
template <class Pixel>
int16_t FilteringLine(Pixel* line, const unsigned short* gains, int32_t count, double adoptFactor, double gainAdjust);
extern template int16_t FilteringLine<_VEKZPIXEL48>(_VEKZPIXEL48*, const unsigned short*, int32_t, double, double);
extern template int16_t FilteringLine<_VEKEBV1xPIXEL>(_VEKEBV1xPIXEL*, const unsigned short*, int32_t, double, double);

namespace pixel_exposure_detail {
// A 48-bit line times the gains of a gain table (the gain of every map value, 0 to 2^29, 8192
// for one). lanes 32 asks for the AVX-512 form and 8 for the AVX2 form where the processor has
// it, kGatheredLanes for the AVX2 form that gathers its gains with one instruction (slower on
// some processors, kept for comparing), 1 for the plain form (spread holds 3 x count values),
// 0 for the fastest; the form used is returned. All forms give the same bytes.
inline constexpr int32_t kGatheredLanes = 9;
int32_t ExposeLine48ByTable(_VEKZPIXEL48* line, const unsigned short* gains, int32_t count, const uint32_t* table,
                            uint32_t* spread, int32_t lanes);
}  // namespace pixel_exposure_detail

class VekEISFilterPixelExposure : public VekEImageServerFilter {
 public:
  VekEISFilterPixelExposure() = default;
  // Frees the gain line and lets the gain map go.
  ~VekEISFilterPixelExposure() override;

  int32_t GetObjectType() const override { return 3240; }
  // -1 without a gain map; else opens the source, then the gain map over the same rectangle.
  // A failure is returned unchanged with nothing left open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next source line times the next gain line (a null dst skips one line of each). -1
  // before an open or for a source format other than 48 and 4010; else the callees' status.
  int16_t GetLine(void* dst) override;
  // -1 without a gain map; else the gain map's close status when non-zero, else the source's.
  int16_t CloseSequentialRead() override;
  // The source's key with the type and both factors folded in; the region key likewise, and
  // the rectangle grown by one pixel. The gain map does not enter the key.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Pixel formats 48 and 4010 only (-1 otherwise, the source kept); null detaches (0).
  int16_t SetSrc(VekEImageServer* src) override;
  // The gain map's chain first, then the source's, then this stage's line.
  void DebugTraceISChain(VekZString* text) const override;

  // The gain map must have pixel format 16: -1 and nothing changes otherwise; else 0, the
  // stage holds one reference to it and lets the previous one go.
  int16_t SetGainMapISContainer(VekZObjContainer<VekEImageServer> holder);
  // Stored as given (no range check). 0.
  int16_t SetAdoptFactor(double factor);
  int16_t SetGainAdjust(double adjust);

  // The server when its object type is 3240, else null.
  static VekEISFilterPixelExposure* Cast(VekEImageServer* server);
  static const VekEISFilterPixelExposure* Cast(const VekEImageServer* server);

  // ---- members ----
  VekZObjContainer<VekEImageServer> m_GainMap;  // guarded by its own lock
  VekZBuffer<unsigned short> m_GainLine;        // allocated while a read is open
  double m_AdoptFactor = 1.0;
  double m_GainAdjust = 1.0;
  // The gain of every map value for the open read (clamped to 0 to 2^29, which changes no
  // result); empty with adopt 0. Lines then cost one look-up per pixel.
  VekZBuffer<uint32_t> m_GainTable;
  VekZBuffer<uint32_t> m_GainSpread;  // 48-bit lines: the gain of every channel of a line

 private:
  int16_t MakeGainTable();
};
