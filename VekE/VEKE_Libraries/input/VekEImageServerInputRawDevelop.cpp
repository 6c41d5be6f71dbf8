/*
 * Supplies developed photographs as 32-bit or 64-bit lines by driving a host that only runs
 * forward. Opening picks the host's format code, reads the container, opens the host over the
 * whole image and passes its gains and colour data to the image information. Each line request
 * then continues the running host, or reopens it trimmed to the read rectangle. m_HostRect and
 * m_NextLine record what the open host covers and which row it gives next; every successful reopen
 * rewrites both, and the copy in GetLineInternal depends on them.
 */
#include "VekEImageServerInputRawDevelop.h"

#include <algorithm>
#include <cstring>

#include "VekEImageInfo.h"
#include "VekEImageTypeDefine.h"
#include "VekEInputHostServices.h"
#include "VekZBuffer.h"
#include "VekZColorProfile.h"
#include "VekZMapping2.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"

namespace rawdevelop_input {

// Object types of the older raw-develop inputs and the host format code each one opens.
struct FormatRow {
  int32_t objectType;
  int32_t format;
};
// Types 1600 and 1650 have no row, so FormatForObjectType answers -1 for them. For 1600 that
// answer is what lets OpenInternal turn to the code given to SetHostFormat.
constexpr FormatRow kFormatRows[] = {
    {1610, VekBRawReadHost::FF_OLYMPUS_ORF}, {1620, VekBRawReadHost::FF_VELMOR_VRW},
    {1630, VekBRawReadHost::FF_NIKON_NEF},   {1640, VekBRawReadHost::FF_MINOLTA_MRW},
    {1660, VekBRawReadHost::FF_CANON_CRW},   {1670, VekBRawReadHost::FF_MAMIYA_RAW2},
};

// Whether (x, y) lies in r, right and bottom edges exclusive.
bool Holds(const _VEKZRECT& r, int64_t x, int64_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Whether r holds the whole of inner (inner not empty).
bool HoldsRect(const _VEKZRECT& r, const _VEKZRECT& inner) {
  // Two opposite corners are enough for upright rectangles. The exclusive edges are stepped back
  // by one: an inner span of 20 to 100 in an outer one of 0 to 100 tests 20 and 99. Widening to 64
  // bits first keeps the subtraction from overflowing.
  return Holds(r, inner.left, inner.top) && Holds(r, int64_t{inner.right} - 1, int64_t{inner.bottom} - 1);
}

// How much larger the host's rectangle may be than a request before a cheap partial read
// reopens it smaller.
constexpr int64_t kReopenMargin = 128;

}  // namespace rawdevelop_input

VekEImageServerInputRawDevelop::VekEImageServerInputRawDevelop() = default;

// Closing must happen here, while the virtual call still reaches this class's CloseInternal and
// m_Host still exists. The base destructor can only release the file.
VekEImageServerInputRawDevelop::~VekEImageServerInputRawDevelop() { CloseFile(); }

int32_t VekEImageServerInputRawDevelop::GetObjectType() const { return 1600; }

VekZRect VekEImageServerInputRawDevelop::GetImageRect() const {
  if (m_TrimRect.right > m_TrimRect.left && m_TrimRect.bottom > m_TrimRect.top) return VekZRect(m_TrimRect);
  return VekEImageServerInputStorage::GetImageRect();
}

int16_t VekEImageServerInputRawDevelop::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekZRect image = GetImageRect();
  // The base clips to m_ImageRect, which is the untrimmed host area, so the trim has to be applied
  // before the call. With a trim from column 10 to 110 and a request from 0 to 50, the window
  // becomes 10 to 50.
  _VEKZRECT window{image.left, image.top, image.right, image.bottom};
  if (rect != nullptr) {
    window.left = std::max(window.left, rect->left);
    window.top = std::max(window.top, rect->top);
    window.right = std::min(window.right, rect->right);
    window.bottom = std::min(window.bottom, rect->bottom);
    // An empty result is still passed on as a rectangle, since a null pointer would select the
    // whole image in the base.
    if (window.right <= window.left || window.bottom <= window.top) window = _VEKZRECT{};
  }
  return VekEImageServerInputStorage::OpenSequentialRead(&window, progress);
}

VekEImageServerInput* VekEImageServerInputRawDevelop::NewMySelf() const { return new VekEImageServerInputRawDevelop(); }

int32_t VekEImageServerInputRawDevelop::FormatForObjectType(int32_t objectType) {
  for (const auto& row : rawdevelop_input::kFormatRows)
    if (row.objectType == objectType) return row.format;
  return -1;
}

VekEImageServerInputRawDevelop* VekEImageServerInputRawDevelop::Cast(VekEImageServer* server) {
  if (server == nullptr) return nullptr;
  const int32_t type = server->GetObjectType();
  if (type < 1600 || type > 1760 || type % 10 != 0) return nullptr;
  return dynamic_cast<VekEImageServerInputRawDevelop*>(server);
}

// An open host is left as it is. The new trim takes effect through GetImageRect, so at the next
// OpenSequentialRead.
int16_t VekEImageServerInputRawDevelop::SetRawTrimmingRect(const _VEKZRECT* rect) {
  if (rect != nullptr && rect->left < rect->right && rect->top < rect->bottom)
    m_TrimRect = *rect;
  else
    m_TrimRect = _VEKZRECT{};
  return 0;
}

int16_t VekEImageServerInputRawDevelop::SetHostFormat(int32_t code) {
  // -1 is accepted because it takes back an earlier code. The value is only looked at in
  // OpenInternal, so it has to be set before the open.
  if (code < -1) return -1;
  m_HostFormat = code;
  return 0;
}

int16_t VekEImageServerInputRawDevelop::GetDevelopParam(VekBRawReadParam* param) const {
  if (param == nullptr) return -1;
  *param = m_DevelopParam;
  return 0;
}

int16_t VekEImageServerInputRawDevelop::SetDevelopParam(const VekBRawReadParam* param) {
  // Every host open is given this record, including a reopen in the middle of reading. The
  // half-resolution factor becomes a mapping only in OpenInternal, so a new factor belongs before
  // the open.
  m_DevelopParam = param != nullptr ? *param : VekBRawReadParam();
  return 0;
}

int16_t VekEImageServerInputRawDevelop::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested,
                                                     _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                                                     _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                                     VekEImageInfo* info) {
  if (storage == nullptr || info == nullptr) return -1;
  _PIXEL_FORMAT chosen;
  if (requested == VekEImageTypeDefine::PF_CHOOSE || requested == VekEImageTypeDefine::PF_32)
    chosen = VekEImageTypeDefine::PF_32;
  else if (requested == VekEImageTypeDefine::PF_64)
    chosen = VekEImageTypeDefine::PF_64;
  else
    return -1;
  // The largest channel value of the delivered depth, used for the reported maximum and again for
  // the colour profile's upper limit.
  const uint16_t top = chosen == VekEImageTypeDefine::PF_32 ? 255 : 65535;
  if (format != nullptr) *format = chosen;
  if (minimum != nullptr) *minimum = _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum != nullptr) *maximum = _VEKZPIXEL64{top, top, top, top};

  m_FileFormat = FormatForObjectType(GetObjectType());
  // The host format counts only for type 1600 itself: a type in the table, such as 1610, keeps its
  // own code whatever m_HostFormat holds. The flag also decides below whether an unreadable
  // container is tolerated.
  const bool named = m_FileFormat < 0 && GetObjectType() == 1600 && m_HostFormat >= 0;
  if (named) m_FileFormat = m_HostFormat;
  // Taken before the container read can move the position. Every host open seeks back to it, so an
  // image that does not begin at offset 0 of the storage still reopens correctly.
  m_StartPos = static_cast<uint32_t>(VekZStorageTools::TellStorage(storage));
  if (m_FileFormat < 0) return -1;

  VekZTiffExif* exif = GetTiffExifPtr();
  if (exif == nullptr) return -1;
  exif->SetCustomize(1);
  int16_t status = exif->Read(storage);
  if (status == 0) {
    if ((status = info->SetTiffExif(exif)) != 0) return status;
  } else if (!named) {
    // A format from the table needs a readable container. A named one goes on without SetTiffExif,
    // which is why infoExif is tested for null from here on.
    return status;
  }

  if ((status = OpenRawReadHost(storage, &m_HostRect, nullptr)) != 0) return status;
  if (imageRect != nullptr) *imageRect = m_HostRect;

  const VekBRawReadHost* host = GetHost();
  info->SetDevelopWB(host->m_WBGainR, host->m_WBGainB);
  info->SetDevelopGain(host->m_DevelopBrightness);

  VekZTiffExif* infoExif = info->GetTiffExif();
  const int32_t colorSpace = static_cast<int32_t>(host->m_ReaderColorSpace);
  // Only codes 0 to 2 are passed on with a profile from the host services. Any other value is
  // recorded as -1 and the ICC profile is cleared, so that the two never disagree.
  if (colorSpace >= 0 && colorSpace <= 2) {
    info->SetColorSpace(colorSpace);
    if (infoExif != nullptr) {
      const VekZBuffer<unsigned char>* icc = VekEInputHostServices::GetICCProfile(colorSpace);
      infoExif->SetICCProfile(icc);
    }
  } else {
    info->SetColorSpace(-1);
    if (infoExif != nullptr) infoExif->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));
  }

  VekZColorProfile profile(host->m_ColorProfile);
  profile.DisposeCache();
  // The limit follows the delivered depth: 255 for 32-bit pixels, 65535 for 64-bit ones.
  profile.SetPointxMax(static_cast<double>(top));
  if (infoExif != nullptr) infoExif->SetProfile(&profile);

  double factor = static_cast<double>(m_DevelopParam.m_HalfResolutionFact);
  // A factor of zero or less counts as full size, so the mapping never gets a scale of 0; a factor
  // of 2 gives a scale of 2.
  if (factor <= 0.0) factor = 1.0;
  SetMappingToOrgResolution(VekZMapping2(factor, _VEKZVECTOR2{0.0, 0.0}));
  return 0;
}

int16_t VekEImageServerInputRawDevelop::OpenRawReadHost(VekZStorage* storage, _VEKZRECT* hostRect,
                                                        const _VEKZRECT* trim) {
  VekBRawReadHost* host = GetHost();
  // The running host is closed before the storage is moved under it.
  if (m_bHostOpen != 0 && host->Close() == 0) m_bHostOpen = 0;
  int16_t status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(m_StartPos), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  int32_t width = 0, height = 0;
  if (trim != nullptr) {
    int32_t x = 0, y = 0;
    // The host reports the area it really delivers, which may differ from the trim. If it answers
    // x 96, y 200 with 208 by 200 pixels, the rectangle is 96, 200, 304, 400 and the next row is
    // 200.
    status = host->Open(storage, 0, &m_DevelopParam, m_FileFormat, &width, &height, nullptr, 0, 0, nullptr, nullptr,
                        trim, &x, &y);
    if (status == 0) {
      if (hostRect != nullptr) *hostRect = _VEKZRECT{x, y, x + width, y + height};
      m_bHostOpen = 1;
      m_NextLine = y;
      return 0;
    }
    // The reader refused the trim: the whole image, from the start again.
    if ((status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(m_StartPos), STORAGE_FROM_BEGIN)) != 0)
      return status;
  }
  status = host->Open(storage, 0, &m_DevelopParam, m_FileFormat, &width, &height, nullptr, 0, 0, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
  // A failed open leaves hostRect and m_NextLine as they were, so both have meaning only while
  // m_bHostOpen is set.
  if (status != 0) return status;
  if (hostRect != nullptr) *hostRect = _VEKZRECT{0, 0, width, height};
  m_bHostOpen = 1;
  m_NextLine = 0;
  return 0;
}

int16_t VekEImageServerInputRawDevelop::CloseRawReadHost() {
  if (m_bHostOpen == 0) return 0;
  const int16_t status = GetHost()->Close();
  if (status != 0) return status;
  m_bHostOpen = 0;
  return 0;
}

int16_t VekEImageServerInputRawDevelop::CloseInternal() { return CloseRawReadHost(); }

int16_t VekEImageServerInputRawDevelop::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                                        const VekZRect& imageRect, const VekZRect& readRect,
                                                        const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) {
  using rawdevelop_input::HoldsRect;
  if (readRect.left < imageRect.left || readRect.Width() <= 0 || readRect.Height() <= 0) return -1;
  if (format != VekEImageTypeDefine::PF_32 && format != VekEImageTypeDefine::PF_64) return -1;

  // With the next row at 500, a request for 500 or 510 continues and one for 499 reopens. A reopen
  // starts at or near the top of the read rectangle, so stepping back costs all the rows in
  // between again.
  bool reopen = m_bHostOpen == 0 || line < m_NextLine || line >= m_HostRect.bottom || !HoldsRect(m_HostRect, readRect);
  if (!reopen && !IsOverheadPartialGet()) {
    const VekZRect host(m_HostRect);
    // The margin is exclusive: a 4000-pixel-wide host is kept for a read 3872 wide and reopened
    // for one of 3871, unless the height already decides it.
    reopen = host.Width() - readRect.Width() > rawdevelop_input::kReopenMargin ||
             host.Height() - readRect.Height() > rawdevelop_input::kReopenMargin;
  }
  if (reopen) {
    const _VEKZRECT trim = readRect;
    const int16_t status = OpenRawReadHost(storage, &m_HostRect, &trim);
    if (status != 0) return status;
  }
  // What the host delivers must hold the row and the span, also after a reopen: never a copy
  // past the host's line.
  if (!HoldsRect(m_HostRect, readRect) || line < m_NextLine || line >= m_HostRect.bottom) return -1;

  VekBRawReadHost* host = GetHost();
  const bool wide = format == VekEImageTypeDefine::PF_64;
  while (m_NextLine < line) {
    // A row the host cannot give ends the skip: the rows after it would not be the file's.
    if ((wide ? host->ReadLine64() : host->ReadLine()) == nullptr) return -1;
    // Counted only after a row has come, so that m_NextLine stays in step with the host.
    ++m_NextLine;
  }
  const void* src = wide ? host->ReadLine64() : host->ReadLine();
  if (src == nullptr) return -1;
  const size_t pixelBytes = wide ? 8 : 4;
  // The host's line begins at its own left edge. With the read starting at column 100 and the host
  // at 96, the copy starts 16 bytes in for 32-bit pixels and 32 bytes in for 64-bit ones. The
  // check above guarantees that the difference is not negative.
  const size_t offset = static_cast<size_t>(int64_t{readRect.left} - m_HostRect.left) * pixelBytes;
  if (dst != nullptr)
    std::memcpy(dst, static_cast<const uint8_t*>(src) + offset, static_cast<size_t>(readRect.Width()) * pixelBytes);
  ++m_NextLine;
  return 0;
}
