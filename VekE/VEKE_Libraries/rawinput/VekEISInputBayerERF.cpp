/*
 * Reads the 12-bit raw image of Epson files through the maker data held in the Epson container.
 * OpenInternal runs the base open, takes size, strips and sample layout from that container,
 * derives the valid area and the raw information, and checks the strips against the storage
 * length. GetLineInternal depends on the strip table, rows per strip and row buffer left by that
 * open, and unpacks only the sample groups that its window touches. Sub-images come from the base
 * class first and from IFD 0 otherwise, while the format checks are delegated to the Epson
 * container class.
 */
#include "VekEISInputBayerERF.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifIFD.h"

VekEISInputBayerERF::VekEISInputBayerERF() {
  // OpenInternal accepts only a container of the Epson type, so the input is given one from the
  // start.
  const VekZTiffExifEpson prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerERF::~VekEISInputBayerERF() {
  m_RowBuffer.Alloc(0);
  m_StripOffsets.Alloc(0);
}

VekEImageServerInput* VekEISInputBayerERF::NewMySelf() const { return new (std::nothrow) VekEISInputBayerERF(); }

int16_t VekEISInputBayerERF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  // Without image information there is no container to take the geometry from. The open ends here
  // with 0 and leaves the strip fields untouched; on a new object, rows then fail with -1.
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  // The type test must come before the static_cast below, which does no checking of its own.
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_EPSON) return -1;
  const auto* note = static_cast<const VekZTiffExifEpson*>(exif);
  const int32_t width = note->GetSubImageWidth(0);
  const int32_t height = note->GetSubImageLength(0);
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);

  // The camera's output area centred in the raw image, clipped to it.
  {
    const int64_t w = note->GetOutputImageWidth();
    const int64_t h = note->GetOutputImageHeight();
    // Right and bottom are derived before clipping, so the area stays centred. A raw width of 3040
    // with an output width of 3008 gives 16 .. 3024; an output width of 3060 gives -10 .. 3050,
    // clipped to 0 .. 3040.
    int64_t left = (width - w) / 2, top = (height - h) / 2;
    int64_t right = left + w, bottom = top + h;
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, width);
    bottom = std::min<int64_t>(bottom, height);
    // An output size of 0 or less ends here and yields an empty area, not a failed open.
    if (right <= left || bottom <= top) {
      m_ValidRect = VekZRect(0, 0, 0, 0);
    } else {
      m_ValidRect = VekZRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                             static_cast<int32_t>(bottom));
    }
  }

  {
    VekERawInfo raw;
    // Starts from the raw information already present, so fields not set below keep their values.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bTMCValid = 1;
    raw.m_TMCValue1 = 0;
    raw.m_TMCValue2 = 0;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.0;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = 1.0;
    raw.m_AsShotWB.m_GainB = 1.0;
    int16_t black[4] = {0, 0, 0, 0};
    // When the maker note gives no black values, the earlier levels and their valid flag are left
    // as they were.
    if (note->GetOBCorrect(black) == 0) {
      for (int i = 0; i < 4; ++i) raw.m_BlackLevel[i] = static_cast<uint16_t>(black[i]);
      raw.m_bBlackLevelValid = 1;
    }
    st = info->SetRawInfo(&raw);
    if (st != 0) return st;
  }

  st = note->GetSubStripOffsets(&m_StripOffsets, 0);
  if (st != 0) return st;
  m_RowsPerStrip = note->GetSubRowsPerStrip(0);
  m_BitsPerSample = note->GetSubBitsPerSample(0);
  // Rows per strip is used as a divisor for each line, and the unpacking in GetLineInternal fits
  // only one 12-bit sample per pixel.
  if (m_RowsPerStrip <= 0 || m_BitsPerSample != 12 || note->GetSubSamplesPerPixel(0) != 1) return -1;
  const int32_t address = note->GetSubCFATopLeftColor(0);
  // A result outside 1 .. 3 falls back to colour address 0 instead of failing the open.
  m_ColorAddress = (address >= 1 && address <= 3) ? address : 0;
  const int32_t compression = note->GetSubCompression(0);
  if (compression != -1 && compression != 32769) return -1;

  // Every strip's rows must lie inside the file (sums in 64 bits).
  if (!storage || m_StripOffsets.GetCount() <= 0) return -1;
  const int64_t rowBytes = RowBytes(width);
  const int64_t length = storage->GetLength();
  for (int32_t i = 0; i < m_StripOffsets.GetCount(); ++i) {
    // The last strip may be shorter: with 2000 rows and 600 per strip, strip 3 holds 200. Strip 4
    // would get -400, so surplus table entries end the loop unchecked.
    const int64_t rows = std::min<int64_t>(m_RowsPerStrip, int64_t{height} - int64_t{i} * m_RowsPerStrip);
    if (rows <= 0) break;
    if (int64_t{m_StripOffsets[i]} + rows * rowBytes > length) return -1;
  }
  // Room for a whole stored row, which for narrow images is more than width x 2 bytes.
  const int64_t bufferBytes = std::max<int64_t>(int64_t{width} * 2, rowBytes);
  // A row of 31 samples is stored in 64 bytes, more than the 62 of its 16-bit form; at 3040
  // samples it is 4864 against 6080.
  if (bufferBytes > INT32_MAX || !m_RowBuffer.Alloc(static_cast<int32_t>(bufferBytes))) return -1;
  return 0;
}

int16_t VekEISInputBayerERF::CloseInternal() {
  // The strip table is kept until the next open or the destructor. The missing row buffer is what
  // makes GetLineInternal return -1 after a close.
  m_RowBuffer.Alloc(0);
  return 0;
}

int16_t VekEISInputBayerERF::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                             const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                             int32_t line) {
  if (!dst) return 0;
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  const int64_t strip = line / m_RowsPerStrip;
  if (strip >= m_StripOffsets.GetCount() || !m_RowBuffer.GetPtr()) return -1;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t width = int64_t{imageRect.right} - imageRect.left;
  if (n <= 0) return 0;
  if (x0 < 0 || x0 + n > width) return -1;
  const int64_t rowBytes = RowBytes(width);
  // The window is widened to whole groups of ten, since a group is the smallest unit with a fixed
  // byte position. Columns 13 .. 22 give g0 = 10 and g1 = 30, so two groups or 32 bytes are read.
  const int64_t g0 = x0 / 10 * 10;
  const int64_t g1 = (x0 + n + 9) / 10 * 10;
  const int64_t bytes = (g1 - g0) / 10 * 16;
  if (bytes > m_RowBuffer.GetCount()) return -1;
  // The offset within the strip is whole stored rows plus whole groups: row 50 of a 3040-wide
  // image with g0 = 10 starts at 50 x 4864 + 16 = 243216.
  int16_t st = VekZStorageTools::SeekStorageAt(storage, m_StripOffsets[static_cast<int32_t>(strip)],
                                          static_cast<uint64_t>((line % m_RowsPerStrip) * rowBytes + g0 / 10 * 16));
  if (st != 0) return st;
  st = VekZStorageTools::ReadStorage(storage, m_RowBuffer.GetPtr(), static_cast<int32_t>(bytes));
  if (st != 0) return st;
  auto* out = static_cast<uint16_t*>(dst);
  const uint8_t* group = m_RowBuffer.GetPtr();
  for (int64_t g = g0; g < g1; g += 10, group += 16) {
    // Five pairs use 15 bytes; the step of 16 in the outer loop passes over the last one.
    for (int64_t pair = 0; pair < 5; ++pair) {
      const uint8_t* p = group + 3 * pair;
      const int64_t x = g + 2 * pair;
      // Bytes AB CD EF (hex) give the samples ABC and DEF. The column tests drop samples of the
      // widened groups that lie outside the window, such as columns 10 .. 12 when x0 is 13, and so
      // keep the writes within n samples.
      if (x >= x0 && x < x0 + n) out[x - x0] = static_cast<uint16_t>((p[0] << 4) | (p[1] >> 4));
      if (x + 1 >= x0 && x + 1 < x0 + n) out[x + 1 - x0] = static_cast<uint16_t>(((p[1] & 0x0F) << 8) | p[2]);
    }
  }
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerERF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEISInputBayerBase::CreateSubImageISInternal(storage, container, kind, n);
  // A sub-image found by the base class wins. The fallback needs a container and a kind that
  // shares at least one bit with the mask.
  if (result.PeekContents() || !container) return result;
  if (!(static_cast<uint32_t>(kind) & 0x000F00F1u)) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  int32_t position = 0;
  // The position filled in here goes on to CreateSubImageISFromIFD together with the IFD and the
  // byte order of the container.
  const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&position, 0);
  if (!ifd) return result;
  return HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, position, container->IsIndeanBig(), n,
                                                    _PIXEL_FORMAT(-2)));
}

VekZFileFormatChecker* VekEISInputBayerERF::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerERF(); }

VekZString VekEISInputBayerERF::FukkatsuGetFileExtSelf() const { return VekZString("ERF"); }

int32_t VekEISInputBayerERF::FukkatsuGetPreCheckBytesSelf() const { return 512; }

uint8_t VekEISInputBayerERF::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The length must agree with FukkatsuGetPreCheckBytesSelf, which states how many bytes are asked
  // for.
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifEpson::PreCheckERF);
}

uint8_t VekEISInputBayerERF::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifEpson>(storage, value, &VekZTiffExifEpson::IsValidERF);
}
