/*
 * Turns the strips of a TIFF image into pixel rows, or hands the work to the JPEG input base when
 * the image is a JPEG stream. SetTiffInfo comes first: it translates an IFD into a pixel layout,
 * value range, strip tables and compression, kept in members. OpenInternal checks these against
 * the storage and takes the line buffer and the Kodak decoder, GetLineInternal then produces one
 * row per call, and CloseInternal releases decoders and buffer. m_JpegOffset selects the path:
 * zero or more sends opening, reading and closing to the JPEG base.
 */
#include "VekEImageServerInputTiffBase.h"

#include <algorithm>
#include <cstring>

#include "VekEImageInfo.h"
#include "VekEInputRows.h"
#include "VekZDecompressorKodak.h"
#include "VekZDecompressorLZWTiff.h"
#include "VekZEndian.h"
#include "VekZStorage.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

// Reduction factors offered for layouts that can be read reduced, closed by a 0.
const int32_t VekEImageServerInputTiffBase::PyramidAblityArrary[17] = {1, 2,  3,  4,  5,  6,  7,  8, 9,
                                                                       10, 11, 12, 13, 14, 15, 16, 0};
// Full size alone, for the layouts IsPyramidLayout refuses.
const int32_t VekEImageServerInputTiffBase::PyramidAblityOnlyOrgSize[2] = {1, 0};
// The leftmost pixel of a byte is its highest bit: pixel 10 of a row is in byte 1 under mask 32.
const uint8_t VekEImageServerInputTiffBase::s_BitMask[8] = {128, 64, 32, 16, 8, 4, 2, 1};

namespace {

// No LZW code gives more than 65535 bytes: the most a strip of n compressed bytes decodes to.
int64_t TiffBaseLzwCeiling(int64_t n) { return n * 8 / 9 * 65535; }

// Clamps instead of shifting, so a maximum of 65535 becomes 255 and smaller 8-bit values stay as
// they are.
uint8_t TiffBaseLimit255(uint16_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

}  // namespace

VekEImageServerInputTiffBase::VekEImageServerInputTiffBase() = default;

VekEImageServerInputTiffBase::~VekEImageServerInputTiffBase() {
  // Closed here, while this class's CloseInternal is still the one called.
  CloseFile();
  // SetTiffInfo may have made an LZW decoder with no open after it, so the release is not left to
  // CloseFile alone. A repeated call finds the decoders already null.
  CloseInternal();
}

int32_t VekEImageServerInputTiffBase::GetObjectType() const { return OT_INPUT_TIFF; }

VekEImageServerInput* VekEImageServerInputTiffBase::NewMySelf() const { return new VekEImageServerInputTiffBase(); }

// 16-bit RGB qualifies only after OpenInternal has switched it to PF_32; described as PF_64, it is
// read at full size.
bool VekEImageServerInputTiffBase::IsPyramidLayout() const {
  return m_TiffPixelFormat == VekEImageTypeDefine::PF_32 && (m_PixelFormatII == PF2_RGB8 || m_PixelFormatII == PF2_RGB16);
}

const int32_t* VekEImageServerInputTiffBase::GetPyramidAbility() const {
  if (m_JpegOffset >= 0) return VekEImageServerInputJpegBase::GetPyramidAbility();
  // Before any description is set the layout is unknown, and the whole list of factors is offered.
  if (IsPyramidLayout() || (m_TiffPixelFormat == VekEImageTypeDefine::PF_UNKNOWN && m_PixelFormatII == -1)) {
    return PyramidAblityArrary;
  }
  return PyramidAblityOnlyOrgSize;
}

int16_t VekEImageServerInputTiffBase::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_JpegOffset >= 0) return VekEImageServerInputJpegBase::OpenSequentialRead(rect, progress);
  // Refuses a reduced read at the start, since GetLineInternal can skip pixels for the RGB layouts
  // alone.
  if (GetNowPyramidResolutionFact() != 1 && !IsPyramidLayout()) return -1;
  return VekEImageServerInputStorage::OpenSequentialRead(rect, progress);
}

int16_t VekEImageServerInputTiffBase::CloseSequentialRead() {
  if (m_JpegOffset >= 0) return VekEImageServerInputJpegBase::CloseSequentialRead();
  return VekEImageServerInputStorage::CloseSequentialRead();
}

// A negative offset is refused and leaves the members alone. SetTiffInfo relies on this: its
// streamAt answers -1 for a position out of reach.
int16_t VekEImageServerInputTiffBase::SetJpegInfo(int32_t offset) {
  if (offset < 0) return -1;
  m_JpegOffset = offset;
  return 0;
}

// Stores a ready description without testing it against a storage; sizes are checked by
// OpenInternal, and strip numbers and rows per strip by GetLineInternal. The offsets must already
// be storage positions.
int16_t VekEImageServerInputTiffBase::SetTiffInfo(_PIXEL_FORMAT format, int32_t formatII, const _VEKZRECT& rect,
                                                  const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                                                  int32_t rowsPerStrip, const VekZBuffer<uint32_t>& offsets,
                                                  _COMPRESSION compression, _PHOTOMETRICINTERPRETATION photometric,
                                                  unsigned char bigEndian, const VekZBuffer<uint32_t>* byteCounts) {
  // The Kodak decoder is opened with the strip's byte count, so that compression cannot do without
  // the table.
  if (!byteCounts && compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK) return -1;
  m_TiffPixelFormat = format;
  m_PixelFormatII = formatII;
  m_StoredRect = rect;
  m_Minimum = minimum;
  m_Maximum = maximum;
  m_RowsPerStrip = rowsPerStrip;
  m_StripOffsets = offsets;
  if (byteCounts) {
    m_StripByteCounts = *byteCounts;
  } else {
    // An empty table drops the counts of an earlier description. Uncompressed rows do not use it,
    // and DecodeLZWBuffer refuses a strip it does not list.
    m_StripByteCounts.DeleteFunc();
  }
  m_Compression = compression;
  m_Photometric = photometric;
  m_bBigEndian = bigEndian;
  // Puts the server back on the strip path if an earlier description was a JPEG stream.
  m_JpegOffset = -1;
  return 0;
}

// Accepts no further layout here. SetTiffInfo takes 0 as acceptance and then uses the maximum,
// pixel format, layout and photometric value left in the reference arguments.
int16_t VekEImageServerInputTiffBase::IsEnableFormat(const int32_t&, const int32_t&, const _COMPRESSION&,
                                                     _VEKZPIXEL64&, _PIXEL_FORMAT&, int32_t&, int32_t&) {
  return -1;
}

// Counterpart of IsEnableFormat: GetLineInternal sends 32-bit rows of a layout it does not know
// here, and this class refuses them.
int16_t VekEImageServerInputTiffBase::GetLineInternalSub(const int32_t&, VekZBuffer<unsigned char>&, VekZStorage*,
                                                         const VekZBuffer<uint32_t>&, const int32_t&,
                                                         const _VEKZRECT&, const int32_t&, const VekZRect&,
                                                         const VekZRect&, const int32_t&, const int32_t&,
                                                         _VEKZPIXEL32*, const _VEKZPIXEL64&) {
  return -1;
}

// Translates an IFD in a fixed order: JPEG streams first, then the pixel layout from bits,
// samples, photometric value and compression, then the value range, then the strip tables. For
// example, 8 bits, 3 samples and compression 1 give PF_32 with PF2_RGB8 and a maximum of 255. A
// combination that matches nothing is refused.
int16_t VekEImageServerInputTiffBase::SetTiffInfo(const VekZTiffExifIFD* ifd, int32_t baseOffset,
                                                  unsigned char bigEndian) {
  if (!ifd) return -1;
  int32_t compression = ifd->GetCompression();
  // A compression reported as -1 is read as uncompressed.
  if (compression == -1) compression = VekZTiffExifTypeDefine::TIFF_COMPRESSION_NONE;
  // TIFF's defaults: one sample of one bit.
  int32_t bits = ifd->GetBitsPerSample();
  if (bits == INT32_MIN) bits = 1;
  int32_t spp = ifd->GetSamplesPerPixel();
  if (spp == INT32_MIN) spp = 1;
  int32_t photometric = ifd->GetPhotometricInterpretation();
  const int32_t jpegFormat = ifd->GetJpegInterchangeFormat();

  // A stream the storage's positions cannot reach is refused.
  const auto streamAt = [baseOffset](int64_t offset) -> int32_t {
    const int64_t at = int64_t{baseOffset} + offset;
    return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
  };
  // A JPEG stream offset wins over whatever compression the IFD states; a negative value means
  // there is none.
  if (jpegFormat >= 0) return SetJpegInfo(streamAt(jpegFormat));
  if (compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_OLDJPEG ||
      (compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_JPEG && bits == 8 && photometric == 6)) {
    // The object type separates the whole-file input from this class, which also opens single IFDs
    // of a container. Compression 7 is refused for the former, while old-style JPEG goes through
    // for both.
    if (GetObjectType() == OT_INPUT_TIFF2 && compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_JPEG) return -1;
    VekZBuffer<uint32_t> offsets;
    if (ifd->GetStripOffsets(&offsets) != 0 || offsets.GetCount() < 1) return -1;
    // The first strip's offset is taken as the start of the stream; further strips are not looked
    // at.
    return SetJpegInfo(streamAt(offsets[0]));
  }

  const int32_t width = ifd->GetImageWidth();
  const int32_t length = ifd->GetImageLength();
  if (width <= 0 || length <= 0) return -1;

  // A missing photometric value (-1) fits both tests, so the sample count decides between colour
  // and grey.
  const bool rgbPhoto = photometric == -1 || photometric == 2;
  const bool greyPhoto = photometric == -1 || photometric == 0 || photometric == 1;
  uint16_t max = 0;
  _PIXEL_FORMAT format = VekEImageTypeDefine::PF_UNKNOWN;
  int32_t formatII = -1;
  _VEKZPIXEL64 hookMax{0, 0, 0, 0};
  bool lzw = false;
  if (bits == 8 && spp == 3 && rgbPhoto && compression == 1) {
    max = 255, format = VekEImageTypeDefine::PF_32, formatII = PF2_RGB8, photometric = 2;
  } else if (bits == 8 && spp == 1 && greyPhoto && compression == 1) {
    max = 255, format = VekEImageTypeDefine::PF_32, formatII = PF2_GREY8;
    // Without a photometric value grey is taken as 0, white is zero, and GetLineInternal then
    // inverts the samples.
    if (photometric == -1) photometric = 0;
  } else if (bits == 16 && spp == 3 && rgbPhoto && compression == 1) {
    max = 65535, format = VekEImageTypeDefine::PF_64, formatII = PF2_RGB16, photometric = 2;
  } else if (bits == 12 && spp == 3 && photometric == 6 && compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK) {
    // The samples have 12 bits, but the rows are delivered as 8-bit pixels, hence the maximum of
    // 255.
    max = 255, format = VekEImageTypeDefine::PF_32, formatII = PF2_KODAK_YCC12;
  } else if (bits == 1 && spp == 1 && greyPhoto && compression == 1) {
    max = 255, format = VekEImageTypeDefine::PF_32, formatII = PF2_BILEVEL;
    if (photometric == -1) photometric = 0;
  } else {
    const _COMPRESSION c = static_cast<_COMPRESSION>(compression);
    // The hook is asked after the uncompressed and Kodak layouts and before LZW, so an override
    // can claim an LZW file first.
    if (IsEnableFormat(bits, spp, c, hookMax, format, formatII, photometric) == 0) {
      // Zero marks a layout taken by the hook, whose own maximum is then used below.
      max = 0;
    } else if (bits == 8 && spp == 3 && rgbPhoto && compression == 5) {
      max = 255, format = VekEImageTypeDefine::PF_32, formatII = PF2_RGB8, photometric = 2, lzw = true;
    } else if (bits == 16 && spp == 3 && rgbPhoto && compression == 5) {
      max = 65535, format = VekEImageTypeDefine::PF_64, formatII = PF2_RGB16, photometric = 2, lzw = true;
    } else {
      return -1;
    }
  }
  // A built-in layout gets its maximum in all four channels, alpha included: 65535 each for 16-bit
  // RGB.
  _VEKZPIXEL64 maximum = formatII != -1 && max != 0 ? _VEKZPIXEL64{max, max, max, max} : hookMax;
  if (lzw) {
    auto* decompressor = new VekZDecompressorLZWTiff();
    // The member holds the decoder before InitData runs, so a failing return leaves nothing behind
    // that has no owner.
    m_LZW.ReleaseAndSet(decompressor);
    const int16_t status = decompressor->InitData(ifd);
    if (status != 0) return status;
    decompressor->SetIndeanBig(bigEndian);
  }

  // The value range: ReferenceBlackWhite (black and white per sample, red first), else the
  // minimum and maximum sample values.
  _VEKZPIXEL64 minimum{0, 0, 0, 0};
  // ReferenceBlackWhite is stored as rationals: read as numbers whatever its type.
  VekZBuffer<double> refBW;
  VekZBuffer<uint16_t> minValues, maxValues;
  const auto limit = [](double v) {
    // The negated test also catches NaN, which becomes 0 like negative values. 300.7 gives 300,
    // and 65536 or more gives 65535.
    return static_cast<uint16_t>(!(v > 0) ? 0 : v >= 65536 ? 65535 : static_cast<uint32_t>(v));
  };
  const VekZTiffExifTag* refTag = ifd->FindTag(532);
  // Needs exactly two numbers per sample, 6 for RGB or 2 for grey. With any other count the sample
  // value tags below are used instead.
  if (refTag && refTag->GetFLT64(&refBW) == 0 && refBW.GetCount() == 2 * spp && (spp == 3 || spp == 1)) {
    if (spp == 3) {
      // The file lists red, green, blue while the pixel starts with blue: 0,255,128,255,128,255
      // gives a minimum of red 0, green 128 and blue 128. Alpha keeps the layout's maximum, which
      // later fills the alpha of the output pixels.
      minimum.b = limit(refBW[4]), minimum.g = limit(refBW[2]), minimum.r = limit(refBW[0]);
      maximum.b = limit(refBW[5]), maximum.g = limit(refBW[3]), maximum.r = limit(refBW[1]);
    } else {
      minimum.b = minimum.g = minimum.r = limit(refBW[0]);
      maximum.b = maximum.g = maximum.r = limit(refBW[1]);
    }
  } else {
    // A table whose count differs from the samples per pixel is ignored, and the default of the
    // layout stays.
    if (ifd->GetMinSampleValue(&minValues) == 0 && minValues.GetCount() == spp) {
      if (spp == 3) minimum.b = minValues[2], minimum.g = minValues[1], minimum.r = minValues[0];
      if (spp == 1) minimum.b = minimum.g = minimum.r = minValues[0];
    }
    if (ifd->GetMaxSampleValue(&maxValues) == 0 && maxValues.GetCount() == spp) {
      if (spp == 3) maximum.b = maxValues[2], maximum.g = maxValues[1], maximum.r = maxValues[0];
      if (spp == 1) maximum.b = maximum.g = maximum.r = maxValues[0];
    }
  }

  VekZBuffer<uint32_t> offsets;
  if (ifd->GetStripOffsets(&offsets) != 0 || offsets.GetCount() < 1) return -1;
  for (int32_t i = 0; i < offsets.GetCount(); ++i) {
    // Makes the offset a storage position: offset 8 with a base of 12 gives 20. ReadAt refuses
    // positions above INT32_MAX, and so also the UINT32_MAX marker.
    const int64_t at = int64_t{offsets[i]} + baseOffset;
    // An offset the storage cannot reach stays unreachable (reading it fails).
    offsets[i] = at < 0 || at > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at);
  }
  int32_t rows = ifd->GetRowsPerStrip();
  // Without a usable rows per strip the image is shared out evenly, rounded up: 100 rows in 3
  // strips give 34, so the last strip holds rows 68 to 99. Rounding down would send the last rows
  // to a fourth strip.
  if (rows <= 0) rows = static_cast<int32_t>((int64_t{length} + offsets.GetCount() - 1) / offsets.GetCount());
  VekZBuffer<uint32_t> counts;
  // Missing byte counts are no failure here; a null table is passed on, and the other SetTiffInfo
  // refuses it for Kodak.
  const bool hasCounts = ifd->GetStripByteCounts(&counts) == 0;
  const _VEKZRECT rect{0, 0, width, length};
  return SetTiffInfo(format, formatII, rect, minimum, maximum, rows, offsets, static_cast<_COMPRESSION>(compression),
                     static_cast<_PHOTOMETRICINTERPRETATION>(photometric), bigEndian, hasCounts ? &counts : nullptr);
}

// Settles the pixel format, the reduction and the output size, tests that one row can come from
// this storage, and then takes the decoder and the buffer. The outputs are written at the end, so
// on the strip path a failed open leaves them untouched.
int16_t VekEImageServerInputTiffBase::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested,
                                                   _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                                                   _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                                   VekEImageInfo* info) {
  // The JPEG stream of a TIFF is the JPEG input base's, from the stream's first byte.
  if (m_JpegOffset >= 0) {
    if (!storage) return -1;
    const int16_t status = VekZStorageTools::SeekStorage(storage, m_JpegOffset, STORAGE_FROM_BEGIN);
    if (status != 0) return status;
    return VekEImageServerInputJpegBase::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  }
  if (m_TiffPixelFormat == VekEImageTypeDefine::PF_UNKNOWN || !storage) return -1;
  if (requested != VekEImageTypeDefine::PF_CHOOSE) {
    // 16-bit RGB may be delivered as 8-bit pixels. The value range is brought to the same scale,
    // 65535 / 256 giving 255, and the switch to PF_32 makes the layout readable at reduced size.
    // Any other change of format is refused.
    if (requested == VekEImageTypeDefine::PF_32 && m_PixelFormatII == PF2_RGB16) {
      m_TiffPixelFormat = VekEImageTypeDefine::PF_32;
      for (uint16_t* v : {&m_Minimum.b, &m_Minimum.g, &m_Minimum.r, &m_Minimum.a, &m_Maximum.b, &m_Maximum.g,
                          &m_Maximum.r, &m_Maximum.a}) {
        *v = static_cast<uint16_t>(*v / 256);
      }
    } else if (requested != m_TiffPixelFormat) {
      return -1;
    }
  }
  const int32_t storedWidth = m_StoredRect.right - m_StoredRect.left;
  const int32_t storedHeight = m_StoredRect.bottom - m_StoredRect.top;
  if (storedWidth <= 0 || storedHeight <= 0) return -1;
  if (GetPyramidAutomatic() >= 0) {
    // The factor follows from the longer side and has to be set before the output rectangle is
    // computed from it.
    VekEImageServer::SetPyramid(CalcPyramidAutomaticResolutionFact(std::max(storedWidth, storedHeight)));
  }
  const int32_t p = std::max(GetNowPyramidResolutionFact(), 1);
  // The division drops the remainder, so each output pixel has a full step of stored pixels: 1001
  // columns at factor 4 give 250, and the last one starts at column 996.
  m_OutputRect = _VEKZRECT{m_StoredRect.left / p, m_StoredRect.top / p, m_StoredRect.right / p, m_StoredRect.bottom / p};

  // What one row needs of the file, before memory is taken for it: uncompressed rows lie in
  // the storage, an LZW strip cannot decode to more than its bytes allow, and every Kodak
  // row holds at least a length table of half a byte per pixel.
  const int64_t length = storage->GetLength();
  const int64_t rowBytes = int64_t{storedWidth} * (m_PixelFormatII == PF2_RGB16 ? 6 : 3);
  if (m_Compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_LZW) {
    if (rowBytes > TiffBaseLzwCeiling(length)) return -1;
  } else if (m_Compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK) {
    if ((int64_t{storedWidth} + 1) / 2 > length) return -1;
  } else if (m_PixelFormatII == PF2_BILEVEL || m_PixelFormatII == PF2_GREY8 || m_PixelFormatII == PF2_RGB8 ||
             m_PixelFormatII == PF2_RGB16) {
    // Bilevel rows are padded to whole bytes: 10 pixels take 2 bytes. A single row is tested here;
    // a file cut off further down fails when the missing row is read.
    const int64_t stored = m_PixelFormatII == PF2_BILEVEL  ? (int64_t{storedWidth} + 7) / 8
                           : m_PixelFormatII == PF2_GREY8 ? int64_t{storedWidth}
                                                          : rowBytes;
    if (stored > length) return -1;
  }
  // Keeps the 32-bit product in the Alloc call below from overflowing; the widest row allowed is
  // 357913941 pixels.
  if (int64_t{storedWidth} * 6 > INT32_MAX) return -1;

  if (m_Compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK) {
    // Kodak data is read as one continuous strip, so exactly one byte count is accepted.
    if (m_StripByteCounts.GetCount() != 1) return -1;
    auto* kodak = new VekZDecompressorKodak();
    m_Kodak.ReleaseAndSet(kodak);
    // Open is given no offset, so the storage must stand at the strip's first byte beforehand. The
    // cap keeps a large offset from turning negative in the cast.
    if (VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(std::min<uint32_t>(m_StripOffsets[0], INT32_MAX)),
                                      STORAGE_FROM_BEGIN) != 0) {
      return -1;
    }
    const int16_t status = kodak->Open(storage, static_cast<int32_t>(std::min<uint32_t>(m_StripByteCounts[0], INT32_MAX)),
                                       static_cast<_PHOTOMETRICINTERPRETATION>(m_Photometric),
                                       VekZSize(storedWidth, storedHeight), m_bBigEndian);
    if (status != 0) return status;
  }
  // Six bytes per pixel hold three 16-bit samples, enough for a 16-bit RGB row and for the triples
  // the Kodak decoder writes.
  if (!m_LineBuffer.Alloc(storedWidth * 6)) return -1;

  *format = m_TiffPixelFormat;
  *imageRect = m_OutputRect;
  *minimum = m_Minimum;
  *maximum = m_Maximum;
  if (info) info->SetPixelFormatII(m_PixelFormatII);
  return 0;
}

// Reads n bytes into the start of the line buffer, overwriting the previous read. The buffer is
// not grown here: a request larger than it is refused, so the caller must have sized it first.
int16_t VekEImageServerInputTiffBase::ReadAt(VekZStorage* storage, int64_t offset, int32_t n) {
  if (offset < 0 || offset > INT32_MAX || n < 0 || n > m_LineBuffer.GetCount()) return -1;
  const int16_t status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(offset), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  return VekZStorageTools::ReadStorage(storage, m_LineBuffer.GetPtr(), n);
}

// Decodes a whole strip at once and leaves the result in the decoder, so the following rows of the
// same strip cost no further read.
int16_t VekEImageServerInputTiffBase::DecodeLZWBuffer(VekZStorage* storage, int32_t strip) {
  VekZDecompressorLZWTiff* lzw = m_LZW.PeekContents();
  if (!lzw) return -1;
  // The strip is already decoded. The sign test keeps a negative strip number from matching a
  // decoder that reports a negative one.
  if (lzw->GetStripeNo() == strip && strip >= 0) return 0;
  // The compressed bytes of the strip are known only from the byte counts.
  if (strip < 0 || strip >= m_StripOffsets.GetCount() || strip >= m_StripByteCounts.GetCount()) return -1;
  const uint32_t count = m_StripByteCounts[strip];
  const int64_t offset = m_StripOffsets[strip];
  // Tested before the allocation, so a false byte count cannot ask for more memory than the
  // storage has bytes. The sum is 64-bit and does not wrap.
  if (offset + count > storage->GetLength()) return -1;
  const int32_t n = static_cast<int32_t>(count);
  // A compressed strip is often longer than the row the buffer was sized for. The buffer keeps the
  // larger size afterwards.
  if (m_LineBuffer.GetCount() < n && !m_LineBuffer.Alloc(n)) return -1;
  int16_t status = ReadAt(storage, offset, n);
  if (status != 0) return status;
  return lzw->DecodeLzwBuffer(m_LineBuffer.GetPtr(), n, strip);
}

// Delivers the pixels of seqRect for one output line. The line is mapped to a stored row, then to
// a strip and a row within it, and the bytes are fetched and converted to the asked format. Except
// with Kodak data, whose rows come in order, lines may be asked for in any order.
int16_t VekEImageServerInputTiffBase::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                                      const VekZRect& imageRect, const VekZRect& seqRect,
                                                      const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                                                      int32_t line) {
  if (m_JpegOffset >= 0) {
    return VekEImageServerInputJpegBase::GetLineInternal(storage, dst, format, imageRect, seqRect, minimum, maximum,
                                                         line);
  }
  // A line without a destination is skipped (the Kodak decoder passes over its row when a
  // later line is read).
  if (dst == nullptr) return 0;
  const int32_t p = std::max(GetNowPyramidResolutionFact(), 1);
  const bool rgb = m_PixelFormatII == PF2_RGB8 || m_PixelFormatII == PF2_RGB16;
  // Reduction works by skipping stored pixels, which is done below for 32-bit output of the RGB
  // layouts.
  if (p != 1 && !(format == VekEImageTypeDefine::PF_32 && rgb)) return -1;
  if (m_RowsPerStrip <= 0) return -1;
  const int64_t r = int64_t{line} * p;
  const int64_t s64 = r / m_RowsPerStrip;
  const int32_t q = static_cast<int32_t>(r % m_RowsPerStrip);
  const int32_t n = static_cast<int32_t>(seqRect.Width());
  // Columns between the image's left edge and the wanted part, counted in output pixels; reduced
  // reads multiply it by p.
  const int32_t d = seqRect.left - imageRect.left;
  // The stored width, not the output width, separates rows in a strip: 1000 columns at factor 4
  // give wi = 250, but the next row still starts 1000 pixels on.
  const int32_t ws = m_StoredRect.right - m_StoredRect.left;
  const int32_t wi = static_cast<int32_t>(imageRect.Width());
  if (n <= 0) return 0;
  if (d < 0) return -1;
  // A strip the file's tables do not list.
  if (m_PixelFormatII != PF2_KODAK_YCC12 && (s64 < 0 || s64 >= m_StripOffsets.GetCount())) return -1;
  const int32_t s = static_cast<int32_t>(s64);
  const bool lzw = m_Compression == VekZTiffExifTypeDefine::TIFF_COMPRESSION_LZW;
  const VekZEndian order(m_bBigEndian);
  const uint8_t alpha8 = TiffBaseLimit255(maximum.a);

  // The bytes of the row's pixels from pixel `first` on, `pixels` of pixelBytes each: from
  // the decoded LZW strip or read from the file into the line buffer.
  const auto source = [&](int64_t first, int64_t pixels, int32_t pixelBytes, const uint8_t** out) -> int16_t {
    // The strip is decoded or found ready, and the pointer goes straight into the decoder's
    // buffer. It holds until another strip is decoded.
    if (lzw) {
      const int16_t status = DecodeLZWBuffer(storage, s);
      if (status != 0) return status;
      const VekZDecompressorLZWTiff* decoder = m_LZW.PeekContents();
      // A strip may decode to fewer bytes than its rows need; rows that are complete are still
      // delivered, those beyond the end fail.
      if ((first + pixels) * pixelBytes > decoder->GetDecodeSize()) return -1;
      *out = decoder->GetDecodeBuffer() + first * pixelBytes;
      return 0;
    }
    if (m_Compression != VekZTiffExifTypeDefine::TIFF_COMPRESSION_NONE) return -1;
    // Reads just the wanted pixels of the row. The cap keeps the cast from wrapping, and ReadAt
    // then refuses a count larger than the buffer.
    const int16_t status = ReadAt(storage, int64_t{m_StripOffsets[s]} + first * pixelBytes,
                                  static_cast<int32_t>(std::min<int64_t>(pixels * pixelBytes, INT32_MAX)));
    *out = m_LineBuffer.GetPtr();
    return status;
  };

  if (format == VekEImageTypeDefine::PF_32) {
    auto* out = static_cast<_VEKZPIXEL32*>(dst);
    switch (m_PixelFormatII) {
      case PF2_BILEVEL: {
        if (m_Photometric != 0 && m_Photometric != 1) return -1;
        if (m_Compression != VekZTiffExifTypeDefine::TIFF_COMPRESSION_NONE) return -1;
        // Rows start on a byte boundary, so a width of 20 takes 3 bytes.
        const int64_t bytesPerRow = (int64_t{wi} + 7) / 8;
        // The wanted part may start inside a byte. With d = 10 and n = 6 the read starts one byte
        // in, bit0 is 2, and (2 + 6 + 7) / 8 = 1 byte covers the pixels.
        const int32_t bit0 = d % 8;
        const int32_t bytes = (bit0 + n + 7) / 8;
        const int16_t status = ReadAt(storage, int64_t{m_StripOffsets[s]} + bytesPerRow * q + d / 8, bytes);
        if (status != 0) return status;
        const uint8_t* row = m_LineBuffer.GetPtr();
        const _VEKZPIXEL32 black{TiffBaseLimit255(m_Minimum.b), TiffBaseLimit255(m_Minimum.g), TiffBaseLimit255(m_Minimum.r), alpha8};
        const _VEKZPIXEL32 white{TiffBaseLimit255(maximum.b), TiffBaseLimit255(maximum.g), TiffBaseLimit255(maximum.r), alpha8};
        // With photometric 0 a set bit is black, with 1 it is white.
        const _VEKZPIXEL32& set = m_Photometric == 0 ? black : white;
        const _VEKZPIXEL32& clear = m_Photometric == 0 ? white : black;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t b = bit0 + i;
          out[i] = (row[b / 8] & s_BitMask[b % 8]) ? set : clear;
        }
        return 0;
      }
      case PF2_GREY8: {
        if (m_Photometric != 0 && m_Photometric != 1) return -1;
        if (m_Compression != VekZTiffExifTypeDefine::TIFF_COMPRESSION_NONE) return -1;
        const int16_t status = ReadAt(storage, int64_t{m_StripOffsets[s]} + int64_t{wi} * q + d, n);
        if (status != 0) return status;
        const uint8_t* row = m_LineBuffer.GetPtr();
        // XOR with 255 inverts the sample for photometric 0, where zero is white: a stored 0
        // becomes 255 and 200 becomes 55.
        const uint8_t flip = m_Photometric == 0 ? 255 : 0;
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t v = static_cast<uint8_t>(row[i] ^ flip);
          out[i] = _VEKZPIXEL32{v, v, v, alpha8};
        }
        return 0;
      }
      case PF2_RGB8: {
        const uint8_t* row = nullptr;
        // Positions count in stored pixels from the strip's start: with 1000 columns, q = 2, d =
        // 10 and p = 4 the first is 2040, and 50 output pixels span 200 stored ones.
        const int16_t status = source(int64_t{ws} * q + int64_t{d} * p, int64_t{n} * p, 3, &row);
        if (status != 0) return status;
        if (p == 1) {
          VekEInputWidenRow(row, n, true, alpha8, reinterpret_cast<uint8_t*>(out));
          return 0;
        }
        const int32_t step = 3 * p;
        // Takes the first of each p stored pixels without averaging, and turns red, green, blue
        // into the pixel's blue-first order.
        for (int32_t i = 0; i < n; ++i, row += step) out[i] = _VEKZPIXEL32{row[2], row[1], row[0], alpha8};
        return 0;
      }
      case PF2_RGB16: {
        const uint8_t* row = nullptr;
        const int16_t status = source(int64_t{ws} * q + int64_t{d} * p, int64_t{n} * p, 6, &row);
        if (status != 0) return status;
        const int32_t step = 6 * p;
        for (int32_t i = 0; i < n; ++i, row += step) {
          // Keeps the high byte of each 16-bit sample, read in the file's byte order: 0x1234 gives
          // 0x12.
          out[i] = _VEKZPIXEL32{static_cast<uint8_t>(order.GetWORD(row + 4) >> 8),
                                static_cast<uint8_t>(order.GetWORD(row + 2) >> 8),
                                static_cast<uint8_t>(order.GetWORD(row) >> 8), alpha8};
        }
        return 0;
      }
      case PF2_KODAK_YCC12: {
        VekZDecompressorKodak* kodak = m_Kodak.PeekContents();
        if (m_Compression != VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK || m_StripOffsets.GetCount() != 1 || !kodak) {
          return -1;
        }
        // The decoder writes whole stored rows into the line buffer, so the wanted columns must
        // lie within the stored width.
        if (int64_t{d} + n > ws) return -1;
        auto* values = reinterpret_cast<unsigned short*>(m_LineBuffer.GetPtr());
        // The decoder gives its rows in order, from the first: rows above the line are
        // decoded and passed over; a row already passed cannot come again.
        if (kodak->GetCurrentLine() > line) return -1;
        int16_t status = 0;
        while (status == 0 && kodak->GetCurrentLine() <= line) status = kodak->Read(values, 0);
        // After the loop the buffer holds the asked row in full width; a decoding error on any row
        // before it also ends here.
        if (status != 0) return status;
        for (int32_t i = 0; i < n; ++i) {
          // The first of the three values per pixel fills blue, green and red alike, so the result
          // is grey: 1600 / 8 gives 200.
          const uint8_t v = static_cast<uint8_t>(static_cast<int16_t>(values[3 * (d + i)]) / 8);
          out[i] = _VEKZPIXEL32{v, v, v, alpha8};
        }
        return 0;
      }
      default:
        // A layout accepted by the hook in SetTiffInfo is converted by its counterpart, which
        // receives the strip, the row within it and the factor.
        return GetLineInternalSub(m_PixelFormatII, m_LineBuffer, storage, m_StripOffsets, s, m_StoredRect, q, seqRect,
                                  imageRect, p, n, out, maximum);
    }
  }
  if (format == VekEImageTypeDefine::PF_48 || format == VekEImageTypeDefine::PF_64) {
    // Four 16-bit channels are delivered from 16-bit files alone; PF_48 also accepts 8-bit RGB.
    if (format == VekEImageTypeDefine::PF_64 && m_PixelFormatII != PF2_RGB16) return -1;
    if (m_PixelFormatII != PF2_RGB16 && m_PixelFormatII != PF2_RGB8) return -1;
    const bool sixteen = m_PixelFormatII == PF2_RGB16;
    const uint8_t* row = nullptr;
    // Reduced reads were refused above for these formats, so the output width serves as the row
    // length and no factor appears.
    const int16_t status = source(int64_t{wi} * q + d, n, sixteen ? 6 : 3, &row);
    if (status != 0) return status;
    if (format == VekEImageTypeDefine::PF_64) {
      auto* out = static_cast<_VEKZPIXEL64*>(dst);
      for (int32_t i = 0; i < n; ++i, row += 6) {
        // Samples are passed on unscaled, with only the byte order and the channel order changed.
        out[i] = _VEKZPIXEL64{order.GetWORD(row + 4), order.GetWORD(row + 2), order.GetWORD(row), maximum.a};
      }
      return 0;
    }
    auto* out = static_cast<_VEKZPIXEL48*>(dst);
    if (sixteen) {
      for (int32_t i = 0; i < n; ++i, row += 6) {
        // Scales from 0..65535 to 0..maximum: with a maximum of 255, sample 32768 gives 127. The
        // largest product, 65535 * 65535, still fits 32 unsigned bits.
        out[i] = _VEKZPIXEL48{static_cast<uint16_t>(uint32_t{order.GetWORD(row + 4)} * maximum.b / 65535),
                              static_cast<uint16_t>(uint32_t{order.GetWORD(row + 2)} * maximum.g / 65535),
                              static_cast<uint16_t>(uint32_t{order.GetWORD(row)} * maximum.r / 65535)};
      }
    } else {
      for (int32_t i = 0; i < n; ++i, row += 3) {
        // Widens 8-bit samples to the range asked for: with a maximum of 65535, sample 128 gives
        // 32896.
        out[i] = _VEKZPIXEL48{static_cast<uint16_t>(uint32_t{row[2]} * maximum.b / 255),
                              static_cast<uint16_t>(uint32_t{row[1]} * maximum.g / 255),
                              static_cast<uint16_t>(uint32_t{row[0]} * maximum.r / 255)};
      }
    }
    return 0;
  }
  return -1;
}

// Releases what opening and reading took; the description set by SetTiffInfo stays, apart from the
// LZW decoder. That one is made in SetTiffInfo, so an LZW image needs a new description before its
// rows can be read again, whereas OpenInternal makes the Kodak decoder anew.
int16_t VekEImageServerInputTiffBase::CloseInternal() {
  if (m_JpegOffset >= 0) return VekEImageServerInputJpegBase::CloseInternal();
  // Close goes before the release below, while the decoder still exists; on an image without one
  // the pointer is null and the step is skipped.
  if (VekZDecompressorKodak* kodak = m_Kodak.PeekContents()) kodak->Close();
  m_Kodak.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  if (VekZDecompressorLZWTiff* lzw = m_LZW.PeekContents()) lzw->LZWCleanup();
  m_LZW.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_LineBuffer.DeleteFunc();
  return 0;
}
