/*
 * Serves rows of an uncompressed sample block whose layout comes from the caller instead of from a
 * file header. SetFileData records the layout, OpenDescribedImage validates it and fills the open
 * results, and OpenDescribedFinish publishes the raw information and allocates the one-row buffer.
 * GetLineInternal then works out each byte position from the stored fields, reads into that buffer
 * and scales the samples. The layout must be set before an open, because the default size of 0 x 0
 * is refused, and rows can only be read between a finished open and CloseInternal.
 */
#include "VekEISInputBayerDescribed.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {

// Encodings rejected here skip the stride test in OpenDescribedImage and make GetLineInternal
// return -1.
bool DescribedIsReadable(int32_t pixelFormat) {
  return pixelFormat == VekEISInputBayerDescribed::RPF_8BIT || pixelFormat == VekEISInputBayerDescribed::RPF_16BIT_LITTLE ||
         pixelFormat == VekEISInputBayerDescribed::RPF_16BIT_BIG;
}

// Meaningful only for encodings that DescribedIsReadable accepts; a packed one would get 2 as
// well.
int32_t DescribedBytesPerSample(int32_t pixelFormat) { return pixelFormat == VekEISInputBayerDescribed::RPF_8BIT ? 1 : 2; }


}  // namespace

VekEISInputBayerDescribed::VekEISInputBayerDescribed() = default;
VekEISInputBayerDescribed::~VekEISInputBayerDescribed() = default;

VekZRect VekEISInputBayerDescribed::GetImageValidRect() const { return m_ValidRect; }

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerDescribed::GetColorAddress() const { return m_ColorAddress; }

// Works in 64 bits so that the products cannot overflow before the range test at the end: a 16-bit
// row of 1,100,000,000 samples needs 2,200,000,000 bytes, which does not fit and gives 0.
int32_t VekEISInputBayerDescribed::DefaultRowStride(_RAWPIXEL_FORMAT pixelFormat, int32_t width) {
  const int64_t w = width;
  int64_t stride = 0;
  switch (static_cast<int32_t>(pixelFormat)) {
    case RPF_8BIT:
      stride = w;
      break;
    case RPF_12BIT_PACKED:
    case RPF_12BIT_PACKED_2:
    case RPF_12BIT_PACKED_3:
      // Two samples share three bytes, and an odd last sample is rounded up to a whole byte: width
      // 5 gives 16 / 2 = 8.
      stride = (3 * w + 1) / 2;
      break;
    case RPF_10BIT_PACKED:
      // Sixteen bytes hold ten samples. The result is rounded up to a byte, not to a full group:
      // width 15 gives 249 / 10 = 24, not 32.
      stride = (16 * w + 9) / 10;
      break;
    case RPF_16BIT_LITTLE:
    case RPF_16BIT_BIG:
      stride = 2 * w;
      break;
    default:
      stride = 0;
      break;
  }
  return stride >= INT32_MIN && stride <= INT32_MAX ? static_cast<int32_t>(stride) : 0;
}

int16_t VekEISInputBayerDescribed::SetFileData(int32_t dataOffset, int32_t width, int32_t height,
                                        _RAWPIXEL_FORMAT pixelFormat, VekZBV2TypeDefine::_COLORADDRESS colorAddress,
                                        const uint16_t* levels, int32_t maxValue, const _VEKZRECT* validRect,
                                        int32_t rowStride, double shading1, double shading2, double shading3) {
  m_DataOffset = dataOffset;
  m_Width = width;
  m_Height = height;
  m_RawPixelFormat = pixelFormat;
  m_ColorAddress = colorAddress;
  // A non-null pointer must lead to four values, since the whole array is copied.
  if (levels) std::memcpy(m_Levels, levels, sizeof m_Levels);
  m_MaxValue = maxValue;
  m_ValidRect = validRect ? VekZRect(*validRect) : VekZRect(0, 0, width, height);
  // The default can itself be 0, for an unknown encoding; OpenDescribedImage refuses such a stride
  // later.
  m_RowStride = rowStride > 0 ? rowStride : DefaultRowStride(pixelFormat, width);
  return SetShadingFileData(shading1, shading2, shading3);
}

int16_t VekEISInputBayerDescribed::SetShadingFileData(double shading1, double shading2, double shading3) {
  m_Shading[0] = shading1;
  m_Shading[1] = shading2;
  m_Shading[2] = shading3;
  // Before an open there may be no image information yet. The stored coefficients are not lost
  // then, as OpenDescribedFinish hands them over again.
  if (VekEImageInfo* info = GetImageInfoPtr()) info->SetShadingCos4(shading1, shading2, shading3);
  return 0;
}

// Each output pointer may be null. The format and the sample range are written before the size
// checks, so they can be set even when the result is -1.
int16_t VekEISInputBayerDescribed::OpenDescribedImage(_PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                                      _VEKZRECT* imageRect, _VEKZPIXEL64* minimum,
                                                      _VEKZPIXEL64* maximum, VekEImageInfo* info) {
  int32_t req = static_cast<int32_t>(requested);
  if (req == -2) req = 17;
  if (req != 16 && req != 17 && req != 48) return -1;
  if (format) *format = static_cast<_PIXEL_FORMAT>(req);
  if (minimum) *minimum = _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum) *maximum = _VEKZPIXEL64{4095, 4095, 4095, 4095};

  // The container carries the camera model only.
  if (!GetTiffExifPtr()) SetTiffExif(nullptr);
  if (VekZTiffExif* exif = GetTiffExifPtr()) {
    // The model tag goes into IFD 0, so an empty container needs one first.
    if (exif->GetIFDCount() < 1) exif->InsertIFD(VekZTiffExifIFD(), -1);
    VekZTiffExifTag model;
    model.SetASCII(272, "GP Camera");
    exif->InsertOrReplaceTag(model, 0);
    if (info) {
      info->SetTiffExif(exif);
      info->SetPixelFormatII(17);
    }
  }

  if (req == 48 || m_Width <= 0 || m_Height <= 0) return -1;
  // A maximum of 0 would divide by zero on every sample; a stride shorter than a row would
  // read past the line buffer.
  if (m_MaxValue == 0) return -1;
  // The product is taken in 64 bits. For example, a 16-bit row of 4000 samples needs a stride of
  // at least 8000 bytes.
  if (DescribedIsReadable(m_RawPixelFormat) &&
      static_cast<int64_t>(m_RowStride) < static_cast<int64_t>(m_Width) * DescribedBytesPerSample(m_RawPixelFormat))
    return -1;
  // Packed and unknown encodings pass the test above unchecked, so a stride of 0 or less is caught
  // here for them.
  if (m_RowStride <= 0) return -1;

  const VekZRect image(0, 0, m_Width, m_Height);
  if (imageRect) *imageRect = image;

  const auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; };
  VekZRect valid = m_ValidRect;
  // Right and bottom are exclusive, so the last pixel inside the area is the one tested.
  if (!inside(valid.left, valid.top) || !inside(valid.right - 1, valid.bottom - 1)) {
    // In a 4000 x 3000 image, a valid area of (-8, 0, 4010, 3000) becomes (0, 0, 4000, 3000). One
    // that misses the image entirely collapses to the default rectangle.
    valid = VekZRect(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, m_Width),
                     std::min(valid.bottom, m_Height));
    if (valid.right <= valid.left || valid.bottom <= valid.top) valid = VekZRect();
  }
  m_ValidRect = valid;
  return 0;
}

int16_t VekEISInputBayerDescribed::OpenDescribedFinish(const VekERawInfo& raw, VekEImageInfo* info) {
  if (info) {
    int16_t st = info->SetRawInfo(&raw);
    if (st != 0) return st;
    st = info->SetShadingCos4(m_Shading[0], m_Shading[1], m_Shading[2]);
    if (st != 0) return st;
  }
  // One stride is the size GetLineInternal later checks its window against.
  if (!m_LineBuffer.Alloc(m_RowStride)) return -1;
  return 0;
}

int16_t VekEISInputBayerDescribed::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT, const VekZRect& imageRect,
                                            const VekZRect& seqRect, const _VEKZPIXEL64&, const _VEKZPIXEL64&,
                                            int32_t line) {
  if (!dst) return 0;
  if (!m_LineBuffer.GetPtr() || !DescribedIsReadable(m_RawPixelFormat)) return -1;
  const int32_t bytes = DescribedBytesPerSample(m_RawPixelFormat);
  const int64_t n = static_cast<int64_t>(seqRect.right) - seqRect.left;
  const int64_t x = static_cast<int64_t>(seqRect.left) - imageRect.left;
  if (n <= 0) return 0;
  // The window must end within one stride, which also bounds the read below, because that read
  // starts at the beginning of the buffer.
  if (x < 0 || (x + n) * bytes > m_LineBuffer.GetCount()) return -1;
  const int64_t at = static_cast<int64_t>(line) * m_RowStride + m_DataOffset + x * bytes;
  if (at < 0 || at > INT32_MAX) return -1;
  int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
  if (st == 0) st = VekZStorageTools::ReadStorage(storage, m_LineBuffer.GetPtr(), static_cast<int32_t>(n * bytes));
  if (st != 0) return st;

  const unsigned char* in = m_LineBuffer.GetPtr();
  uint16_t* out = static_cast<uint16_t*>(dst);
  const int64_t maxValue = m_MaxValue;
  for (int64_t i = 0; i < n; ++i) {
    int64_t s;
    if (bytes == 1) {
      s = in[i];
    } else if (m_RawPixelFormat == RPF_16BIT_LITTLE) {
      s = in[2 * i] | (in[2 * i + 1] << 8);
    } else {
      s = (in[2 * i] << 8) | in[2 * i + 1];
    }
    // With a maximum of 1023, sample 512 becomes 2049 and 1023 becomes 4095. Samples above the
    // maximum go past 4095 and are cut only at 65535; the lower clamp matters only for a negative
    // maximum.
    const int64_t v = s * 4095 / maxValue;
    out[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  return 0;
}

int16_t VekEISInputBayerDescribed::CloseInternal() {
  // Only the buffer goes. The description stays, so the same block can be opened again without
  // another SetFileData.
  m_LineBuffer.Alloc(0);
  return 0;
}
