// The fast decoder's converters: one decoded MCU to blue, green, red pixels in a bitmap or a
// tiled buffer, at full, half, quarter or eighth size.
#include <algorithm>
#include <cstring>

#include "VekBHJSimd.h"
#include "VekBHJYCbCr422Decoder.h"
#include "VekZSemaphore.h"
#include "VekZTccbSequential.h"

namespace {

struct ConvertBGR {
  int32_t b, g, r;
};

// Looks the colour up instead of computing it: row 0 of the table holds the luma term, row 4 the
// Cb part of blue, rows 1 and 2 the Cb and Cr parts of green, row 3 the Cr part of red.
// VekBHJTableIndex has to bring each sample into the 4096 columns first. The sums can leave the
// range of a byte, so they are clamped after the adding.
inline ConvertBGR ConvertColour(int32_t y, int32_t cb, int32_t cr) {
  const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
  const int32_t yy = t[0][VekBHJTableIndex(y)];
  const int32_t bi = VekBHJTableIndex(cb), ri = VekBHJTableIndex(cr);
  return ConvertBGR{VekBHJCompToRGB::Clamp(yy + t[4][bi]), VekBHJCompToRGB::Clamp(yy + t[1][bi] + t[2][ri]),
                    VekBHJCompToRGB::Clamp(yy + t[3][ri])};
}

inline int32_t ConvertGrayLevel(int32_t g) { return g < 0 ? 0 : (g > 255 ? 255 : g); }

// Full-size MCU geometry of a layout: luma blocks across and down, chroma blocks.
template <int32_t L>
struct ConvertLayout;
template <>
struct ConvertLayout<VekBHJYCbCr422Decoder::k422H> {
  // kW and kH are in pixels; kCb and kCr are indexes of decoded blocks, here behind two luma
  // blocks. The shifts turn a pixel position into a chroma position: with kHs = 1, pixel column 13
  // reads chroma column 6.
  static constexpr int32_t kW = 16, kH = 8, kCb = 2, kCr = 3, kHs = 1, kVs = 0;
};
template <>
struct ConvertLayout<VekBHJYCbCr422Decoder::k422V> {
  static constexpr int32_t kW = 8, kH = 16, kCb = 2, kCr = 3, kHs = 0, kVs = 1;
};
template <>
struct ConvertLayout<VekBHJYCbCr422Decoder::k411> {
  static constexpr int32_t kW = 16, kH = 16, kCb = 4, kCr = 5, kHs = 1, kVs = 1;
};
template <>
struct ConvertLayout<VekBHJYCbCr422Decoder::k444> {
  static constexpr int32_t kW = 8, kH = 8, kCb = 1, kCr = 2, kHs = 0, kVs = 0;
};
template <>
struct ConvertLayout<VekBHJYCbCr422Decoder::kMono> {
  // There is no chroma block. The zeros let the shared templates compile, and the grey branches do
  // not read them.
  static constexpr int32_t kW = 8, kH = 8, kCb = 0, kCr = 0, kHs = 0, kVs = 0;
};

}  // namespace

// Returns the address of a pixel inside its tile and keeps that tile locked for the calls that
// follow, so that neighbouring MCUs do not lock it anew. Null means the tile could not be had, and
// the converters then skip the MCU. The last tile stays locked until End.
uint8_t* VekBHJYCbCr422Decoder::LockTile(int32_t x0, int32_t y0) {
  const int32_t tx = VekZTccbFloorDiv(x0, m_tileWidth), ty = VekZTccbFloorDiv(y0, m_tileHeight);
  if (m_lockedTileX != tx || m_lockedTileY != ty) {
    if (m_lockedTileX != -1 || m_lockedTileY != -1) {
      // A written tile the store cannot keep (no page left for it) loses its pixels.
      KeepWriteFailure(m_tccb->UnlockPixelBlock(m_pixelBlock, 1));
      m_lockedTileX = m_lockedTileY = -1;
    }
    uint8_t noCopy = 0;
    // An uncopied tile needs a mark for each MCU written, or its holes could not be found later.
    // ConvertFull sets those marks, and it runs only when m_precise is set.
    if (m_freshTiles && m_precise) {
      const int32_t across = m_info->mcu.mcusPerRow * m_mcuOutWidth, down = m_info->mcu.mcuRows * m_mcuOutHeight;
      if (ty != m_freshBand) {
        // The marks of the former band are about to be overwritten, so its holes are filled first.
        // The tile locked last has been unlocked above.
        FinishFreshBand();
        m_freshBand = ty;
        m_freshTile.assign(static_cast<size_t>(VekZTccbCeilDiv(across, m_tileWidth)), 0);
        m_mcuDone.assign(static_cast<size_t>(m_info->mcu.mcusPerRow) * (m_tileHeight / m_mcuOutHeight), 0);
      }
      // The first MCU of a tile that holds no block yet and lies wholly inside the MCUs: every
      // pixel of it is written, by its MCU or by FinishFreshBand.
      const bool first = x0 == tx * m_tileWidth && y0 == ty * m_tileHeight;
      const bool inside = (tx + 1) * m_tileWidth <= across && (ty + 1) * m_tileHeight <= down;
      if (first && inside) {
        // The block map is read under the buffer's lock.
        VekZStBlock<VekZBlockSemaphore> held(m_tccb->GetLock());
        noCopy = m_tccb->GetBlock(tx, ty) < 0 ? 1 : 0;
      }
    }
    *m_pixelBlock = VekZTccbPixelBlock{};
    const int16_t st = m_tccb->LockPixelBlockForModify(m_pixelBlock, tx, ty, noCopy);
    // A lock that reports success without pixels still counts as a failure, noted as -1. The tile
    // indexes stay at -1, so the next MCU in this tile tries the lock again.
    if (st != 0 || !m_pixelBlock->m_pPixel) {
      KeepWriteFailure(st ? st : -1);
      *m_pixelBlock = VekZTccbPixelBlock{};
      return nullptr;
    }
    if (noCopy) m_freshTile[static_cast<size_t>(tx)] = 1;
    m_lockedTileX = tx;
    m_lockedTileY = ty;
  }
  // For tiles 64 by 64 the point (80, 16) lies in tile (1, 0), at (16 * 64 + 16) * 4 = 4160 bytes.
  return m_pixelBlock->m_pPixel + (static_cast<size_t>(y0 - ty * m_tileHeight) * m_tileWidth + (x0 - tx * m_tileWidth)) * 4;
}

// Notes an MCU as written so that FinishFreshBand leaves it alone. The divisions are exact, since
// Configure accepts only tiles whose sides are multiples of the MCU: at y0 = 80, with tiles 64
// high and MCUs 16 high, the band is 1 and the row in it (80 - 64) / 16 = 1.
void VekBHJYCbCr422Decoder::MarkConverted(int32_t x0, int32_t y0) {
  const int32_t band = VekZTccbFloorDiv(y0, m_tileHeight);
  if (band != m_freshBand) return;
  const int32_t row = (y0 - band * m_tileHeight) / m_mcuOutHeight, column = x0 / m_mcuOutWidth;
  m_mcuDone[static_cast<size_t>(row) * m_info->mcu.mcusPerRow + column] = 1;
}

// Copies the pixels of the default block into the MCUs of fresh tiles that were not marked,
// because those tiles were locked without their contents. It runs when the band changes and from
// End, each time after the current tile has been unlocked. Both locks wait for the first hole, so
// a band without holes costs only the search.
void VekBHJYCbCr422Decoder::FinishFreshBand() {
  if (m_freshBand < 0 || !m_tccb) return;
  const int32_t ty = m_freshBand;
  // Cleared before the work, so that a second call returns at once.
  m_freshBand = -1;
  const int32_t across = m_tileWidth / m_mcuOutWidth, down = m_tileHeight / m_mcuOutHeight;
  VekZTccbPixelBlock source;
  bool sourceLocked = false;
  for (size_t tx = 0; tx < m_freshTile.size(); ++tx) {
    if (!m_freshTile[tx]) continue;
    VekZTccbPixelBlock tile;
    bool tileLocked = false, tileFailed = false;
    for (int32_t row = 0; row < down && !tileFailed; ++row) {
      for (int32_t k = 0; k < across; ++k) {
        const int32_t column = static_cast<int32_t>(tx) * across + k;
        if (m_mcuDone[static_cast<size_t>(row) * m_info->mcu.mcusPerRow + column]) continue;
        if (!sourceLocked) {
          const int16_t st = m_tccb->LockPixelBlockForReference(&source, VekZTccb::kDefaultPageBlock,
                                                                VekZTccb::kDefaultPageBlock);
          // The source is locked before any tile is, so this return leaves nothing locked behind
          // it.
          if (st != 0 || !source.m_pPixel) {
            KeepWriteFailure(st ? st : -1);
            return;
          }
          sourceLocked = true;
        }
        if (!tileLocked) {
          // The last argument is 0, unlike in the first lock of a fresh tile: the MCUs already
          // converted must survive.
          const int16_t st = m_tccb->LockPixelBlockForModify(&tile, static_cast<int32_t>(tx), ty, 0);
          if (st != 0 || !tile.m_pPixel) {
            KeepWriteFailure(st ? st : -1);
            tileFailed = true;
            break;
          }
          tileLocked = true;
        }
        for (int32_t y = 0; y < m_mcuOutHeight; ++y) {
          // Source and tile have the same geometry, so one offset serves both. In tiles 64 wide
          // with 16 by 16 MCUs, row 1, k = 2 and y = 3 give ((16 + 3) * 64 + 32) * 4 = 4992.
          const size_t at = (static_cast<size_t>(row * m_mcuOutHeight + y) * m_tileWidth + k * m_mcuOutWidth) * 4;
          std::memcpy(tile.m_pPixel + at, source.m_pPixel + at, static_cast<size_t>(m_mcuOutWidth) * 4);
        }
      }
    }
    if (tileLocked) KeepWriteFailure(m_tccb->UnlockPixelBlock(&tile, 1));
  }
  if (sourceLocked) m_tccb->UnlockPixelBlock(&source, 0);
}

// From this address the converters step down by adding m_lineBytes, for tiles and bitmaps alike.
// The bitmap therefore has to be top-down, as ConfigureBitmap makes it.
uint8_t* VekBHJYCbCr422Decoder::OutputAt(int32_t x0, int32_t y0, bool tiled) {
  if (tiled) return LockTile(x0, y0);
  uint8_t* line = GetLineAddress(y0);
  return line ? line + static_cast<size_t>(x0) * 3 : nullptr;
}

void VekBHJYCbCr422Decoder::UniteUpdate(int32_t x0, int32_t y0) {
  // The MCU is cut to the picture, as padding is no part of the update: with m_outWidth = 100, x0
  // = 96 and 16-pixel MCUs the right edge is 96 + 4 = 100.
  const int32_t right = x0 + std::min(m_outWidth - x0, m_mcuOutWidth);
  const int32_t bottom = y0 + std::min(m_outHeight - y0, m_mcuOutHeight);
  _VEKZRECT u{std::min(m_updateRect.left, x0), std::min(m_updateRect.top, y0), std::max(m_updateRect.right, right),
              std::max(m_updateRect.bottom, bottom)};
  if (u.right < u.left || u.bottom < u.top) u = _VEKZRECT{0, 0, 0, 0};
  m_updateRect = u;
}

template <int32_t Layout, int32_t Scale>
void VekBHJYCbCr422Decoder::ConvertMCU(int32_t c, int32_t r, bool tiled) {
  typedef ConvertLayout<Layout> G;
  const int32_t x0 = c * m_mcuOutWidth, y0 = r * m_mcuOutHeight;
  uint8_t* base = OutputAt(x0, y0, tiled);
  if (!base) return;
  const int32_t step = tiled ? 4 : 3;
  // These samples are centred on zero and four times as fine as a grey level, which is why the
  // grey branch divides by 4 and adds 128.
  const int16_t(*s)[64] = m_samples;
  // Luma sample at (x, y) of the full-size MCU; chroma sample (row, column) of a block.
  auto lum = [s](int32_t x, int32_t y) -> int32_t {
    const int32_t b = (Layout == k422H) ? (x >> 3) : (Layout == k422V) ? (y >> 3) : (Layout == k411) ? ((y >> 3) * 2 + (x >> 3)) : 0;
    return s[b][(y & 7) * 8 + (x & 7)];
  };
  auto chr = [s](int32_t blk, int32_t row, int32_t col) -> int32_t { return s[blk][row * 8 + col]; };
  const int32_t outW = G::kW / Scale, outH = G::kH / Scale;
  // Reduced colour MCUs into a bitmap: the means of all pixels first, then the vector form of
  // the colour table (the same values as ConvertColour) over the whole MCU at once.
  const VekBHJSimd::YccTable* vector = Scale > 1 && Layout != kMono && !tiled ? VekBHJSimd::ColourTable() : nullptr;
  // 64 entries suffice: the largest reduced MCU is 16 by 16 at half size, which is 8 by 8.
  int32_t ys[64], cbs[64], crs[64];
  for (int32_t Y = 0; Y < outH; ++Y) {
    uint8_t* p = base + static_cast<size_t>(Y) * m_lineBytes;
    for (int32_t X = 0; X < outW; ++X, p += step) {
      int32_t y, cb = 0, cr = 0;
      if (Scale == 1) {
        y = lum(X, Y);
        if (Layout != kMono) {
          cb = chr(G::kCb, Y >> G::kVs, X >> G::kHs);
          cr = chr(G::kCr, Y >> G::kVs, X >> G::kHs);
        }
      } else if (Scale == 2) {
        // Luma stays a sum for now, since the grey branch takes the mean and the factor 4 in a
        // single shift. Chroma is averaged at once.
        y = lum(2 * X, 2 * Y) + lum(2 * X + 1, 2 * Y) + lum(2 * X, 2 * Y + 1) + lum(2 * X + 1, 2 * Y + 1);
        if (Layout == kMono) {
        } else if (Layout == k444) {
          cb = (chr(1, 2 * Y, 2 * X) + chr(1, 2 * Y, 2 * X + 1) + chr(1, 2 * Y + 1, 2 * X) + chr(1, 2 * Y + 1, 2 * X + 1)) >> 2;
          cr = (chr(2, 2 * Y, 2 * X) + chr(2, 2 * Y, 2 * X + 1) + chr(2, 2 * Y + 1, 2 * X) + chr(2, 2 * Y + 1, 2 * X + 1)) >> 2;
        } else if (Layout == k422H) {
          cb = (chr(2, 2 * Y, X) + chr(2, 2 * Y + 1, X)) >> 1;
          cr = (chr(3, 2 * Y, X) + chr(3, 2 * Y + 1, X)) >> 1;
        } else if (Layout == k422V) {
          cb = (chr(2, Y, 2 * X) + chr(2, Y, 2 * X + 1)) >> 1;
          cr = (chr(3, Y, 2 * X) + chr(3, Y, 2 * X + 1)) >> 1;
        } else {
          cb = chr(4, Y, X);
          cr = chr(5, Y, X);
        }
      } else {
        y = 0;
        // Only the upper two rows of each 4 by 4 cell are read, so eight samples stand for
        // sixteen.
        for (int32_t i = 0; i < 4; ++i) y += lum(4 * X + i, 4 * Y) + lum(4 * X + i, 4 * Y + 1);
        if (Layout == kMono) {
        } else if (Layout == k444) {
          for (int32_t i = 0; i < 4; ++i) {
            cb += chr(1, 4 * Y, 4 * X + i) + chr(1, 4 * Y + 1, 4 * X + i);
            cr += chr(2, 4 * Y, 4 * X + i) + chr(2, 4 * Y + 1, 4 * X + i);
          }
          cb >>= 3;
          cr >>= 3;
        } else if (Layout == k422H) {
          cb = (chr(2, 4 * Y, 2 * X) + chr(2, 4 * Y, 2 * X + 1) + chr(2, 4 * Y + 1, 2 * X) + chr(2, 4 * Y + 1, 2 * X + 1)) >> 2;
          cr = (chr(3, 4 * Y, 2 * X) + chr(3, 4 * Y, 2 * X + 1) + chr(3, 4 * Y + 1, 2 * X) + chr(3, 4 * Y + 1, 2 * X + 1)) >> 2;
        } else if (Layout == k422V) {
          for (int32_t i = 0; i < 4; ++i) {
            cb += chr(2, 2 * Y, 4 * X + i);
            cr += chr(3, 2 * Y, 4 * X + i);
          }
          cb >>= 2;
          cr >>= 2;
        } else {
          cb = (chr(4, 2 * Y, 2 * X) + chr(4, 2 * Y, 2 * X + 1) + chr(4, 2 * Y + 1, 2 * X) + chr(4, 2 * Y + 1, 2 * X + 1)) >> 2;
          cr = (chr(5, 2 * Y, 2 * X) + chr(5, 2 * Y, 2 * X + 1) + chr(5, 2 * Y + 1, 2 * X) + chr(5, 2 * Y + 1, 2 * X + 1)) >> 2;
        }
      }
      if (Layout == kMono) {
        // Four samples of 100 at half size give 400 >> 4 = 25, plus 128 = 153, the same as 100 / 4
        // + 128 at full size. At quarter size eight of them give 800 >> 5 = 25.
        const int32_t g = ConvertGrayLevel(Scale == 1 ? y / 4 + 128 : (Scale == 2 ? (y >> 4) + 128 : (y >> 5) + 128));
        p[0] = p[1] = p[2] = static_cast<uint8_t>(g);
      } else {
        if (Scale == 2) y >>= 2;
        if (Scale == 4) y >>= 3;
        if (vector) {
          ys[Y * outW + X] = y;
          cbs[Y * outW + X] = cb;
          crs[Y * outW + X] = cr;
          continue;
        }
        const ConvertBGR v = ConvertColour(y, cb, cr);
        p[0] = static_cast<uint8_t>(v.b);
        p[1] = static_cast<uint8_t>(v.g);
        p[2] = static_cast<uint8_t>(v.r);
      }
      if (tiled) p[3] = 255;
    }
  }
  if (vector) {
    uint8_t bgr[64 * 3];
    const int32_t n = outW * outH;
    // The vector form returns how many pixels it has done, which may be fewer than n; the table
    // finishes the rest.
    int32_t j = VekBHJSimd::YccToBgr(*vector, ys, cbs, crs, n, bgr);
    for (; j < n; ++j) {
      const ConvertBGR v = ConvertColour(ys[j], cbs[j], crs[j]);
      bgr[3 * j] = static_cast<uint8_t>(v.b);
      bgr[3 * j + 1] = static_cast<uint8_t>(v.g);
      bgr[3 * j + 2] = static_cast<uint8_t>(v.r);
    }
    for (int32_t Y = 0; Y < outH; ++Y) {
      std::memcpy(base + static_cast<size_t>(Y) * m_lineBytes, bgr + 3 * Y * outW, static_cast<size_t>(outW) * 3);
    }
  }
  UniteUpdate(x0, y0);
}

// Full size from the decoder's own transform (m_wide): row by row, chroma replicated across
// and down as the line decoder does without smoothing, the colours through the vector
// conversion where the processor has one.
template <int32_t Layout>
void VekBHJYCbCr422Decoder::ConvertFull(int32_t c, int32_t r, bool tiled) {
  typedef ConvertLayout<Layout> G;
  const int32_t x0 = c * m_mcuOutWidth, y0 = r * m_mcuOutHeight;
  uint8_t* base = OutputAt(x0, y0, tiled);
  if (!base) return;
  const int32_t step = tiled ? 4 : 3;
  const int32_t(*s)[64] = m_wide;
  const VekBHJSimd::YccTable* vector = VekBHJSimd::ColourTable();
  const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
  if (m_wholeUnits && vector && (Layout == k411 || Layout == k422H || (Layout == kMono && tiled))) {
    // The whole unit in one call, straight from the blocks: the bytes of the rows below.
    if (Layout == k411) {
      if (tiled) VekBHJSimd::YccUnit420Bgra(*vector, s, base, m_lineBytes);
      else VekBHJSimd::YccUnit420(*vector, s, base, m_lineBytes);
    } else if (Layout == k422H) {
      if (tiled) VekBHJSimd::YccUnit422Bgra(*vector, s, base, m_lineBytes);
      else VekBHJSimd::YccUnit422(*vector, s, base, m_lineBytes);
    } else {
      VekBHJSimd::GreyBlockBgra(s[0], base, m_lineBytes);
    }
    if (tiled) MarkConverted(x0, y0);
    UniteUpdate(x0, y0);
    return;
  }
  int32_t luma[16], cb[16], cr[16];
  for (int32_t Y = 0; Y < G::kH; ++Y) {
    uint8_t* p = base + static_cast<size_t>(Y) * m_lineBytes;
    // The row's luma: one block's row, or two side by side.
    const int32_t top = (Layout == k422V) ? (Y >> 3) : (Layout == k411) ? (Y >> 3) * 2 : 0;
    const int32_t* y = s[top] + (Y & 7) * 8;
    // The row functions need 16 consecutive values, but the rows of two neighbouring blocks lie 64
    // values apart, so both halves are copied together. An 8-wide layout reads its block in place.
    if (G::kW == 16) {
      std::memcpy(luma, y, 8 * sizeof(int32_t));
      std::memcpy(luma + 8, s[top + 1] + (Y & 7) * 8, 8 * sizeof(int32_t));
      y = luma;
    }
    if (Layout == kMono) {
      for (int32_t X = 0; X < G::kW; ++X, p += step) {
        p[0] = p[1] = p[2] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(t[0][VekBHJTableIndex(y[X])]));
        if (tiled) p[3] = 255;
      }
      continue;
    }
    const int32_t* b = s[G::kCb] + (Y >> G::kVs) * 8;
    const int32_t* q = s[G::kCr] + (Y >> G::kVs) * 8;
    // Chroma column 3 fills columns 6 and 7, so that b and q advance at the same step as the luma.
    if (G::kHs) {
      for (int32_t X = 0; X < 8; ++X) {
        cb[2 * X] = cb[2 * X + 1] = b[X];
        cr[2 * X] = cr[2 * X + 1] = q[X];
      }
      b = cb;
      q = cr;
    }
    int32_t X = 0;
    if (vector) {
      X = tiled ? VekBHJSimd::YccToBgra(*vector, y, b, q, G::kW, p) : VekBHJSimd::YccToBgr(*vector, y, b, q, G::kW, p);
      p += X * step;
    }
    for (; X < G::kW; ++X, p += step) {
      const ConvertBGR v = ConvertColour(y[X], b[X], q[X]);
      p[0] = static_cast<uint8_t>(v.b);
      p[1] = static_cast<uint8_t>(v.g);
      p[2] = static_cast<uint8_t>(v.r);
      if (tiled) p[3] = 255;
    }
  }
  if (tiled) MarkConverted(x0, y0);
  UniteUpdate(x0, y0);
}

template <int32_t Layout>
void VekBHJYCbCr422Decoder::ConvertDC(int32_t c, int32_t r, bool tiled) {
  // Eighth size needs one pixel for each luma block, and the DC coefficients alone give it. Each
  // call stores the values of its MCU in m_dcRows; the call for the last MCU of a row turns the
  // whole row into one or two lines.
  typedef ConvertLayout<Layout> G;
  const int32_t blocks = LayoutBlocks();
  for (int32_t k = 0; k < blocks; ++k) {
    // The DC term of an 8 by 8 transform is eight times the block's mean, so halving leaves four
    // times the mean, the scale the colour table takes. A coefficient of 40 with step 16 gives 640
    // >> 1 = 320, and in grey (320 >> 2) + 128 = 208.
    m_dcRows[k][c] = static_cast<int16_t>((m_coef[k][0] * m_dcQuant[LayoutComponent(Layout, k)]) >> 1);
  }
  if (c != m_info->mcu.mcusPerRow - 1) return;
  const int32_t lines = (Layout == k422V || Layout == k411) ? 2 : 1;
  int32_t lastLine = -1;
  for (int32_t l = 0; l < lines; ++l) {
    const int32_t line = r * lines + l;
    if (line >= m_outHeight) break;
    uint8_t* dst;
    int32_t step;
    if (tiled) {
      dst = reinterpret_cast<uint8_t*>(m_lineBuf[l].GetPtr());
      step = 4;
    } else {
      dst = GetLineAddress(line);
      step = 3;
    }
    if (!dst) continue;
    for (int32_t x = 0; x < m_outWidth; ++x, dst += step) {
      // Finds the MCU and the luma block of the pixel: in k411, x = 5 on the second line reads
      // column 2 and block 1 * 2 + 1 = 3.
      int32_t col = x, lb = 0;
      if (Layout == k422H) {
        col = x >> 1;
        lb = x & 1;
      } else if (Layout == k422V) {
        lb = l;
      } else if (Layout == k411) {
        col = x >> 1;
        lb = l * 2 + (x & 1);
      }
      const int32_t d = m_dcRows[lb][col];
      if (Layout == kMono) {
        // The limits are where the result would leave a byte: -512 gives 0, and 511 gives 127 +
        // 128 = 255.
        const int32_t g = d < -512 ? 0 : (d >= 512 ? 255 : (d >> 2) + 128);
        dst[0] = dst[1] = dst[2] = static_cast<uint8_t>(g);
      } else {
        const ConvertBGR v = ConvertColour(d, m_dcRows[G::kCb][col], m_dcRows[G::kCr][col]);
        dst[0] = static_cast<uint8_t>(v.b);
        dst[1] = static_cast<uint8_t>(v.g);
        dst[2] = static_cast<uint8_t>(v.r);
      }
    }
    if (tiled && m_sequential) {
      // Lines go to the line writer in order: lines of rows that were never emitted (MCUs
      // lost to damage) are filled from this one, lines already passed are dropped.
      while (m_dcNextLine < line) {
        KeepWriteFailure(m_sequential->SetLine(m_lineBuf[l].GetPtr()));
        ++m_dcNextLine;
      }
      if (m_dcNextLine == line) {
        KeepWriteFailure(m_sequential->SetLine(m_lineBuf[l].GetPtr()));
        ++m_dcNextLine;
      }
    }
    lastLine = line;
  }
  if (lastLine >= 0) m_updateRect = _VEKZRECT{0, 0, m_outWidth, lastLine + 1};
}

// Makes the eight entry points of one layout, for bitmap and tiles at four sizes, with a common
// signature so that the decoder can hold them in tables. At full size m_precise decides, because
// it also decides which array DecodeMCU has filled: m_wide for ConvertFull, m_samples for
// ConvertMCU.
#define VEKBH_CONVERTERS(NAME, LAYOUT)                                                                      \
  void VekBHJYCbCr422Decoder::YCbCr2BGRDib##NAME(int32_t c, int32_t r) {                                  \
    if (m_precise) ConvertFull<LAYOUT>(c, r, false);                                                       \
    else ConvertMCU<LAYOUT, 1>(c, r, false);                                                               \
  }                                                                                                         \
  void VekBHJYCbCr422Decoder::YCbCr2BGRDib##NAME##_H(int32_t c, int32_t r) { ConvertMCU<LAYOUT, 2>(c, r, false); } \
  void VekBHJYCbCr422Decoder::YCbCr2BGRDib##NAME##_Q(int32_t c, int32_t r) { ConvertMCU<LAYOUT, 4>(c, r, false); } \
  void VekBHJYCbCr422Decoder::YCbCr2BGRDib##NAME##_DC(int32_t c, int32_t r) { ConvertDC<LAYOUT>(c, r, false); }    \
  void VekBHJYCbCr422Decoder::YCbCr2BGRTccb##NAME(int32_t c, int32_t r) {                                 \
    if (m_precise) ConvertFull<LAYOUT>(c, r, true);                                                        \
    else ConvertMCU<LAYOUT, 1>(c, r, true);                                                                \
  }                                                                                                         \
  void VekBHJYCbCr422Decoder::YCbCr2BGRTccb##NAME##_H(int32_t c, int32_t r) { ConvertMCU<LAYOUT, 2>(c, r, true); } \
  void VekBHJYCbCr422Decoder::YCbCr2BGRTccb##NAME##_Q(int32_t c, int32_t r) { ConvertMCU<LAYOUT, 4>(c, r, true); } \
  void VekBHJYCbCr422Decoder::YCbCr2BGRTccb##NAME##_DC(int32_t c, int32_t r) { ConvertDC<LAYOUT>(c, r, true); }

VEKBH_CONVERTERS(422H, k422H)
VEKBH_CONVERTERS(422V, k422V)
VEKBH_CONVERTERS(411, k411)
VEKBH_CONVERTERS(444, k444)
VEKBH_CONVERTERS(Mono, kMono)
#undef VEKBH_CONVERTERS
