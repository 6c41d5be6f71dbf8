// VekFAreaBase: the common base of the geometric line filters (zoom, rotation), whose output
// lines take their source lines from anywhere, at a ratio other than one. It owns the
// parameter record _VekFAreaParam, the check of pixel depths, the output size and the two
// ratios (source pixels per output pixel) with their fixed-point copies, the blank colour,
// the source access (a line callback, or a chained source filter, with optional rewind and
// skip callbacks) and a ring of W source lines around the current source line.
//
// 16-bit samples hold 12 significant bits: 8-bit v is v x 16 + 7 (255 is 4087), and a 16-bit
// sample comes back to 8 bits by a right shift of 4.
//
// Ownership: the parameter record, both image records and the source filter belong to the
// caller and must outlive the pass (the record is kept, not copied). The scratch line, the
// ring and the offset table belong to the filter: End, Delete, Init, a failing Open and the
// destructor free them; Close keeps them. One object serves one pass on one thread.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekZAreaBase.h"

class VekFAreaBase;

// Rewinds the source to its first line: 0 on success.
typedef int16_t (*VekFRewindFunc)(void* context);
// Skips count source lines without delivering them; the number skipped.
typedef int32_t (*VekFSkipFunc)(void* context, int32_t count);

// The parameter record of the zoom and rotate filters. It holds pointers, so it is an
// in-memory record only (128 bytes where pointers have 32 bits).
struct _VekFAreaParam {
  int32_t dstWidth;     // -1: the size comes from scale
  int32_t dstHeight;    // read only when dstWidth is not -1
  int32_t dstBits;      // -1: those of the source
  double scale;         // size factor
  double angle;         // rotation angle in degrees (rotation only)
  int32_t reserved[4];
  VekFAreaBase* srcFilter;  // source filter used when no line callback is given
  uint32_t flags;           // mode bits: 8 linear, 2 alpha-aware; the zoom knows more
  VekFRewindFunc rewindCallback;
  VekFSkipFunc skipCallback;
  void* context;
  uint8_t blank8[4];    // B, G, R, A of output pixels without a source, 8-bit samples
  int32_t edgeMode;     // rotation: 1 = colour reads outside the source clamp to its edge
  double centerX;       // rotation: offset of the centre; zoom: source x of the first pixel
  double centerY;       // rotation: offset of the centre; zoom: source y of the first line
  double ratioX;        // explicit ratios, used only when both differ from -1 and dstWidth
  double ratioY;        // is given
  int32_t reserved2;
  uint8_t blankMode;    // 0: blank16 from blank8, 1: through a gamma table, 2: blank16 as given
  uint16_t blank16[4];
  double blankGamma;    // gamma of blankMode 1
};
static_assert(sizeof(void*) != 4 || sizeof(_VekFAreaParam) == 128, "the area record is 128 bytes");

class VekFAreaBase : public VekFBase, public VekZAreaBase {
 public:
  VekFAreaBase();
  ~VekFAreaBase() override;

  // Frees the work buffers; info (when given) gets scan 0 and the record's size. 0.
  int16_t Init(_VekFInfo* info) override;
  // Not supported: -30002.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param,
               int32_t option) override;
  // Writes the defaults into the caller's _VekFAreaParam (null is ignored). 0.
  int16_t MakeDefaultParam(void* param) override;
  // Sets up a pass: 0; -1 without a parameter record, for an empty source or output, a
  // ratio that is not a finite positive number, or when a buffer cannot be allocated;
  // -30001 for a depth or a depth pair the filter does not take. The destination record
  // (may be null) receives the output description.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // Records context and line; the subclasses produce the lines. 0.
  int16_t GetLine(void* context, void* dst) override;
  // Resets the pass state, keeps the buffers. 0.
  int16_t Close() override;
  // Frees the buffers. 0.
  int16_t End() override;
  // 0 for 8, 24, 32, 48 and 64 bits, else -30001.
  int16_t IsSupportedPixelBits(int32_t bits) override;

  // Positioning by output line: true when the filter stands at `line` afterwards.
  virtual bool Seek(int32_t line);
  // Skips up to n output lines (cut to those left); the number skipped.
  virtual int32_t Skip(int32_t lines);
  // Random access to an output pixel: none in the base (null).
  virtual unsigned char* GetPixel(int32_t x, int32_t y);
  virtual bool IsGetPixel();
  virtual int32_t GetWidth() const { return m_nDstWidth; }
  virtual int32_t GetHeight() const { return m_nDstHeight; }
  // Moves the window n source lines on (skipping first when n exceeds it); false when a
  // source line cannot be read or skipped.
  virtual bool SrcRead(int32_t lines);
  // Skips source lines: the number skipped.
  virtual int32_t SkipSource(int32_t lines);
  // Back to the first source and output line through the rewind callback.
  virtual bool Seek0();
  // A ring slot wrapped into 0 .. W - 1.
  virtual int32_t Adjust(int32_t slot) const;
  virtual unsigned char* GetBufferPointer(int32_t slot) const;
  // Pixel x of window row `row` (rows relative to the window top; may be negative).
  virtual unsigned char* GetBufferedPixel(int32_t x, int32_t row) const;
  // A sample as an 8-bit value.
  virtual int32_t GetElm(int32_t x, int32_t row, int32_t channel) const;
  // A sample as stored.
  virtual int32_t GetRawElm(int32_t x, int32_t row, int32_t channel) const;
  // All samples of a pixel as stored.
  virtual int32_t GetRawElm(int32_t x, int32_t row, int32_t* samples) const;
  // One source line through the callback or the source filter: its status.
  virtual int16_t GetSourceLine(void* context, void* line);

  void Delete();
  void InitInternalParameters();
  // flags = (flags & ~mask) | value of the record (null is ignored). 0.
  static int16_t SetFlags(void* param, uint32_t mask, uint32_t value);
  // Fills an output record from the source record and the output size (null is ignored).
  void SetOutInfo(_VekFImageInfo* info) const;

  // Read-only views for callers and tests.
  double GetRatioX() const { return m_dRatioX; }
  double GetRatioY() const { return m_dRatioY; }
  int32_t GetDstBits() const { return m_nDstBits; }
  const uint8_t* GetBlank8() const { return m_Blank8; }
  const uint16_t* GetBlank16() const { return m_Blank16; }
  int32_t GetSrcLinesRead() const { return m_nSrcLinesRead; }
  int32_t GetWindowTop() const { return m_nWindowTop; }

 protected:
  VekFGetLineFunc m_pfnGetLine = nullptr;
  VekFRewindFunc m_pfnRewind = nullptr;
  VekFSkipFunc m_pfnSkip = nullptr;
  const _VekFImageInfo* m_pSrcInfo = nullptr;
  _VekFImageInfo* m_pDstInfo = nullptr;
  _VekFAreaParam* m_pParam = nullptr;
  void* m_pContext = nullptr;
  void* m_pDstLine = nullptr;
  VekFAreaBase* m_pSrcFilter = nullptr;
  int32_t m_nWindowLines = 6;   // W
  int32_t m_nWindowCenter = 3;  // C: window position of the next line to read
  bool m_bMMX = false;
  bool m_bMMX2 = false;
  int32_t m_nLineBytes = 0;
  int32_t m_nSrcWidth = 0;
  int32_t m_nSrcHeight = 0;
  int32_t m_nSrcPixelBytes = 0;
  int32_t m_nSrcRowBytes = 0;
  int32_t m_nLastPixelOffset = 0;
  int32_t m_nSrcLinesRead = 0;  // R: source lines consumed (read, skipped or replicated)
  int32_t m_nSrcBits = 0;
  double m_dSrcY = 0;
  int32_t m_nChannels = 0;
  int32_t m_nDstLine = 0;
  int32_t m_nDstHeight = 0;
  int32_t m_nDstWidth = 0;
  int32_t m_nDstBits = 0;
  int32_t m_nDstPixelBytes = 0;
  unsigned char* m_pLineBuffer = nullptr;  // owned
  int32_t m_nWindowTop = 0;
  unsigned char** m_ppWindowLines = nullptr;  // owned; the subclass fills it
  bool m_bSrc8Bit = true;
  bool m_bDst8Bit = true;
  double m_dRatioY = 0;
  double m_dRatioX = 0;
  int32_t m_nRatioY10 = 0;
  int32_t m_nRatioX10 = 0;
  int32_t m_nRatioY20 = 0;
  int32_t m_nRatioX20 = 0;
  int32_t m_nRatioX16 = 0;
  int32_t* m_pPixelOffsets = nullptr;  // owned
  bool m_bFirstRead = true;
  uint8_t m_Blank8[4] = {255, 255, 255, 0};
  uint16_t m_Blank16[4] = {4087, 4087, 4087, 0};
};
