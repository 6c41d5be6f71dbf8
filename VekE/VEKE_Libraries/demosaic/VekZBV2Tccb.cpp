// The BV2 developer's whole-image operations on tiled buffers: learning from a full-colour
// reference and developing a mosaic simulated from one.
#include <cmath>
#include <cstring>
#include <vector>

#include "VekZBV2.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace vekzbv2tccb {
namespace {

// The other functions read any size that is not 4 as 8 bytes a pixel, so both public methods must
// pass their buffers through this test first; a null buffer fails it too.
bool PixelSizeOk(const VekZTccb* tccb) {
  return tccb && (tccb->m_BytesPerPixel == 4 || tccb->m_BytesPerPixel == 8);
}

// Blue, green and red of a line of 4- or 8-byte pixels in 12-bit units (fourth channel 0).
void LineTo12Bit(const unsigned char* src, int32_t bytes, int32_t count, _VEKZPIXEL64* out) {
  for (int32_t i = 0; i < count; ++i) {
    // Both branches scale full range to 4095 and truncate: an 8-bit 128 gives 128 * 4095 / 255 =
    // 2055. The 16-bit products reach 65535 * 4095 = 268365825, which still fits in 32 bits.
    if (bytes == 4) {
      const _VEKZPIXEL32* p = reinterpret_cast<const _VEKZPIXEL32*>(src) + i;
      out[i] = _VEKZPIXEL64{static_cast<uint16_t>(p->b * 4095 / 255), static_cast<uint16_t>(p->g * 4095 / 255),
                            static_cast<uint16_t>(p->r * 4095 / 255), 0};
    } else {
      _VEKZPIXEL64 p;
      std::memcpy(&p, src + 8 * static_cast<size_t>(i), 8);
      out[i] = _VEKZPIXEL64{static_cast<uint16_t>(p.b * 4095u / 65535u), static_cast<uint16_t>(p.g * 4095u / 65535u),
                            static_cast<uint16_t>(p.r * 4095u / 65535u), 0};
    }
  }
}

uint8_t To8Bit(uint16_t v) {
  // The clamp comes before the narrowing: 4200 gives 261, which a plain cast to 8 bits would turn
  // into 5.
  const uint32_t e = static_cast<uint32_t>(v) * 255u / 4095u;
  return static_cast<uint8_t>(e > 255u ? 255u : e);
}

// Writes a line of 12-bit pixels to a 4- or 8-byte writer.
int16_t WriteLine(VekZTccbSequential* seq, int32_t bytes, const std::vector<_VEKZPIXEL64>& line,
                  std::vector<_VEKZPIXEL32>* narrow) {
  // Lines of 8-byte pixels go out unscaled, in 12-bit units. The other path needs narrow to hold
  // at least as many pixels as line; the callers size it only for a 4-byte destination.
  if (bytes == 8) return seq->SetLine(line.data());
  for (size_t i = 0; i < line.size(); ++i)
    (*narrow)[i] = _VEKZPIXEL32{To8Bit(line[i].b), To8Bit(line[i].g), To8Bit(line[i].r), To8Bit(line[i].a)};
  return seq->SetLine(narrow->data());
}

// The working rectangle: the given one, or the valid rectangle less 3 pixels on every side.
bool WorkingRect(VekZTccb* src, const _VEKZRECT* rect, _VEKZRECT* out) {
  // A given rectangle is not compared with the valid one, though both callers read 3 pixels beyond
  // it on every side. Without one, a valid rectangle 10 wide leaves 4 columns, and one 6 wide or
  // less leaves none and is refused.
  if (rect) {
    *out = *rect;
  } else {
    const _VEKZRECT v = src->GetValidRect();
    *out = _VEKZRECT{v.left + 3, v.top + 3, v.right - 3, v.bottom - 3};
  }
  return out->right > out->left && out->bottom > out->top;
}

// A sequential access that ends when it goes.
struct BV2Sequential {
  BV2Sequential() = default;
  // A copy would end the same access a second time.
  BV2Sequential(const BV2Sequential&) = delete;
  BV2Sequential& operator=(const BV2Sequential&) = delete;
  // Begins the access (ending one in progress): whether it began.
  bool Begin(VekZTccb* buffer, const _VEKZRECT& rect, uint8_t write) {
    Finish();
    tccb = buffer;
    seq = buffer->BeginSequentialAccess(rect, write);
    return seq != nullptr;
  }
  VekZTccb* tccb = nullptr;
  VekZTccbSequential* seq = nullptr;
  // Clearing seq makes a second call harmless, and an access that never began counts as success.
  // The destructor drops the status, so a writer whose result matters must be finished explicitly.
  int16_t Finish() {
    if (!seq) return 0;
    const int16_t status = tccb->EndSequentialAccess(seq);
    seq = nullptr;
    return status;
  }
  ~BV2Sequential() { Finish(); }
};

// The raw sample of a 12-bit pixel at working-rectangle position (y, x) of the mosaic.
uint16_t MosaicSample(const _VEKZPIXEL64& p, int32_t ca, int32_t y, int32_t x) {
  // Phase 0 is red, 3 blue, 1 and 2 green; ca is the phase at position (0, 0). With ca 1, position
  // (0, 1) gives 1 ^ 1 = 0, red. Margin positions are negative, and & 1 still gives their parity:
  // -3 counts as odd.
  const int32_t phase = ca ^ (2 * (y & 1) + (x & 1));
  return phase == 0 ? p.r : phase == 3 ? p.b : p.g;
}

}  // namespace
}  // namespace vekzbv2tccb

using namespace vekzbv2tccb;

// Slides a window of seven lines down the reference and hands it to m_Scan once for each line of
// the working rectangle. dst is optional and receives the output for the mosaic that starts with
// ca.
int16_t VekZBV2::ScanTccb(VekZTccb* src, const _VEKZRECT* rect, VekZTccb* dst, _COLORADDRESS ca) {
  if (!m_bScanning || !PixelSizeOk(src) || (dst && !PixelSizeOk(dst))) return -1;
  _VEKZRECT work;
  if (!WorkingRect(src, rect, &work)) return -1;
  const int32_t width = work.right - work.left;
  const int32_t height = work.bottom - work.top;
  const int32_t srcBytes = src->m_BytesPerPixel;
  std::vector<std::vector<_VEKZPIXEL64>> ring;
  std::vector<_VEKZPIXEL64> out;
  std::vector<_VEKZPIXEL32> narrow;
  try {
    ring.assign(7, std::vector<_VEKZPIXEL64>(static_cast<size_t>(width) + 6));
    if (dst) {
      out.assign(static_cast<size_t>(width), _VEKZPIXEL64{0, 0, 0, 0});
      if (dst->m_BytesPerPixel == 4) narrow.resize(static_cast<size_t>(width));
    }
  } catch (...) {
    return -1;
  }
  BV2Sequential reader, writer;
  // The 3 extra pixels on each side make every line width + 6 pixels long and give height + 6
  // lines: seven before the loop, then one for each further line.
  if (!reader.Begin(src, _VEKZRECT{work.left - 3, work.top - 3, work.right + 3, work.bottom + 3}, 0)) return -1;
  if (dst && !writer.Begin(dst, work, 1)) return -1;
  std::vector<_VEKZPIXEL64*> order(7);
  for (int k = 0; k < 7; ++k) {
    const unsigned char* line = reader.seq->GetLine();
    if (!line) return -1;
    LineTo12Bit(line, srcBytes, width + 6, ring[static_cast<size_t>(k)].data());
    order[static_cast<size_t>(k)] = ring[static_cast<size_t>(k)].data();
  }
  for (int32_t k = 0; k < height; ++k) {
    // An odd line starts two phases on, so ca 0 alternates between 0 and 2. Each line is scanned
    // at all four addresses, but only its own address fills out; a ca outside 0 to 3 would match
    // none and leave out at zero.
    const int32_t own = (k & 1) ? (ca ^ 2) : ca;
    for (int32_t address = 0; address < 4; ++address) {
      _VEKZPIXEL64* target = (dst && address == own) ? out.data() : nullptr;
      if (m_Scan.ScanLine(order.data(), static_cast<_COLORADDRESS>(address), width, target) != 0) return -1;
    }
    if (dst && WriteLine(writer.seq, dst->m_BytesPerPixel, out, &narrow) != 0) return -1;
    if (k + 1 < height) {
      // Only the pointers rotate: the oldest line's storage takes the new line, and order[3] is
      // again the line being scanned.
      _VEKZPIXEL64* oldest = order[0];
      for (int i = 0; i < 6; ++i) order[static_cast<size_t>(i)] = order[static_cast<size_t>(i) + 1];
      order[6] = oldest;
      const unsigned char* line = reader.seq->GetLine();
      if (!line) return -1;
      LineTo12Bit(line, srcBytes, width + 6, oldest);
    }
  }
  // Finishing here lets a failed end of writing be reported before the scan is marked as having
  // data. Without dst this returns 0.
  if (writer.Finish() != 0) return -1;
  m_bScanHasData = 1;
  return 0;
}

// Keeps one colour per pixel of src as the mosaic, develops it into dst through the same
// seven-line window and, if error is given, compares the result with src. *error is written only
// on success.
int16_t VekZBV2::DevelopTccb(VekZTccb* dst, VekZTccb* src, _COLORADDRESS ca, const _VEKZRECT* rect, double* error) {
  if (!dst || !src || !m_bKnoledgeValid || !PixelSizeOk(src) || !PixelSizeOk(dst)) return -1;
  _VEKZRECT work;
  if (!WorkingRect(src, rect, &work)) return -1;
  const int32_t width = work.right - work.left;
  const int32_t height = work.bottom - work.top;
  const int32_t srcBytes = src->m_BytesPerPixel;
  std::vector<std::vector<uint16_t>> raw;
  std::vector<_VEKZPIXEL64> wide, out, reference;
  std::vector<_VEKZPIXEL32> narrow;
  try {
    raw.assign(7, std::vector<uint16_t>(static_cast<size_t>(width) + 6));
    wide.resize(static_cast<size_t>(width) + 6);
    out.assign(static_cast<size_t>(width), _VEKZPIXEL64{0, 0, 0, 0});
    if (dst->m_BytesPerPixel == 4) narrow.resize(static_cast<size_t>(width));
    if (error) reference.resize(static_cast<size_t>(width));
  } catch (...) {
    return -1;
  }
  // The comparison needs its own access to src, because reader runs three lines ahead of the line
  // being developed.
  BV2Sequential reader, writer, truth;
  if (!reader.Begin(src, _VEKZRECT{work.left - 3, work.top - 3, work.right + 3, work.bottom + 3}, 0) ||
      !writer.Begin(dst, work, 1) || (error && !truth.Begin(src, work, 0)))
    return -1;
  // Mosaic line y (-3 ..) of the working rectangle into a raw line.
  auto mosaic = [&](int32_t y, uint16_t* line) {
    const unsigned char* src8 = reader.seq->GetLine();
    if (!src8) return false;
    LineTo12Bit(src8, srcBytes, width + 6, wide.data());
    for (int32_t i = 0; i < width + 6; ++i) line[i] = MosaicSample(wide[static_cast<size_t>(i)], ca, y, i - 3);
    return true;
  };
  std::vector<uint16_t*> rows(7);
  for (int32_t k = 0; k < 7; ++k) {
    if (!mosaic(k - 3, raw[static_cast<size_t>(k)].data())) return -1;
    rows[static_cast<size_t>(k)] = raw[static_cast<size_t>(k)].data();
  }
  // From here on failures set a flag instead of returning, so that End is reached after every
  // successful Begin.
  if (m_Develop.Begin() != 0) return -1;
  const double t = m_Scan.GetEstimateAllowanceLow();
  double sum = 0.0;
  bool failed = false;
  for (int32_t y = 0; y < height && !failed; ++y) {
    if (m_Develop.DevelopLine(out.data(), rows.data(), static_cast<_COLORADDRESS>(ca ^ (2 * (y & 1))), width, 1) != 0 ||
        WriteLine(writer.seq, dst->m_BytesPerPixel, out, &narrow) != 0) {
      failed = true;
      break;
    }
    if (error) {
      const unsigned char* line = truth.seq->GetLine();
      if (!line) {
        failed = true;
        break;
      }
      LineTo12Bit(line, srcBytes, width, reference.data());
      for (int32_t i = 0; i < width; ++i) {
        const _VEKZPIXEL64& r = reference[static_cast<size_t>(i)];
        const _VEKZPIXEL64& d = out[static_cast<size_t>(i)];
        for (const double diff : {static_cast<double>(r.r) - d.r, static_cast<double>(r.b) - d.b,
                                  static_cast<double>(r.g) - d.g}) {
          // Only the squared difference beyond the scan's allowance counts: with t 10, a
          // difference of 12 adds 144 - 100 = 44 and one of 8 adds nothing. out is still in 12-bit
          // units here, before any narrowing to 8 bits.
          const double e = diff * diff - t * t;
          if (e > 0.0) sum += e;
        }
      }
    }
    if (y + 1 < height) {
      uint16_t* oldest = rows[0];
      for (int i = 0; i < 6; ++i) rows[static_cast<size_t>(i)] = rows[static_cast<size_t>(i) + 1];
      rows[6] = oldest;
      // The next line, y + 1, needs mosaic lines up to three below it, hence y + 4.
      if (!mosaic(y + 4, oldest)) failed = true;
    }
  }
  m_Develop.End();
  if (failed) return -1;
  if (writer.Finish() != 0) return -1;
  // The mean is per pixel, with the three colours' excesses summed, not per colour sample.
  if (error) *error = std::sqrt(sum / (static_cast<double>(width) * height));
  return 0;
}
