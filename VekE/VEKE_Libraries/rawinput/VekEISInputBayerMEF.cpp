/*
 * Decodes Mamiya raw images line by line and turns the maker note into the raw record the develop
 * step uses. The sub-image number has to be chosen before the open, because it selects the sub
 * IFD, the accepted formats and the sample layout. OpenInternal then fills the strip offsets, the
 * level table and the line buffer, and GetLineInternal depends on all of these for packed 12-bit
 * lines. CloseInternal frees only the line buffer, so a further read needs a new open.
 */
#include "VekEISInputBayerMEF.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "VekEImageInfo.h"
#include "VekEMamiyaLensCompensation.h"
#include "VekERawInfo.h"
#include "VekZColorNonlinear.h"
#include "VekZMath.h"
#include "VekZStorage.h"
#include "VekZTiffExifMamiya.h"

namespace mefinput {

// A maker-note matrix (kept as columns) into a raw-information matrix (row by row).
void CopyMatrix(const _VEKZMATRIX3& m, VekERawInfoCM* out) {
  // The source holds columns and the target rows, so this transposes: v[1].x lands at index 1 and
  // v[0].y at index 3.
  out->m_bValid = 1;
  for (int c = 0; c < 3; ++c) {
    out->m_Matrix[c] = m.v[c].x;
    out->m_Matrix[3 + c] = m.v[c].y;
    out->m_Matrix[6 + c] = m.v[c].z;
  }
}

// A curve of (x, y) pairs as a sorted polyline copied into each target.
void SetCurve(const double* xs, const double* ys, int32_t count, VekZCnvPolyLine* const* targets, int32_t targetCount) {
  // Each pair takes x from xs and y from ys, so one curve's x positions can serve another curve's
  // values. If memory or SetPoint fails, the targets keep their former points.
  std::unique_ptr<_VEKZVECTOR2[]> points(new (std::nothrow) _VEKZVECTOR2[static_cast<size_t>(count)]);
  if (!points) return;
  for (int32_t i = 0; i < count; ++i) points[i] = {xs[2 * i], ys[2 * i + 1]};
  VekZCnvPolyLine line;
  if (line.SetPoint(points.get(), count, 1) != 0) return;
  for (int32_t i = 0; i < targetCount; ++i) targets[i]->SetPoint(line.GetPoints(), line.GetCount(), 0);
}

// One tone-curve set of the raw information: valid with the curves and their environment
// when any curve has points, else not valid.
void SetToneSet(const VekZColorNonlinear& from, uint8_t* valid, VekZColorNonlinear* to) {
  if (from.HasCurves()) {
    *valid = 1;
    *to = from;
  } else {
    *valid = 0;
  }
}

}  // namespace mefinput

using namespace mefinput;

VekEISInputBayerMEF::VekEISInputBayerMEF() {
  // OpenInternal later refuses a container whose object type is not Mamiya's.
  const VekZTiffExifMamiya prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerMEF::~VekEISInputBayerMEF() {
  m_LevelTable.Alloc(0);
  m_LineBuffer.Alloc(0);
  m_StripOffsets.Alloc(0);
  m_StripByteCounts.Alloc(0);
}

VekEImageServerInput* VekEISInputBayerMEF::NewMySelf() const { return new (std::nothrow) VekEISInputBayerMEF(); }

int16_t VekEISInputBayerMEF::SetIntermediateSubImageNo(int32_t n) {
  // The unsigned comparison turns a negative number into a huge one, so one test rejects both ends
  // of the range.
  if (static_cast<uint32_t>(n) > 2u) return -1;
  m_SubImageNo = n;
  return 0;
}

int32_t VekEISInputBayerMEF::GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const {
  const uint32_t k = static_cast<uint32_t>(kind);
  // Bit 0x10000 is tested first, so a kind carrying both bits gives 1.
  if (k & 0x10000u) return 1;
  if (k & 0x100000u) return 2;
  return -1;
}

int16_t VekEISInputBayerMEF::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  if (m_StripOffsets.GetCount() > 0) {
    st = VekZStorageTools::SeekStorageAt(GetStorage(), 0, m_StripOffsets[0]);
    if (st != 0) {
      // The base read is already open here, so it is closed before the seek status is returned;
      // otherwise the caller would see a failure with a read still pending.
      VekEISInputBayerBase::CloseSequentialRead();
      return st;
    }
  }
  return 0;
}

int16_t VekEISInputBayerMEF::GetToneNonlinear(VekZColorNonlinear* nonlinear, const unsigned short* tableA,
                                              const unsigned short* tableB, const unsigned short* tableC) {
  // Null tables or lack of memory also give 0 and leave the curves as they were. The caller
  // notices this through HasCurves in SetToneSet, not through the status.
  if (!nonlinear || !tableA || !tableB || !tableC) return 0;
  std::unique_ptr<_VEKZVECTOR2[]> points(new (std::nothrow) _VEKZVECTOR2[4096]);
  if (!points) return 0;
  // Tables and curves are paired by position: C with m_LineB, B with m_LineG, A with m_LineR. Both
  // axes are divided by 4095, so index 4095 becomes x = 1.0.
  const unsigned short* tables[3] = {tableC, tableB, tableA};
  VekZCnvPolyLine* curves[3] = {&nonlinear->m_LineB, &nonlinear->m_LineG, &nonlinear->m_LineR};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 4096; ++i) points[i] = {i / 4095.0, tables[k][i] / 4095.0};
    VekZCnvPolyLine line;
    if (line.SetPoint(points.get(), 4096, 1) == 0) curves[k]->SetPoint(line.GetPoints(), line.GetCount(), 0);
  }
  return 0;
}

int16_t VekEISInputBayerMEF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  const int32_t req = static_cast<int32_t>(requested);
  // An RGB image carries three samples a pixel: asked for with -2 it opens as 48, not as the
  // one-sample format the base would choose.
  const _PIXEL_FORMAT baseFormat = m_SubImageNo != 0 && req == -2 ? _PIXEL_FORMAT(48) : requested;
  // The base gets no rectangle pointer, because the size is known only once the maker note has
  // been read; imageRect is filled further down.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, baseFormat, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  if (m_SubImageNo == 0 ? (req != -2 && req != 16 && req != 17) : (req != -2 && req != 48)) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // The static_cast below is valid only because of this type check.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_MAMIYA) return -1;
  const auto* note = static_cast<const VekZTiffExifMamiya*>(exif);

  const int32_t ifd = SubIFDOf(m_SubImageNo);
  const int32_t width = note->GetSubImageWidth(ifd);
  const int32_t height = note->GetSubImageLength(ifd);
  if (width <= 0 || height <= 0) return -1;
  m_ImageRect = VekZRect(0, 0, width, height);
  if (imageRect) *imageRect = m_ImageRect;

  if (m_SubImageNo != 0) {
    m_ValidRect = m_ImageRect;
  } else {
    // Without usable omission data a border of 8 pixels is left out on each side. The four
    // omission bytes are ordered top, bottom, left, right: for a 4000 x 3000 image, 10, 20, 30, 40
    // give left 30, top 10, right 3960, bottom 2980.
    int64_t left = 8, top = 8, right = int64_t{width} - 8, bottom = int64_t{height} - 8;
    VekZBuffer<uint8_t> omission;
    if (note->GetOmissionPixel(&omission) == 0 && omission.GetCount() >= 4) {
      top = omission[0];
      bottom = int64_t{height} - omission[1];
      left = omission[2];
      right = int64_t{width} - omission[3];
    }
    const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < width && y < height; };
    // Right and bottom are exclusive, so the last pixel inside is tested at right - 1 and bottom -
    // 1. Clamping can leave nothing: at width 6 the default border gives left 6 and right 0, which
    // becomes the empty rectangle below.
    if (!inside(left, top) || !inside(right - 1, bottom - 1)) {
      left = std::clamp<int64_t>(left, 0, width);
      top = std::clamp<int64_t>(top, 0, height);
      right = std::clamp<int64_t>(right, 0, width);
      bottom = std::clamp<int64_t>(bottom, 0, height);
    }
    if (left >= right || top >= bottom) {
      m_ValidRect = VekZRect();
    } else {
      m_ValidRect = VekZRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                             static_cast<int32_t>(bottom));
    }
  }

  uint16_t white = 0;
  // A missing level or one above 4095 leaves m_WhiteLevel as it was, which is 4095 on a new
  // object.
  if (note->GetWTLevelLinear(&white) == 0 && white <= 4095) m_WhiteLevel = white;
  if (!m_LevelTable.Alloc(4096)) return -1;
  // The table has an entry for each 12-bit value, so a decoded sample can index it without a
  // check. With a white level of 3000, sample 1500 gives 2047 (2047.5 cut off) and samples above
  // 3000 give 4095.
  for (int32_t j = 0; j < 4096; ++j) {
    if (j > m_WhiteLevel) {
      m_LevelTable[j] = 4095;
      continue;
    }
    // A white level of 0 maps 0 to 4095 like every sample above it.
    const double v = m_WhiteLevel == 0 ? 4095.0 : j * 4095.0 / m_WhiteLevel;
    m_LevelTable[j] = static_cast<unsigned short>(v < 0.0 ? 0.0 : v > 65535.0 ? 65535.0 : v);
  }

  {
    VekERawInfo raw;
    // Copying the existing record first preserves fields for which the maker note has no answer.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;

    // The gains stay at 1.0 unless the calculation data, the white-balance set and the fine
    // adjustment can all be read.
    double r = 1.0, b = 1.0, g = 1.0;
    VekZBuffer<VekZTiffExifMamiya::_MEF_WBCALC_DATA> calc;
    VekZTiffExifMamiya::_MEF_WBSET set{};
    int16_t fine = 0;
    if (note->GetWBCalcData(&calc) == 0 && note->GetWBSet(&set) == 0 && note->GetWBFine(&fine) == 0)
      VekZTiffExifMamiya::GetWBFromCalcData(calc, set, fine, &r, &b, &g);
    // Only g is scaled, and it becomes the develop gain; the as-shot gains r and b are unaffected.
    if (m_bDSMode) g *= 2.25;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = g;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = r;
    raw.m_AsShotWB.m_GainB = b;

    uint16_t black[4] = {0, 0, 0, 0};
    if (note->GetOBCorrect(black) == 0) {
      raw.m_bBlackLevelValid = 1;
      // GetOBCorrect fills four values, but the first one is used for each black level.
      for (uint16_t& level : raw.m_BlackLevel) level = black[0];
    }
    const int32_t cs = note->GetExifColorSpace();
    raw.m_bDevelopColorSpaceValid = 1;
    // Exif colour space 1 is sRGB and is stored as 0; other values, a missing one included, are
    // stored as 1. The same test picks the matrix for m_CM[0] below, so the two must be changed
    // together.
    raw.m_DevelopColorSpace = cs == 1 ? 0 : 1;

    // Qualities 1 to 3 fill m_CM[1] to m_CM[6] in pairs, so quality 2 goes to 3 and 4. Quality 0
    // goes to 7 and 8, and one of its two matrices is repeated in m_CM[0]. A quality that cannot
    // be read is skipped and its entries keep their values.
    for (uint16_t quality = 0; quality < 4; ++quality) {
      _VEKZMATRIX3 first{}, second{};
      if (note->GetColorSpaceMatrix(&first, &second, quality) != 0) continue;
      if (quality == 0) {
        CopyMatrix(first, &raw.m_CM[7]);
        CopyMatrix(second, &raw.m_CM[8]);
        CopyMatrix(cs == 1 ? first : second, &raw.m_CM[0]);
      } else {
        CopyMatrix(first, &raw.m_CM[2 * quality - 1]);
        CopyMatrix(second, &raw.m_CM[2 * quality]);
      }
    }
    {
      _VEKZMATRIX3 m[3] = {};
      if (note->GetExtColorMatrix(&m[0], &m[1], &m[2]) == 0)
        for (int i = 0; i < 3; ++i) CopyMatrix(m[i], &raw.m_ExtraMatrix[i]);
    }
    VekZTiffExifMamiya::MEF_LT_EXPINF longExposure = 0;
    if (note->GetLTimeExpInf(&longExposure) == 0) {
      raw.m_bHotPixelModeValid = 1;
      if (longExposure == 2) {
        raw.m_HotPixelMode = 1;
        raw.m_HotPixelValues[0] = 0.6;
        raw.m_HotPixelValues[1] = 0.4;
      } else if (longExposure == 3) {
        raw.m_HotPixelMode = 2;
        raw.m_HotPixelValues[0] = 0.5;
        raw.m_HotPixelValues[1] = 0.5;
      } else {
        raw.m_HotPixelMode = 0;
        raw.m_HotPixelValues[0] = 1.0;
        raw.m_HotPixelValues[1] = 0.0;
      }
      raw.m_HotPixelValues[2] = 0.0;
    }
    uint16_t chroma = 0;
    if (note->GetCromaNRLevel(&chroma) == 0) {
      raw.m_bCromaNRLevelValid = 1;
      raw.m_CromaNRLevel = chroma;
    }
    {
      VekZBuffer<unsigned short> t[9];
      if (note->GetExtTone(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]) == 0) {
        bool whole = true;
        // GetToneNonlinear reads 4096 entries through bare pointers, so one short table rejects
        // the entire group of nine.
        for (const auto& table : t) whole = whole && table.GetCount() >= 4096;
        if (whole) {
          VekZColorNonlinear a, bset, c;
          GetToneNonlinear(&a, t[0].GetPtr(), t[1].GetPtr(), t[2].GetPtr());
          GetToneNonlinear(&bset, t[3].GetPtr(), t[4].GetPtr(), t[5].GetPtr());
          GetToneNonlinear(&c, t[6].GetPtr(), t[7].GetPtr(), t[8].GetPtr());
          // The order is not the reading order: the second group of three tables becomes
          // m_Nonlinear1, the first m_Nonlinear2 and the third m_Nonlinear3.
          SetToneSet(bset, &raw.m_bNonlinear1Valid, &raw.m_Nonlinear1);
          SetToneSet(a, &raw.m_bNonlinear2Valid, &raw.m_Nonlinear2);
          SetToneSet(c, &raw.m_bNonlinear3Valid, &raw.m_Nonlinear3);
        }
      }
    }
    {
      VekZBuffer<uint8_t> lens;
      // The compensation call receives only a pointer, so the length of the lens block has to be
      // checked here.
      if (note->GetLensData(&lens) == 0 && lens.GetCount() >= kMamiyaLensDataBytes) {
        s_convertcondition cond;
        cond.circle_sel = 0;
        cond.span = 30.0;
        cond.num_points = 256;
        // The lens curves take an APEX aperture: ApertureValue, else 2 log2 of the f-number.
        const double apex = note->GetExifApertureValue();
        const double fnumber = note->GetExifFNumber();
        double aperture = 3.0;
        if (apex != VekZTiffExif::kMissingReal) aperture = apex;
        else if (fnumber != VekZTiffExif::kMissingReal && fnumber > 0.0) aperture = 2.0 * std::log2(fnumber);
        // An aperture of about 0 is treated like a missing one: f/4 gives 2 * log2(4) = 4, while
        // f/1 gives 0 and therefore falls back to 3.0.
        if (std::fabs(aperture) <= VekZMath::m_allowance || !std::isfinite(aperture)) aperture = 3.0;
        cond.aperture = aperture;
        std::unique_ptr<double[]> table(new (std::nothrow) double[4096]());
        if (table) {
          get_lenscompensation_data(&cond, lens.GetPtr(), table.get());
          // The 4096 doubles hold eight curves of 256 (x, y) pairs, 512 doubles each. Curve 0
          // supplies the x values for the others used here.
          const auto curve = [&](int k) { return table.get() + k * 512; };
          const double* x = curve(0);
          VekZCnvPolyLine* shading[3] = {&raw.m_Shading[0], &raw.m_Shading[1], &raw.m_Shading[2]};
          SetCurve(x, curve(7), 256, shading, 3);
          raw.m_bShadingValid = 1;
          if (raw.m_Distortion1.Alloc(256) && raw.m_Distortion2.Alloc(256)) {
            // The first distortion list is curve 0 itself, the second pairs its x values with the
            // y values of curve 3.
            for (int i = 0; i < 256; ++i) {
              raw.m_Distortion1[i] = {x[2 * i], x[2 * i + 1]};
              raw.m_Distortion2[i] = {x[2 * i], curve(3)[2 * i + 1]};
            }
            raw.m_bDistortionValid = 1;
          }
          VekZCnvPolyLine* red[1] = {&raw.m_Aberration[0]};
          VekZCnvPolyLine* blue[1] = {&raw.m_Aberration[1]};
          SetCurve(x, curve(5), 256, red, 1);
          SetCurve(x, curve(6), 256, blue, 1);
          raw.m_bAberrationValid = 1;
        }
      }
    }
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  st = note->GetSubStripOffsets(&m_StripOffsets, ifd);
  if (st != 0) return st;
  m_RowsPerStrip = note->GetSubRowsPerStrip(ifd);
  m_BitsPerSample = note->GetSubBitsPerSample(ifd);
  // GetLineInternal divides by the rows per strip, so zero must not get through.
  if (m_RowsPerStrip <= 0) return -1;
  if (m_BitsPerSample != 8 && m_BitsPerSample != 12 && m_BitsPerSample != 16) return -1;
  // The CFA image is read only as packed 12-bit samples: at 8 or 16 bits its lines would be
  // read as three-sample RGB data into a one-sample line.
  if (m_SubImageNo == 0 && m_BitsPerSample != 12) return -1;
  if (note->GetSubSamplesPerPixel(ifd) != (m_SubImageNo == 0 ? 1 : 3)) return -1;
  const int32_t address = note->GetSubCFATopLeftColor(ifd);
  m_ColorAddress = address >= 1 && address <= 3 ? address : 0;
  m_bBigEndian = note->IsIndeanBig() ? 1 : 0;
  m_Compression = note->GetSubCompression(ifd);
  m_Photometric = note->GetSubPhotometricInterpretation(ifd);
  if (m_SubImageNo == 0) {
    // Byte counts are required for this one combination of compression and photometric value;
    // 32803 is the TIFF code for a colour filter array.
    if (m_Compression == 65000 && m_Photometric == 32803 && note->GetSubStripByteCounts(&m_StripByteCounts, ifd) != 0)
      return -1;
  } else {
    if (m_Photometric != 6 && m_Photometric != 2) return -1;
    if (m_Compression != 65000 && m_Compression != 1) return -1;
    // For an RGB image the byte counts are optional: on failure the list is emptied and the open
    // goes on.
    if (note->GetSubStripByteCounts(&m_StripByteCounts, ifd) != 0) m_StripByteCounts.Alloc(0);
  }
  int64_t bytes = 0;
  if (m_SubImageNo == 0) {
    // A whole packed row, and the three bytes before an odd start, fit besides 2 bytes a pixel.
    bytes = std::max<int64_t>(int64_t{width} * 2, (int64_t{width} * 12 + 7) / 8 + 3);
  } else if (m_BitsPerSample == 16) {
    bytes = int64_t{width} * 6;
  } else if (m_BitsPerSample == 8) {
    bytes = int64_t{width} * 3;
  } else {
    // An RGB image of 12 bits passes the earlier depth check and is turned away here.
    return -1;
  }
  // Sizes are computed in 64 bits and checked before the cast, since Alloc takes a 32-bit count.
  if (bytes > INT32_MAX || !m_LineBuffer.Alloc(static_cast<int32_t>(bytes))) return -1;
  return 0;
}

int16_t VekEISInputBayerMEF::CloseInternal() {
  // The level table and strip lists stay allocated until the next open replaces them or the
  // destructor frees them.
  m_LineBuffer.Alloc(0);
  return 0;
}

int16_t VekEISInputBayerMEF::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  // A null destination counts as success and reads nothing.
  if (!dst) return 0;
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  const int64_t strip = line / m_RowsPerStrip;
  const int64_t row = line % m_RowsPerStrip;
  if (strip >= m_StripOffsets.GetCount()) return -1;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t count = int64_t{seqRect.right} - seqRect.left;
  const int64_t width = int64_t{imageRect.right} - imageRect.left;
  if (count <= 0) return 0;
  // The columns must lie within the image, which also keeps the byte counts below within the line
  // buffer allocated for a full row.
  if (x0 < 0 || x0 + count > width) return -1;
  const int64_t base = m_StripOffsets[static_cast<int32_t>(strip)];
  const unsigned short* table = m_LevelTable.GetPtr();
  unsigned char* buffer = m_LineBuffer.GetPtr();
  auto* out = static_cast<uint16_t*>(dst);
  // Each line seeks to its own absolute position, so lines do not depend on where the previous
  // read ended. The size check protects the buffer, whose length was fixed at the open.
  const auto readAt = [&](int64_t at, int64_t bytes) -> int16_t {
    if (!buffer || bytes > m_LineBuffer.GetCount()) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
    if (st != 0) return st;
    return VekZStorageTools::ReadStorage(storage, buffer, static_cast<int32_t>(bytes));
  };

  if (m_BitsPerSample == 12) {
    if (!buffer || !table || m_LevelTable.GetCount() < 4096) return -1;
    const int64_t stride = (width * 12 + 7) / 8;
    const bool odd = (x0 & 1) != 0;
    // Two samples share three bytes, so an odd column starts in the middle of a byte and the read
    // begins at the pair containing it. For x0 = 3 and count = 4 that is byte 3 of the row, and 3
    // + 5 = 8 bytes are read.
    const int64_t at = odd ? base + row * stride + (x0 - 1) / 2 * 3 : base + row * stride + (x0 * 12 + 7) / 8;
    const int64_t bytes = odd ? ((count - 1) * 12 + 7) / 8 + 3 : (count * 12 + 7) / 8;
    const int16_t st = readAt(at, bytes);
    if (st != 0) return st;
    const unsigned char* p = buffer;
    int64_t n = 0;
    if (odd) {
      // The second sample of the pair is the low half of the middle byte followed by the last
      // byte; the first sample lies left of the requested range and is dropped.
      out[n++] = table[((p[1] & 0x0F) << 8) | p[2]];
      p += 3;
    }
    for (; n + 1 < count; n += 2, p += 3) {
      out[n] = table[(p[0] << 4) | (p[1] >> 4)];
      out[n + 1] = table[((p[1] & 0x0F) << 8) | p[2]];
    }
    // A remaining single sample needs only two bytes, which is why the byte count is rounded up
    // rather than taken in whole groups of three.
    if (n < count) out[n] = table[(p[0] << 4) | (p[1] >> 4)];
    return 0;
  }
  if (m_BitsPerSample == 16) {
    if (!buffer || !table || m_LevelTable.GetCount() < 4096) return -1;
    const int16_t st = readAt(base + (row * width + x0) * 6, count * 6);
    if (st != 0) return st;
    for (int64_t i = 0; i < count; ++i) {
      uint32_t s[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned char* q = buffer + i * 6 + c * 2;
        s[c] = m_bBigEndian ? (uint32_t{q[0]} << 8 | q[1]) : (uint32_t{q[1]} << 8 | q[0]);
      }
      // The channel order is reversed on output. Scaling to 0..4095 comes before the lookup, as
      // the table has 4096 entries: 65535 becomes index 4095 and 32768 index 2047.
      out[3 * i] = table[s[2] * 4095 / 65535];
      out[3 * i + 1] = table[s[1] * 4095 / 65535];
      out[3 * i + 2] = table[s[0] * 4095 / 65535];
    }
    return 0;
  }
  if (m_BitsPerSample == 8) {
    const int16_t st = readAt(base + (row * width + x0) * 3, count * 3);
    if (st != 0) return st;
    for (int64_t i = 0; i < count; ++i) {
      const unsigned char* q = buffer + i * 3;
      // Samples of 8 bits are scaled directly, without the level table: 255 gives 4095 and 128
      // gives 2055.
      out[3 * i] = static_cast<uint16_t>(q[2] * 4095 / 255);
      out[3 * i + 1] = static_cast<uint16_t>(q[1] * 4095 / 255);
      out[3 * i + 2] = static_cast<uint16_t>(q[0] * 4095 / 255);
    }
    return 0;
  }
  return -1;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerMEF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                const VekZTiffExif* container,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  // The storage input's version is named explicitly, so the call does not dispatch back to this
  // override.
  return VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
}
