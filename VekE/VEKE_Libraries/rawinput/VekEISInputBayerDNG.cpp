/*
 * Reads colour-filter-array, two-sample and linear RGB images from DNG containers. The open picks
 * the raw IFD, settles one output format from layout, depth and request, and fills the strip or
 * tile tables, linearisation tables, valid rectangle and raw information. Line reads depend on
 * that state: they take samples from strips (compression 1) or from a kept row of tile decoders
 * (compression 7), then map them through the tables. Starting or ending a sequential read forgets
 * the kept tile row, and closing the image drops the tables, after which no line can be delivered.
 */
#include "VekEISInputBayerDNG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "VekEDngLevels.h"
#include "VekEISInputBayerVRW.h"
#include "VekERawInputChecks.h"
#include "VekEVRWRawData.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {

constexpr bool kDngHostIsLittle = true;  // the library's hosts are little-endian

// The shifts work in int, so the cast must drop what runs above 16 bits: 0x1234 gives 0x123412 and
// then 0x3412.
uint16_t DngSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

VekEISInputBayerDNG::VekEISInputBayerDNG() {
  const VekZTiffExifDNG prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerDNG::~VekEISInputBayerDNG() = default;

VekZRect VekEISInputBayerDNG::GetImageValidRect() const { return m_ValidRect; }

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerDNG::GetColorAddress() const {
  return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_ColorAddress);
}

// The nothrow form yields null when memory runs out, so the caller must check the result.
VekEImageServerInput* VekEISInputBayerDNG::NewMySelf() const { return new (std::nothrow) VekEISInputBayerDNG(); }

// ---- IFD choice ----

int16_t VekEISInputBayerDNG::GetMainAndSubIFD(const VekZTiffExifIFD** mainIFD, const VekZTiffExifIFD** rawIFD,
                                              const VekZTiffExif* container) {
  // The raw IFD is the first sub-IFD of new-subfile type 0, with IFD 0 as the main one. If no
  // sub-IFD has that type but IFD 0 does, the roles turn round: IFD 0 is raw and sub-IFD 0 is the
  // main one. Either output pointer may be null, and both stay unwritten on failure.
  if (!container) return -1;
  const VekZTiffExifIFD* ifd0 = container->GetConstIFDPtr(nullptr, 0);
  const VekZTiffExifIFD* main = nullptr;
  const VekZTiffExifIFD* raw = nullptr;
  const int32_t subs = container->GetSubIFDCount();
  if (subs <= 0) {
    // Without sub-IFDs, IFD 0 plays both parts and its subfile type is not looked at.
    main = raw = ifd0;
  } else {
    for (int32_t i = 0; i < subs && !raw; ++i) {
      const VekZTiffExifIFD* sub = container->GetConstSubIFDPtr(nullptr, i);
      if (sub && sub->GetNewSubFileType() == 0) raw = sub;
    }
    if (raw) {
      main = ifd0;
    } else if (ifd0 && ifd0->GetNewSubFileType() == 0) {
      raw = ifd0;
      main = container->GetConstSubIFDPtr(nullptr, 0);
    }
  }
  // Also catches a missing IFD 0 and the case where no IFD is of type 0.
  if (!main || !raw) return -1;
  if (mainIFD) *mainIFD = main;
  if (rawIFD) *rawIFD = raw;
  return 0;
}

int16_t VekEISInputBayerDNG::JudgeLinearRAW(const VekZTiffExif* container, unsigned char* flag) {
  const VekZTiffExifIFD* raw = nullptr;
  if (GetMainAndSubIFD(nullptr, &raw, container) != 0) return -1;
  const int32_t p = raw->GetPhotometricInterpretation();
  // 32803 marks colour-filter-array data and 34892 linear data; with any other value the flag
  // stays unwritten.
  if (p != 32803 && p != 34892) return -1;
  if (flag) *flag = p == 34892 ? 1 : 0;
  return 0;
}

int16_t VekEISInputBayerDNG::CalcColorMatrix(VekERawInfoCM* cm, VekERawInfoWB* wb, const VekZMatrix3& colorMatrix,
                                             const VekZMatrix3& calibration, const VekZMatrix3& analogBalance,
                                             int32_t illuminant) {
  if (!cm || !wb) return -1;
  VekEDngLevels::Calibration c;
  const int16_t st = VekEDngLevels::CalcColorMatrix(&c, colorMatrix, calibration, analogBalance, illuminant);
  // The white balance is taken over whatever the status says, while the matrix below also needs
  // status 0. Colour temperature and deviation stay as they were when only the gains could be
  // found.
  if (c.wbValid) {
    wb->m_bValid = 1;
    wb->m_GainR = c.gainR;
    wb->m_GainB = c.gainB;
    if (c.kelvinValid) {
      wb->m_ColorTemp = c.kelvin;
      wb->m_ColorDeviation = c.deviation;
    }
  }
  if (st == 0 && c.matrixValid) {
    cm->m_bValid = 1;
    // The target is stored row by row: row 1, column 2 goes to element 5.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) cm->m_Matrix[3 * r + k] = c.matrix(r, k);
  }
  return st;
}

// ---- open ----

int16_t VekEISInputBayerDNG::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  _PIXEL_FORMAT baseFormat = VekEImageTypeDefine::PF_UNKNOWN;
  // Starts at the 12-bit maximum, and the base's open may replace it. The value is needed further
  // down for the linearisation and black levels, so it is kept locally even when the caller passes
  // no maximum.
  _VEKZPIXEL64 maxValue{4095, 4095, 4095, 4095};
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, &baseFormat, nullptr, minimum, &maxValue, info);
  if (maximum) *maximum = maxValue;
  if (st != 0) return st;
  if (!info) return -1;
  VekZTiffExif* exif = info->GetTiffExif();
  // The casts to VekZTiffExifDNG further down rely on this type check.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return -1;
  exif->ValidateTiffExif();
  const VekZTiffExifIFD* mainIFD = nullptr;
  const VekZTiffExifIFD* raw = nullptr;
  if (GetMainAndSubIFD(&mainIFD, &raw, exif) != 0) return -1;
  const VekZTiffExifIFD* ifd0 = exif->GetConstIFDPtr(nullptr, 0);
  const VekZTiffExifTag* version = ifd0 ? ifd0->FindTag(50706) : nullptr;
  // Exactly four one-byte values are required, because the copy below takes four bytes without
  // looking again. The first two later choose the decoder's mode.
  if (!version || version->GetValueBytes() != 4 || version->GetCount() != 4) return -1;
  m_DNGVersion.Alloc(4);
  std::memcpy(m_DNGVersion.GetPtr(), version->GetValuePtr(), 4);

  // Layout.
  m_Compression = raw->GetCompression();
  m_Photometric = raw->GetPhotometricInterpretation();
  m_BitsPerSample = raw->GetBitsPerSample();
  const int32_t spp = raw->GetSamplesPerPixel();
  const int32_t req = static_cast<int32_t>(requested);
  const bool cfa = m_Photometric == 32803;
  const bool linear = m_Photometric == 34892;
  // Stays -1 unless compression, photometric interpretation, samples, depth and request all fit,
  // and -1 refuses the file. A request of -2 leaves the choice to the reader: one-sample
  // filter-array data then give 17, while an explicit 16 or 17 is kept.
  int32_t chosen = -1;
  if (m_Compression == 1) {
    if (raw->GetStripByteCounts(&m_StripByteCounts) != 0 || raw->GetStripOffsets(&m_StripOffsets) != 0) return -1;
    m_RowsPerStrip = raw->GetRowsPerStrip();
    // Line reads divide by the rows per strip, so it must be positive.
    if (m_RowsPerStrip <= 0) return -1;
    const bool depth = m_BitsPerSample == 8 || m_BitsPerSample == 12 || m_BitsPerSample == 16;
    if (cfa && spp == 1 && depth) {
      chosen = req == -2 ? 17 : ((req == 16 || req == 17) ? req : -1);
    } else if (cfa && spp == 2 && depth) {
      // Two-sample data are delivered only when the reader may choose; even an explicit request
      // for 47 is refused.
      chosen = req == -2 ? 47 : -1;
    } else if (linear && spp == 3 && (m_BitsPerSample == 12 || m_BitsPerSample == 16)) {
      chosen = (req == -2 || req == 48) ? 48 : -1;
    }
  } else if (m_Compression == 7) {
    m_TileWidth = raw->GetTileWidth();
    m_TileLength = raw->GetTileLength();
    // The tile sizes are divisors both in the grid check below and in every tiled line read.
    if (m_TileWidth <= 0 || m_TileLength <= 0 || raw->GetTileOffsets(&m_TileOffsets) != 0 ||
        raw->GetTileByteCounts(&m_TileByteCounts) != 0) {
      return -1;
    }
    const bool tileDepth = m_BitsPerSample == 16;
    if (cfa && spp == 1 && tileDepth) {
      chosen = req == -2 ? 17 : ((req == 16 || req == 17) ? req : -1);
    } else if (linear && spp == 3 && tileDepth) {
      chosen = (req == -2 || req == 48) ? 48 : -1;
    }
  }
  if (chosen < 0) return -1;

  int32_t ca = raw->GetCFATopLeftColor();
  // Values outside 0 to 11 count as 0, which keeps the group arithmetic below within its three
  // groups of four.
  if (ca < 0 || ca > 11) ca = 0;
  m_bBigEndian = exif->IsIndeanBig();
  const int32_t w = raw->GetImageWidth();
  const int32_t h = raw->GetImageLength();
  if (w < 1 || h < 1) return -1;
  m_ImageRectDNG = VekZRect(0, 0, w, h);
  if (imageRect) *imageRect = m_ImageRectDNG;

  // A tile grid must be covered by the tile table and its tiles be of a size a decoder can
  // hold.
  if (m_Compression == 7) {
    // Rounds up without overflow: a width of 6000 with tiles of 256 gives 5999 / 256 + 1 = 24
    // across, and a height of 4000 gives 16 down, so the table needs at least 384 entries.
    const int64_t across = (int64_t{w} - 1) / m_TileWidth + 1;
    const int64_t down = (int64_t{h} - 1) / m_TileLength + 1;
    // Besides the two side limits, one tile may hold at most 67108864 pixels; the product is
    // formed in 64 bits so that it cannot wrap.
    if (m_TileWidth > 65535 || m_TileLength > 65535 || int64_t{m_TileWidth} * m_TileLength > (int64_t{1} << 26) ||
        across * down > m_TileOffsets.GetCount()) {
      return -1;
    }
  }

  VekZRect active = m_ImageRectDNG;
  _VEKZRECT area;
  if (raw->GetDNGActiveArea(&area) == 0) {
    active = VekZRect(area.left, area.top, area.right, area.bottom);
    // Bit 0 is set for an odd left edge and bit 1 for an odd top edge. The exclusive or shifts the
    // colour address by that parity inside its group of four: address 1 with left 3 and top 2
    // becomes 0, and address 6 with both edges odd becomes (2 ^ 3) + 4 = 5.
    const int32_t b = (active.left & 1) | ((active.top & 1) << 1);
    if (ca <= 3) {
      ca ^= b;
    } else if (ca <= 7) {
      ca = ((ca - 4) ^ b) + 4;
    } else {
      ca = ((ca - 8) ^ b) + 8;
    }
  }
  m_ColorAddress = ca;

  double sh = 0, sv = 0;
  m_AspectType = 0;
  // A horizontal scale of 0 is skipped because it is the divisor. Scales of 0.5 and 1.0 give the
  // ratio 2 and so aspect type 1; the comparison allows a relative rounding error.
  if (raw->GetDNGDefaultScale(&sh, &sv) == 0 && sh != 0) {
    const double ratio = sv / sh;
    if (std::fabs(ratio - 2.0) <= std::fabs(ratio) * VekZMath::m_allowance) m_AspectType = 1;
  }
  m_CFALayout = 1;
  if (cfa) {
    const int32_t layout = raw->GetDNGCFALayout();
    // A layout of 0 or below leaves the default of 1.
    if (layout > 0) m_CFALayout = static_cast<uint32_t>(layout);
    // Honeycomb data only when the host asked for it.
    if (m_CFALayout != 1 && !(m_CFALayout == 2 && VekZGlobalFlags::m_bSupportHoneycombDNG != 0)) return -1;
  }
  VekZBuffer<uint8_t> planes;
  if (raw->GetDNGCFAPlaneColor(&planes) == 0) {
    // The parity shift above never leaves its group, so the address still tells three-colour from
    // four-colour data here. A file without plane colours passes; one that has them must match in
    // count and order.
    const bool rgb = ca <= 3;
    const uint8_t want3[3] = {0, 1, 2}, want4[4] = {1, 4, 3, 5};
    const int32_t n = rgb ? 3 : 4;
    if (planes.GetCount() != n || std::memcmp(planes.GetPtr(), rgb ? want3 : want4, static_cast<size_t>(n)) != 0)
      return -1;
  }

  // White levels and tables (blue, green, red positions).
  VekZBuffer<uint32_t> whiteTag;
  const bool hasWhite = raw->GetDNGWhiteLevel(&whiteTag) == 0;
  uint32_t white[3];
  VekEDngLevels::WhiteLevels(chosen, m_BitsPerSample, hasWhite ? whiteTag.GetPtr() : nullptr,
                             hasWhite ? whiteTag.GetCount() : 0, white);
  // A white level of 0 cannot scale anything: the file is refused.
  if (white[0] == 0 || white[1] == 0 || white[2] == 0) return -1;
  // These levels belong to the chosen format and depth, so they can only be worked out after the
  // layout is settled.
  for (int i = 0; i < 3; ++i) m_WhiteLevel[i] = static_cast<int32_t>(white[i]);
  const uint32_t maxes[3] = {static_cast<uint32_t>(maxValue.b), static_cast<uint32_t>(maxValue.g),
                             static_cast<uint32_t>(maxValue.r)};
  VekZBuffer<uint16_t> lin;
  const bool hasLin = raw->GetDNGLinearizationTable(&lin) == 0 && lin.GetCount() > 0;
  // Format 48 needs one table for each colour, in the order blue, green, red that the line read
  // expects; the other formats put all samples through table 0.
  const int32_t tables = chosen == 48 ? 3 : 1;
  for (int p = 0; p < tables; ++p) {
    if (VekEDngLevels::SharedLinearTable(&m_LinTable[p], maxes[p], white[p], hasLin ? lin.GetPtr() : nullptr,
                                         hasLin ? lin.GetCount() : 0, m_BitsPerSample) != 0) {
      return -1;
    }
  }
  {
    // Identity only where the table covers every value of the depth: a shorter one clamps.
    const std::vector<uint16_t>& table = *m_LinTable[0];
    // Twelve-bit data, for example, need at least 4096 entries, each equal to its index. Looking
    // at table 0 is enough, since the line read consults this flag only for formats that use that
    // table alone.
    bool identity = m_BitsPerSample >= 1 && m_BitsPerSample <= 16 && table.size() >= (size_t{1} << m_BitsPerSample);
    for (size_t i = 0; identity && i < table.size(); ++i) identity = table[i] == i;
    m_bLinIdentity = identity ? 1 : 0;
  }

  // Default crop.
  int32_t cw = 0, chh = 0, cx = 0, cy = 0;
  // An unreadable or empty crop size falls back to the full image size; whatever then reaches past
  // the image is cut off below.
  if (raw->GetDNGDefaultCropSize(&cw, &chh) != 0 || cw < 1 || chh < 1) {
    cw = w;
    chh = h;
  }
  if (raw->GetDNGDefaultCropOrigin(&cx, &cy) != 0) cx = cy = 0;
  // The crop origin counts from the active area, not from the image: left 100 with origin 8 and
  // width 6000 gives columns 108 to 6107. The sums are made in 64 bits and clamped, since all the
  // parts come from the file.
  const int64_t vl = int64_t{active.left} + cx, vt = int64_t{active.top} + cy;
  VekZRect valid(static_cast<int32_t>(std::clamp<int64_t>(vl, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(vt, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(vl + cw, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(vt + chh, INT32_MIN, INT32_MAX)));
  const auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // Right and bottom are exclusive, so the last pixel inside is tested, not the edge itself.
  if (!inside(valid.left, valid.top) || !inside(int64_t{valid.right} - 1, int64_t{valid.bottom} - 1)) {
    valid = VekZRect(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, w), std::min(valid.bottom, h));
    // A crop that lies wholly outside the image leaves an empty valid rectangle, and the open
    // still goes on.
    if (valid.left >= valid.right || valid.top >= valid.bottom) valid = VekZRect();
  }
  m_ValidRect = valid;

  // Raw information.
  VekERawInfo rawInfo;
  // Starts from what the image information already holds, so that fields not set below survive the
  // SetRawInfo call at the end.
  if (const VekERawInfo* existing = info->GetRawInfo()) rawInfo = *existing;
  rawInfo.m_bTMCValid = 1;
  rawInfo.m_TMCValue1 = rawInfo.m_TMCValue2 = 0;
  double exposure = 0;
  if (mainIFD->GetDNGBaselineExposure(&exposure) == 0) {
    // Format 47 is taken 4 EV lower. With a baseline exposure of 0 the gain comes from -3.5 EV,
    // against 0.5 EV for the other formats.
    if (chosen == 47) exposure -= 4;
    rawInfo.m_DevelopGain = VekZTiffExif::Cnv_Ev2Gain(exposure + 0.5);
    rawInfo.m_bDevelopGainValid = 1;
  }
  VekZBuffer<double> neutral;
  if (mainIFD->GetDNGAsShotNeutral(&neutral) == 0 && neutral.GetCount() == 3 && ca <= 3) {
    // Gains are relative to green: a neutral of 0.5, 1.0, 0.625 gives 2.0 for red and 1.6 for
    // blue. Both as-shot entries receive the same values.
    for (VekERawInfoWB* wb : {&rawInfo.m_AsShotWB, &rawInfo.m_AsShotWB2}) {
      wb->m_bValid = 1;
      wb->m_GainR = neutral[1] / neutral[0];
      wb->m_GainB = neutral[1] / neutral[2];
    }
  }
  // The camera maker's own DNG files carry its maker note: its presets.
  if (!m_bDSMode) {
    // A null result means there is no usable maker note and the open carries on without presets; a
    // failure while setting the presets does end the open.
    std::unique_ptr<VekZTiffExifVelmor> maker(VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif)));
    if (maker) {
      st = VekEISInputBayerVRW::SetWBPresetVRW2RawInfo(&rawInfo, maker.get());
      if (st != 0) return st;
    }
  }
  VekEDngLevels::BlackTags black;
  int32_t dimRows = 1, dimCols = 1;
  if (raw->GetDNGBlackLevelRepeatDim(&dimRows, &dimCols) == 0) {
    black.repeatRows = dimRows;
    black.repeatCols = dimCols;
  }
  // The black-level tags hold bare pointers into these buffers, so the buffers must live until
  // BlackLevels has returned.
  VekZBuffer<double> blackValues, deltaH, deltaV;
  if (raw->GetDNGBlackLevel(&blackValues) == 0) {
    black.values = blackValues.GetPtr();
    black.count = blackValues.GetCount();
  }
  if (raw->GetDNGBlackLevelDeltaH(&deltaH) == 0) {
    black.deltaH = deltaH.GetPtr();
    black.countH = deltaH.GetCount();
  }
  if (raw->GetDNGBlackLevelDeltaV(&deltaV) == 0) {
    black.deltaV = deltaV.GetPtr();
    black.countV = deltaV.GetCount();
  }
  // Gets the size of the active area, not of the image, together with the colour address already
  // shifted to that area. The white levels and maxima must be known by now.
  VekEDngLevels::BlackLevels(black, chosen, ca, maxes, white, static_cast<int32_t>(active.Width()),
                             static_cast<int32_t>(active.Height()), rawInfo.m_BlackLevel);
  rawInfo.m_bBlackLevelValid = 1;
  if (ca <= 3) {
    VekZMatrix3 ab = VekZMatrix3::m_unit;
    VekZBuffer<double> balance;
    // An absent analog balance means the unit matrix, but one that is present must be readable and
    // have three values, which then form the diagonal.
    if (mainIFD->FindTag(50727)) {
      if (mainIFD->GetDNGAnalogBalance(&balance) != 0 || balance.GetCount() != 3) return -1;
      ab = VekZMatrix3();
      for (int i = 0; i < 3; ++i) ab(i, i) = balance[i];
    }
    _VEKZMATRIX3 cm1;
    if (mainIFD->GetDNGColorMatrix1(&cm1) == 0) {
      // The calibration starts as the unit matrix and the getter's status is not examined, so a
      // file need not carry one.
      _VEKZMATRIX3 cc = VekZMatrix3::m_unit;
      mainIFD->GetDNGCameraCalibration1(&cc);
      st = CalcColorMatrix(&rawInfo.m_CM[10], &rawInfo.m_WB_A, cm1, cc, ab, mainIFD->GetDNGCalibrationIlluminant1());
      if (st != 0) return st;
      _VEKZMATRIX3 cm2;
      // The second matrix is looked at only when the first was found. The first calibration fills
      // m_CM[10] and m_WB_A, the second m_CM_A and m_WB_B.
      if (mainIFD->GetDNGColorMatrix2(&cm2) == 0) {
        _VEKZMATRIX3 cc2 = VekZMatrix3::m_unit;
        mainIFD->GetDNGCameraCalibration2(&cc2);
        st = CalcColorMatrix(&rawInfo.m_CM_A, &rawInfo.m_WB_B, cm2, cc2, ab, mainIFD->GetDNGCalibrationIlluminant2());
        if (st != 0) return st;
      }
    }
  } else {
    // Colour addresses above 3 do not use the matrix tags. Both calibrations get a default matrix
    // marked valid and fixed white balances, one at 5200 with equal gains and one at 3000 with red
    // 0.5 and blue 2.0.
    auto fixed = [](VekERawInfoCM* cm, VekERawInfoWB* wb, double r, double b, double k, double d) {
      *cm = VekERawInfoCM();
      cm->m_bValid = 1;
      wb->m_bValid = 1;
      wb->m_GainR = r;
      wb->m_GainB = b;
      wb->m_ColorTemp = k;
      wb->m_ColorDeviation = d;
    };
    fixed(&rawInfo.m_CM[10], &rawInfo.m_WB_A, 1.0, 1.0, 5200, 0.003);
    fixed(&rawInfo.m_CM_A, &rawInfo.m_WB_B, 0.5, 2.0, 3000, 0.0);
  }
  st = info->SetRawInfo(&rawInfo);
  if (st != 0) return st;

  // Bytes of one row, rounded up to a whole byte: 6001 samples of 12 bits are 72012 bits and take
  // 9002 bytes. The line read also uses this as the distance between 12-bit rows.
  const int64_t packed = (int64_t{w} * m_BitsPerSample * std::max(spp, 1) + 7) / 8;
  if (packed > 0x7FFFFFFF) return -1;
  m_PackedLineBytes = static_cast<int32_t>(packed);
  if (m_Compression == 1 && m_BitsPerSample != 16 && !m_PackedLine.Alloc(m_PackedLineBytes)) return -1;
  // The format is written only on full success, whereas the maximum and the image rectangle may
  // already have been set when a later step fails.
  if (format) *format = static_cast<_PIXEL_FORMAT>(chosen);
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerDNG::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result;
  const VekZTiffExifIFD* mainIFD = nullptr;
  // This call also turns away a null container, so it must come before the container is used
  // below.
  if (!storage || GetMainAndSubIFD(&mainIFD, nullptr, container) != 0) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  const int32_t base = container->GetTiffHeaderOffset();
  const uint8_t big = container->IsIndeanBig();
  const uint32_t mask = static_cast<uint32_t>(kind);

  // The image of the main IFD. A kind that also carries bits tested further down can have this
  // result replaced there.
  if ((mask & 0xF00F1u) != 0)
    result = HoldSubImageServer(
        CreateSubImageISFromIFD(storage, orientation, mainIFD, base, big, n, VekEImageTypeDefine::PF_CHOOSE));
  if (m_bDSMode || container->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return result;
  std::unique_ptr<VekZTiffExifVelmor> maker(VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(container)));
  if (!maker) return result;

  if ((mask & 0xF00700u) != 0) {
    const int32_t screennail = maker->GetScreennailJPEGOffset();
    VekZTiffExifTag privateData;
    int32_t position = 0;
    if (screennail >= 0 && container->SearchTag(&privateData, 0, 50740, &position) == 0) {
      // Adds the image's offset in the maker note, the maker note's header, this container's
      // header and the place of the private data (tag 50740). The sum is made in 64 bits; beyond
      // the 32-bit range the result is emptied, even if the main IFD had supplied one.
      const int64_t at = int64_t{screennail} + maker->GetTiffHeaderOffset() + base + privateData.GetValueOffset();
      result = at <= INT32_MAX
                   ? HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, static_cast<int32_t>(at), n))
                   : VekZObjContainer<VekEImageServer>();
    }
  } else if ((mask & 0x1000u) != 0) {
    // Passed by address, so the sub-IFD lookup can put in the base that belongs to that IFD; the
    // shared base stays unchanged.
    int32_t subBase = base;
    const VekZTiffExifIFD* preview = container->GetConstSubIFDPtr(&subBase, 1);
    if (preview)
      result = HoldSubImageServer(
          CreateSubImageISFromIFD(storage, orientation, preview, subBase, big, n, VekEImageTypeDefine::PF_CHOOSE));
  }
  return result;
}

int16_t VekEISInputBayerDNG::CloseInternal() {
  // Line reads treat a missing table as an error, so a read after the close fails instead of using
  // old values.
  for (auto& t : m_LinTable) t.reset();
  m_bLinIdentity = 0;
  return 0;
}

// ---- camera defaults ----

int16_t VekEISInputBayerDNG::ModifyIndivisualParam(VekBRawReadParam* param) {
  // Each early exit returns 0: without a DNG container or maker note the parameters simply stay as
  // they are.
  if (m_bDSMode || !param) return 0;
  VekEImageInfo* info = GetImageInfoPtr();
  const VekZTiffExif* exif = info ? info->GetConstTiffExif() : nullptr;
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return 0;
  std::unique_ptr<VekZTiffExifVelmor> maker(VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif)));
  if (!maker) return 0;
  VekZWBCalc calc;
  maker->GetWBCalc(&calc);
  VekEISInputBayerVRW::ModifyIndiviaulParamInternal(param, info, maker.get(), &calc);
  return 0;
}

// ---- lines ----

int16_t VekEISInputBayerDNG::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  // With both bounds at -1, any valid row lies beyond the last decoded line, so the first tiled
  // read is bound to decode.
  m_FirstDecodedLine = m_LastDecodedLine = -1;
  return VekEISInputBayerBase::OpenSequentialRead(rect, progress);
}

int16_t VekEISInputBayerDNG::CloseSequentialRead() {
  // The decoders go before the base ends its read, and the bounds are reset with them so that a
  // later read cannot take the old tile row for a current one.
  m_TileDecoders.Alloc(0);
  m_FirstDecodedLine = m_LastDecodedLine = -1;
  return VekEISInputBayerBase::CloseSequentialRead();
}

int16_t VekEISInputBayerDNG::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect, const _VEKZPIXEL64&,
                                             const _VEKZPIXEL64&, int32_t y) {
  // A null target counts as success and leaves storage and decoders untouched.
  if (!dst) return 0;
  const int32_t fmt = static_cast<int32_t>(format);
  const int64_t x0 = seqRect.left, x1 = seqRect.right;
  const int64_t n = x1 - x0;
  const int64_t W = imageRect.Width();
  const int64_t c = x0 - imageRect.left;
  // The requested columns must lie within the image row. The upper limit for y comes later, from
  // the strip or tile table.
  if (n <= 0 || c < 0 || c + n > W || y < 0) return -1;
  auto* out = static_cast<uint16_t*>(dst);
  // Samples are swapped only when the byte order of the file differs from the host's.
  const bool swap = (m_bBigEndian != 0) == kDngHostIsLittle;
  // Format 47 takes three slots for each pixel although only two samples are read; the third slot
  // is left unwritten.
  const int32_t channels = fmt == 48 ? 3 : (fmt == 47 ? 3 : 1);

  if (m_Compression == 1) {
    if (m_RowsPerStrip <= 0) return -1;
    // With 16 rows per strip, row 35 is row 3 of strip 2.
    const int32_t index = y / m_RowsPerStrip;
    const int64_t r = y % m_RowsPerStrip;
    if (index >= m_StripOffsets.GetCount()) return -1;
    const int64_t base = m_StripOffsets[index];
    auto readAt = [&](int64_t at, void* to, int64_t bytes) -> int16_t {
      // The storage calls take 32-bit numbers, so larger offsets or lengths are refused before the
      // casts below.
      if (at > 0x7FFFFFFF || bytes > 0x7FFFFFFF) return -1;
      int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
      if (st == 0) st = VekZStorageTools::ReadStorage(storage, to, static_cast<int32_t>(bytes));
      return st;
    };
    if (fmt == 16 || fmt == 17) {
      if (m_BitsPerSample == 16) {
        const int16_t st = readAt(base + (r * W + c) * 2, out, n * 2);
        if (st != 0) return st;
        if (swap)
          for (int64_t i = 0; i < n; ++i) out[i] = DngSwap16(out[i]);
      } else if (m_BitsPerSample == 8) {
        const int16_t st = readAt(base + r * W + c, out, n);
        if (st != 0) return st;
        const auto* bytes = reinterpret_cast<const uint8_t*>(out);
        // The bytes sit in the front half of the target and are widened in place. Going from the
        // end keeps unread bytes intact; going upwards, writing sample 0 would destroy byte 1
        // before it was read.
        for (int64_t i = n - 1; i >= 0; --i) out[i] = bytes[i];
      } else if (m_BitsPerSample == 12) {
        if (!m_PackedLine.GetPtr()) return -1;
        // Two 12-bit samples in three bytes, packed as VRW rows are.
        const int64_t bytes = VekEVRWRawData::PackedRunBytes(c, n);
        // The run must fit the row buffer made at the open.
        if (bytes > m_PackedLine.GetCount()) return -1;
        const int16_t st = readAt(base + r * m_PackedLineBytes + VekEVRWRawData::PackedRunOffset(c),
                                  m_PackedLine.GetPtr(), bytes);
        if (st != 0) return st;
        // A run starting at an odd column begins with the second sample of a three-byte pair,
        // which the unpacker has to be told.
        VekEVRWRawData::UnpackPacked12(m_PackedLine.GetPtr(), (c & 1) != 0, out, static_cast<int32_t>(n));
      } else {
        return -1;
      }
    } else if (fmt == 47 && m_BitsPerSample == 16) {
      // Pairs are read into a buffer of their own, because two samples in the file spread to three
      // slots in the target.
      std::vector<uint16_t> pairs(static_cast<size_t>(n) * 2);
      const int16_t st = readAt(base + (r * W + c) * 4, pairs.data(), n * 4);
      if (st != 0) return st;
      for (int64_t i = 0; i < n; ++i) {
        out[3 * i] = swap ? DngSwap16(pairs[2 * i]) : pairs[2 * i];
        out[3 * i + 1] = swap ? DngSwap16(pairs[2 * i + 1]) : pairs[2 * i + 1];
      }
    } else if (fmt == 48 && m_BitsPerSample == 16) {
      const int16_t st = readAt(base + (r * W + c) * 6, out, n * 6);
      if (st != 0) return st;
      if (swap)
        for (int64_t i = 0; i < 3 * n; ++i) out[i] = DngSwap16(out[i]);
    } else {
      return -1;
    }
  } else if (m_Compression == 7) {
    if ((fmt != 16 && fmt != 17 && fmt != 48) || m_BitsPerSample != 16 || m_TileWidth <= 0 || m_TileLength <= 0)
      return -1;
    // Tiles of 256 with columns 300 to 699 wanted give tile columns 1 to 2.
    const int32_t firstColumn = static_cast<int32_t>(x0 / m_TileWidth);
    const int32_t lastColumn = static_cast<int32_t>((x1 - 1) / m_TileWidth);
    // A row outside the decoded tile row (or of other columns) is decoded afresh.
    if (y < m_FirstDecodedLine || y > m_LastDecodedLine || firstColumn != m_FirstTileColumn ||
        m_TileDecoders.GetCount() != lastColumn - firstColumn + 1) {
      const int32_t t = y / m_TileLength;
      const int64_t across = (imageRect.right - 1) / m_TileWidth + 1;
      m_FirstDecodedLine = t * m_TileLength;
      m_LastDecodedLine = (t + 1) * m_TileLength - 1;
      m_FirstTileColumn = firstColumn;
      if (!m_TileDecoders.Alloc(lastColumn - firstColumn + 1)) return -1;
      // True for files whose version begins with 1.0; each decoder must be told before it is
      // opened.
      const bool ver1 = m_DNGVersion.GetCount() >= 2 && m_DNGVersion[0] == 1 && m_DNGVersion[1] == 0;
      for (int32_t col = firstColumn; col <= lastColumn; ++col) {
        // Tiles are numbered row by row: with 24 across, column 2 of tile row 1 is tile 26.
        const int64_t index = int64_t{t} * across + col;
        if (index >= m_TileOffsets.GetCount()) {
          // The line bounds are already set here, so the decoders must be emptied: the count then
          // no longer matches and the next call decodes again.
          m_TileDecoders.Alloc(0);
          return -1;
        }
        VekEJLossLessDecoder& d = m_TileDecoders[col - firstColumn];
        d.m_dngVer1 = ver1;
        // The seek takes a signed offset, so a larger table value is held at the greatest one
        // instead of turning negative.
        int16_t st = VekZStorageTools::SeekStorage(
            storage, static_cast<int32_t>(std::min<uint32_t>(m_TileOffsets[static_cast<int32_t>(index)], 0x7FFFFFFF)),
            STORAGE_FROM_BEGIN);
        if (st == 0) {
          // The codec reports damaged streams by exception; none crosses this reader.
          try {
            st = d.Open(storage, VekBHJLossLessDecoder::kDecodeGeneric, fmt == 48 ? 48 : 17, m_TileWidth, m_TileLength);
          } catch (...) {
            st = -1;
          }
        }
        if (st != 0) {
          m_TileDecoders.Alloc(0);
          return st;
        }
      }
    }
    // Only the first tile is entered part-way. For columns 300 to 699 and tiles of 256 the offset
    // is 44, so the first tile gives 212 pixels and the next one the remaining 188.
    int64_t offset = x0 % m_TileWidth;
    int64_t remaining = n;
    uint16_t* to = out;
    for (int32_t k = 0; k < m_TileDecoders.GetCount() && remaining > 0; ++k) {
      const int64_t take = std::min<int64_t>(remaining, m_TileWidth - offset);
      const int16_t st = m_TileDecoders[k].ReadLine(to, y % m_TileLength, static_cast<int32_t>(offset),
                                                    static_cast<int32_t>(take));
      if (st != 0) return st;
      // The target advances by samples, the remaining count by pixels.
      to += take * (fmt == 48 ? 3 : 1);
      remaining -= take;
      offset = 0;
    }
  } else {
    return -1;
  }

  // Linearisation.
  if (fmt == 48) {
    // All three tables are checked before any pixel is changed.
    for (const auto& t : m_LinTable)
      if (!t || t->empty()) return -1;
    const std::vector<uint16_t>& tb = *m_LinTable[0];
    const std::vector<uint16_t>& tg = *m_LinTable[1];
    const std::vector<uint16_t>& tr = *m_LinTable[2];
    const int32_t lb = static_cast<int32_t>(tb.size()) - 1, lg = static_cast<int32_t>(tg.size()) - 1,
                  lr = static_cast<int32_t>(tr.size()) - 1;
    for (int64_t i = 0; i < n; ++i) {
      // The samples arrive as red, green, blue and leave as blue, green, red in the same slots, so
      // all three are copied out before the first is overwritten.
      const uint16_t r = out[3 * i], g = out[3 * i + 1], b = out[3 * i + 2];
      // A sample beyond the end of the table takes its last entry; the index never runs past it.
      out[3 * i] = tb[std::min<int32_t>(b, lb)];
      out[3 * i + 1] = tg[std::min<int32_t>(g, lg)];
      out[3 * i + 2] = tr[std::min<int32_t>(r, lr)];
    }
    return 0;
  }
  if (!m_LinTable[0] || m_LinTable[0]->empty()) return -1;
  // The samples may stay as read only if the table changes nothing and the skip is switched on as
  // well.
  if (m_bLinIdentity != 0 && m_bSkipIdentityLinearisation != 0) return 0;
  const std::vector<uint16_t>& table = *m_LinTable[0];
  const int32_t last = static_cast<int32_t>(table.size()) - 1;
  for (int64_t i = 0; i < n; ++i) {
    // For format 47 only the two slots that were filled are mapped; the third holds no sample.
    for (int32_t k = 0; k < (fmt == 47 ? 2 : 1); ++k) {
      uint16_t& v = out[i * channels + k];
      v = table[std::min<int32_t>(v, last)];
    }
  }
  return 0;
}

// ---- format checker ----

VekZFileFormatChecker* VekEISInputBayerDNG::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerDNG(); }

VekZString VekEISInputBayerDNG::FukkatsuGetFileExtSelf() const { return VekZString("DNG"); }

// Must be at least the 8 bytes that the pre-check below hands on.
int32_t VekEISInputBayerDNG::FukkatsuGetPreCheckBytesSelf() const { return 8; }

uint8_t VekEISInputBayerDNG::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 8, &VekZTiffExifDNG::PreCheckDNG);
}

uint8_t VekEISInputBayerDNG::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifDNG>(storage, value, &VekZTiffExifDNG::IsValidDNG);
}
