/*
 * Supplies the built-in geometry for the own raw kind and adds the container's black levels and
 * gains when it opens. The described-image base does the work in two steps: OpenDescribedImage
 * sets up the image, and OpenDescribedFinish receives the completed raw information. The storage
 * argument is not used here.
 */
#include "VekEISInputBayerBRENVOSSRAW.h"

#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZTiffExifBRENVOSSRAW.h"

VekEISInputBayerBRENVOSSRAW::VekEISInputBayerBRENVOSSRAW() {
  m_Width = 2616;
  m_Height = 1960;
  m_RowStride = 2616;
  m_RawPixelFormat = RPF_8BIT;
  m_ColorAddress = VekZBV2TypeDefine::CA_R;
  m_MaxValue = 255;
  m_ValidRect = VekZRect(0, 0, 2616, 1960);
  m_Shading[0] = 21.6;
  m_Shading[1] = 35.0;
  m_Shading[2] = 35.0;
  const VekZTiffExifBRENVOSSRAW container;
  SetTiffExif(&container);
}

VekEISInputBayerBRENVOSSRAW::~VekEISInputBayerBRENVOSSRAW() = default;

VekEImageServerInput* VekEISInputBayerBRENVOSSRAW::NewMySelf() const {
  return new (std::nothrow) VekEISInputBayerBRENVOSSRAW();
}

int16_t VekEISInputBayerBRENVOSSRAW::OpenInternal(VekZStorage*, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                                  _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                                  VekEImageInfo* info) {
  const VekZTiffExif* exif = GetTiffExifPtr();
  // Guards the static_cast below, which relies on this container kind.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_BRENVOSSRAW) return -1;
  const int16_t st = OpenDescribedImage(requested, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  const auto* own = static_cast<const VekZTiffExifBRENVOSSRAW*>(GetTiffExifPtr());
  // Fields without a new value keep what the info object already held; with no info they stay at
  // their defaults.
  VekERawInfo raw;
  if (info) {
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
  }
  uint16_t levels[4];
  if (own->GetOBCorrect(levels) == 0) {
    for (int i = 0; i < 4; ++i) raw.m_BlackLevel[i] = levels[i];
    raw.m_bBlackLevelValid = 1;
  }
  raw.m_DevelopGain = 1.0;
  raw.m_bDevelopGainValid = 1;
  double gains[3];
  // The second value is the blue gain; the third is fetched but not used.
  if (own->GetWhiteBalance(&gains[0], &gains[1], &gains[2]) == 0) {
    raw.m_AsShotWB.m_GainR = gains[0];
    raw.m_AsShotWB.m_GainB = gains[1];
    raw.m_AsShotWB.m_bValid = 1;
  }
  return OpenDescribedFinish(raw, info);
}
