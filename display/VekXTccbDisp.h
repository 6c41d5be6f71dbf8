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
  typedef void (*AfterBitBltHook)(void* data, CDC* dc, const VekZRect& rect);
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
};
