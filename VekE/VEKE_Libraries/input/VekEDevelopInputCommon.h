// VekEDevelopInputCommon: what the develop inputs of JPEG and TIFF files share (the JPEG one,
// VekEISInputJpeg4Develop, and its TIFF twin, VekEISInputTiff4Develop). Both deliver 48-bit
// pixels on a 0..4095 scale that look like linear camera data: the camera's tone curve is
// taken off through a linearisation curve and the colours are carried from sRGB or Adobe RGB
// into the working RGB by the colour profile. Optionally (SetInterGrad) flat areas are
// smoothed into the levels between the 8-bit steps by the intermediate gradation, read
// through a window of 15 lines.
//
// This mix-in holds the settings, the curves, the colour profile and the line window, and
// runs the parts of opening, line reading and closing that do not depend on the decoder; the
// two inputs call it from their image-server operations. The statics (GetCameraInfo,
// MakeUpColorProfile, MakeUpRawInfo, InterpolateGradation) are also the JPEG develop input's.
//
// Statuses: 0 success, -1 for a wrong state or a failed allocation, 1 when the line window
// has no free buffer or is not yet full, every other failure passed on unchanged.
//
// Threads: the reading lock is recursive and held from the opening to the closing of
// sequential reading, so one thread reads at a time. The setters take no lock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "VekEDevelopInputLanes.h"
#include "VekEImageTypeDefine.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorPixel.h"
#include "VekZColorProfile.h"
#include "VekZFIFOPixelLine.h"
#include "VekZMatrix3.h"
#include "VekZTypes.h"

class VekEImageInfo;
class VekERawInfo;
class VekZStorage;
class VekZTiffExif;

class VekEDevelopInputCommon {
 public:
  // Radius of the intermediate gradation's window, and its number of lines.
  static constexpr int32_t kGradationRadius = 7;
  static constexpr int32_t kGradationLines = 2 * kGradationRadius + 1;

  VekEDevelopInputCommon();
  ~VekEDevelopInputCommon();
  VekEDevelopInputCommon(const VekEDevelopInputCommon&) = delete;
  VekEDevelopInputCommon& operator=(const VekEDevelopInputCommon&) = delete;

  // Taken at the next opening of sequential reading. 0.
  int16_t SetInterGrad(uint8_t flag);
  // 0 sRGB, 1 Adobe RGB, any other value the file's colour space. 0.
  int16_t SetInputCS(VekEImageTypeDefine::_COLORSPACE colorSpace);
  // Both curves supplied (see the .cpp); both null: the curves are built again at the next
  // open. 0.
  int16_t SetLinearizationCurveCommon(const VekZCnvPolyLine* sRGB, const VekZCnvPolyLine* adobeRGB);
  // The colour space chosen for the profile (1 sRGB, 2 Adobe RGB) into colorSpace, its curve
  // into curve, and the profile set up for it: the status of MakeUpColorProfile, 0 without
  // a profile.
  int16_t MakeUpColorProfile2(VekZColorProfile* profile, VekZCnvPolyLine* curve, int32_t* colorSpace) const;
  // -1 for a null curve; else the chosen curve and colour space, 0.
  int16_t GetLinearizationCurveCommon(VekZCnvPolyLine* curve, int32_t* colorSpace) const;

  // Linearisation curves by camera (256 points on 0..1): either curve may be null; the
  // storage is not used. The status of the last curve built.
  static int16_t GetCameraInfo(VekZStorage* storage, const VekZTiffExif* exif, double* value1, double* value2,
                               VekZCnvPolyLine* sRGBCurve, VekZCnvPolyLine* adobeRGBCurve);
  // The front conversion of profile for a file in colorSpace (2 Adobe RGB, else sRGB) whose
  // samples reach maximum, through curve; the first failing status.
  static int16_t MakeUpColorProfile(VekZColorProfile* profile, int32_t colorSpace, int32_t maximum,
                                    const VekZCnvPolyLine* curve);
  // Fills the raw information of a developed picture file: neutral balance, the matrix back
  // to sRGB. -1 for a null record or when the Exif cannot fill it.
  static int16_t MakeUpRawInfo(VekERawInfo* info, const _VEKZMATRIX3& matrix, const VekZTiffExif* exif,
                               int32_t fileColorSpace);
  // The nine elements of m in reverse order (the same matrix for blue-green-red pixels).
  static _VEKZMATRIX3 ReverseMatrix(const _VEKZMATRIX3& m);

  // The intermediate gradation of one line of count pixels into dst. lines[k + radius] is
  // window line k (k = -radius .. radius), each addressed so that index 0 is the first pixel
  // of dst and valid from -radius to count + radius - 1; work likewise (valid from -radius).
  // Always 0.
  template <class Pixel>
  static int16_t InterpolateGradation(Pixel* dst, Pixel* const* lines, int32_t count, int32_t radius, Pixel* work);
  // The same one pixel at a time on any processor (the form the fast ones must equal).
  template <class Pixel>
  static int16_t InterpolateGradationReference(Pixel* dst, Pixel* const* lines, int32_t count, int32_t radius,
                                               Pixel* work);

 protected:
  // Steps 4 to 6 of the opening: the file colour space, the curves and the raw information.
  int16_t OpenDevelopInfo(VekEImageInfo* info, VekZStorage* storage);
  // The window and the profile once the decoder's read is open on m_ReadRect: 0, or the
  // failing status (the caller closes the decoder's read and releases the lock).
  int16_t OpenDevelopWindow();
  // Computes the requested, window and read rectangles (image: the decoder's image).
  void CalcDevelopRects(const _VEKZRECT& requested, const _VEKZRECT& image);
  // Empties the window and frees the work line.
  void CloseDevelopWindow();
  // One line with the window: readLine(dst) reads the next decoded line (null: a skip).
  template <class Pixel, class ReadLine>
  int16_t GetWindowLine(Pixel* dst, ReadLine&& readLine);
  // Converts count pixels through the profile (signed: the wide-gamut form).
  int16_t ConvertDevelopLine(void* dst, int32_t count, bool signedPixels, bool limit) const;
  // The unsigned conversion of a decoded 8-bit row (count pixels of blue, green and red
  // bytes) widened by maximum (v x maximum / 255), straight into dst: false, with dst
  // untouched, where the profile does not go through the per-channel tables (then the row is
  // widened and ConvertDevelopLine'd as before). The same numbers as those two steps.
  bool ConvertDevelopBytes(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum, _VEKZPIXEL48* dst) const;

 public:
  // ---- fields, in the record's order ----
  _VEKZRECT m_RequestedRect{0, 0, 0, 0};
  VekZColorProfile m_ColorProfile;
  uint8_t m_bInterGradActive = 0;
  uint8_t m_bInterGrad = 0;
  VekEImageTypeDefine::_COLORSPACE m_InputColorSpace = VekEImageTypeDefine::CS_UNKNOWN;
  int32_t m_FileColorSpace = -1;  // 1 sRGB, 2 Adobe RGB
  uint8_t m_bWideGamutMode = 0;   // the JPEG develop input's only
  _VEKZRECT m_WindowRect{0, 0, 0, 0};
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  int32_t m_NextWindowLine = 0;
  int32_t m_CurrentOutputLine = 0;
  VekZFIFOPixelLine<_VEKZPIXEL48> m_LineWindow;
  VekZBuffer<_VEKZPIXEL48> m_WorkLine;
  VekZBlockSemaphore m_ReadingLock;
  double m_CameraValue1 = -1.0;
  double m_CameraValue2 = -1.0;
  VekZCnvPolyLine m_sRGBCurve;
  VekZCnvPolyLine m_adobeRGBCurve;
  uint8_t m_bCurvesSupplied = 0;
  // The most recently loaded window line, for the copies of rows outside the image.
  _VEKZPIXEL48* m_pLastWindowLine = nullptr;

  // The profile's front conversion as per-channel tables (ConvertDevelopLine).
  mutable VekEDevelopConvertTable m_ConvertTable;
  // The window lines' planes for the gradation of unsigned lines (sixteen pixels at a time).
  VekEDevelopGradationPlanes m_GradationPlanes;
};

// ---- templates ----

namespace VekEDevelopInputDetail {

template <class Pixel>
inline int32_t Diff3(const Pixel& p, const Pixel& q) {
  const int32_t db = int32_t{p.b} - int32_t{q.b};
  const int32_t dg = int32_t{p.g} - int32_t{q.g};
  const int32_t dr = int32_t{p.r} - int32_t{q.r};
  return (db < 0 ? -db : db) + (dg < 0 ? -dg : dg) + (dr < 0 ? -dr : dr);
}

// s / n truncated toward zero; the counts of the window's radius 7 (at most 16) divide by a
// constant, which the compiler turns into a multiplication.
inline int32_t DivCount(int32_t s, int32_t n) {
  switch (n) {
#define VEKE_DEVELOP_DIV_CASE(k) \
  case k:                        \
    return s / k;
    VEKE_DEVELOP_DIV_CASE(2) VEKE_DEVELOP_DIV_CASE(3) VEKE_DEVELOP_DIV_CASE(4) VEKE_DEVELOP_DIV_CASE(5)
    VEKE_DEVELOP_DIV_CASE(6) VEKE_DEVELOP_DIV_CASE(7) VEKE_DEVELOP_DIV_CASE(8) VEKE_DEVELOP_DIV_CASE(9)
    VEKE_DEVELOP_DIV_CASE(10) VEKE_DEVELOP_DIV_CASE(11) VEKE_DEVELOP_DIV_CASE(12) VEKE_DEVELOP_DIV_CASE(13)
    VEKE_DEVELOP_DIV_CASE(14) VEKE_DEVELOP_DIV_CASE(15) VEKE_DEVELOP_DIV_CASE(16)
#undef VEKE_DEVELOP_DIV_CASE
    default:
      return s / n;
  }
}

template <class Pixel>
inline Pixel Mean3(const int32_t sum[3], int32_t n, const Pixel& c) {
  using C = decltype(c.b);
  auto one = [&](int32_t s, int32_t centre) {
    int32_t v = DivCount(s, n);  // truncates toward zero
    if (v < centre - 7) v = centre - 7;
    if (v > centre + 7) v = centre + 7;
    return static_cast<C>(v);
  };
  return Pixel{one(sum[0], c.b), one(sum[1], c.g), one(sum[2], c.r)};
}

template <class Pixel>
inline void Add3(int32_t sum[3], const Pixel& p) {
  sum[0] += p.b;
  sum[1] += p.g;
  sum[2] += p.r;
}

// The vertical pass of pixel x (window lines L[-r] .. L[r]) and the horizontal pass of pixel
// x over the work line: the gradation of one pixel each.
template <class Pixel>
inline Pixel GradationVertical(Pixel* const* L, int32_t x, int32_t r) {
  constexpr int32_t kThreshold = 144;
  const Pixel c = L[0][x];
  if (r > 0 && Diff3(L[1][x], c) <= kThreshold) {
    int32_t sum[3] = {0, 0, 0};
    int32_t n = 0;
    for (int32_t k = 1;; ++k) {
      Add3(sum, L[k][x]);
      n = 2 * k - 1;
      if (Diff3(L[-k][x], c) > kThreshold) break;
      Add3(sum, L[-k][x]);
      n = 2 * k;
      if (k == r) break;
      if (Diff3(L[k + 1][x], c) > kThreshold) break;
    }
    if (n >= 2) return Mean3(sum, n, c);
  }
  return c;
}

template <class Pixel>
inline Pixel GradationHorizontal(Pixel* const* L, const Pixel* work, int32_t x, int32_t r) {
  constexpr int32_t kThreshold = 144;
  const Pixel c = L[0][x];
  if (r >= 0 && Diff3(work[x], c) <= kThreshold) {
    int32_t sum[3] = {0, 0, 0};
    int32_t n = 0;
    for (int32_t k = 0;; ++k) {
      Add3(sum, work[x + k]);
      ++n;
      if (Diff3(work[x - k], c) > kThreshold) break;
      Add3(sum, work[x - k]);
      ++n;
      if (k == r) break;
      if (Diff3(work[x + k + 1], c) > kThreshold) break;
    }
    if (n >= 2) return Mean3(sum, n, c);
  }
  return c;
}

}  // namespace VekEDevelopInputDetail

template <class Pixel>
int16_t VekEDevelopInputCommon::InterpolateGradationReference(Pixel* dst, Pixel* const* lines, int32_t count,
                                                              int32_t radius, Pixel* work) {
  using namespace VekEDevelopInputDetail;
  Pixel* const* L = lines + radius;  // L[k], k = -radius .. radius
  // Vertical pass into the work line, then the horizontal pass into the destination.
  for (int32_t x = -radius; x < count + radius; ++x) work[x] = GradationVertical(L, x, radius);
  for (int32_t x = 0; x < count; ++x) dst[x] = GradationHorizontal(L, static_cast<const Pixel*>(work), x, radius);
  return 0;
}

template <class Pixel>
int16_t VekEDevelopInputCommon::InterpolateGradation(Pixel* dst, Pixel* const* lines, int32_t count, int32_t radius,
                                                     Pixel* work) {
  if constexpr (std::is_same_v<Pixel, _VEKZPIXEL48>) {
    if (count > 0 && VekEDevelopGradationAvx2::Takes(radius) && VekEDevelopGradationAvx2::Available()) {
      VekEDevelopGradationAvx2::Interpolate(dst, lines, count, radius, work);
      return 0;
    }
  }
  return InterpolateGradationReference(dst, lines, count, radius, work);
}

template <class Pixel, class ReadLine>
int16_t VekEDevelopInputCommon::GetWindowLine(Pixel* dst, ReadLine&& readLine) {
  static_assert(sizeof(Pixel) == sizeof(_VEKZPIXEL48));
  constexpr int32_t R = kGradationRadius;
  if (m_CurrentOutputLine + R < m_NextWindowLine) return -1;
  const int32_t width = m_WindowRect.right - m_WindowRect.left;
  const int32_t readWidth = m_ReadRect.right - m_ReadRect.left;
  const int32_t offset = m_ReadRect.left - m_WindowRect.left;
  while (m_NextWindowLine <= m_CurrentOutputLine + R) {
    const int16_t windowStatus = m_LineWindow.GetStatus();
    if (windowStatus != 0) return windowStatus;
    _VEKZPIXEL48* line = nullptr;
    const int16_t got = m_LineWindow.StartModify(&line);
    if (got != 0) return got;
    const int32_t row = m_NextWindowLine;
    int16_t status = 0;
    if (row == m_WindowRect.top || (row > m_ReadRect.top && row < m_ReadRect.bottom)) {
      status = readWidth > 0 ? readLine(reinterpret_cast<Pixel*>(line + offset)) : int16_t{-1};
      if (status == 0) {
        for (int32_t x = 0; x < offset; ++x) line[x] = line[offset];
        for (int32_t x = offset + readWidth; x < width; ++x) line[x] = line[offset + readWidth - 1];
      }
    } else if (m_pLastWindowLine != nullptr) {
      for (int32_t x = 0; x < width; ++x) line[x] = m_pLastWindowLine[x];
    } else {
      status = -1;
    }
    if (status != 0) {
      // The read cannot go on after a row that failed: the window gives up (its status
      // answers every later call) and the failure is returned.
      m_LineWindow.EndModify(nullptr);
      return status;
    }
    m_LineWindow.EndModify(line);
    m_pLastWindowLine = line;
    if constexpr (std::is_same_v<Pixel, _VEKZPIXEL48>) {
      if (m_GradationPlanes.IsReady()) m_GradationPlanes.Load(row, line);
    }
    ++m_NextWindowLine;
  }
  const int32_t filled = m_LineWindow.GetFilledNum();
  if (filled < 0) return static_cast<int16_t>(filled);
  if (filled < kGradationLines) return 1;
  if (dst != nullptr) {
    Pixel* window[kGradationLines];
    for (int32_t k = 0; k < kGradationLines; ++k) {
      window[k] = reinterpret_cast<Pixel*>(m_LineWindow.GetFilledLine(k)) + R;
    }
    // The window's planes where they hold every line, else the lines themselves.
    bool planar = false;
    if constexpr (std::is_same_v<Pixel, _VEKZPIXEL48>) {
      if (m_GradationPlanes.IsReady()) {
        _VEKZPIXEL48* sources[kGradationLines];
        for (int32_t k = 0; k < kGradationLines; ++k) sources[k] = window[k] - R;
        planar = m_GradationPlanes.Holds(m_CurrentOutputLine - R, sources);
        if (planar) m_GradationPlanes.Interpolate(dst, m_CurrentOutputLine - R);
      }
    }
    if (!planar) {
      InterpolateGradation(dst, window, m_RequestedRect.right - m_RequestedRect.left, R,
                           reinterpret_cast<Pixel*>(m_WorkLine.GetPtr()) + R);
    }
  }
  // A skip advances and releases a window line as a read does.
  m_LineWindow.EndReference(1);
  if (dst != nullptr) {
    const int16_t status = ConvertDevelopLine(dst, m_RequestedRect.right - m_RequestedRect.left,
                                              std::is_signed_v<decltype(dst->b)>, true);
    if (status != 0) return status;
  }
  ++m_CurrentOutputLine;
  return 0;
}
