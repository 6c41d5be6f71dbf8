// The display object: draws tiled images into a device context through an inner buffer of
// 512 x 512 32-bit pixels (stored pad, R, G, B) that blocks are composed or stretched into and
// then copied to the device. This file holds the object, Init on a device context (depth,
// inner buffer, transfer size), the table of display functions and their choice by colour
// blend, the transfer-size setters and End.
//
// Threads: one drawing at a time; nothing is locked. m_ColorBlend, m_DstRect and m_SrcRect
// are shared by all instances.
#pragma once

#include <cstdint>

#include "CDC.h"
#include "VekMGWorld32.h"
#include "VekZColorBlend.h"
#include "VekZDIB.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "Win32Gdi.h"

class CRect;
class VekYTccb;
class VekZMapping2;
class VekZStringEx2ST;
class VekZTccb;

class VekXTccbDisp {
 public:
  typedef int16_t (*BlockFunc)(int32_t width, int32_t height, const void* src, void* dst, int32_t dstRowBytes);
  typedef int16_t (*StretchFunc)(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH, void* dst,
                                 int32_t dstRowBytes);
  typedef int16_t (*RangeFunc)(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                               const void* src, int32_t stretchW, int32_t stretchH, void* dst, int32_t dstRowBytes);
  typedef int16_t (*ConvFunc)(int32_t, int32_t, void*, void*, int32_t, int32_t);
  typedef void (*BitBltFunc)(const void* src, VekZPoint srcBlock, VekZRect srcRect, const void* dst,
                             VekZPoint dstBlock, VekZPoint dstPoint);
  // Called after each transfer to the device with the display rectangle, the inner-buffer
  // point it came from and the memory context.
  typedef void (*AfterBitBltHook)(void* data, CDC* dc, const VekZRect& rect, const VekZPoint& innerPoint,
                                  CDC* memDC);
  typedef bool (*FillSolidRectHook)(void* data, CDC* dc, const VekZRect& rect, uint32_t color);

  VekXTccbDisp();
  ~VekXTccbDisp();
  VekXTccbDisp(const VekXTccbDisp&) = delete;
  VekXTccbDisp& operator=(const VekXTccbDisp&) = delete;

  // Prepares drawing into dc (null: a context for the screen): depth (0 = the device's),
  // transfer size rounded up to whole blocks of the model image and clamped to 0..512, the
  // inner buffer and the function table. 0, or -1 when the device cannot bit-blit (nothing
  // changed then). May be called again; the previous inner buffer is released first.
  int16_t Init(CDC* dc, VekZTccb* model, uint32_t depthCode, int32_t bltWidth, int32_t bltHeight, uint8_t extended);
  // Releases the inner buffer, the region and the palette. 0.
  int16_t End();
  void DeleteBitmapSection();
  // Bits per pixel of the device: 8, 16, 24 or 32.
  static uint32_t CalcAutoBPP(CDC* dc);
  // Installs the 32-bit blitters whatever the code.
  virtual void CodeSelect(int32_t code);
  // Chooses the display function for the blend's mode; 1 when the mode has one (or keeps the
  // current one by its modifier), 0 when not (the previous one stays).
  int32_t SetDispFunction(const VekZColorBlend& blend);
  // Each clamped to 32..512. 0.
  int16_t SetBltSize(int32_t width, int32_t height);
  VekZPoint GetBltSize() const { return VekZPoint(m_nBltWidth, m_nBltHeight); }
  VekZPoint GetInnerBufferSize() const { return VekZPoint(512, 512); }
  // Width of the inner buffer's rows in pixels.
  int32_t GetInnerWidth() const { return m_pGWorld ? m_pGWorld->GetWidth() : 0; }

  static int16_t ConvBPP_NOP(int32_t, int32_t, void*, void*, int32_t, int32_t) { return 1; }
  // Range form: blends the source through m_ColorBlend into the destination.
  static int16_t MakeUpStretchBlkRangeByOwnInstance(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                    int32_t srcH, const void* src, int32_t stretchW,
                                                    int32_t stretchH, void* dst, int32_t dstRowBytes);
  // Copies srcRect of one block of 32-bit pixels (rows of srcBlock.x pixels) to dstPoint of
  // another, clipped to both blocks.
  static void BlockBitBlt(const void* src, VekZPoint srcBlock, VekZRect srcRect, const void* dst, VekZPoint dstBlock,
                          VekZPoint dstPoint);
  static void BlockBitBlt_P5(const void*, VekZPoint, VekZRect, const void*, VekZPoint, VekZPoint) {}

  // ---- drawing (VekXTccbDispDraw.cpp) ----
  // Draws rect of the image (null: nothing, or the background under outside mode 1) into
  // dc under the mapping (null: identity). Outside mode 0 draws the whole rectangle from the
  // image, 1 draws the image's valid part and fills the rest with m_BackColor (top, left,
  // right and bottom strips in that order), 2 draws the valid part only. 0 or -10403 (a tile
  // page could not be locked; the rest is still drawn).
  int16_t Draw(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2* mapping);
  int16_t DrawInternal(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2* mapping);
  // Moves what dc shows of the image by (dx, dy) within clip (the scroll rectangle, or the
  // mapped valid rectangle), moves the mapping by the same and redraws the uncovered area.
  // 0 or the first failing redraw's status.
  int16_t Scroll(CDC* dc, VekYTccb* image, int32_t dx, int32_t dy, VekZMapping2* mapping, const CRect& clip,
                 const CRect* scroll);
  // Copies rect's size of the inner buffer from innerPoint to rect's corner of dc, then
  // calls the transfer hook.
  void BitBltInternal(CDC* dc, const VekZRect& rect, const VekZPoint& innerPoint);
  // Fills rect of dc (and of the inner buffer when extended) with m_BackColor, or lets the
  // fill hook do it. 0.
  int16_t FillSolidRectInternal(CDC* dc, const VekZRect& rect);
  // 1:1 copy of srcRect of one image to dstPoint of another (32-bit pixels). 0, or -1 for a
  // null image.
  int16_t BlockTransfer(VekZTccb* src, VekZRect& srcRect, VekZTccb* dst, VekZPoint& dstPoint);
  // Nearest-pixel stretch of srcRect onto dstRect (whose corner lies on a block boundary).
  // 0; -1 for a null image, a rectangle without width or height, or a source rectangle with
  // a negative coordinate.
  int16_t StretchTransfer(VekZTccb* src, VekZRect& srcRect, VekZTccb* dst, VekZRect& dstRect);
  // Stretches srcRect of the image into dstRect (from the block origin) of one block of
  // pixels of dstBlock's size.
  static void BlockStretchBlt(VekZTccb* src, const VekZRect& srcRect, const void* dstPixels, const VekZPoint& dstBlock,
                              const VekZRect& dstRect);
  // Times Draw over transfer sizes of 1..512 / block width blocks and reports the fastest
  // (pointers may be null) and, with a log, the table of times. 0, or -1 without a context.
  // The transfer size is put back.
  int16_t CheckDrawingSpeed(int32_t* bestWidth, int32_t* bestHeight, CDC* dc, VekZTccb* image, const VekZRect& rect,
                            VekZStringEx2ST* log);
  // Re-initialises the display with the transfer size that drew the image fastest (128 x 128
  // when no later size beat the first). The status of the last Init.
  int16_t Calibration(CDC* dc, VekYTccb* image, const VekZRect& rect, uint32_t depthCode);
  // The microsecond clock of the two measurements (null: the monotonic clock). For tests.
  typedef int64_t (*MicrosecondClock)();
  static void SetMicrosecondClock(MicrosecondClock clock);
  // Whether zoomed reductions drawn with the 32-bit copy take the run walk
  // (VekXTccbDispRun.cpp, the default) or the block-by-block walk; both give the same
  // pixels, transfers and status. For tests and measurements; main thread only.
  static void SetZoomRunWalk(bool on);
  static bool GetZoomRunWalk();
  // Whether the run walk asks for the sampled lines ahead into the outer caches (the default)
  // or into the nearest one (the former form); the same bytes either way. For measurements;
  // main thread only.
  static void SetZoomRunOuterAhead(bool on);
  static bool GetZoomRunOuterAhead();
  // Whether the run walk reads blocks sampled every fourth pixel by plain loads (the default)
  // or by gathers like every other reduction; the same bytes either way. For tests and
  // measurements; main thread only.
  static void SetZoomRunQuarterLoads(bool on);
  static bool GetZoomRunQuarterLoads();
  // Whether a draw with no transfer hook, whose rectangle the device takes whole (not cut by
  // its edge or clip, not recorded), writes every group or batch but the last straight from
  // the blocks into the device (the default) or composes each in the inner buffer and
  // transfers it (the former form). The same device bytes and status either way, and the
  // inner buffer holds the last group or batch in both. For tests and measurements; main
  // thread only.
  static void SetDirectDraw(bool on);
  static bool GetDirectDraw();

  // ---- composition in the inner buffer (VekXTccbDispInner.cpp) ----
  // Composes the piece of rect at most m_nBltWidth x m_nBltHeight at its top-left into the
  // inner buffer from (0, 0); overlay 0 opaquely, 1 blended by the tiles' alpha. inner and
  // shown (may be null) receive the composed area and the display area it stands for, both
  // (0, 0, 0, 0) for an empty rectangle or a failure. 0 or -10403.
  int16_t MakeInnerBuffer(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping, VekZRect* inner,
                          VekZRect* shown, uint8_t overlay);
  // The same with a colour blend for overlays (its display function chosen by
  // SetDispFunction beforehand).
  int16_t MakeInnerBuffer(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping,
                          const VekZColorBlend& blend, VekZRect* inner, VekZRect* shown, uint8_t overlay);
  // Copies columns x rows whole blocks from (firstColumn, firstRow) 1:1 into the inner
  // buffer from (0, 0); blocks outside the buffer or whose page cannot be locked are skipped.
  void MakeUpMultiBlock(VekZTccb* image, int32_t blockWidth, int32_t blockHeight, int32_t columns, int32_t rows,
                        int32_t firstColumn, int32_t firstRow);
  // Whether MakeUpMultiBlock locks and gives back its blocks in runs (the default; blocks of
  // the image's own size) or one at a time with the blocks ahead locked singly; both give
  // the same pixels and skip the same blocks. For tests and measurements; main thread only.
  static void SetMultiBlockRuns(bool on);
  static bool GetMultiBlockRuns();
  // Draws rect of a stack of images (images[0] at the bottom, each with its own mapping)
  // piece by piece; every device pixel of rect is transferred once. 0, the first failing
  // composition's status, or -1 when the piece size is 0.
  int16_t DrawOverlay(CDC* dc, const VekZRect& rect, VekZTccb** images, const VekZMapping2* mappings, int32_t count);
  // With one colour blend per layer (null: alpha only; layer 0's is not used); the blends
  // are used only when m_bExtended is set.
  int16_t DrawOverlay(CDC* dc, const VekZRect& rect, VekZTccb** images, const VekZMapping2* mappings,
                      const VekZColorBlend** blends, int32_t count);

  tagVEK_WBITMAPINFOHEADER* m_pInnerDIBHeader = nullptr;
  CGdiObject* m_hDIBSection = nullptr;
  tagVEK_WBITMAPINFOHEADER* m_pWorkDIBHeader = nullptr;
  VekZDIB m_InnerDIB;
  VekZDIB m_WorkDIB;
  CBitmap* m_pOldBitmap = nullptr;
  CDC m_MemDC;
  uint32_t m_nBPP = 0;
  uint8_t* m_pLogPalette = nullptr;
  int32_t m_nBltWidth = 128;
  int32_t m_nBltHeight = 128;
  BlockFunc m_pfnMakeUpBlock = nullptr;
  StretchFunc m_pfnMakeUpStretchBlock = nullptr;
  StretchFunc m_pfnMakeUpStretchBlockAlpha = nullptr;
  RangeFunc m_pfnMakeUpStretchRange = nullptr;
  RangeFunc m_pfnMakeUpStretchRangeAlpha = nullptr;
  RangeFunc m_pfnDispFunction = nullptr;
  ConvFunc m_pfnConvBPP = ConvBPP_NOP;
  RangeFunc m_pfnRangeLUT[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  BitBltFunc m_pfnBlockBitBlt = nullptr;
  CPalette* m_pPalette = nullptr;
  CPalette* m_pOldPalette = nullptr;
  uint8_t m_nOutsideMode = 0;
  uint32_t m_BackColor = 0x80C080;
  CRgn m_Rgn;
  AfterBitBltHook m_pfnBitBltFunc = nullptr;
  void* m_pBitBltFuncData = nullptr;
  FillSolidRectHook m_pfnFillSolidRectFunc = nullptr;
  void* m_pFillSolidRectFuncData = nullptr;
  VekMGWorld32* m_pGWorld = nullptr;
  StGWorldLocker* m_pGWorldLocker = nullptr;
  uint8_t m_bExtended = 0;

  static VekZColorBlend m_ColorBlend;
  static VekZRect m_DstRect;
  static VekZRect m_SrcRect;

 private:
  // MakeInnerBuffer's walk; blend null: the plain form.
  int16_t ComposeInner(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping, const VekZColorBlend* blend,
                       VekZRect* inner, VekZRect* shown, uint8_t overlay);
  // The run walk of a zoomed reduction (VekXTccbDispRun.cpp): whether it serves the
  // mapping with the installed stretch, and the walk itself.
  bool ZoomRunTakes(const VekZMapping2& mapping) const;
  int16_t DrawZoomedRun(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping);
  // The device pixels of rect when a draw may write them directly (see SetDirectDraw), else
  // null.
  uint8_t* DirectTarget(CDC* dc, const VekZRect& rect, int32_t* rowBytes) const;
  // The blocks of a group of columns x rows from (firstColumn, firstRow), each cut to cut
  // (pixels from the group's corner), composed by m_pfnMakeUpBlock into out (the pixel of
  // cut's corner) in runs locked together. A block that cannot be locked even alone ends the
  // walk with false (stop) or is skipped.
  bool ComposeGroup(VekZTccb* image, int32_t columns, int32_t rows, int32_t firstColumn, int32_t firstRow,
                    const VekZRect& cut, unsigned char* out, int32_t outRowBytes, bool stop);
  // The run walk (VekXTccbDispRun.cpp); with dev (the device pixel of rect's corner) the
  // blocks before the last batch are written into the device, and a block that cannot be
  // locked stops the walk with *failed set.
  int16_t DrawZoomedRunTo(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping, uint8_t* dev,
                          int32_t devRowBytes, bool* failed);
  // MakeUpMultiBlock's run form (VekXTccbDispInner.cpp), its arguments checked and clipped.
  void MakeUpMultiBlockRuns(VekZTccb* image, int32_t columns, int32_t rows, int32_t firstColumn, int32_t firstRow);
};
