// A block canvas over a 4-byte tiled buffer, so that the picture importers and exporters,
// which read and write canvases line by line or block by block, read from and write into a
// tiled buffer. Canvas pixels are bytes A, R, G, B; buffer pixels B, G, R, A. The canvas may
// show the buffer at another size (ResizeCanvas): reads are then zoomed on demand, writes
// are never scaled.
//
// What the canvas needs of the tile host (its default section, its zoom and its display)
// comes from above this layer: the host installs it with VekMCanvas_Tccb::SetHost at
// start-up. Without a zoom the canvas zooms by the nearest pixel; without a display
// CopyImage draws nothing.
//
// Block access (LockBlock / UnlockBlock) hands out the block as the buffer holds it and
// writes the whole block back, so a caller may change some rows only. One thread at a time;
// the buffers lock themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "CRect.h"
#include "VekMCanvas.h"
#include "VekZTypes.h"

class CDC;
class VekYTccbSection;
class VekZTccb;
class VekZTccbSequential;

// The tile host's services to canvases over tiled buffers.
struct VekMCanvasTccbHost {
  // The host's default section, in which canvases make their buffers (null: none).
  VekYTccbSection* m_pTccbSectionDefault = nullptr;
  // Resizes srcRect of src into dstRect of dst at the zoom quality; true on success. Null:
  // the canvas's own nearest-pixel zoom.
  bool (*m_pZoom)(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect,
                  int32_t quality) = nullptr;
  // Draws the buffer into the rectangle of the device context; a status. Null: nothing
  // is drawn.
  int16_t (*m_pDraw)(CDC& dc, const CRect& rect, VekZTccb* tccb) = nullptr;
};

class VekMCanvas_Tccb : public VekMCanvas {
 public:
  // sequentialAtInitialize: Initialize opens a sequential writer over the canvas.
  explicit VekMCanvas_Tccb(bool sequentialAtInitialize = false);
  ~VekMCanvas_Tccb() override;
  VekMCanvas_Tccb(const VekMCanvas_Tccb&) = delete;
  using VekMCanvas::operator=;
  VekMCanvas_Tccb& operator=(const VekMCanvas_Tccb& other) {
    *this = static_cast<const VekMCanvas&>(other);
    return *this;
  }
  // A generic copy of the other canvas (VekMCanvas::Copy).
  VekMCanvas& operator=(const VekMCanvas& source) override;

  // Installs the host's services (copied); every canvas uses them from then on.
  static void SetHost(const VekMCanvasTccbHost& host);
  static const VekMCanvasTccbHost& GetHost();

  // Memory for canvas block `block` in the canvas layout (rows of GetBlockWidth pixels),
  // holding the buffer's pixels (zero outside the canvas).
  void* LockBlock(uint32_t block) const override;
  // Writes the block memory into the buffer (alpha 255), clipped to the canvas, and frees it.
  void UnlockBlock(uint32_t block) const override;
  // A new, owned 4-byte buffer of width x height in the host's default section (none
  // without a section: the canvas stays empty), and its zoom buffer.
  void Initialize(uint32_t width, uint32_t height) override;
  // Takes tccb (a 4-byte buffer; the caller hands in a duplicate): the canvas shows its
  // valid area's size.
  virtual void Initialize(VekZTccb* tccb);
  // Ends an open writer and disposes of the buffers; the canvas size becomes 0.
  void Dispose() override;
  bool IsEmpty() const override { return m_pTccb == nullptr; }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  // A run of count canvas pixels of row y from column x, direct or zoomed. Throws
  // LException('asrt') when a zoom fails.
  void GetPixels(int32_t x, int32_t y, int32_t count, void* destination) const override;
  // Writes a run at buffer coordinates, or hands it to the open writer (then x and y are
  // not used and lines must come in order from the top).
  void SetPixels(int32_t x, int32_t y, int32_t count, const void* source) override;
  // Draws the buffer into destination of the port through the host's display.
  void CopyImage(CGrafPtr port, const Rect& destination, int16_t mode, RgnHandle mask, VekMCallBackReceiver* receiver,
                 int32_t refCon) const override;
  // A canvas block covers 10 x 10 buffer blocks.
  uint32_t GetBlockWidth() const override;
  uint32_t GetBlockHeight() const override;
  uint32_t GetBlockCount_X() const override;
  uint32_t GetBlockCount_Y() const override;
  uint32_t GetBlockRowBytes() const override { return GetBlockWidth() * 4; }
  void DirtyBlock(uint32_t, bool) override {}

  // The canvas size only: reads now zoom the buffer to it.
  void ResizeCanvas(uint32_t width, uint32_t height);
  // Opens a sequential writer over the whole canvas (nothing when one is open). Throws
  // LException('nilP') without a buffer.
  void BeginSequential();
  void EndSequential();
  bool IsSequential() const { return m_pSequential != nullptr; }
  VekZTccb* GetTccb() const { return m_pTccb; }

 private:
  void DisposeBuffers();
  // The nearest-pixel zoom used when the host has none.
  static bool ZoomNearest(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect);

  mutable std::unique_ptr<unsigned char[]> m_pBlockMemory;
  VekZTccb* m_pTccb = nullptr;  // owned
  std::unique_ptr<uint32_t[]> m_pLine;  // one canvas line in buffer pixels
  uint32_t m_LineSize = 0;
  mutable VekZTccb* m_pZoomTccb = nullptr;  // owned
  int32_t m_TccbWidth = 0;
  int32_t m_TccbHeight = 0;
  mutable _VEKZRECT m_ZoomedSrc{0, 0, 0, 0};
  bool m_bSequentialAtInitialize;
  VekZTccbSequential* m_pSequential = nullptr;
};

// Keeps a sequential writer open on a canvas for a scope: opens one when none is open and
// ends it at the end of the scope; a writer opened before is left open.
class StVekMCanvas_Tccb_SequentialAccesss {
 public:
  explicit StVekMCanvas_Tccb_SequentialAccesss(VekMCanvas_Tccb& canvas);
  ~StVekMCanvas_Tccb_SequentialAccesss();
  StVekMCanvas_Tccb_SequentialAccesss(const StVekMCanvas_Tccb_SequentialAccesss&) = delete;
  StVekMCanvas_Tccb_SequentialAccesss& operator=(const StVekMCanvas_Tccb_SequentialAccesss&) = delete;

 private:
  VekMCanvas_Tccb& m_Canvas;
  bool m_bOpened;
};
