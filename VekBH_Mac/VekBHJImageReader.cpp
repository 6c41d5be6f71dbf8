/*
 * Feeds an encoder with colour samples taken from a bitmap in memory, a tiled VekZTccb image or a
 * band of rows. The readers describe the image through GetImageInfo, then give one component of a
 * block (GetImage) or whole rows of three components (GetRows, and GetRowsHalved where chroma is
 * halved across). Requests may run past the right and bottom edges: the last column and row are
 * repeated there, and a request with nothing visible gives zeros. The tiled reader holds one tile
 * between calls until End releases it, and in line mode it gives raw lines through GetLineData
 * instead. Failures met while reading tiles or a band are kept in m_status.
 */
#include "VekBHJImageReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VekBHJSimd.h"
#include "VekZDIB.h"
#include "VekZTccbPixelsIO.h"

namespace {

// Pixels per metre to dots per inch, as the bitmap headers give them.
int32_t DibDpi(int32_t pixelsPerMetre) {
  // 1665 / 65536 is close to 0.0254, the metres in an inch: 2835 gives 4753043 / 65536 = 72. The
  // 64-bit product keeps large densities from overflowing.
  return static_cast<int32_t>((int64_t{pixelsPerMetre} * 1665 + 32768) / 65536);
}

// Converts n pixels of `step` bytes (blue, green, red first) and pads the row to w samples.
inline void ReaderConvertRow(const VekBHJRGBtoYCC& conv, const uint8_t* p, int32_t step, int32_t n, int32_t w,
                             int32_t* out) {
  for (int32_t i = 0; i < n; ++i, p += step) out[i] = conv.Convert(p[2], p[1], p[0]);
  // n must be at least 1, or this reads before the row. With n = 5 and w = 8, samples 5 to 7
  // repeat sample 4.
  const int32_t last = out[n - 1];
  for (int32_t i = n; i < w; ++i) out[i] = last;
}

// Rows m..h-1 repeat row m-1; all zeros when no row was visible.
// Rows visible .. rows - 1 of the three planes of width samples a row, past the image's last
// row (or with no row at all): the row above, or zeros.
inline void ReaderPadPlaneRows(int32_t* const* planes, int32_t width, int32_t rows, int32_t visible) {
  const size_t rowBytes = sizeof(int32_t) * static_cast<size_t>(width);
  // Rows go in ascending order, so each copy takes a row that is already filled and the last
  // visible row carries down to the end. With no visible row, the zeros of row 0 carry down
  // instead.
  for (int32_t i = visible; i < rows; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      int32_t* line = planes[c] + static_cast<ptrdiff_t>(i) * width;
      if (i > 0) std::memcpy(line, line - width, rowBytes);
      else std::memset(line, 0, rowBytes);
    }
  }
}

// The same for the planes of the halved rows: Y of width samples a row, Cb and Cr of width / 2.
inline void ReaderPadHalvedRows(int32_t* const* planes, int32_t width, int32_t rows, int32_t visible) {
  // The lower limit matters: a request starting below the image can arrive with a negative count,
  // and the planes must not be written before their start.
  for (int32_t i = std::max(visible, 0); i < rows; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t w = c == 0 ? width : width / 2;
      int32_t* line = planes[c] + static_cast<ptrdiff_t>(i) * w;
      if (i > 0) std::memcpy(line, line - w, sizeof(int32_t) * static_cast<size_t>(w));
      else std::memset(line, 0, sizeof(int32_t) * static_cast<size_t>(w));
    }
  }
}

// One row of n pixels of `step` bytes (blue, green, red first) as the halved rows hold it: Y
// of width samples at out[0], Cb and Cr of width / 2 at out[1] and out[2], the columns past
// the n-th repeating it and each chroma pair reduced as the coefficient reader's subsampling
// reduces it (centred: the pair's mean truncated toward zero; else its first sample). width
// is even, n at least 1; conv[c] converts component c.
void ReaderConvertRowHalves(const VekBHJRGBtoYCC* conv, const uint8_t* pixels, int32_t step, int32_t n, int32_t width,
                            bool centred, int32_t* const* out) {
  const VekBHJSimd::RgbFactors* vector = VekBHJSimd::EncoderColourTable();
  // The vector form reports how many columns it finished, and the loops below do the rest. The
  // chroma loop steps by pairs from there, so it relies on that count being even.
  const int32_t done =
      vector ? VekBHJSimd::BgrToYccHalves(*vector, pixels, step, n, centred, out[0], out[1], out[2]) : 0;
  const auto sample = [&](int32_t c, int32_t x) {
    // Clamping the column repeats the last pixel. With n = 5 the pair at x = 4 reads column 4
    // twice, so its mean is that sample itself.
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(std::min(x, n - 1)) * step;
    return conv[c].Convert(p[2], p[1], p[0]);
  };
  for (int32_t x = done; x < width; ++x) out[0][x] = sample(0, x);
  for (int32_t c = 1; c < 3; ++c) {
    for (int32_t x = done; x < width; x += 2) {
      const int32_t a = sample(c, x);
      // Division truncates toward zero, so -5 and -2 give -3. A shift would give -4 and no longer
      // match the coefficient reader.
      out[c][x / 2] = centred ? (a + sample(c, x + 1)) / 2 : a;
    }
  }
}

inline void ReaderPadRows(int32_t* out, int32_t w, int32_t h, int32_t m) {
  // Nothing visible: the whole block is cleared, as there is no row above to repeat.
  if (m <= 0) {
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(w) * static_cast<size_t>(h));
    return;
  }
  for (int32_t i = m; i < h; ++i) std::memcpy(out + i * w, out + (i - 1) * w, sizeof(int32_t) * static_cast<size_t>(w));
}

}  // namespace

// Does not return, so callers go on to use the pointer they tested without a second check.
void VekBHJAssertFailed(const char* source, int32_t line, const char* expression) {
  std::fprintf(stderr, "Assertion failed: %s, line %d: %s\n", source, static_cast<int>(line), expression);
  std::abort();
}

void VekBHJImageReader::Describe420(VEKBHJIMAGEINFO* info) {
  info->precision = 8;
  info->componentCount = 3;
  static const VEKBHJCOMPONENT kComponents[3] = {{1, 0, 0, 0, 1, 1}, {2, 1, 1, 1, 2, 2}, {3, 1, 1, 1, 2, 2}};
  for (int32_t c = 0; c < 3; ++c) info->components[c] = kComponents[c];
  std::memcpy(info->baseQuantTables[0], VekBHJStandardQtable(0), sizeof info->baseQuantTables[0]);
  std::memcpy(info->baseQuantTables[1], VekBHJStandardQtable(1), sizeof info->baseQuantTables[1]);
  info->colorKind = kVekBHColorYCbCr;
}

// ---------------------------------------------------------------------------------------
VekBHJDIBReader::VekBHJDIBReader(const tagVEK_WBITMAPINFO* header, const void* bits)
    : m_width(0), m_height(0), m_bitCount(0), m_stride(0), m_bits(static_cast<const uint8_t*>(bits)), m_header(header) {
  // The lines below read the header straight away, so they rely on VekBHRaiseError not coming
  // back.
  if (!header || !bits) VekBHRaiseError(kVekBHErrMissingObject);
  const tagVEK_WBITMAPINFOHEADER& h = header->bmiHeader;
  if (h.biCompression != 0) VekBHRaiseError(kVekBHErrUnsupported);
  // The width limit keeps m_width * 4 within 32 bits, and INT32_MIN is refused because it has no
  // positive counterpart to negate to.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 0x3FFFFFFF / 4 || h.biHeight == INT32_MIN) {
    VekBHRaiseError(kVekBHErrUnsupported);
  }
  m_width = h.biWidth;
  // A negative biHeight means rows stored from the top down. m_height stays positive, and the sign
  // moves to m_stride below.
  m_height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  m_bitCount = h.biBitCount;
  // Rows of 24-bit bitmaps are padded to four bytes: a width of 5 takes 15 bytes, and (15 + 3) &
  // ~3 = 16.
  if (m_bitCount == 24) m_stride = (m_width * 3 + 3) & ~3;
  else if (m_bitCount == 32) m_stride = m_width * 4;
  else VekBHRaiseError(kVekBHErrUnsupported);
  if (h.biHeight < 0) m_stride = -m_stride;
  // SelectComponent counts from 1 while the readers' component arguments count from 0, so
  // converter c serves component c.
  for (int32_t c = 0; c < 4; ++c) m_converters[c].SelectComponent(c + 1);
}

bool VekBHJDIBReader::GetImageInfo(VEKBHJIMAGEINFO* info) {
  if (!info) VekBHJAssertFailed("VekBH_Mac/VekBHJDIBReader", 108, "pImginfo");
  info->width = m_width;
  info->height = m_height;
  Describe420(info);
  // The header is read again here, and the pixels at each request. Neither is copied, so both must
  // outlive the reader.
  info->xDensity = DibDpi(m_header->bmiHeader.biXPelsPerMeter);
  info->yDensity = DibDpi(m_header->bmiHeader.biYPelsPerMeter);
  return true;
}

void VekBHJDIBReader::GetImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t component, int32_t* out) {
  // A component outside 0 to 3 falls back to converter 0 rather than indexing past the array.
  const VekBHJRGBtoYCC& conv = m_converters[component >= 0 && component < 4 ? component : 0];
  const int32_t n = std::min(w, m_width - x);
  // n is tested first because ReaderConvertRow needs at least one visible column. For an image 20
  // wide, x = 16 and w = 8 give n = 4, and the last four samples repeat column 19. When m is zero
  // or less, the loop is skipped and the block is cleared.
  const int32_t m = n < 1 || x < 0 || y < 0 ? 0 : std::min(h, m_height - y);
  const int32_t pixelBytes = m_bitCount / 8;
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* row = RowAt(y + i) + int64_t{x} * pixelBytes;
    ReaderConvertRow(conv, row, pixelBytes, n, w, out + i * w);
  }
  ReaderPadRows(out, w, h, m);
}

bool VekBHJDIBReader::GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) {
  if (rows <= 0 || width <= 0) return true;
  const int32_t n = std::min(width, m_width);
  // This can be negative when y lies below the image; every row then takes the padding branch,
  // starting from zeros.
  const int32_t visible = y < 0 ? 0 : std::min(rows, m_height - y);
  const int32_t pixelBytes = m_bitCount / 8;
  const VekBHJSimd::RgbFactors* vector = VekBHJSimd::EncoderColourTable();
  for (int32_t i = 0; i < rows; ++i) {
    int32_t* out[3];
    for (int32_t c = 0; c < 3; ++c) out[c] = planes[c] + static_cast<ptrdiff_t>(i) * width;
    if (i >= visible) {
      // Past the last row (or no row at all): the row above, or zeros.
      for (int32_t c = 0; c < 3; ++c) {
        if (i > 0) std::memcpy(out[c], out[c] - width, sizeof(int32_t) * static_cast<size_t>(width));
        else std::memset(out[c], 0, sizeof(int32_t) * static_cast<size_t>(width));
      }
      continue;
    }
    const uint8_t* row = RowAt(y + i);
    // The vector form converts a leading run of columns and returns its length. The scalar loops
    // finish each component from there, or do the whole row when no vector table is available.
    const int32_t done = vector ? VekBHJSimd::BgrToYcc(*vector, row, pixelBytes, n, out[0], out[1], out[2]) : 0;
    for (int32_t c = 0; c < 3; ++c) {
      const VekBHJRGBtoYCC& conv = m_converters[c];
      const uint8_t* p = row + static_cast<ptrdiff_t>(done) * pixelBytes;
      for (int32_t x = done; x < n; ++x, p += pixelBytes) out[c][x] = conv.Convert(p[2], p[1], p[0]);
      for (int32_t x = n; x < width; ++x) out[c][x] = out[c][n - 1];
    }
  }
  return true;
}

bool VekBHJDIBReader::GetRowsHalved(int32_t y, int32_t rows, int32_t width, bool centred, int32_t* const* planes) {
  // An odd width cannot be split into chroma pairs, so it is refused before any plane is touched.
  if (m_width < 1 || width % 2 != 0) return false;
  if (rows <= 0 || width <= 0) return true;
  const int32_t n = std::min(width, m_width);
  const int32_t visible = y < 0 ? 0 : std::min(rows, m_height - y);
  const int32_t pixelBytes = m_bitCount / 8;
  for (int32_t i = 0; i < visible; ++i) {
    // Chroma is halved across only: each image row still has its own Cb and Cr row, width / 2
    // samples apart.
    int32_t* out[3] = {planes[0] + static_cast<ptrdiff_t>(i) * width, planes[1] + static_cast<ptrdiff_t>(i) * (width / 2),
                       planes[2] + static_cast<ptrdiff_t>(i) * (width / 2)};
    ReaderConvertRowHalves(m_converters, RowAt(y + i), pixelBytes, n, width, centred, out);
  }
  ReaderPadHalvedRows(planes, width, rows, visible);
  return true;
}

// ---------------------------------------------------------------------------------------
VekBHJTccbReader::VekBHJTccbReader(VekZTccb* tccb, const _VEKZRECT* rect, bool lineMode)
    : m_tccb(tccb), m_rect{0, 0, 0, 0}, m_tileWidth(0), m_tileHeight(0), m_tileStride(0), m_bytesPerPixel(0) {
  if (!tccb) VekBHRaiseError(kVekBHErrMissingObject);
  m_rect = rect ? *rect : tccb->GetValidRect();
  // An empty rectangle becomes all zeros, so the width and height taken from it are 0 and block
  // requests find nothing visible.
  if (VekZTccb::IsEmptyValidRect(m_rect)) m_rect = _VEKZRECT{0, 0, 0, 0};
  m_tileWidth = tccb->m_BlockWidth;
  m_tileHeight = tccb->m_BlockHeight;
  m_bytesPerPixel = tccb->m_BytesPerPixel;
  m_tileStride = m_tileWidth * m_bytesPerPixel;
  // Line mode needs no tile lock or copy window. GetImage and GetRows refuse to read pixels while
  // m_pixelsIO is set.
  if (lineMode) {
    m_pixelsIO = new VekZTccbPixelsIO();
    m_ownsPixelsIO = true;
    return;
  }
  // Tiles are locked in place for a rectangle on the tile grid and tiles of at least 16 x 16;
  // anything else is read through a copy window of at least that size, so that a block of up
  // to 16 x 16 samples takes one or a few tiles.
  const bool bigTiles = m_tileWidth >= 16 && m_tileHeight >= 16;
  // The corner must fall on a tile corner: with tiles 256 wide, left = 512 gives 2 x 256 = 512 and
  // passes, while left = 500 gives 256 and goes through the copy window.
  m_direct = bigTiles && VekZTccbFloorDiv(m_rect.left, m_tileWidth) * m_tileWidth == m_rect.left &&
             VekZTccbFloorDiv(m_rect.top, m_tileHeight) * m_tileHeight == m_rect.top;
  if (m_direct) {
    m_lock = new VekZTccbPixelBlock();
  } else {
    m_tileWidth = std::max(m_tileWidth, 16);
    m_tileHeight = std::max(m_tileHeight, 16);
    // The window is laid out at four bytes a pixel, the only size GetImage and GetRows accept. A
    // failed allocation shows up later, in LockTile.
    m_tileStride = m_tileWidth * 4;
    m_copy.Alloc(m_tileWidth * m_tileHeight * 4);
  }
}

// Call End before this: End is what gives back a held tile and closes an open line access, while
// here the helper objects are just deleted.
VekBHJTccbReader::~VekBHJTccbReader() {
  delete m_lock;
  if (m_ownsPixelsIO) delete m_pixelsIO;
}

bool VekBHJTccbReader::GetImageInfo(VEKBHJIMAGEINFO* info) {
  if (!info) VekBHJAssertFailed("VekBH_Mac/VekBHJDIBReader", 312, "pImginfo");
  info->width = m_rect.right - m_rect.left;
  info->height = m_rect.bottom - m_rect.top;
  // The 32-bit case alone sets the densities. Any other size not listed leaves the description as
  // the caller passed it, apart from width and height, and still returns true.
  switch (m_bytesPerPixel * 8) {
    case 32:
      Describe420(info);
      info->xDensity = m_dpi[0];
      info->yDensity = m_dpi[1];
      break;
    case 48:
      info->precision = 16;
      info->componentCount = 3;
      for (int32_t c = 0; c < 3; ++c) info->components[c] = VEKBHJCOMPONENT{c + 1, c, c, 0, 1, 1};
      info->colorKind = kVekBHColorRGB;
      break;
    case 16:
      // Two neighbouring 16-bit pixels make one pixel of two components, so a rectangle 100 wide
      // is described as 50.
      info->width /= 2;
      info->precision = 16;
      info->componentCount = 2;
      for (int32_t c = 0; c < 2; ++c) info->components[c] = VEKBHJCOMPONENT{c + 1, c, c, 0, 1, 1};
      info->colorKind = kVekBHColor16Split;
      break;
    default:
      break;
  }
  return true;
}

// Direct tiles are numbered on the image's own grid, copy windows from the rectangle's corner.
// Floor division keeps dx and dy from going negative: with tiles 256 wide, left = -256 and x = 10
// give ax = -246, column -1 and dx = 10.
void VekBHJTccbReader::Locate(int32_t x, int32_t y, int32_t* column, int32_t* row, int32_t* dx, int32_t* dy) const {
  if (m_direct) {
    const int32_t ax = m_rect.left + x, ay = m_rect.top + y;
    *column = VekZTccbFloorDiv(ax, m_tileWidth);
    *row = VekZTccbFloorDiv(ay, m_tileHeight);
    *dx = ax - *column * m_tileWidth;
    *dy = ay - *row * m_tileHeight;
  } else {
    *column = VekZTccbFloorDiv(x, m_tileWidth);
    *row = VekZTccbFloorDiv(y, m_tileHeight);
    *dx = x - *column * m_tileWidth;
    *dy = y - *row * m_tileHeight;
  }
}

int16_t VekBHJTccbReader::LockTile(int32_t column, int32_t row) {
  if (m_direct) {
    const int16_t status = m_tccb->LockPixelBlockForReference(m_lock, column, row);
    if (status != 0) {
      *m_lock = VekZTccbPixelBlock{};
      // Callers get a negative code for a failed lock, even where the status was positive.
      return status < 0 ? status : -10403;
    }
  } else {
    if (!m_copy.GetPtr()) return VEKZ_ERR_NO_MEMORY;  // the copy window could not be allocated
    // The window may reach past the rectangle's right or bottom edge. GetImage and GetRows clip to
    // the visible size, so they do not use what lies there.
    const _VEKZRECT r{m_rect.left + column * m_tileWidth, m_rect.top + row * m_tileHeight,
                      m_rect.left + (column + 1) * m_tileWidth, m_rect.top + (row + 1) * m_tileHeight};
    const _VEKZRECT dst{0, 0, m_tileWidth, m_tileHeight};
    const _VEKZPOINT size{m_tileWidth, m_tileHeight};
    const int16_t status = m_tccb->GetPixel(r, dst, m_copy.GetPtr(), size);
    if (status != 0) return status;
  }
  // Recorded on success alone, so a tile that failed to lock is not taken for the held one.
  m_lockedColumn = column;
  m_lockedRow = row;
  return 0;
}

int16_t VekBHJTccbReader::LockTileKept(int32_t column, int32_t row) {
  int16_t status = LockTile(column, row);
  if (status == 0 && !TilePixels()) {
    UnlockTile();  // a locked tile without pixels: asked again, it is locked again
    status = VEKZ_ERR_TCCB_PAGE_LOCK;
  }
  // The first failure is kept. Later ones are returned but do not replace it, so m_status tells
  // where the trouble began.
  if (status != 0 && m_status == 0) m_status = status;
  return status;
}

int16_t VekBHJTccbReader::UnlockTile() {
  if (m_lockedColumn == -1 && m_lockedRow == -1) return -10408;
  int16_t status = 0;
  // Just a direct tile with a live handle goes back to the image. For a copy window, forgetting
  // its position is enough, and the next LockTile refills the buffer.
  if (m_direct && m_lock && m_lock->m_Handle != -1) status = m_tccb->UnlockPixelBlock(m_lock, 0);
  if (m_lock) *m_lock = VekZTccbPixelBlock{};
  m_lockedColumn = m_lockedRow = -1;
  return status;
}

const uint8_t* VekBHJTccbReader::TilePixels() const { return m_direct ? m_lock->m_pPixel : m_copy.GetPtr(); }

void VekBHJTccbReader::GetImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t component, int32_t* out) {
  const int32_t n = std::min(w, m_rect.right - m_rect.left - x);
  const int32_t m = std::min(h, m_rect.bottom - m_rect.top - y);
  // Only four-byte pixels are converted here. Everything else gives a cleared block without
  // setting m_status.
  if (n < 1 || m < 1 || x < 0 || y < 0 || m_bytesPerPixel != 4 || m_pixelsIO) {
    ReaderPadRows(out, w, h, 0);
    return;
  }
  m_converter.SelectComponent(component + 1);
  // The request tile by tile: one tile in every case where the tile's sides are multiples of
  // the block's; else a block can span two tiles across and two down, each read in turn.
  for (int32_t i = 0; i < m;) {
    int32_t rows = m - i;
    for (int32_t j = 0; j < n;) {
      int32_t column, row, dx, dy;
      Locate(x + j, y + i, &column, &row, &dx, &dy);
      // The tile stays locked after the call, so the next block or component in the same tile
      // costs no new lock.
      if (column != m_lockedColumn || row != m_lockedRow) {
        if (m_lockedColumn != -1 || m_lockedRow != -1) UnlockTile();
        if (LockTileKept(column, row) != 0) {
          ReaderPadRows(out, w, h, 0);
          return;
        }
      }
      const uint8_t* tile = TilePixels();
      // With tiles 256 wide and a block of 16 at column 248, the first piece has dx = 248 and 8
      // columns, the second dx = 0 and the other 8. The row count is the same for each piece,
      // since dy depends on y alone.
      const int32_t cols = std::min(n - j, m_tileWidth - dx);
      rows = std::min(m - i, m_tileHeight - dy);
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* p = tile + static_cast<int64_t>(dy + r) * m_tileStride + static_cast<int64_t>(dx) * 4;
        // The row's last piece pads it to w samples.
        ReaderConvertRow(m_converter, p, 4, cols, j + cols < n ? cols : w - j, out + (i + r) * w + j);
      }
      j += cols;
    }
    i += rows;
  }
  ReaderPadRows(out, w, h, m);
}

bool VekBHJTccbReader::GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) {
  // False means the planes were not filled by this reader, so the caller must get the samples
  // another way or give up.
  if (m_bytesPerPixel != 4 || m_pixelsIO || y < 0) return false;
  if (rows <= 0 || width <= 0) return true;
  const int32_t imageWidth = m_rect.right - m_rect.left, imageHeight = m_rect.bottom - m_rect.top;
  if (imageWidth < 1 || imageHeight < 1) return false;
  const int32_t n = std::min(width, imageWidth);
  const int32_t visible = std::max(0, std::min(rows, imageHeight - y));
  VekBHJRGBtoYCC conv[3];
  for (int32_t c = 0; c < 3; ++c) conv[c].SelectComponent(c + 1);
  const VekBHJSimd::RgbFactors* vector = VekBHJSimd::EncoderColourTable();
  // The rows in runs that lie in one row of tiles; each run tile by tile, so that a tile is
  // locked (or copied) once a run, as the block walk does once a block row.
  for (int32_t i = 0; i < visible;) {
    int32_t column, row, dx, dy;
    Locate(0, y + i, &column, &row, &dx, &dy);
    // With tiles 256 high, 16 rows from row 250 split into a run of 6 and a run of 10.
    const int32_t run = std::min(visible - i, m_tileHeight - dy);
    for (int32_t x = 0; x < n;) {
      Locate(x, y + i, &column, &row, &dx, &dy);
      if (column != m_lockedColumn || row != m_lockedRow) {
        if (m_lockedColumn != -1 || m_lockedRow != -1) UnlockTile();
        // Rows converted before the failure stay in the planes, so their contents are incomplete
        // after false; the code is in m_status.
        if (LockTileKept(column, row) != 0) return false;
      }
      const uint8_t* tile = TilePixels();
      const int32_t cols = std::min(n - x, m_tileWidth - dx);
      for (int32_t r = 0; r < run; ++r) {
        const uint8_t* pixels = tile + static_cast<int64_t>(dy + r) * m_tileStride + static_cast<int64_t>(dx) * 4;
        int32_t* out[3];
        for (int32_t c = 0; c < 3; ++c) out[c] = planes[c] + static_cast<ptrdiff_t>(i + r) * width + x;
        const int32_t done = vector ? VekBHJSimd::BgrToYcc(*vector, pixels, 4, cols, out[0], out[1], out[2]) : 0;
        for (int32_t c = 0; c < 3; ++c) {
          const uint8_t* p = pixels + static_cast<ptrdiff_t>(done) * 4;
          for (int32_t k = done; k < cols; ++k, p += 4) out[c][k] = conv[c].Convert(p[2], p[1], p[0]);
        }
      }
      x += cols;
    }
    // Columns are padded after all tiles of the run, because column n - 1 comes from the last of
    // them.
    for (int32_t r = i; r < i + run; ++r) {
      for (int32_t c = 0; c < 3; ++c) {
        int32_t* line = planes[c] + static_cast<ptrdiff_t>(r) * width;
        for (int32_t x = n; x < width; ++x) line[x] = line[n - 1];
      }
    }
    i += run;
  }
  ReaderPadPlaneRows(planes, width, rows, visible);
  return true;
}

int32_t VekBHJTccbReader::GetLineData(int32_t line, void* out) {
  if (!out || !m_pixelsIO || line < 0 || line >= m_rect.bottom - m_rect.top) return -1;
  if (m_lineOpen && line != m_nextLine) {
    // Cleared before EndAccess, so that if closing fails the next call opens a new access instead
    // of closing the old one twice.
    m_lineOpen = false;
    const int16_t status = m_pixelsIO->EndAccess(nullptr);
    if (status != 0) return status;
  }
  if (!m_lineOpen) {
    const _VEKZRECT r{m_rect.left, m_rect.top + line, m_rect.right, m_rect.bottom};
    const int16_t status = m_pixelsIO->BeginAccess(m_tccb, 1, 0, &r, 0);
    if (status != 0) return status;
    m_lineOpen = true;
    m_nextLine = line;
  }
  const int16_t status = m_pixelsIO->GetPixels(out);
  // Moves on even when GetPixels failed. Asking for the same line again then differs from
  // m_nextLine and reopens the access.
  ++m_nextLine;
  return status;
}

// Can be called more than once: each step clears its own mark. An owned m_pixelsIO is gone
// afterwards, so GetLineData returns -1 from then on.
void VekBHJTccbReader::End() {
  if (m_lockedColumn != -1 || m_lockedRow != -1) UnlockTile();
  if (m_lineOpen) {
    m_pixelsIO->EndAccess(nullptr);
    m_lineOpen = false;
  }
  if (m_ownsPixelsIO) {
    delete m_pixelsIO;
    m_pixelsIO = nullptr;
    m_ownsPixelsIO = false;
  }
}

// Negative sizes become 0 and the band holds at least one row. Row storage is allocated only with
// ownRows. Its size uses m_stride, and members are initialised in the order the class declares
// them, so m_stride must be declared before m_pixels.
VekBHJBandReader::VekBHJBandReader(int32_t width, int32_t height, int32_t bandRows, bool ownRows)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_bandRows(std::max(bandRows, 1)),
      m_stride(size_t(std::max(width, 0)) * 4),
      m_pixels(ownRows ? m_stride * size_t(std::max(bandRows, 1)) : 0) {}

bool VekBHJBandReader::GetImageInfo(VEKBHJIMAGEINFO* info) {
  if (!info) VekBHJAssertFailed("VekBH_Mac/VekBHJBandReader", 1, "info");
  info->width = m_width;
  info->height = m_height;
  Describe420(info);
  info->xDensity = m_dpi[0];
  info->yDensity = m_dpi[1];
  return true;
}

bool VekBHJBandReader::InBand(int32_t y, int32_t rows) const {
  // Rows below the image are not required. With a height of 100, y = 96 and 8 rows give last =
  // 100, which fits a band of 8 from row 96. Placed is asked for the two end rows only, so the
  // rows between are taken to be there as well.
  const int32_t last = std::min(y + rows, m_height);
  return last <= y || (y >= m_top && last <= m_top + m_bandRows && Placed(y) && Placed(last - 1));
}

void VekBHJBandReader::GetImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t component, int32_t* out) {
  const int32_t n = std::min(w, m_width - x);
  const int32_t m = std::min(h, m_height - y);
  if (n < 1 || m < 1 || x < 0 || y < 0) {
    ReaderPadRows(out, w, h, 0);
    return;
  }
  if (!InBand(y, m)) {
    // The block is still filled, with zeros, so the caller learns of rows outside the band from
    // m_status alone.
    m_status = -1;
    ReaderPadRows(out, w, h, 0);
    return;
  }
  m_converter.SelectComponent(component + 1);
  for (int32_t r = 0; r < m; ++r) ReaderConvertRow(m_converter, Pixel(x, y + r), 4, n, w, out + r * w);
  ReaderPadRows(out, w, h, m);
}

bool VekBHJBandReader::GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) {
  if (y < 0 || m_width < 1 || m_height < 1) return false;
  if (rows <= 0 || width <= 0) return true;
  const int32_t n = std::min(width, m_width);
  const int32_t visible = std::max(0, std::min(rows, m_height - y));
  // Unlike a failed tile lock, this returns true with cleared planes; m_status must be checked
  // once the rows have been read.
  if (!InBand(y, visible)) {
    m_status = -1;
    for (int32_t c = 0; c < 3; ++c) std::memset(planes[c], 0, sizeof(int32_t) * size_t(width) * size_t(rows));
    return true;
  }
  VekBHJRGBtoYCC conv[3];
  for (int32_t c = 0; c < 3; ++c) conv[c].SelectComponent(c + 1);
  const VekBHJSimd::RgbFactors* vector = VekBHJSimd::EncoderColourTable();
  for (int32_t i = 0; i < visible; ++i) {
    const uint8_t* pixels = Pixel(0, y + i);
    int32_t* out[3];
    for (int32_t c = 0; c < 3; ++c) out[c] = planes[c] + static_cast<ptrdiff_t>(i) * width;
    const int32_t done = vector ? VekBHJSimd::BgrToYcc(*vector, pixels, 4, n, out[0], out[1], out[2]) : 0;
    for (int32_t c = 0; c < 3; ++c) {
      const uint8_t* p = pixels + static_cast<ptrdiff_t>(done) * 4;
      for (int32_t k = done; k < n; ++k, p += 4) out[c][k] = conv[c].Convert(p[2], p[1], p[0]);
      // Repeats the last visible column; n is at least 1 here because empty sizes were turned away
      // above.
      for (int32_t x = n; x < width; ++x) out[c][x] = out[c][n - 1];
    }
  }
  ReaderPadPlaneRows(planes, width, rows, visible);
  return true;
}

bool VekBHJBandReader::GetRowsHalved(int32_t y, int32_t rows, int32_t width, bool centred, int32_t* const* planes) {
  if (y < 0 || m_width < 1 || m_height < 1 || width % 2 != 0) return false;
  if (rows <= 0 || width <= 0) return true;
  const int32_t n = std::min(width, m_width);
  const int32_t visible = std::max(0, std::min(rows, m_height - y));
  // Tested before any conversion, so a request that is partly outside the band gives all zeros,
  // not a mix.
  if (!InBand(y, visible)) {
    m_status = -1;
    for (int32_t c = 0; c < 3; ++c)
      std::memset(planes[c], 0, sizeof(int32_t) * size_t(c == 0 ? width : width / 2) * size_t(rows));
    return true;
  }
  VekBHJRGBtoYCC conv[3];
  for (int32_t c = 0; c < 3; ++c) conv[c].SelectComponent(c + 1);
  for (int32_t i = 0; i < visible; ++i) {
    int32_t* out[3] = {planes[0] + static_cast<ptrdiff_t>(i) * width, planes[1] + static_cast<ptrdiff_t>(i) * (width / 2),
                       planes[2] + static_cast<ptrdiff_t>(i) * (width / 2)};
    ReaderConvertRowHalves(conv, Pixel(0, y + i), 4, n, width, centred, out);
  }
  // Rows past the image repeat the last converted one, each plane at its own row width.
  ReaderPadHalvedRows(planes, width, rows, visible);
  return true;
}
