/*
 * Writes a source's rows as a TIFF or DNG file with one strip a row. MakeContainer builds the tags
 * and strip tables without touching the storage; the rows are then converted one by one and put
 * where the tables say. DoOutputInternal reads a rendered server and, for LZW, rewrites the strip
 * tags once the real sizes are known. DoOutputStreamed writes the rows while a thumbnail is
 * reduced from the same lines, then puts a container with that thumbnail over the provisional one.
 * The uncompressed routes therefore depend on strip offsets that do not move once rows are
 * written.
 */
#include "VekEImageOutputTiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageOutputDNG.h"
#include "VekEImageRowTee.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerTccb.h"
#include "VekZEncoderLZWTiff.h"
#include "VekZEndian.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"
#include "VekZProgress.h"

namespace {

// All four count as DNG, but MakeContainer derives a container for WF_DNG_RGB and WF_DNG_CFA alone
// and refuses the other two with -1.
bool IsDngWriteFormatForTiff(int32_t f) {
  return f == VekEImageTypeDefine::WF_DNG_RGB || f == VekEImageTypeDefine::WF_DNG_CFA ||
         f == VekEImageTypeDefine::WF_DNG_162 || f == VekEImageTypeDefine::WF_DNG_298;
}

// The bytes of one converted row: R, G, B samples of the output bits, or the source's one
// 16-bit sample as read.
int32_t ConvertedRowBytesForTiff(int32_t width, int32_t bits, int32_t srcFormat) {
  // For 4000 pixels: 8000 bytes with one 16-bit sample, 12000 as 8-bit R, G, B and 24000 as 16-bit
  // R, G, B. MakeContainer holds the strip table against this number.
  if (bits == 16 && (srcFormat == VekEImageTypeDefine::PF_16 || srcFormat == VekEImageTypeDefine::PF_BAYER))
    return width * 2;
  return width * 3 * (bits / 8);
}

// The 16-bit values of every 8-bit sample, one table a channel: ConvertPixelFormat2RGB's own
// results for a row holding each value 0 to 255 in all three channels. [0] red, [1] green,
// [2] blue.
using TiffWideTables = std::array<std::array<uint16_t, 256>, 3>;

// Runs the conversion once over 256 greys, so that a row needs three look-ups a pixel. This rests
// on each channel's result depending on that channel's value alone.
TiffWideTables MakeTiffWideTables(const _VEKZPIXEL64& srcMax, const _VEKZPIXEL64& maximum) {
  _VEKZPIXEL32 every[256];
  for (int32_t v = 0; v < 256; ++v) {
    const uint8_t value = static_cast<uint8_t>(v);
    every[v] = {value, value, value, 0};
  }
  _VEKZPIXEL48 wide[256];
  VekEImageBasicFunctions::ConvertPixelFormat2RGB(every, wide, 256, srcMax, maximum);
  TiffWideTables tables;
  for (int32_t v = 0; v < 256; ++v) {
    // ConvertPixelFormat2RGB stores red, green, blue in the record's three places.
    tables[0][v] = wide[v].b;
    tables[1][v] = wide[v].g;
    tables[2][v] = wide[v].r;
  }
  return tables;
}

#if defined(__x86_64__)
// R, G, B of 64-bit pixels (B, G, R, A samples) as the file's little-endian 16-bit samples, two
// pixels a shuffle. Each store writes 16 bytes of which 12 are the pair's: the pixels whose
// store would pass the row's end are left over. The pixels done.
__attribute__((target("ssse3"))) int32_t WideRowOfPixel64Ssse3(const unsigned char* s, unsigned char* d,
                                                               int32_t W) {
  // Takes bytes 4-5, 2-3 and 0-1 of each 8-byte pixel, which are R, G and B, and drops the alpha.
  // The four -1 entries store zeros that the next store, or the caller's plain loop, overwrites.
  const __m128i order = _mm_setr_epi8(4, 5, 2, 3, 0, 1, 12, 13, 10, 11, 8, 9, -1, -1, -1, -1);
  int32_t x = 0;
  // A store covers 16 bytes, more than two pixels of 6, so three pixels must still fit in the row.
  // With W = 5 the pairs at 0 and 2 are done and 4 is returned; with W = 4 the result is 2.
  for (; x + 3 <= W; x += 2, s += 16, d += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order));
  return x;
}

// Asked once and kept. The shuffle function is compiled for SSSE3 whatever the rest of the build
// targets, so it must not be called where this is false.
bool WideRowShuffleAvailable() {
  static const bool available = __builtin_cpu_supports("ssse3") != 0;
  return available;
}
#endif

// One source row converted to the file's row: R, G, B of 8 or 16 bits (little-endian), or the
// one 16-bit sample. wide gives 8-bit sources written with 16 bits their values. shuffled
// lets 64-bit pixels be moved by byte shuffles where the processor has them (the same bytes).
void ConvertRowForTiff(const unsigned char* s, unsigned char* d, int32_t W, int32_t bits, int32_t srcFormat,
                       const TiffWideTables& wide, bool shuffled) {
  const VekZEndian little(0);
  // CalcBitsPerSample gives 8 bits to PF_32 sources alone, so stepping four bytes a pixel is right
  // without looking at the format.
  if (bits == 8) {
    for (int32_t x = 0; x < W; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  } else if (srcFormat == VekEImageTypeDefine::PF_32) {
    // Each channel has its own table, picked by the sample's place: s[2] is red and goes through
    // table 0.
    for (int32_t x = 0; x < W; ++x, s += 4, d += 6) {
      little.Set(d, wide[0][s[2]]);
      little.Set(d + 2, wide[1][s[1]]);
      little.Set(d + 4, wide[2][s[0]]);
    }
  } else if (srcFormat == VekEImageTypeDefine::PF_64) {
    int32_t x = 0;
#if defined(__x86_64__)
    if (shuffled && WideRowShuffleAvailable()) {
      x = WideRowOfPixel64Ssse3(s, d, W);
      // The pointers move on by the pixels already done and x keeps its value, so the plain loop
      // takes up the rest of the row, or all of it without the shuffle.
      s += size_t(x) * 8;
      d += size_t(x) * 6;
    }
#endif
    for (; x < W; ++x, s += 8, d += 6) {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(s);
      little.Set(d, p[2]);
      little.Set(d + 2, p[1]);
      little.Set(d + 4, p[0]);
    }
  } else {
    // What is left are PF_16 and PF_BAYER, whose single sample is stored with its value unchanged.
    for (int32_t x = 0; x < W; ++x, s += 2, d += 2) little.Set(d, *reinterpret_cast<const uint16_t*>(s));
  }
}

// Zero bytes from the storage's marker up to offset, where the next strip begins; -1 when the
// marker is already past it (what was written would overlap the strip).
int16_t PadTiffStorageTo(VekZStorage* storage, uint32_t offset) {
  static const unsigned char zeros[64] = {};
  const int64_t pos = storage->GetMarker();
  // A marker exactly at offset is fine and leads to no write.
  if (pos > offset) return -1;
  // Goes in pieces of up to 64 bytes: from 1000 to 1130 it writes 64, 64 and 2.
  for (int64_t left = offset - pos; left > 0;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, sizeof zeros));
    const int16_t st = storage->Write(zeros, &n);
    if (st != 0) return st;
    // A write that reports success but no bytes would otherwise keep this loop going for ever.
    if (n <= 0) return -1;
    left -= n;
  }
  return 0;
}

}  // namespace

// CalcBitsPerSample has no case for PFII_IMAGEINFO, so its callers pass the request through here
// beforehand and all judge the same format.
int32_t VekEImageOutputTiff::ResolveRequest(const VekEImageServer* server, int32_t format) {
  if (format == PFII_IMAGEINFO) {
    const VekEImageInfo* info = server != nullptr ? server->GetImageInfoPtr() : nullptr;
    format = info != nullptr ? info->GetPixelFormatII() : PFII_UNSET;
  }
  return format;
}

// The table of allowed conversions, with -1 as the refusal: 8-bit sources may be widened to 16
// bits, 64-bit pixels are not narrowed to 8, and raw samples stay as they are.
int32_t VekEImageOutputTiff::CalcBitsPerSample(const VekEImageServer* server, int32_t format) const {
  if (server == nullptr) return -1;
  const int32_t src = server->GetPixelFormat();
  switch (format) {
    case PFII_AS_SOURCE:
      if (src == PF_32) return 8;
      if (src == PF_16 || src == PF_BAYER || src == PF_64) return 16;
      return -1;
    case PFII_RGB24:
      return src == PF_32 ? 8 : -1;
    case PFII_RGB48:
      return src == PF_64 || src == PF_32 ? 16 : -1;
    case PFII_RAW16:
      return src == PF_16 || src == PF_BAYER ? 16 : -1;
    default:
      return -1;
  }
}

// Judged by the source's own Exif object, before the one to be written exists; MakeContainer puts
// the same question to the written one.
bool VekEImageOutputTiff::TakesScreennail(VekEImageServerTccb* server, int32_t screennailMode) {
  if (screennailMode != SM_MAKERNOTE || server == nullptr) return false;
  const VekEImageInfo* info = server->GetImageInfoPtr();
  const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
  return exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR;
}

int16_t VekEImageOutputTiff::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t format) {
  return CalcBitsPerSample(src, ResolveRequest(src, format)) > 0 ? 0 : -1;
}

// What MakeContainer hands to the row writers. counts and offsets have one entry a row; an encoder
// exists only when lzw is set. For LZW the entries start as the uncompressed layout and are
// replaced while the rows are written.
struct VekEImageOutputTiff::Container {
  std::unique_ptr<VekZTiffExif> out;
  VekZBuffer<uint32_t> counts, offsets;
  int32_t W = 0, H = 0, bits = 0, srcFormat = 0, rowBytes = 0;
  bool lzw = false;
  std::unique_ptr<VekZEncoderLZWTiff> encoder;
  _VEKZPIXEL64 maximum{0, 0, 0, 0};
};

namespace {

// One uncompressed converted row written to its strip y, the storage's marker at the strip:
// the gap to the next strip padded, the last strip to an even length.
int16_t WriteTiffRowToStrip(VekZStorage* storage, const unsigned char* row, const VekZBuffer<uint32_t>& counts,
                            const VekZBuffer<uint32_t>& offsets, int32_t y, int32_t H) {
  static const unsigned char zero = 0;
  int32_t n = static_cast<int32_t>(counts.GetPtr()[y]);
  int16_t st = storage->Write(row, &n);
  if (st != 0) return st;
  // The gap between strips comes from the table, so any alignment the container chose is kept.
  if (y + 1 < H) return PadTiffStorageTo(storage, offsets.GetPtr()[y + 1]);
  // No offset follows the last strip, so its evenness is seen to here: a row of 5 pixels at 8 bits
  // has 15 bytes and gets one zero.
  if ((counts.GetPtr()[y] & 1) != 0) {
    n = 1;
    st = storage->Write(&zero, &n);
  }
  return st;
}

}  // namespace

// Settles everything about the file but its pixels and writes nothing, which lets DoOutputStreamed
// call it twice and compare the layouts. server must not be null. made is filled in at the very
// end, so a failure leaves it as it was.
int16_t VekEImageOutputTiff::MakeContainer(VekEImageServer* server, const _VEKZRECT& rect, int32_t format,
                                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail,
                                           int32_t screennailMode, VekZTccb* screennail,
                                           const _VEKZRECT& screennailRect, int32_t writeFormat, Container* made) {
  const int32_t W = rect.right - rect.left;
  const int32_t H = rect.bottom - rect.top;
  VekEImageInfo* info = server->GetImageInfoPtr();
  if (info == nullptr) return -1;

  // 1-2. The Exif object for writing (may be none) and the option flags.
  VekZObjContainer<VekZTiffExif> exifHolder;
  info->CreateTiffExifForWrite(&exifHolder);
  VekZTiffExif* exif = exifHolder.PeekContents();
  if ((m_OutputFlags & BIM_ERASE_DEVELOP_INFO) != 0 && exif != nullptr) exif->EraseBrenvossInfo4Tiff();
  // The mode is cleared along with the old IFD1; otherwise a new thumbnail would bring the
  // directory back.
  if ((m_OutputFlags & BIM_DELETE_IFD1) != 0) {
    if (exif != nullptr) exif->DeleteIFD(1);
    thumbnailMode = TM_NONE;
  }

  // 3. Resolution, value range and output bits.
  const int32_t dpi = info->GetOutputDpi();
  _VEKZPIXEL64 minimum = server->GetPixelMinValue();
  _VEKZPIXEL64 maximum = server->GetPixelMaxValue();
  const int32_t srcFormat = server->GetPixelFormat();
  const int32_t bits = CalcBitsPerSample(server, ResolveRequest(server, format));
  if (bits < 0) return -1;
  // An 8-bit source widened to 16 bits declares the full range 0 to 65535 instead of its own. The
  // same maximum goes to MakeTiffWideTables through the container, so the tags and the samples
  // agree.
  if (bits == 16 && srcFormat != PF_64 && srcFormat != PF_16 && srcFormat != PF_BAYER) {
    minimum = _VEKZPIXEL64{0, 0, 0, 0};
    maximum = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  }

  // 4. The thumbnail handed to the container.
  VekZBuffer<uint8_t> thumbBytes;
  int32_t thumbW = 0, thumbH = 0;
  uint8_t thumbIsJpeg = 1;
  // Settled before the switch: the record's thumbnail is kept if it is written uncompressed;
  // otherwise one is made, and the caller must then supply the bitmap.
  if (thumbnailMode == TM_KEEP_OR_MAKE)
    thumbnailMode = exif != nullptr && exif->IsWriteIFD1UncompressedImage() ? TM_KEEP : TM_MAKE;
  switch (thumbnailMode) {
    case TM_NONE:
      break;
    case TM_KEEP:
      // Sizes of -1 without bytes mark the kept thumbnail, as against 0 for none.
      thumbW = thumbH = -1;
      break;
    case TM_MAKE:
    case TM_MAKE_RGB:
    case TM_CALLER:
    case TM_MAKE_JPEG:
    case TM_CALLER_JPEG: {
      // The made modes need the bitmap as much as the caller's own do: the scaling is done
      // elsewhere, and only the coding to JPEG or plain RGB happens here.
      if (thumbnail == nullptr) return -1;
      const _VEKZRECT v = thumbnail->GetValidRect();
      const bool jpeg = thumbnailMode == TM_MAKE_JPEG || thumbnailMode == TM_CALLER_JPEG;
      int16_t st;
      if (jpeg) {
        const VekZSize size(v.right - v.left, v.bottom - v.top);
        st = VekEImageBasicFunctions::MakeUpJpegData(thumbnail, &thumbBytes, &size, 0, 75);
      } else {
        st = VekZTccbTools::MakeRGBPixelBuffer(thumbnail, &thumbBytes, &v);
      }
      if (st != 0) return st;
      thumbW = v.right - v.left;
      thumbH = v.bottom - v.top;
      thumbIsJpeg = jpeg ? 1 : 0;
      break;
    }
    default:
      return -1;
  }

  // 5. Profile and screennail of the Exif object.
  auto setProfile = [this](VekZTiffExif* target) { SetOutputICCProfileOf(target, m_writeICCProfile != 0); };
  if (exif != nullptr) {
    setProfile(exif);
    if (screennailMode == SM_MAKERNOTE && screennail != nullptr &&
        exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR) {
      VekZTiffExifVelmor* velmor = dynamic_cast<VekZTiffExifVelmor*>(exif);
      const _VEKZRECT v = screennail->GetValidRect();
      const VekZSize size(v.right - v.left, v.bottom - v.top);
      VekZBuffer<uint8_t> jpeg;
      // The status is not passed on: if the screennail cannot be coded, the Exif object stays as
      // it was and the file is still written.
      if (velmor != nullptr && VekEImageBasicFunctions::MakeUpJpegData(screennail, &jpeg, &size, 40960, 75) == 0)
        velmor->SetScreennailJPEGImage(&jpeg, size.cx, size.cy, &screennailRect);
    }
  }

  // 6-7. The container of the file.
  const uint8_t adobe = info->GetColorSpace() == CS_ADOBERGB ? 1 : 0;
  const bool dng = IsDngWriteFormatForTiff(writeFormat);
  VekZTiffExif::VekZTiffExifTagList tags;
  if (dng)
    tags.Create4DNG();
  else
    tags.Create4TIFF();
  const int32_t samples = writeFormat == WF_DNG_CFA ? 1 : 3;
  const VekZBuffer<uint8_t>* thumbPtr = thumbBytes.GetCount() > 0 ? &thumbBytes : nullptr;
  // Returns a new object that out takes over, or null for a DNG kind it does not make. It captures
  // by reference, so the value range and the thumbnail must be settled before it is called.
  auto derive = [&](const VekZTiffExif* from, uint8_t withExif) -> VekZTiffExif* {
    if (dng) {
      if (writeFormat != WF_DNG_RGB && writeFormat != WF_DNG_CFA) return nullptr;
      return from->DupForDNG(W, H, bits, samples, &minimum, &maximum, dpi, dpi, thumbW, thumbH, thumbPtr, thumbIsJpeg,
                             withExif, m_ExifVersion, GetDNGWriteInfo(), &tags);
    }
    return from->DupForTIFF(W, H, bits, 3, &minimum, &maximum, dpi, dpi, thumbW, thumbH, thumbPtr, thumbIsJpeg,
                            withExif, adobe, m_ExifVersion, 1, &tags);
  };
  // A fresh tag set made from the image information alone.
  auto deriveFresh = [&](uint8_t withExif) -> VekZTiffExif* {
    VekZTiffExif fresh;
    info->ModifyTiffExifForWrite(&fresh);
    setProfile(&fresh);
    return derive(&fresh, withExif);
  };
  std::unique_ptr<VekZTiffExif> out;
  // Combinations that leave out empty end with -1 below: TOM_FRESH with any DNG, TOM_AS_IS with a
  // DNG when the source has an Exif object, TOM_FOR_WRITE with a DNG when it has none, and fresh
  // tags for WF_DNG_CFA. TOM_NONE disregards the source's Exif object even where there is one.
  switch (tagOutputMethod) {
    case TOM_NONE:
      if (writeFormat != WF_DNG_CFA) out.reset(deriveFresh(0));
      break;
    case TOM_AS_IS:
      if (exif == nullptr) {
        if (writeFormat != WF_DNG_CFA) out.reset(deriveFresh(0));
      } else if (!dng) {
        out.reset(derive(exif, 0));
      }
      break;
    case TOM_FRESH:
      if (!dng) out.reset(deriveFresh(1));
      break;
    case TOM_FOR_WRITE:
      if (exif != nullptr)
        out.reset(derive(exif, 1));
      else if (!dng)
        out.reset(deriveFresh(1));
      break;
    default:
      break;
  }
  if (!out) return -1;
  // The byte order must match ConvertRowForTiff, which stores its samples little-endian.
  out->SetIndeanBig(0);

  // 9. The strip tables, checked against the rows before anything is written.
  VekZBuffer<uint32_t> counts, offsets;
  int16_t st = dng ? out->GetSubStripByteCounts(&counts, 0) : out->GetStripByteCounts(&counts, 0);
  if (st == 0) st = dng ? out->GetSubStripOffsets(&offsets, 0) : out->GetStripOffsets(&offsets, 0);
  if (st != 0) return st;
  const int32_t rowBytes = ConvertedRowBytesForTiff(W, bits, srcFormat);
  // The row loops index both tables by y, so there must be exactly one strip a row; an empty
  // height is refused here as well.
  if (H <= 0 || counts.GetCount() != H || offsets.GetCount() != H) return -1;
  // WriteTiffRowToStrip takes its length from this table, and a larger entry would read past the
  // converted row.
  for (int32_t y = 0; y < H; ++y)
    if (counts.GetPtr()[y] != static_cast<uint32_t>(rowBytes)) return -1;

  // 10. LZW with differencing.
  const bool lzw = writeFormat == WF_TIFF_LZW;
  std::unique_ptr<VekZEncoderLZWTiff> encoder;
  if (lzw) {
    encoder.reset(new VekZEncoderLZWTiff());
    VekZTiffExifTag tag;
    // Tag 259 is the compression, 5 for LZW, and tag 317 the predictor, 2 for horizontal
    // differencing. Both must be set before GetIFD, because the encoder is set up from that
    // directory.
    tag.SetSHORT(259, 5);
    st = out->InsertOrReplaceTag(tag, 0);
    if (st == 0) {
      tag.SetSHORT(317, 2);
      st = out->InsertOrReplaceTag(tag, 0);
    }
    VekZTiffExifIFD ifd;
    if (st == 0) st = out->GetIFD(&ifd, 0);
    if (st == 0) st = encoder->InitData(ifd);
    if (st != 0) return st;
  }
  made->out = std::move(out);
  made->W = W;
  made->H = H;
  made->bits = bits;
  made->srcFormat = srcFormat;
  made->rowBytes = rowBytes;
  made->lzw = lzw;
  made->encoder = std::move(encoder);
  made->maximum = maximum;
  made->counts.Adopt(counts);
  made->offsets.Adopt(offsets);
  return 0;
}


int16_t VekEImageOutputTiff::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server,
                                              const _VEKZRECT& rect, int32_t format, int32_t tagOutputMethod,
                                              int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                                              VekZTccb* screennail, const _VEKZRECT& screennailRect,
                                              int32_t writeFormat) {
  if (server == nullptr || storage == nullptr) return -1;
  Container c;
  int16_t st = MakeContainer(server, rect, format, tagOutputMethod, thumbnailMode, thumbnail, screennailMode,
                             screennail, screennailRect, writeFormat, &c);
  if (st != 0) return st;
  const int32_t W = c.W, H = c.H, bits = c.bits, srcFormat = c.srcFormat;
  const bool lzw = c.lzw;
  VekZTiffExif* out = c.out.get();
  VekZBuffer<uint32_t>& counts = c.counts;
  VekZBuffer<uint32_t>& offsets = c.offsets;
  VekZEncoderLZWTiff* encoder = c.encoder.get();

  // 11. The container. Uncompressed rows go where the strip table puts them, the first one
  // too: a container written shorter than the table was laid out for is padded up to it, one
  // written longer would put the rows past their offsets and is refused.
  st = storage->SetMarker(0, STORAGE_FROM_BEGIN);
  if (st == 0) st = out->Write(storage);
  // LZW strips need no padding here: their offsets are taken from the marker as they are written.
  if (st == 0 && !lzw) st = PadTiffStorageTo(storage, offsets.GetPtr()[0]);
  if (st != 0) return st;

  // 12. The rows.
  std::vector<unsigned char> srcRow(static_cast<size_t>(W) * server->GetPixelBytes());
  std::vector<unsigned char> outRow(static_cast<size_t>(c.rowBytes) + 1);
  const unsigned char zero = 0;
  TiffWideTables wide{};
  // The tables are read for 32-bit pixels written with 16 bits and stay zero and unused otherwise.
  if (bits == 16 && srcFormat == PF_32) wide = MakeTiffWideTables(server->GetPixelMaxValue(), c.maximum);
  st = server->OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = 0; y < H && st == 0; ++y) {
    st = server->GetLine(srcRow.data());
    if (st != 0) break;
    ConvertRowForTiff(srcRow.data(), outRow.data(), W, bits, srcFormat, wide, m_bShuffledWideRows != 0);

    if (lzw) {
      // counts still holds the row's uncompressed length at this point and gives the encoder its
      // input size; the entry is overwritten with the coded size right after.
      st = encoder->EncodeLzwBuffer(outRow.data(), static_cast<int32_t>(counts.GetPtr()[y]));
      if (st != 0) break;
      const int32_t size = encoder->GetEncodeBufferSize();
      counts.GetPtr()[y] = static_cast<uint32_t>(size);
      // Must be taken before the write, which moves the marker.
      offsets.GetPtr()[y] = static_cast<uint32_t>(storage->GetMarker());
      int32_t n = size;
      st = storage->Write(encoder->GetEncodeBuffer(), &n);
      // The pad byte keeps the next strip at an even offset but is not part of the count: a strip
      // of 101 bytes at 2000 is followed by one at 2102.
      if (st == 0 && (size & 1) != 0) {
        n = 1;
        st = storage->Write(&zero, &n);
      }
    } else {
      st = WriteTiffRowToStrip(storage, outRow.data(), counts, offsets, y, H);
    }
  }
  // Reached after a failed row too, so an opened read is closed either way. A row's error takes
  // precedence over the status of closing.
  const int16_t closed = server->CloseSequentialRead();
  if (st == 0) st = closed;
  if (st != 0) return st;

  // 13. LZW: the real strip places and sizes.
  if (lzw) {
    // Tags 273 (StripOffsets) and 279 (StripByteCounts) went out with the container when no coded
    // size was known. Both get H values again, the number MakeContainer checked, so they fill the
    // same room.
    const uint16_t numbers[2] = {273, 279};
    const VekZBuffer<uint32_t>* values[2] = {&offsets, &counts};
    for (int i = 0; i < 2 && st == 0; ++i) {
      VekZTiffExifTag tag;
      int32_t position = 0;
      st = out->SearchTag(&tag, 0, numbers[i], &position);
      if (st == 0) st = tag.SetLONG(numbers[i], values[i]->GetPtr(), H);
      if (st == 0) st = out->DirectWriteTag(storage, tag, 0);
    }
  }
  return st;
}

// Until the read has opened the picture, a return of 0 with taken false means that the rendered
// route has to do the output. After that taken is true and the status is final.
int16_t VekEImageOutputTiff::DoOutputStreamed(const _VEKZRECT& rect, VekZProgress* progress, bool* taken) {
  *taken = false;
  VekZStorage* storage = m_pStorage;
  VekEImageServer* src = m_pSrc;
  if (storage == nullptr || src == nullptr || m_WriteFormatType != WF_TIFF || (m_OutputFlags & BIM_DELETE_IFD1) != 0)
    return 0;
  if (src->GetPixelFormat() != PF_64 || src->GetPixelBits() != 64 || src->GetPixelBytes() != 8) return 0;
  // Only 64-bit pixels written with 16 bits remain, so the rows need no value tables and noTables
  // can stay empty.
  if (CalcBitsPerSample(src, ResolveRequest(src, m_PixelFormat)) != 16) return 0;
  const int32_t W = rect.right - rect.left;
  const int32_t H = rect.bottom - rect.top;
  if (W <= 0 || H <= 0) return 0;
  const bool makeThumb = m_ThumbnailMode == TM_MAKE;
  if (!StreamedThumbnailFits(makeThumb)) return 0;

  // Takes the rendered server's place in MakeContainer, which asks it for the image information,
  // the format and the value range but for no pixels.
  VekEImageServerTccb described;
  VekEImageInfo* info = DescribeStreamedRows(src, rect, makeThumb, &described);
  if (info == nullptr) return 0;
  // The containers below are made without a screennail, so an output whose maker note would take
  // one is left to the other route.
  if (m_ScreennailMode != SM_NONE && (m_bScreennailOnlyWhenTaken == 0 || TakesScreennail(&described, m_ScreennailMode)))
    return 0;

  // The container laid out with a black thumbnail of the made one's size: the layout does not
  // depend on the thumbnail's pixels.
  const _VEKZRECT noRect{0, 0, 0, 0};
  Container first;
  {
    VekZTccb* stand = nullptr;
    if (makeThumb) {
      stand = MakeStandInThumbnail();
      if (stand == nullptr) return 0;
    }
    const int16_t made = MakeContainer(&described, rect, m_PixelFormat, m_TagOutputMethod, m_ThumbnailMode, stand,
                                       m_ScreennailMode, nullptr, noRect, m_WriteFormatType, &first);
    // Disposed of before the result is looked at, so the refusal on the next line does not leak
    // it.
    VekEImageServer::DisposeTccbLocked(stand);
    // Three 16-bit samples make 6 bytes a pixel; any other layout would not match what the row
    // step converts.
    if (made != 0 || first.lzw || first.rowBytes != W * 6) return 0;
  }

  std::vector<unsigned char> outRow;
  // Allocated before anything is read or written, while a lack of memory can still hand the output
  // to the other route.
  try {
    outRow.resize(static_cast<size_t>(first.rowBytes) + 1);
  } catch (const std::exception&) {
    return 0;
  }
  int64_t containerEnd = -1;
  const TiffWideTables noTables{};
  const bool shuffled = m_bShuffledWideRows != 0;
  // Leaves the marker at the first strip, where the row step begins writing, so it has to run
  // before any row. The container's end is noted before the padding, for the comparison after the
  // second writing.
  auto begin = [&]() -> int16_t {
    int16_t st = storage->SetMarker(0, STORAGE_FROM_BEGIN);
    if (st == 0) st = first.out->Write(storage);
    if (st == 0) containerEnd = storage->GetMarker();
    if (st == 0) st = PadTiffStorageTo(storage, first.offsets.GetPtr()[0]);
    return st;
  };
  auto row = [&](int32_t y, const unsigned char* line) -> int16_t {
    // A line beyond the height has no entry in the strip tables.
    if (y >= H) return -1;
    ConvertRowForTiff(line, outRow.data(), W, 16, PF_64, noTables, shuffled);
    return WriteTiffRowToStrip(storage, outRow.data(), first.counts, first.offsets, y, H);
  };
  VekEImageRowTee tee(src, rect, progress, begin, row);

  VekZTccb* thumb = nullptr;
  bool opened = false;
  int16_t st = ReadThroughRowTee(&tee, rect, makeThumb, &thumb, &opened);
  // A read that never opened the picture leaves the output to the former route.
  if (!opened) return 0;
  *taken = true;

  // The container again with the thumbnail made, in the same place and of the same length.
  if (st == 0 && makeThumb) {
    Container second;
    st = MakeContainer(&described, rect, m_PixelFormat, m_TagOutputMethod, m_ThumbnailMode, thumb, m_ScreennailMode,
                       nullptr, noRect, m_WriteFormatType, &second);
    // The rows already lie at the first container's offsets. If the second one names others, its
    // tags would point away from them, so the output fails before the container is overwritten.
    if (st == 0 &&
        (second.offsets.GetCount() != H ||
         std::memcmp(second.offsets.GetPtr(), first.offsets.GetPtr(), sizeof(uint32_t) * size_t(H)) != 0))
      st = -1;
    if (st == 0) st = storage->SetMarker(0, STORAGE_FROM_BEGIN);
    if (st == 0) st = second.out->Write(storage);
    // A length other than the first container's means that the new one does not fill the same
    // place; a longer one could run into the rows.
    if (st == 0 && storage->GetMarker() != containerEnd) st = -1;
  }
  // Reached on success and on failure alike once the read has opened, since the reduced thumbnail
  // belongs to this call.
  VekEImageServer::DisposeTccbLocked(thumb);
  return st;
}

// Copies the record into the writer. Null gives -1 and leaves the earlier settings in place.
int16_t VekEImageOutputDNG::SetDNGWriteInfo(const VekZTiffExifDNGWriteInfo* info) {
  if (info == nullptr) return -1;
  m_DNGWriteInfo = *info;
  return 0;
}
