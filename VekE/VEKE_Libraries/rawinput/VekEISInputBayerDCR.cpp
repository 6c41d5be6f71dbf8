/*
 * Reads Kodak DCR and KDC raw files, whose image data lie in TIFF strips, either Kodak-coded or as
 * plain 12-bit or 16-bit samples. OpenInternal chooses the sub-image and fills the strip, curve
 * and format members, then sizes the line buffer; GetLineInternal relies on all of these. Coded
 * data also need OpenSequentialRead, which sets up a decoder that only goes forward, while plain
 * rows are found by position and may be read in any order. The decoder pointer is shared between
 * threads under m_DecoderLock. The KDC input fills the same members for plain 12-bit rows.
 */
#include "VekEISInputBayerDCR.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekEVRWRawData.h"
#include "VekZDecompressorKodak.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifKodak.h"

namespace {

constexpr int32_t kKodakCoded = 65000;
constexpr int32_t kPhotometricCFA = 32803;
constexpr int32_t kPhotometricYCbCr = 6;
constexpr int32_t kPhotometricRGB = 2;
constexpr int32_t kCurveEntries = 4096;

// The rectangle (x, y, x + w, y + h) kept when both its corners lie in the image, else cut to
// the image (an empty cut becomes all zeros).
VekZRect ClipToImage(int64_t x, int64_t y, int64_t right, int64_t bottom, int64_t width, int64_t height) {
  // The far corner is tested as the last pixel inside, hence the - 1: in an image 100 wide, right
  // = 100 is still inside.
  const bool inside = x >= 0 && x < width && y >= 0 && y < height && right - 1 >= 0 && right - 1 < width &&
                      bottom - 1 >= 0 && bottom - 1 < height;
  if (!inside) {
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
  }
  // Also catches a start beyond the image and a negative width, so the casts below only see values
  // within the image.
  if (right <= x || bottom <= y) return VekZRect(0, 0, 0, 0);
  return VekZRect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(right),
                  static_cast<int32_t>(bottom));
}

}  // namespace

// Factors in units of 1/16384, with rows and columns in blue, green, red order. The rows sum to
// 16384, 16384 and 16383, so grey stays grey within rounding: three inputs of 1000 give 1000, 1000
// and 999.
const int32_t VekEISInputBayerDCR::nXferMatrix[9] = {11447, 8429,  -3492,  //
                                                     -3917, 23878, -3577,  //
                                                     -5271, 11361, 10293};

void VekEISInputBayerDCR::YCbCrToBGR(int32_t y, int32_t cb, int32_t cr, const uint16_t* curve, uint16_t* bgr) {
  if (curve) {
    // Sums such as y + cb may be negative or pass 4095; the clamp holds them to the ends of the
    // table.
    const auto at = [curve](int32_t i) { return int64_t{curve[std::clamp(i, 0, kCurveEntries - 1)]}; };
    const int64_t in[3] = {at(y + cb), at(y), at(y + cr)};
    for (int32_t k = 0; k < 3; ++k) {
      const int64_t s = nXferMatrix[3 * k] * in[0] + nXferMatrix[3 * k + 1] * in[1] + nXferMatrix[3 * k + 2] * in[2];
      bgr[k] = s <= 0 ? uint16_t{0} : static_cast<uint16_t>(std::min<int64_t>(s >> 14, 65535));
    }
    return;
  }
  // Without a curve the usual YCbCr equations apply, and the clamped result is truncated: y 1000,
  // cb 100, cr 0 gives blue 1177, green 965, red 1000.
  const double v[3] = {y + 1.772 * cb, y - 0.34414 * cb - 0.71414 * cr, y + 1.402 * cr};
  for (int32_t k = 0; k < 3; ++k) bgr[k] = static_cast<uint16_t>(std::clamp(v[k], 0.0, 65535.0));
}

// ---- DCR ----

VekEISInputBayerDCR::VekEISInputBayerDCR() {
  const VekZTiffExifKodak prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerDCR::~VekEISInputBayerDCR() {
  ReleaseDecoder();
  m_LineBuffer.Alloc(0);
}

VekEImageServerInput* VekEISInputBayerDCR::NewMySelf() const { return new (std::nothrow) VekEISInputBayerDCR(); }

int16_t VekEISInputBayerDCR::SetIntermediateSubImageNo(int32_t n) {
  // 0 stands for the main image, 1 and 2 for the intermediate ones. OpenInternal evaluates the
  // number, so it has to be set before the open.
  if (n < 0 || n > 2) return -1;
  m_IntermediateNo = static_cast<uint32_t>(n);
  return 0;
}

int32_t VekEISInputBayerDCR::GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const {
  const auto bits = static_cast<uint32_t>(kind);
  if (bits & 0x10000u) return 1;
  if (bits & 0x100000u) return 2;
  return -1;
}

uint8_t* VekEISInputBayerDCR::MakeBuffer(int64_t bytes) {
  if (bytes <= 0 || bytes > INT32_MAX || !m_LineBuffer.Alloc(static_cast<int32_t>(bytes))) return nullptr;
  return m_LineBuffer.GetPtr();
}

int16_t VekEISInputBayerDCR::SetKodakRawInfo(VekEImageInfo* info, double developGain) {
  VekERawInfo raw;
  // Starts from the info already there, so that fields not set below keep their values.
  if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
  raw.m_bTMCValid = 1;
  raw.m_TMCValue1 = 0;
  raw.m_TMCValue2 = 0;
  raw.m_bDevelopGainValid = 1;
  raw.m_DevelopGain = developGain;
  raw.m_AsShotWB.m_bValid = 1;
  raw.m_AsShotWB.m_GainR = 1.0;
  raw.m_AsShotWB.m_GainB = 1.0;
  return info->SetRawInfo(&raw);
}

int16_t VekEISInputBayerDCR::CheckStripsAndMakeBuffer(VekZStorage* storage, int32_t width, int32_t height,
                                                      int32_t format) {
  if (!storage || m_StripOffsets.GetCount() <= 0 || m_RowsPerStrip <= 0) return -1;
  const int64_t length = storage->GetLength();
  if (m_Compression == kKodakCoded) {
    // One coded stream from the first strip: it and its byte count (when known) in the file.
    const int64_t first = m_StripOffsets[0];
    if (first >= length) return -1;
    if (m_StripByteCounts.GetCount() > 0 && first + int64_t{m_StripByteCounts[0]} > length) return -1;
  } else {
    // Rows are padded to whole bytes: 101 packed 12-bit samples are 1212 bits and take 152 bytes.
    // The 16-bit case has three samples of two bytes per pixel.
    const int64_t rowBytes = m_BitsPerSample == 16 ? int64_t{width} * 6 : (int64_t{width} * 12 + 7) / 8;
    for (int32_t i = 0; i < m_StripOffsets.GetCount(); ++i) {
      // The last strip may be shorter: 100 rows at 30 per strip give 30, 30, 30 and 10, and a
      // fifth strip would get -20 and end the loop. Too few strips are not refused here but in
      // GetLineInternal, when a row falls outside them.
      const int64_t rows = std::min<int64_t>(m_RowsPerStrip, int64_t{height} - int64_t{i} * m_RowsPerStrip);
      if (rows <= 0) break;
      if (int64_t{m_StripOffsets[i]} + rows * rowBytes > length) return -1;
    }
  }
  return MakeBuffer(int64_t{width} * (format == 17 ? 2 : 6)) ? 0 : -1;
}

int16_t VekEISInputBayerDCR::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  // Without info there are no tags to read, so the open ends with the base's results and leaves
  // the strip members untouched.
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  const bool intermediate = m_IntermediateNo != 0;
  if (intermediate ? (req != 48 && req != -2) : (req != 16 && req != 17 && req != 48 && req != -2)) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_KODAK) return -1;
  const auto* note = static_cast<const VekZTiffExifKodak*>(exif);
  // Intermediate number 1 is sub-image 0 and number 2 is sub-image 2; the main image lies between
  // them at 1.
  const int32_t sub = intermediate ? (m_IntermediateNo == 1 ? 0 : 2) : 1;
  const int32_t width = note->GetSubImageWidth(sub);
  const int32_t height = note->GetSubImageLength(sub);
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);

  if (intermediate) {
    m_ValidRect = VekZRect(0, 0, width, height);
  } else {
    // The default is a margin of 8 on all sides: a width of 3000 gives columns 8 to 2992, the
    // right end excluded.
    int64_t x = 8, y = 8, w = int64_t{width} - 16, h = int64_t{height} - 16;
    const int32_t camera = note->GetCameraID();
    if (camera == 0 || camera == 1 || camera == 2 || camera == 5 || camera == 7 || camera == 8) {
      if (width <= 4000) return -1;
      int32_t v = 0;
      // Each tag replaces its own default only when present, so tags and defaults can mix. A left
      // edge of 20 with the default width ends at width + 4, which ClipToImage cuts back to the
      // image.
      if (note->SearchMakerNoteSingleValue(&v, 0, 1003) == 0) x = v;
      if (note->SearchMakerNoteSingleValue(&v, 0, 1004) == 0) y = v;
      if (note->SearchMakerNoteSingleValue(&v, 0, 1005) == 0) w = v;
      if (note->SearchMakerNoteSingleValue(&v, 0, 1006) == 0) h = v;
    }
    m_ValidRect = ClipToImage(x, y, x + w, y + h, width, height);
  }

  {
    const int32_t camera = note->GetCameraID();
    const bool gained = camera == 0 || camera == 1 || camera == 2 || camera == 5 || camera == 7;
    if ((st = SetKodakRawInfo(info, gained ? 1.93 : 1.0)) != 0) return st;
  }

  if ((st = note->GetSubStripOffsets(&m_StripOffsets, sub)) != 0) return st;
  m_RowsPerStrip = note->GetSubRowsPerStrip(sub);
  m_BitsPerSample = note->GetSubBitsPerSample(sub);
  if (m_RowsPerStrip <= 0 || (m_BitsPerSample != 12 && m_BitsPerSample != 16)) return -1;
  if (note->GetSubSamplesPerPixel(sub) != (intermediate ? 3 : 1)) return -1;
  const int32_t address = note->GetSubCFATopLeftColor(sub);
  m_ColorAddress = (address >= 1 && address <= 3) ? address : 0;
  m_bBigEndian = note->IsIndeanBig();
  m_Compression = note->GetSubCompression(sub);
  m_Photometric = note->GetSubPhotometricInterpretation(sub);
  const bool byteCounts = note->GetSubStripByteCounts(&m_StripByteCounts, sub) == 0;
  // Empties the buffer so that counts from an earlier open cannot be taken for this file's; an
  // empty buffer means "not known" in the code that follows.
  if (!byteCounts) m_StripByteCounts.Alloc(0);

  const bool knownData = (m_Photometric == kPhotometricYCbCr || m_Photometric == kPhotometricRGB) &&
                         (m_Compression == kKodakCoded || m_Compression == 1);
  int32_t chosen = 48;
  // Intermediate images come out as format 48 only. A coded mosaic gives 16 or 17, with 17 chosen
  // for a request of -2, and must have byte counts. Any other main image has to hold RGB or YCbCr
  // data and is delivered as 48.
  if (intermediate) {
    if (!knownData) return -1;
  } else if (m_Compression == kKodakCoded && m_Photometric == kPhotometricCFA) {
    if (req == 48) return -1;
    chosen = req == -2 ? 17 : req;
    if (!byteCounts) return -1;
  } else if (!knownData || (req != 48 && req != -2)) {
    return -1;
  }
  if (format) *format = static_cast<_PIXEL_FORMAT>(chosen);

  m_Curve.Alloc(0);
  VekZTiffExifTag curveTag;
  VekZBuffer<uint16_t> values;
  if (note->SearchMakerNoteTag(&curveTag, 2317) == 0 && curveTag.GetFieldType() == VekZTiffExifTypeDefine::FT_SHORT &&
      curveTag.GetSHORT(&values) == 0 && values.GetCount() > 0) {
    if (!m_Curve.Alloc(kCurveEntries)) return -1;
    const int32_t n = std::min(values.GetCount(), kCurveEntries);
    // Fills the table to its full length by repeating the last value: with 1024 values, entries
    // 1024 to 4095 all take number 1023. Lookups clamped to 0 to 4095 therefore stay inside it.
    for (int32_t i = 0; i < kCurveEntries; ++i) m_Curve[i] = values[std::min(i, n - 1)];
  }
  return CheckStripsAndMakeBuffer(storage, width, height, chosen);
}

int16_t VekEISInputBayerDCR::CloseInternal() {
  m_LineBuffer.Alloc(0);
  return 0;
}

// Takes the pointer out under the lock and frees the decoder after giving the lock back. A second
// caller finds null, so the decoder is deleted once. GetLineInternal holds the same lock while it
// decodes, so the decoder cannot vanish in the middle of a row.
void VekEISInputBayerDCR::ReleaseDecoder() {
  VekZDecompressorKodak* decoder = nullptr;
  {
    VekZStBlock<VekZSemaphore> hold(m_DecoderLock);
    decoder = m_pDecoder;
    m_pDecoder = nullptr;
  }
  if (decoder) {
    decoder->Close();
    delete decoder;
  }
}

int16_t VekEISInputBayerDCR::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  // Plain strips need no decoder; GetLineInternal seeks for those rows itself.
  if (st != 0 || m_Compression != kKodakCoded) return st;
  VekZStorage* storage = GetInputStoragePtr();
  const VekZRect image = GetImageRect();
  st = storage && m_StripOffsets.GetCount() > 0
           ? VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(m_StripOffsets[0]), STORAGE_FROM_BEGIN)
           : int16_t{-1};
  auto* decoder = st == 0 ? new (std::nothrow) VekZDecompressorKodak() : nullptr;
  if (st == 0 && !decoder) st = -1;
  if (decoder) {
    {
      VekZStBlock<VekZSemaphore> hold(m_DecoderLock);
      // Puts the new decoder in place and takes out the previous one in one step; the old one is
      // then freed outside the lock.
      std::swap(m_pDecoder, decoder);
    }
    if (decoder) {  // one left over from a read that was never closed
      decoder->Close();
      delete decoder;
    }
    VekZStBlock<VekZSemaphore> hold(m_DecoderLock);
    // Intermediate images may lack byte counts; the decoder is then opened with length 0.
    const int32_t length = m_StripByteCounts.GetCount() > 0 ? static_cast<int32_t>(m_StripByteCounts[0]) : 0;
    // A close on another thread may have taken the decoder away in between.
    st = m_pDecoder == nullptr ? int16_t{-1} : m_pDecoder->Open(storage, length,
                          static_cast<VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION>(m_Photometric),
                          VekZSize(image.Width(), image.Height()), m_bBigEndian);
    if (st == 0) {
      m_DecoderLine = 0;
      VekZBuffer<unsigned short>* curve = m_pDecoder->GetCurve();
      // Copied only when both tables have the full 4096 entries; otherwise the decoder keeps its
      // own curve.
      if (curve && m_Curve.GetCount() == kCurveEntries && curve->GetCount() >= kCurveEntries)
        std::memcpy(curve->GetPtr(), m_Curve.GetPtr(), sizeof(uint16_t) * kCurveEntries);
    }
  }
  if (st != 0) {
    // The lock was given back at the end of the block above, before ReleaseDecoder takes it again.
    // Decoder and base read are both undone, so a failed open leaves nothing to close.
    ReleaseDecoder();
    VekEISInputBayerBase::CloseSequentialRead();
  }
  return st;
}

int16_t VekEISInputBayerDCR::CloseSequentialRead() {
  ReleaseDecoder();
  return VekEISInputBayerBase::CloseSequentialRead();
}

int16_t VekEISInputBayerDCR::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect,
                                             const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) {
  if (!dst) return 0;
  if (m_RowsPerStrip <= 0 || line < 0) return -1;
  const int32_t index = line / m_RowsPerStrip;
  if (index >= m_StripOffsets.GetCount()) return -1;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t W = int64_t{imageRect.right} - imageRect.left;
  if (n <= 0) return 0;
  if (x0 < 0 || x0 + n > W) return -1;
  const int32_t fmt = static_cast<int32_t>(format);
  auto* out = static_cast<uint16_t*>(dst);

  if (m_Compression == kKodakCoded) {
    auto* row = reinterpret_cast<uint16_t*>(m_LineBuffer.GetPtr());
    VekZStBlock<VekZSemaphore> hold(m_DecoderLock);
    // m_DecoderLine is the next row to decode. A row below it has gone by, and that includes the
    // row delivered last.
    if (!row || !m_pDecoder || line < m_DecoderLine) return -1;
    const int64_t needed = W * (m_Photometric == kPhotometricCFA ? 2 : 6);
    if (needed > m_LineBuffer.GetCount()) return -1;
    while (m_DecoderLine <= line) {
      const int16_t st = m_pDecoder->Read(row, static_cast<int32_t>(W));
      if (st != 0) return st;
      ++m_DecoderLine;
    }
    if (fmt == 48 && m_Photometric == kPhotometricYCbCr) {
      const uint16_t* curve = m_Curve.GetCount() == kCurveEntries ? m_Curve.GetPtr() : nullptr;
      for (int64_t i = 0; i < n; ++i) {
        const uint16_t* p = row + 3 * (x0 + i);
        // The buffer is typed as unsigned, but the three values are signed; without the casts a
        // chroma of -1 would count as 65535.
        YCbCrToBGR(static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1]), static_cast<int16_t>(p[2]), curve,
                   out + 3 * i);
      }
      return 0;
    }
    if (fmt == 48 && m_Photometric == kPhotometricRGB) {
      std::memcpy(out, row + 3 * x0, static_cast<size_t>(n) * 6);
      return 0;
    }
    if (fmt == 17 && m_Photometric == kPhotometricCFA) {
      std::memcpy(out, row + x0, static_cast<size_t>(n) * 2);
      return 0;
    }
    return -1;
  }

  const int64_t r = line % m_RowsPerStrip;
  const int64_t base = m_StripOffsets[index];
  auto readAt = [&](int64_t at, void* to, int64_t bytes) -> int16_t {
    // Positions are computed in 64 bits, but the storage helpers take 32-bit values, so anything
    // larger is refused rather than cut off.
    if (at > INT32_MAX || bytes > INT32_MAX) return -1;
    int16_t st = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, to, static_cast<int32_t>(bytes));
    return st;
  };
  if (fmt == 48 && m_BitsPerSample == 16) {
    const int16_t st = readAt(base + (r * W + x0) * 6, out, n * 6);
    if (st != 0) return st;
    // Bytes are swapped only when the file's order differs from the machine's.
    const bool swap = (m_bBigEndian != 0) != (std::endian::native == std::endian::big);
    for (int64_t i = 0; i < n; ++i) {
      uint16_t* p = out + 3 * i;
      if (swap)
        for (int32_t k = 0; k < 3; ++k) p[k] = static_cast<uint16_t>((p[k] >> 8) | (p[k] << 8));
      std::swap(p[0], p[2]);  // red, green, blue in the file
    }
    return 0;
  }
  if (fmt == 17 && m_BitsPerSample == 12) {
    // Two 12-bit samples share three bytes, so an odd column starts in the middle of a byte:
    // column 5 begins at bit 60, halfway through byte 7. The odd flag passed to UnpackPacked12
    // tells it so.
    const int64_t bytes = VekEVRWRawData::PackedRunBytes(x0, n);
    if (bytes > m_LineBuffer.GetCount()) return -1;
    // Must stay the same formula as in CheckStripsAndMakeBuffer, which has tested the strips
    // against the file length with it.
    const int64_t bytesPerRow = (W * 12 + 7) / 8;
    const int16_t st =
        readAt(base + r * bytesPerRow + VekEVRWRawData::PackedRunOffset(x0), m_LineBuffer.GetPtr(), bytes);
    if (st != 0) return st;
    VekEVRWRawData::UnpackPacked12(m_LineBuffer.GetPtr(), (x0 & 1) != 0, out, static_cast<int32_t>(n));
    return 0;
  }
  return -1;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerDCR::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  return VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
}

VekZFileFormatChecker* VekEISInputBayerDCR::FukkatsuNewInstanceSelf() {
  return new (std::nothrow) VekEISInputBayerDCR();
}

VekZString VekEISInputBayerDCR::FukkatsuGetFileExtSelf() const { return VekZString("DCR"); }

uint8_t VekEISInputBayerDCR::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifKodak::PreCheckDCR);
}

uint8_t VekEISInputBayerDCR::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifKodak>(storage, value, &VekZTiffExifKodak::IsValidDCR);
}

// ---- KDC ----

VekEISInputBayerKDC::VekEISInputBayerKDC() {
  const VekZTiffExifKodakKDC prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerKDC::~VekEISInputBayerKDC() = default;

VekEImageServerInput* VekEISInputBayerKDC::NewMySelf() const { return new (std::nothrow) VekEISInputBayerKDC(); }

int16_t VekEISInputBayerKDC::SetIntermediateSubImageNo(int32_t n) {
  // Goes to the general input's method, so the DCR limit of 0 to 2 does not apply; the KDC open
  // makes no use of an intermediate number.
  return VekEImageServerInput::SetIntermediateSubImageNo(n);
}

int16_t VekEISInputBayerKDC::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // Calls the Bayer base directly and not the DCR open, whose sub-image and maker-note rules do
  // not fit here. The strip members must therefore all be set below.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != 16 && req != 17 && req != 48 && req != -2) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_KODAKKDC) return -1;
  const auto* note = static_cast<const VekZTiffExifKodakKDC*>(exif);
  const int32_t width = note->GetExifPixelXDimension();
  const int32_t height = note->GetExifPixelYDimension();
  if (width <= 0 || height <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, width, height);

  int64_t right = 0, bottom = 0;
  switch (note->GetCameraID()) {
    case 3: right = 2600, bottom = 1946; break;
    case 4: right = 3272, bottom = 2450; break;
    default: return -1;
  }
  // Gives 2592 x 1944 pixels for camera 3 and 3264 x 2448 for camera 4, unless the image is
  // smaller and cuts them.
  m_ValidRect = ClipToImage(8, 2, right, bottom, width, height);

  if ((st = SetKodakRawInfo(info, 1.1)) != 0) return st;
  // A tag of 12 values or fewer gives no offset: nothing of an earlier open may stay.
  m_StripOffsets.Alloc(0);
  if ((st = note->GetSubStripOffsetsKDC(&m_StripOffsets)) != 0) return st;
  // The whole image counts as one strip, so any valid line falls into strip 0. Compression 1 keeps
  // OpenSequentialRead from creating a decoder, and 12 bits lead GetLineInternal to the packed
  // path.
  m_RowsPerStrip = height;
  m_BitsPerSample = 12;
  m_ColorAddress = 3;
  m_bBigEndian = note->IsIndeanBig();
  m_Compression = 1;
  m_Photometric = kPhotometricCFA;
  m_Curve.Alloc(0);
  // Two samples take three bytes: 2608 x 1952 pixels make 7636224 bytes. The product is formed in
  // 64 bits so that the test against the 32-bit count is meaningful.
  const int64_t bytes = int64_t{width} * height * 3 / 2;
  if (bytes > UINT32_MAX || !m_StripByteCounts.Alloc(1)) return -1;
  m_StripByteCounts[0] = static_cast<uint32_t>(bytes);
  // Format 17 is assumed when the caller passes no format pointer; it sizes the buffer at two
  // bytes per sample, enough for a packed row.
  return CheckStripsAndMakeBuffer(storage, width, height, format ? static_cast<int32_t>(*format) : 17);
}

VekZObjContainer<VekEImageServer> VekEISInputBayerKDC::CreateSubImageISInternal(VekZStorage* storage,
                                                                                 const VekZTiffExif* container,
                                                                                 _SUBIMAGE_KIND kind, int32_t n) {
  // Only the kinds in this mask are served, from IFD 0; others get an empty container.
  if (!(static_cast<uint32_t>(kind) & 0x00F00700u) || !container) return {};
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  int32_t position = 0;
  const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&position, 0);
  if (!ifd) return {};
  return HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, position, container->IsIndeanBig(), n,
                                                    _PIXEL_FORMAT(32)));
}

VekZFileFormatChecker* VekEISInputBayerKDC::FukkatsuNewInstanceSelf() {
  return new (std::nothrow) VekEISInputBayerKDC();
}

VekZString VekEISInputBayerKDC::FukkatsuGetFileExtSelf() const { return VekZString("KDC"); }

uint8_t VekEISInputBayerKDC::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifKodakKDC::PreCheckKDC);
}

uint8_t VekEISInputBayerKDC::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifKodakKDC>(storage, value, &VekZTiffExifKodakKDC::IsValidKDC);
}
