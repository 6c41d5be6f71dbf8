// Encoder inputs: where the encoder gets its pixels from.
//
// An image reader describes the image (GetImageInfo) and hands out rectangles of one
// component at a time as samples (GetImage: signed 32-bit, 8 fractional bits, Y
// level-shifted by -128, Cb and Cr centred on 0), or whole lines of raw pixels for the
// lossless encoder (GetLineData). Requests that run past the right or bottom edge are padded
// by repeating the last column and row; a rectangle entirely outside gives zeros.
// Resolutions are dots per inch, horizontal in xDensity and vertical in yDensity. A reader
// is used by one encoding thread.
#pragma once

#include <cstdint>
#include <vector>

#include "VekBHJFDCT.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

struct tagVEK_WBITMAPINFO;
class VekZTccbPixelsIO;

// A broken programming contract: the message to the error stream, then the process ends.
[[noreturn]] void VekBHJAssertFailed(const char* source, int32_t line, const char* expression);

class VekBHJImageReader {
 public:
  VekBHJImageReader() = default;
  virtual ~VekBHJImageReader() = default;
  VekBHJImageReader(const VekBHJImageReader&) = delete;
  VekBHJImageReader& operator=(const VekBHJImageReader&) = delete;

  // width x height samples of the component, row by row, into out.
  virtual void GetImage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t component, int32_t* out) = 0;
  virtual bool GetImageInfo(VEKBHJIMAGEINFO* info) = 0;
  // Horizontal, then vertical resolution in dots per inch.
  virtual VekBHJImageReader* SetDpi(int32_t horizontal, int32_t vertical) {
    m_dpi[0] = horizontal;
    m_dpi[1] = vertical;
    return this;
  }
  // One line of raw pixels; -1 (not supported) here.
  virtual int32_t GetLineData(int32_t line, void* out) { return -1; }
  // Rows y .. y + rows - 1 of Y, Cb and Cr at once (the 4:2:0 description's three
  // components), into planes[0..2], each `width` samples a row: columns past the image repeat
  // its last column, rows past it its last row (what GetImage gives a request that starts
  // inside the image). False, nothing written, when the reader has no such form; the
  // coefficient reader then asks block by block.
  virtual bool GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) { return false; }
  // The same rows with Cb and Cr reduced across by two, as the coefficient reader reduces the
  // 4:2:2 description's chroma (centred: each pair's mean, truncated toward zero; else the
  // pair's first sample): Y into planes[0] at `width` samples a row, Cb and Cr into planes[1]
  // and planes[2] at width / 2. False, nothing written, when the reader has no such form (or
  // width is odd); the coefficient reader then asks for GetRows and reduces the rows itself.
  virtual bool GetRowsHalved(int32_t y, int32_t rows, int32_t width, bool centred, int32_t* const* planes) {
    return false;
  }

  // Table K.1 for 0, K.2 for 1, null otherwise.
  static const int16_t* GetStandardQtable(int32_t index) { return VekBHJStandardQtable(index); }

  int32_t m_dpi[2] = {72, 72};

 protected:
  // The three 4:2:0 components of an 8-bit RGB image with tables K.1 and K.2.
  static void Describe420(VEKBHJIMAGEINFO* info);
};

// A device-independent bitmap of 24 or 32 bits per pixel (blue, green, red), bottom-up or
// top-down; neither header nor bits are owned.
class VekBHJDIBReader : public VekBHJImageReader {
 public:
  // Error 4096 for a null header or bits, 4097 for a compressed bitmap or another depth.
  VekBHJDIBReader(const tagVEK_WBITMAPINFO* header, const void* bits);

  void GetImage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t component, int32_t* out) override;
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override;
  // Whole rows, eight pixels at a time where the processor has the vector form.
  bool GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) override;
  bool GetRowsHalved(int32_t y, int32_t rows, int32_t width, bool centred, int32_t* const* planes) override;

  int32_t m_width;
  int32_t m_height;
  int32_t m_bitCount;
  int32_t m_stride;  // negative for top-down rows
  const uint8_t* m_bits;
  const tagVEK_WBITMAPINFO* m_header;
  VekBHJRGBtoYCC m_converters[4];  // one per component, chosen once

 private:
  // Row y of the image from the top: bottom-up rows (positive stride) start at the last stored
  // row; either way the next row down the image lies one negated stride further.
  const uint8_t* RowAt(int32_t y) const {
    const uint8_t* top = m_stride < 0 ? m_bits : m_bits + int64_t{m_stride} * (m_height - 1);
    return top - int64_t{m_stride} * y;
  }
};

// A rectangle of a tiled buffer. In block mode GetImage reads tiles: locked in place when
// the rectangle is tile-aligned, else copied tile by tile; a block that spans tiles reads
// each of them. In line mode GetLineData hands
// out raw lines for the lossless encoder. End must be called before destruction.
// An image of 4-byte pixels (blue, green, red, unused) whose lines come a band at a time:
// the caller fills the band's lines (Line) and moves the band down (SetBandTop) between the
// encoder's rows of MCUs; the samples are those VekBHJTccbReader gives over the same pixels.
// A request reaching outside the band is answered with zeros and leaves -1 in GetStatus.
class VekBHJBandReader : public VekBHJImageReader {
 public:
  // Room for bandRows lines of width pixels (std::bad_alloc when there is none); ownRows false:
  // none, the lines always placed in the caller's storage (PlaceRows).
  VekBHJBandReader(int32_t width, int32_t height, int32_t bandRows, bool ownRows = true);

  void GetImage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t component, int32_t* out) override;
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override;
  bool GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) override;
  bool GetRowsHalved(int32_t y, int32_t rows, int32_t width, bool centred, int32_t* const* planes) override;

  // The band's first line; the band holds lines top .. top + BandRows() - 1 of the image.
  void SetBandTop(int32_t top) { m_top = top; }
  int32_t BandRows() const { return m_bandRows; }
  // Line y of the image in the band, width * 4 bytes; null outside it (and outside the placed
  // rows, when placed).
  uint8_t* Line(int32_t y) {
    return y >= m_top && y < m_top + m_bandRows && y < m_height && Placed(y) ? Row(y) : nullptr;
  }
  // The band's lines in the caller's storage from here on: lines firstRow .. firstRow + rows - 1
  // at first, stride bytes apart (first null: the band's own rows again). The storage stays the
  // caller's; lines the encoder reads must lie in it.
  void PlaceRows(uint8_t* first, int32_t firstRow, int32_t rows, size_t stride) {
    m_placedFirst = first;
    m_placedRow = firstRow;
    m_placedRows = rows;
    m_placedStride = stride;
  }
  int16_t GetStatus() const { return m_status; }

 private:
  uint8_t* Row(int32_t y) {
    return m_placedFirst != nullptr ? m_placedFirst + size_t(y - m_placedRow) * m_placedStride
                                    : m_pixels.data() + size_t(y - m_top) * m_stride;
  }
  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return (m_placedFirst != nullptr ? m_placedFirst + size_t(y - m_placedRow) * m_placedStride
                                     : m_pixels.data() + size_t(y - m_top) * m_stride) +
           size_t(x) * 4;
  }
  bool Placed(int32_t y) const {
    return m_placedFirst == nullptr ? !m_pixels.empty() : y >= m_placedRow && y < m_placedRow + m_placedRows;
  }
  // Whether lines y .. y + rows - 1 that lie in the image lie in the band.
  bool InBand(int32_t y, int32_t rows) const;

  int32_t m_width;
  int32_t m_height;
  int32_t m_bandRows;
  size_t m_stride;
  int32_t m_top = 0;
  std::vector<uint8_t> m_pixels;
  uint8_t* m_placedFirst = nullptr;  // the caller's rows (PlaceRows), else null
  int32_t m_placedRow = 0;
  int32_t m_placedRows = 0;
  size_t m_placedStride = 0;
  VekBHJRGBtoYCC m_converter;
  int16_t m_status = 0;
};

class VekBHJTccbReader : public VekBHJImageReader {
 public:
  // Error 4096 for a null buffer. rect null: the buffer's valid rectangle.
  VekBHJTccbReader(VekZTccb* tccb, const _VEKZRECT* rect, bool lineMode);
  ~VekBHJTccbReader() override;

  void GetImage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t component, int32_t* out) override;
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override;
  // -1 for no out, block mode or a line outside the rectangle; else the pixel access status.
  int32_t GetLineData(int32_t line, void* out) override;
  // Whole rows of 4-byte pixels, a tile's run of a row at a time; false (the block walk)
  // in line mode, for other depths or when a tile cannot be read.
  bool GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) override;
  // Unlocks the tile still locked and ends line access.
  void End();
  // 0, or the status of the first tile that GetImage or GetRows could not read (GetImage
  // gives that block as zeros): an encoding that read such a block did not write the image.
  int16_t GetStatus() const { return m_status; }

  VekBHJRGBtoYCC m_converter;
  VekZTccb* m_tccb;
  _VEKZRECT m_rect;
  int32_t m_tileWidth;
  int32_t m_tileHeight;
  int32_t m_tileStride;
  VekZTccbPixelBlock* m_lock = nullptr;  // owned; block mode, direct strategy
  int32_t m_lockedColumn = -1;
  int32_t m_lockedRow = -1;
  VekZBuffer<uint8_t> m_copy;  // copy strategy
  int32_t m_bytesPerPixel;
  VekZTccbPixelsIO* m_pixelsIO = nullptr;
  bool m_ownsPixelsIO = false;
  int32_t m_nextLine = 0;
  bool m_lineOpen = false;
  bool m_direct = false;
  int16_t m_status = 0;

 private:
  // Locates the tile of (x, y): its column and row, the offset inside it.
  void Locate(int32_t x, int32_t y, int32_t* column, int32_t* row, int32_t* dx, int32_t* dy) const;
  int16_t LockTile(int32_t column, int32_t row);
  // LockTile, keeping the first failure in m_status.
  int16_t LockTileKept(int32_t column, int32_t row);
  int16_t UnlockTile();
  const uint8_t* TilePixels() const;
};
