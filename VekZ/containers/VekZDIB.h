// The device-independent bitmap: one memory block in the Windows DIB layout (a 40-byte info
// header, optional colour masks, an optional palette, the pixel rows), owned or attached.
//
// Bit counts 1, 4, 8 (palette), 16 (masks, 5-6-5 by default), 24 (blue, green, red), 32
// (blue, green, red, fourth byte; the default masks describe exactly these bytes), 48 and
// 64 (16-bit samples blue, green, red (, alpha) holding 12-bit values). Row y counts from the
// top in both orientations: a positive biHeight stores the rows bottom-up, a negative one
// top-down. Row, image and block sizes are computed in 64 bits; a geometry whose block
// would not fit 2^31 - 1 bytes, or a negative width, is refused.
//
// Blocks must start on a 4-byte boundary (the header is read as a record). Nothing here
// locks: one bitmap is used by one thread at a time. Every refusal is false, null, 0 or -1.
#pragma once

#include <cstdint>

#include "VekZDIBHeader.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZTypes.h"

// Compression codes of the info header.
enum : uint32_t { VEK_BI_RGB = 0, VEK_BI_RLE8 = 1, VEK_BI_RLE4 = 2, VEK_BI_BITFIELDS = 3 };

class VekZDIB {
 public:
  // Bit 15 of a bit count asks for a block without masks (refused for 16 bits).
  static constexpr int32_t kNoMasks = 0x8000;
  // Layouts of CreateDIB.
  enum : uint32_t { kLayoutHeader = 0, kLayoutNoPixels = 1, kLayoutAll = 2 };

  // ---- Block helpers ----------------------------------------------------------------------
  // A new block (array of bytes, release with DeleteDIB) or null; *outSize gets its size (0
  // on failure). Palette and pixel bytes are not cleared.
  static tagVEK_WBITMAPINFOHEADER* CreateDIB(int32_t width, int32_t height, int32_t bitCount,
                                             uint32_t layout, int32_t paletteCount,
                                             int32_t* outSize, int32_t spare);
  static bool DeleteDIB(tagVEK_WBITMAPINFOHEADER* block);
  // Row bytes ((width * bits + 31) / 32 * 4); 0 for a negative width, an invalid bit count or
  // a row beyond 2^31 - 1 bytes.
  static int32_t CalcLineBytes(int32_t width, int32_t bitCount);
  // |height| rows; 0 when that exceeds 2^31 - 1 bytes.
  static int32_t CalcImageBytes(int32_t width, int32_t height, int32_t bitCount);
  static int32_t CalcPaletteBytes(uint32_t count) { return static_cast<int32_t>(4 * count); }
  // 2, 16, 256 or 0; -1 for an invalid bit count (bit 15 ignored).
  static int32_t CalcPaletteNum(int32_t bitCount);
  // -1 for an invalid bit count or wanted above the maximum; the maximum for 0; else wanted.
  static int32_t CheckPaletteNum(int32_t bitCount, uint32_t wanted);
  static int32_t CalcMaskBytes(int32_t bitCount);
  static int32_t CalcMaskBytesFromCompression(int32_t compression);
  static uint32_t DPItoDPM(uint32_t dpi) { return (dpi * 10000 / 2) / 127; }
  static uint32_t DPMtoDPI(uint32_t dpm) { return (dpm * 254 + 5000) / 10000; }

  // ---- Run-length decoding (BI_RLE8, BI_RLE4) ----------------------------------------------
  static bool IsRLECompression(const tagVEK_WBITMAPINFOHEADER* h);
  // Bytes of the block DecodeRLE fills: header, palette, bottom-up rows; 0 when h cannot be
  // decoded or the block would exceed 2^31 - 1 bytes.
  static uint32_t CalcDecodeBufferSize(const tagVEK_WBITMAPINFOHEADER* h);
  // Expands the stream of dataBytes bytes at data (null: the bytes behind src's palette) into
  // dst, a block of at least CalcDecodeBufferSize(src) bytes. False for a header it cannot
  // decode (dst untouched) and when a command runs past the stream's end (dst partly
  // written); pixels outside the image are skipped.
  static bool DecodeRLE(const tagVEK_WBITMAPINFOHEADER* src, tagVEK_WBITMAPINFOHEADER* dst,
                        const void* data, uint32_t dataBytes);
  // There is no run-length encoder: always false.
  static bool EncodeRLE(tagVEK_WBITMAPINFOHEADER*, void*, tagVEK_WBITMAPINFOHEADER*, void*,
                        uint32_t*) {
    return false;
  }

  // ---- Lifecycle -----------------------------------------------------------------------------
  VekZDIB() = default;
  VekZDIB(int32_t width, int32_t height, int32_t bitCount, int32_t spare = 0);
  explicit VekZDIB(const tagVEK_WBITMAPINFOHEADER* header);
  VekZDIB(const VekZDIB&) = delete;
  virtual ~VekZDIB();

  // A new own block of the geometry (maximum palette, masks unless bit 15 is set); the
  // previous own block is released whatever the result.
  virtual bool Create(int32_t width, int32_t height, int32_t bitCount);
  // The geometry of a header (masks only for BI_BITFIELDS; maximum palette), with its
  // resolution and important-colour count.
  bool Create(const tagVEK_WBITMAPINFOHEADER* header);
  // As above, then the masks and the palette are copied from info's colour table.
  bool Create(const tagVEK_WBITMAPINFO* info);
  // A copy of another bitmap (its pixels, palette, masks and spare room).
  bool Create(const VekZDIB& other);
  VekZDIB& operator=(const VekZDIB& other) {
    Create(other);
    return *this;
  }
  // Attaches a block owned elsewhere (see the checks in the source); false leaves the bitmap
  // not alive, except for a null or run-length block, which change nothing.
  bool Handle(tagVEK_WBITMAPINFOHEADER* block);
  VekZDIB& operator=(tagVEK_WBITMAPINFOHEADER* block) {
    Handle(block);
    return *this;
  }
  // Reuses the own block for a new geometry when it (with its spare room) is large enough.
  bool ReinitializeDIB(int32_t width, int32_t height, int32_t bitCount, uint32_t layout,
                       int32_t paletteCount, int32_t spare);
  bool Delete();
  bool FreeMemory();
  // Takes ownership of block (released with array delete) without attaching it.
  void* SetAllocatedMemory(void* block);
  // The rows now start at p (not owned) until the next Handle or Create.
  const void* SetPixelPointer(const void* p);
  // Rows of n bytes (for rows that are not padded); n, or 0 when n is 0, not alive, or the
  // image would not fit 2^31 - 1 bytes.
  uint32_t SetLineBytes(uint32_t n);

  // ---- Queries ------------------------------------------------------------------------------
  bool IsAlive() const { return m_pHeader != nullptr; }
  bool IsHandle() const { return m_pOwnBlock == nullptr; }
  tagVEK_WBITMAPINFO* GetHeader() const { return m_pHeader; }
  operator tagVEK_WBITMAPINFO*() { return m_pHeader; }
  operator const tagVEK_WBITMAPINFO*() const { return m_pHeader; }
  operator tagVEK_WBITMAPINFOHEADER*() { return m_pHeader ? &m_pHeader->bmiHeader : nullptr; }
  operator const tagVEK_WBITMAPINFOHEADER*() const {
    return m_pHeader ? &m_pHeader->bmiHeader : nullptr;
  }
  bool GetSize(int32_t* width, int32_t* height, int32_t* bitCount) const;
  int32_t GetWidth() const { return m_pHeader ? m_pHeader->bmiHeader.biWidth : 0; }
  int32_t GetHeight() const { return m_pHeader ? m_pHeader->bmiHeader.biHeight : 0; }
  int32_t GetLineCount() const;
  int32_t GetBitCount() const { return m_pHeader ? m_pHeader->bmiHeader.biBitCount : 0; }
  int32_t GetLineBytes() const { return m_pHeader ? m_LineBytes : 0; }
  int32_t GetImageBytes() const { return m_pHeader ? m_ImageBytes : 0; }
  uint32_t GetTotalBytes() const { return m_pHeader ? m_TotalBytes : 0; }
  int32_t GetPaletteNum() const { return m_pHeader ? m_PaletteNum : 0; }
  unsigned char* GetPixelPointer() const { return m_pHeader ? m_pPixel : nullptr; }
  int32_t GetSpareBytes() const { return m_SpareBytes; }
  // -1 when not alive; biSize, + 4 per palette entry with bit 0, + 12 with bit 1 for masks.
  int32_t GetHeaderSize(uint32_t flags) const;
  VekZRect GetSizeRect(const VekZPoint& p) const { return GetSizeRect(p.x, p.y); }
  VekZRect GetSizeRect(int32_t x, int32_t y) const;
  bool SetDPI(uint32_t x, uint32_t y);
  bool GetDPI(uint32_t* x, uint32_t* y) const;

  // ---- Palette and masks ----------------------------------------------------------------------
  tagVEK_WRGBQUAD GetPalette(uint32_t i) const;
  bool GetPalette(uint32_t i, tagVEK_WRGBQUAD* out) const;
  bool SetPalette(uint32_t i, tagVEK_WRGBQUAD q);
  uint32_t GetMask(uint32_t i) const;
  // Stores mask i (0 red, 1 green, 2 blue) and recomputes the channel widths and shifts, so
  // that colour reads follow the masks the bitmap ends up with.
  bool SetMask(uint32_t i, uint32_t value);

  // ---- Rows ------------------------------------------------------------------------------------
  virtual unsigned char* GetLineAddress(int32_t y) const;
  bool GetHLine(int32_t y, unsigned char* dst) const;
  bool SetHLine(int32_t y, const unsigned char* src);
  // Prepares the sequential cursor for rows first .. end (end exclusive; walked upward when
  // first > end): m_pSeqAddress is row first, m_SeqStep the signed distance to the next.
  bool SeqReadInit(int32_t first, int32_t end);
  // Row y as 4 bytes a pixel: blue, green, red, fourth byte.
  bool GetHLineUpConverting(int32_t y, unsigned char* dst) const;

  // ---- Pixels ----------------------------------------------------------------------------------
  unsigned char* GetPixelAddress(const _VEKZPOINT& p) const;
  bool GetPixel(int32_t x, int32_t y, unsigned char* out) const;
  bool GetPixel(const _VEKZPOINT& p, unsigned char* out) const { return GetPixel(p.x, p.y, out); }
  bool SetPixel(int32_t x, int32_t y, const unsigned char* src);
  bool SetPixel(const _VEKZPOINT& p, const unsigned char* src) { return SetPixel(p.x, p.y, src); }
  bool GetPixel(int32_t x, int32_t y, tagVEK_WRGBQUAD* out) const;
  bool GetPixel(const _VEKZPOINT& p, tagVEK_WRGBQUAD* out) const {
    return GetPixel(p.x, p.y, out);
  }
  tagVEK_WRGBQUAD GetPixel(int32_t x, int32_t y) const;
  tagVEK_WRGBQUAD GetPixel(const _VEKZPOINT& p) const { return GetPixel(p.x, p.y); }
  bool SetPixel(int32_t x, int32_t y, tagVEK_WRGBQUAD q);
  bool SetPixel(const _VEKZPOINT& p, tagVEK_WRGBQUAD q) { return SetPixel(p.x, p.y, q); }
  // Copies masks, palette, pixels and spare room of a bitmap of the same geometry.
  bool CopyEqual(const VekZDIB& other);

  // ---- Transfers (this bitmap is the destination) ----------------------------------------------
  bool BitBlt(const VekZDIB& src, int32_t srcX, int32_t srcY, int32_t width, int32_t height,
              int32_t dstX, int32_t dstY);
  bool BitBlt(const VekZDIB& src, const VekZRect& r, const VekZPoint& p);
  bool StretchBlt(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect);
  bool StretchBlt(const VekZDIB& src, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dx,
                  int32_t dy, int32_t dw, int32_t dh);
  bool StretchBltR(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect,
                   unsigned char strict);
  bool RotateBltR(const VekZDIB& src, const VekZRect& srcRect, const VekZRect& dstRect,
                  double angle, unsigned char strict);

  // ---- Sequential cursor (read directly by row loops) ------------------------------------------
  int32_t m_SeqLine = 0;
  int32_t m_SeqEnd = 0;
  unsigned char* m_pSeqAddress = nullptr;
  int32_t m_SeqStep = 0;

 protected:
  // Channel (0 red, 1 green, 2 blue, 3 alpha) of a masked pixel value as 8 bits.
  uint8_t MaskedChannel(uint32_t v, int c) const;
  void ComputeMaskShapes();

  unsigned char* m_pOwnBlock = nullptr;
  tagVEK_WBITMAPINFO* m_pHeader = nullptr;
  unsigned char* m_pPixel = nullptr;
  unsigned char* m_pPalette = nullptr;
  unsigned char* m_pMask = nullptr;
  int32_t m_LineBytes = 0;
  int32_t m_ImageBytes = 0;
  uint32_t m_TotalBytes = 0;
  int32_t m_MaskBytes = 0;
  int32_t m_PaletteNum = 0;
  uint8_t m_MaskWidth[4] = {0, 0, 0, 0};
  uint8_t m_MaskShift[4] = {0, 0, 0, 0};
  int32_t m_SpareBytes = 0;
};
