// Whole-image reading of sliced raw data: the decoded lines form one continuous stream of
// samples that is cut into vertical slices, each written row by row.
#include <algorithm>
#include <vector>

#include "VekBHJLossless.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

// The decoded stream of CR2 lines: 2R samples a line, the components alternating.
class LosslessSampleStream {
 public:
  LosslessSampleStream(VekBHJLosslessHaffmanDecoder* decoder, int32_t R) : m_decoder(decoder), m_R(R) {}
  // The next n samples into dst; false when no more lines can be decoded.
  bool Take(uint16_t* dst, int32_t n) {
    while (n > 0) {
      if (m_pos >= 2 * m_R) {
        int32_t *a = nullptr, *b = nullptr;
        if (!m_decoder->ReadMCULine4CR2(&a, &b)) return false;
        m_line.resize(static_cast<size_t>(2 * m_R));
        for (int32_t i = 0; i < m_R; ++i) {
          m_line[2 * i] = static_cast<uint16_t>(a[i]);
          m_line[2 * i + 1] = static_cast<uint16_t>(b[i]);
        }
        m_pos = 0;
      }
      const int32_t k = std::min(n, 2 * m_R - m_pos);
      for (int32_t i = 0; i < k; ++i) *dst++ = m_line[m_pos + i];
      m_pos += k;
      n -= k;
    }
    return true;
  }

 private:
  VekBHJLosslessHaffmanDecoder* m_decoder;
  int32_t m_R;
  int32_t m_pos = 1 << 30;
  std::vector<uint16_t> m_line;
};

// Writes slices of `widths` (rows `rows` high) from the source of rows.
template <class NextRow>
bool LosslessWriteSlices(VekZTccb* tccb, const std::vector<int32_t>& widths, int32_t rows, int32_t rowBytesPerPixel,
                         VekZProgress* progress, NextRow next) {
  int32_t left = 0;
  std::vector<uint8_t> row;
  for (int32_t width : widths) {
    const _VEKZRECT rect{left, 0, left + width, rows};
    VekZTccbPixelsIO io;
    if (io.BeginAccess(tccb, 1, 1, &rect, 0) != 0) return false;
    row.assign(static_cast<size_t>(width) * rowBytesPerPixel, 0);
    bool ok = true;
    for (int32_t y = 0; ok && y < rows; ++y) {
      if (progress && progress->IsCancel()) ok = false;
      else ok = next(row.data(), width) && io.SetPixels(row.data()) == 0;
    }
    io.EndAccess(nullptr);
    if (!ok) return false;
    tccb->UpdateValidRect(rect);
    left += width;
  }
  return true;
}

}  // namespace

bool VekBHJLossLessDecoder::ReadImage(VekZTccb* tccb, VekZProgress* progress) {
  if (!m_haffman || !tccb) return false;
  const int32_t R = m_info.mcu.mcusPerRow, N = m_info.mcu.mcuRows;
  switch (m_decodeType) {
    case kDecodeCR2Slices:
    case kDecodeCR2ThreeSlices: {
      if (tccb->m_BytesPerPixel != 2) return false;
      const int32_t W = 2 * R;
      std::vector<int32_t> widths;
      if (m_decodeType == kDecodeCR2ThreeSlices) {
        // The fixed layout is that of one frame size only: others would misplace rows.
        if (W != 5108) return false;
        widths = {1680, 1680, W - 3360};
      } else {
        const int32_t S = m_sliceCount, w = m_sliceWidth;
        if (R % 2 != 0 || S <= 0 || w % 2 != 0 || w < 0) return false;
        // The slice count and width come from the file: S - 1 slices of w must leave room for
        // the last one before any list of widths is built.
        if (S > 1 && (w == 0 || int64_t{S - 1} * w >= W)) return false;
        if (S == 1) {
          widths.push_back(w > 0 ? w : W);
        } else {
          for (int32_t i = 0; i < S - 1; ++i) widths.push_back(w);
          widths.push_back(W - (S - 1) * w);
        }
        // Slices that do not cover the line exactly would run out of or past the stream.
        int64_t sum = 0;
        for (int32_t x : widths) {
          if (x <= 0) return false;
          sum += x;
        }
        if (sum != W) return false;
      }
      LosslessSampleStream stream(m_haffman, R);
      return LosslessWriteSlices(tccb, widths, N, 2, progress, [&](uint8_t* row, int32_t width) {
        return stream.Take(reinterpret_cast<uint16_t*>(row), width);
      });
    }
    case kDecodeCR2Halves: {
      if (tccb->m_BytesPerPixel != 2 || R % 2 != 0) return false;
      const int32_t half = N / 2;
      for (int32_t side = 0; side < 2; ++side) {
        const _VEKZRECT rect{side * R, 0, side * R + R, 2 * half};
        VekZTccbPixelsIO io;
        if (io.BeginAccess(tccb, 1, 1, &rect, 0) != 0) return false;
        std::vector<uint16_t> row(static_cast<size_t>(R));
        bool ok = true;
        for (int32_t k = 0; ok && k < half; ++k) {
          int32_t *a = nullptr, *b = nullptr;
          if ((progress && progress->IsCancel()) || !m_haffman->ReadMCULine4CR2(&a, &b)) {
            ok = false;
            break;
          }
          for (int32_t part = 0; ok && part < 2; ++part) {
            for (int32_t i = 0; i < R / 2; ++i) {
              row[2 * i] = static_cast<uint16_t>(a[part * R / 2 + i]);
              row[2 * i + 1] = static_cast<uint16_t>(b[part * R / 2 + i]);
            }
            ok = io.SetPixels(row.data()) == 0;
          }
        }
        io.EndAccess(nullptr);
        if (!ok) return false;
        tccb->UpdateValidRect(rect);
      }
      return true;
    }
    case kDecodeSRAW: {
      if (tccb->m_BytesPerPixel != 6) return false;
      const int32_t X = m_info.width, Y = m_info.height, S = m_sliceCount;
      const int32_t d = S == 1 ? X : m_sliceWidth / 2;
      if (S <= 0 || d <= 0 || int64_t{S - 1} * d >= X) return false;
      std::vector<int32_t> widths(static_cast<size_t>(S - 1), d);
      widths.push_back(X - (S - 1) * d);
      // The line reader refuses other precisions; the shift below must not see them.
      if (m_info.precision < 2 || m_info.precision > 16) return false;
      const int32_t o = 1 << (m_info.precision - 1);
      int32_t *yl = nullptr, *cb = nullptr, *cr = nullptr;
      int32_t pos = X;  // pixels of the current decoded row already taken
      auto clamp = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); };
      return LosslessWriteSlices(tccb, widths, Y, 6, progress, [&](uint8_t* row, int32_t width) {
        int16_t* out = reinterpret_cast<int16_t*>(row);
        for (int32_t i = 0; i < width; ++i) {
          if (pos >= X) {
            if (!m_haffman->ReadMCULine4sRAW(&yl, &cb, &cr)) return false;
            pos = 0;
          }
          const int32_t y = yl[pos], b = cb[pos] - o, r = cr[pos] - o;
          ++pos;
          *out++ = clamp(y + 29032 * b / 16384);
          *out++ = clamp(y - 5638 * b / 16384 - 11700 * r / 16384);
          *out++ = clamp(y + 22970 * r / 16384);
        }
        return true;
      });
    }
    default:
      return false;
  }
}
