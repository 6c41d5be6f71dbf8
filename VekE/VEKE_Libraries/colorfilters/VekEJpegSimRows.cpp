// The JPEG simulation one row of cells at a time (see VekEJpegSimulation.h). A row is read
// from the buffer once into the pass's own memory, padded at the rectangle's right and bottom
// edges as the codec's tiled reader pads its reads, transformed cell by cell in that memory
// and written back in one piece; no duplicate of the buffer is needed, since a cell's blocks
// read nothing outside the cell. Every step gives the codec's own values: its colour tables,
// forward DCT and quantiser, inverse DCT (vector form where the processor has one) and
// colour conversion back (vector form likewise).
#include <algorithm>
#include <cstring>
#include <vector>

#include "VekBHJFDCT.h"
#include "VekBHJIDCT.h"
#include "VekBHJSimd.h"
#include "VekEJpegSimulation.h"
#include "VekZTccb.h"

namespace {

// The transforms of one layout, with the cell's working planes.
class JpegSimCells {
 public:
  JpegSimCells(const VEKBHJPEGINFO& info, int32_t positioning, bool vectors)
      : m_hDiv(info.components[1].hDivisor),
        m_vDiv(info.components[1].vDivisor),
        m_width(8 * info.mcu.mcuWidth),
        m_height(8 * info.mcu.mcuHeight),
        m_centred(positioning != 2),
        m_colour(vectors ? VekBHJSimd::ColourTable() : nullptr),
        m_vector(vectors && VekBHJSimd::Available()),
        m_products(vectors ? VekBHJSimd::EncoderColourTable() : nullptr) {
    for (int32_t c = 0; c < 3; ++c) {
      m_toYcc[c].SelectComponent(c + 1);
      m_fdct[c].Init(info.quantTables[info.components[c].quantTable]);
      m_idct[c].Init(info.quantTables[info.components[c].quantTable]);
    }
    m_portableIdct = !vectors;
    VekBHJCompToRGB::CreateYCCtoRGBTable();
  }

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }

  // The cell at pixels (rows `stride` bytes apart), of which columns < cols and rows < rows
  // lie in the rectangle (the rest already padded), replaced by its JPEG round trip.
  void Run(uint8_t* pixels, int32_t stride, int32_t cols, int32_t rows) {
    Forward(pixels, stride, cols, rows);
    Inverse(pixels, stride);
  }

 private:
  enum : int32_t { kCellSamples = 256 };

  void Forward(const uint8_t* pixels, int32_t stride, int32_t cols, int32_t rows);
  void Inverse(uint8_t* pixels, int32_t stride);
  // (8 hDiv) x (8 vDiv) samples to one block by the positioning, as the codec's reader does.
  void Subsample(const int32_t* in, int32_t* out) const;
  void Upsample(const int32_t* src, int32_t* dst) const;
  void InverseBlock(int32_t c, const int16_t* coef, int32_t* out, int32_t pitch) const {
    if (m_portableIdct) m_idct[c].IDCTPortable(coef, out, pitch);
    else m_idct[c].IDCT(coef, out, pitch);
  }
  // The forward DCT of the samples (changed) and the quantiser of component c into out.
  void ForwardBlock(int32_t* samples, int32_t c, int16_t* out) const {
    if (m_vector) {
      m_fdct[c].Transform(samples, 8, out);
      return;
    }
    VekBHJFDCT::FDCT(samples);
    m_fdct[c].Quantize(samples, *reinterpret_cast<VEKBHJCOEFBLOCK*>(out));
  }

  const int32_t m_hDiv, m_vDiv, m_width, m_height;
  const bool m_centred;
  const VekBHJSimd::YccTable* const m_colour;
  const bool m_vector;  // the forward transform's vector form runs here
  const VekBHJSimd::RgbFactors* const m_products;  // the colour conversion's vector form
  VekBHJRGBtoYCC m_toYcc[3];
  VekBHJFDCT m_fdct[3];
  VekBHJIDCT m_idct[3];
  bool m_portableIdct = false;
  int32_t m_samples[3][kCellSamples];
  int16_t m_coef[6][64];
};

void JpegSimCells::Forward(const uint8_t* pixels, int32_t stride, int32_t cols, int32_t rows) {
  const int32_t W = m_width, H = m_height;
  const VekBHJRGBtoYCC &y = m_toYcc[0], &cb = m_toYcc[1], &cr = m_toYcc[2];
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* p = pixels + static_cast<size_t>(r) * stride;
    int32_t* sy = m_samples[0] + r * W;
    int32_t* sb = m_samples[1] + r * W;
    int32_t* sr = m_samples[2] + r * W;
    const int32_t done = m_products ? VekBHJSimd::BgrToYcc(*m_products, p, 4, W, sy, sb, sr) : 0;
    p += 4 * done;
    for (int32_t x = done; x < W; ++x, p += 4) {
      sy[x] = y.Convert(p[2], p[1], p[0]);
      sb[x] = cb.Convert(p[2], p[1], p[0]);
      sr[x] = cr.Convert(p[2], p[1], p[0]);
    }
  }
  int32_t block[64];
  int32_t b = 0;
  // Luminance blocks; one wholly outside the rectangle reads as zeros, as the codec's reader
  // gives for a request that starts beyond the edge.
  for (int32_t j = 0; j < m_vDiv; ++j) {
    for (int32_t k = 0; k < m_hDiv; ++k, ++b) {
      if (8 * k >= cols || 8 * j >= rows) {
        std::memset(block, 0, sizeof block);
      } else {
        for (int32_t r = 0; r < 8; ++r) std::memcpy(block + 8 * r, m_samples[0] + (8 * j + r) * W + 8 * k, 32);
      }
      ForwardBlock(block, 0, m_coef[b]);
    }
  }
  for (int32_t c = 1; c < 3; ++c, ++b) {
    if (m_hDiv > 1 || m_vDiv > 1) Subsample(m_samples[c], block);
    else std::memcpy(block, m_samples[c], sizeof block);
    ForwardBlock(block, c, m_coef[b]);
  }
}

void JpegSimCells::Subsample(const int32_t* in, int32_t* out) const {
  const int32_t w = 8 * m_hDiv;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = 0; j < 8; ++j) {
      int32_t v;
      if (m_vDiv == 2) {
        const int32_t* p = in + (2 * i) * w + 2 * j;
        v = m_centred ? (p[0] + p[1] + p[w] + p[w + 1]) / 4 : p[0];
      } else {
        const int32_t* p = in + i * w + 2 * j;
        v = m_centred ? (p[0] + p[1]) / 2 : p[0];
      }
      out[i * 8 + j] = v;
    }
  }
}

void JpegSimCells::Upsample(const int32_t* src, int32_t* dst) const {
  const int32_t W = m_width;
  for (int32_t r = 0; r < 8; ++r) {
    int32_t* row = dst + r * m_vDiv * W;
    for (int32_t x = 0; x < 8; ++x) row[2 * x] = row[2 * x + 1] = src[r * 8 + x];
    if (m_vDiv == 2) std::memcpy(row + W, row, 16 * sizeof(int32_t));
  }
}

void JpegSimCells::Inverse(uint8_t* pixels, int32_t stride) {
  const int32_t W = m_width, H = m_height;
  int32_t b = 0;
  for (int32_t j = 0; j < m_vDiv; ++j) {
    for (int32_t k = 0; k < m_hDiv; ++k, ++b) InverseBlock(0, m_coef[b], m_samples[0] + 8 * j * W + 8 * k, W);
  }
  int32_t temp[64];
  for (int32_t c = 1; c < 3; ++c, ++b) {
    if (m_hDiv == 1 && m_vDiv == 1) {
      InverseBlock(c, m_coef[b], m_samples[c], W);
    } else {
      InverseBlock(c, m_coef[b], temp, 8);
      Upsample(temp, m_samples[c]);
    }
  }
  const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
  for (int32_t r = 0; r < H; ++r) {
    uint8_t* dst = pixels + static_cast<size_t>(r) * stride;
    const int32_t* py = m_samples[0] + r * W;
    const int32_t* pb = m_samples[1] + r * W;
    const int32_t* pr = m_samples[2] + r * W;
    int32_t x = m_colour ? VekBHJSimd::YccToBgra(*m_colour, py, pb, pr, W, dst) : 0;
    for (dst += 4 * x; x < W; ++x, dst += 4) {
      const int32_t yy = t[0][VekBHJTableIndex(py[x])];
      const int32_t bi = VekBHJTableIndex(pb[x]), ri = VekBHJTableIndex(pr[x]);
      dst[0] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[4][bi]));
      dst[1] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[1][bi] + t[2][ri]));
      dst[2] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[3][ri]));
      dst[3] = 255;
    }
  }
}

}  // namespace

int16_t VekEJpegSim::RunRows(VekZTccb* tccb, const _VEKZRECT& rect, const Settings& settings, bool vectors) {
  if (!tccb || tccb->m_BytesPerPixel != 4) return -1;
  const int64_t width64 = int64_t{rect.right} - rect.left, height64 = int64_t{rect.bottom} - rect.top;
  if (width64 <= 0 || height64 <= 0 || width64 > 65535 || height64 > 65535) return -1;
  if (!tccb->m_pSection) return -1;
  const int32_t width = static_cast<int32_t>(width64), height = static_cast<int32_t>(height64);
  VEKBHJPEGINFO info{};
  if (!DescribeLayout(settings, width, height, &info)) return -1;
  // The codec's reader cuts a cell's read at a tile edge that is not on the cell grid (its
  // rows and columns then repeat): such buffers take the codec's own road.
  if (std::max(tccb->m_BlockWidth, 16) % 16 != 0 || std::max(tccb->m_BlockHeight, 16) % 16 != 0) {
    return RunBlocks(tccb, rect, settings);
  }
  try {
    JpegSimCells cells(info, settings.positioning, vectors);
    const int32_t W = cells.Width(), H = cells.Height();
    const int32_t columns = info.mcu.mcusPerRow, rowCount = info.mcu.mcuRows;
    const int32_t bandWidth = columns * W;
    const int32_t stride = bandWidth * 4;
    std::vector<uint8_t> band(static_cast<size_t>(stride) * H);
    // Where the codec's tiled writer stops: the rectangle's far edges, or its size where an
    // edge is not beyond 0 (the writer then takes the picture's size for its end).
    const int64_t outRight = rect.right > 0 ? rect.right : width;
    const int64_t outBottom = rect.bottom > 0 ? rect.bottom : height;
    const int32_t writeWidth = static_cast<int32_t>(std::min<int64_t>(bandWidth, outRight - rect.left));
    int16_t failure = 0;
    bool wrote = false;
    int32_t writtenBottom = 0;
    for (int32_t my = 0; my < rowCount; ++my) {
      const int32_t top = rect.top + my * H;
      const int32_t rows = std::min(H, height - my * H);
      if (tccb->GetPixel(_VEKZRECT{rect.left, top, rect.right, top + rows}, _VEKZRECT{0, 0, width, rows}, band.data(),
                         _VEKZPOINT{bandWidth, H}) != 0) {
        return -1;
      }
      // The padding: the last column to the cell grid's width, then the last row down.
      for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = band.data() + static_cast<size_t>(r) * stride;
        for (int32_t x = width; x < bandWidth; ++x) std::memcpy(row + 4 * x, row + 4 * (width - 1), 4);
      }
      for (int32_t r = rows; r < H; ++r) {
        std::memcpy(band.data() + static_cast<size_t>(r) * stride, band.data() + static_cast<size_t>(rows - 1) * stride,
                    static_cast<size_t>(stride));
      }
      for (int32_t mx = 0; mx < columns; ++mx) cells.Run(band.data() + 4 * mx * W, stride, std::min(W, width - mx * W), rows);
      const int32_t rowsOut = static_cast<int32_t>(std::min<int64_t>(H, outBottom - top));
      if (writeWidth <= 0 || rowsOut <= 0) continue;
      const int16_t st = tccb->SetPixel(_VEKZRECT{rect.left, top, rect.left + writeWidth, top + rowsOut},
                                        _VEKZRECT{0, 0, writeWidth, rowsOut}, band.data(), _VEKZPOINT{bandWidth, H});
      if (st != 0 && failure == 0) failure = st;
      wrote = true;
      writtenBottom = top + rowsOut;
    }
    // The valid rectangle grows as the codec's writer grows it: by the union of what it
    // wrote and the buffer's origin.
    if (wrote) {
      tccb->UpdateValidRect(_VEKZRECT{std::min(0, rect.left), std::min(0, rect.top),
                                      std::max(0, rect.left + writeWidth), std::max(0, writtenBottom)});
    }
    return failure != 0 ? -1 : 0;
  } catch (...) {
    return -1;
  }
}
