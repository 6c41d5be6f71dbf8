// Blend access: blends 32-bit pixels (bytes blue, green, red, alpha) into 4-byte tiled
// buffers and pixel runs through a per-pixel mask and a channel mask, by the blend tables
// of a colour blend (mode bits 12-15 choose the mask family, bit 0x800 blends nothing),
// plus a table of its own for the alpha channel; and its saved form.
//
// Saved form (in the container's current session, words in the writer's byte order): mode,
// channel mask, then 256-byte ranges: blue source, blue destination, green source, green
// destination, red source, red destination, alpha source, alpha destination (2056 bytes).
// A range the access does not hold is written as 256 bytes of 255, which blends alike.
//
// Threads: no lock; the tables are read-only while blending, so one access may blend from
// several threads while nobody sets it up again. SetPixel takes the buffer's lock only
// around each block's page lookup, lock and release.
#pragma once

#include <cstdint>

#include "VekZColorBlend.h"
#include "VekZTypes.h"

class VekZFileFormat;
class VekZTccb;

class VekZTccbAccess : private VekZColorBlend {
 public:
  // Mode 0x1001 (copy through the mask), constant opacity 255, full channel mask.
  VekZTccbAccess();
  VekZTccbAccess(const VekZTccbAccess& other);
  VekZTccbAccess& operator=(const VekZTccbAccess&) = delete;
  virtual ~VekZTccbAccess();

  virtual bool InitAlphaLUT(uint8_t opacity);
  virtual bool InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value);
  virtual bool InitAlphaLUT(const VekZLookUpTable* table);
  // The colour blend's set-up; the alpha channel then blends by the blue table.
  virtual bool Init(uint32_t mode);
  // The colour blend's set-up from ranges (each 256 bytes, may be null); the alpha channel
  // gets a table of its own from the alpha ranges. False for a mode with bit 0x800.
  virtual bool InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                                   const unsigned char* srcR, const unsigned char* srcA, const unsigned char* dstB,
                                   const unsigned char* dstG, const unsigned char* dstR, const unsigned char* dstA);
  // The mode of the last set-up, also when it failed.
  virtual uint32_t GetLastMode() const { return m_mode; }
  // Frees the tables; blending gives the destination until the next set-up. True.
  virtual bool End();
  // 0, -1 when the ranges read are refused, or the container's status.
  virtual int16_t ReadFrom(VekZFileFormat* file);
  // 0 or the container's status.
  virtual int16_t WriteTo(VekZFileFormat* file) const;
  // A new copy (the caller owns it), or null.
  virtual VekZTccbAccess* Dup() const;

  // One pixel: the blend of src over dst through mask (families 1 to 4).
  virtual _VEKZPIXEL32 Blend(_VEKZPIXEL32 src, _VEKZPIXEL32 dst, _VEKZPIXEL32 mask) const;
  // Runs (mask may be null: the channel mask alone). 0.
  virtual int32_t Blend(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask, int32_t count) const;
  // One source pixel over a run: 1 when count > 0, else 0.
  virtual int32_t Blend(_VEKZPIXEL32 src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask, int32_t count) const;
  // A pattern repeated with (x: phase, y: period): 1, or 0 for period or count <= 0.
  virtual int32_t Blend(const _VEKZPIXEL32* pattern, _VEKZPOINT phasePeriod, _VEKZPIXEL32* dst, int32_t count,
                        const _VEKZPIXEL32* mask) const;
  // The same composing by the source alpha: the pixel, or for runs 1 when a mask was used.
  virtual _VEKZPIXEL32 BlendWithAlpha(_VEKZPIXEL32 src, _VEKZPIXEL32 dst, _VEKZPIXEL32 mask) const;
  virtual int32_t BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask,
                                 int32_t count) const;
  virtual int32_t BlendWithAlpha(_VEKZPIXEL32 src, _VEKZPIXEL32* dst, const _VEKZPIXEL32* mask, int32_t count) const;
  virtual int32_t BlendWithAlpha(const _VEKZPIXEL32* pattern, _VEKZPOINT phasePeriod, _VEKZPIXEL32* dst,
                                 int32_t count, const _VEKZPIXEL32* mask) const;
  virtual void SetChannelMask(uint32_t mask) { m_ChannelMask = mask; }
  virtual uint32_t GetChannelMask() const { return m_ChannelMask; }
  virtual bool IsChannelMaskFull() const { return m_ChannelMask == 0xFFFFFFFFu; }
  virtual bool IsChannelMaskZero() const { return m_ChannelMask == 0; }
  // Writes srcRect of a packed source image (srcSize: row length in pixels, height) into
  // rect of the 4-byte buffer through the mask (null: none), block by block in the pages.
  // The source and mask rectangles must lie inside their images. 0, -10402 for other pixel
  // sizes, -10406 when the rectangles differ in size, -10403 or a store status (blocks
  // written before stay written, the valid area is not widened).
  virtual int16_t SetPixel(VekZTccb* tccb, const _VEKZRECT& rect, const _VEKZRECT& srcRect, const _VEKZPIXEL32* src,
                           const _VEKZPOINT& srcSize, const _VEKZRECT& maskRect, const _VEKZPIXEL32* mask,
                           const _VEKZPOINT& maskSize);

  // Blends srcRect of a packed source into dst at dstPoint row by row: without mask by the
  // channel mask alone, with it through the run form of Blend. The number of rows.
  int32_t BlockBitBltWithMask(const _VEKZPIXEL32* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect,
                              const _VEKZPIXEL32* mask, const _VEKZPOINT& maskSize, const _VEKZPOINT& maskPoint,
                              _VEKZPIXEL32* dst, const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPoint) const;

  // Mixes the filtered pixel into the unfiltered one through the mask.
  static _VEKZPIXEL32 FilterMaskBlend(_VEKZPIXEL32 filtered, _VEKZPIXEL32 original, _VEKZPIXEL32 mask,
                                      uint32_t channelMask);
  // The run form: result in original. False for count <= 0 or a missing run.
  static bool FilterMaskBlend(const _VEKZPIXEL32* filtered, _VEKZPIXEL32* original, const _VEKZPIXEL32* mask,
                              int32_t count, uint32_t channelMask);
  // Whether the mask pixel changes anything.
  static bool IsEffectiveMaskBlend(_VEKZPIXEL32 mask, uint32_t channelMask);
  // True when count <= 0 or every mask pixel is effective.
  static bool IsEffectiveMaskBlend(const _VEKZPIXEL32* mask, int32_t count, uint32_t channelMask);

  using VekZColorBlend::GetAlphaLUT;
  using VekZColorBlend::GetTable;
  const unsigned char* GetAlphaTable() const { return m_AlphaTable.GetData(); }

 private:
  // The four channel tables of this set-up (null when one is missing).
  bool Tables(const unsigned char* t[4]) const;
  // The tables of a blend (an AccessTables of the .cpp): false when nothing is blended.
  bool BlendTables(void* tables) const;

  uint32_t m_ChannelMask = 0xFFFFFFFFu;
  VekZLookUpTable m_AlphaTable;
  VekZLookUpTable m_AlphaSrcRange;
  VekZLookUpTable m_AlphaDstRange;
};
