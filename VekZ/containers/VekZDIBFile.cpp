// BMP files: writing a bitmap's block behind a 14-byte file header, and reading 40-, 108-,
// 124- and 12-byte info headers with uncompressed, bit-field and run-length pixel data.
//
// The reader treats the file as hostile: every header field, mask, palette entry, pixel row
// and run-length command is checked against the bytes the file holds before it is used, and
// sizes are priced before the bitmap is created.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "VekZDIBTools.h"
#include "VekZEndian.h"
#include "VekZStatus.h"
#include "VekZStorage.h"

const unsigned char VekZDIBTools::bmpHeader[2] = {0x42, 0x4D};

namespace {

constexpr int16_t kBmpNoData = VEKZ_ERR_NO_DATA;          // -10005
constexpr int16_t kBmpBadArgument = VEKZ_ERR_BAD_ARGUMENT;  // -10002
constexpr int16_t kBmpNoMemory = VEKZ_ERR_NO_FREE_PAGE;     // -10316

// Masks of 16-bit BI_RGB data: 5-5-5.
constexpr uint32_t kBmp555[3] = {0x7C00, 0x03E0, 0x001F};

uint32_t BmpDword(const unsigned char* p) { return VekZEndian(0).GetDWORD(p); }
uint16_t BmpWord(const unsigned char* p) { return VekZEndian(0).GetWORD(p); }

void BmpSetDword(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

template <typename T>
T BmpSwap(T v) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  } else {
    return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  }
}

// Unpadded row bytes by bit count; -1 for a bit count without a row size.
int64_t BmpUnpaddedRow(int64_t w, int32_t bits) {
  switch (bits) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 16: return 2 * w;
    case 24: return 3 * w;
    case 32: return 4 * w;
    case 48: return 6 * w;
    default: return -1;
  }
}

}  // namespace

void VekZDIBTools::ConvertEndian(tagVEK_WBITMAPINFOHEADER* h) {
  if (!h || std::endian::native == std::endian::little) return;
  h->biSize = BmpSwap(h->biSize);
  h->biWidth = BmpSwap(h->biWidth);
  h->biHeight = BmpSwap(h->biHeight);
  h->biPlanes = BmpSwap(h->biPlanes);
  h->biBitCount = BmpSwap(h->biBitCount);
  h->biCompression = BmpSwap(h->biCompression);
  h->biSizeImage = BmpSwap(h->biSizeImage);
  h->biXPelsPerMeter = BmpSwap(h->biXPelsPerMeter);
  h->biYPelsPerMeter = BmpSwap(h->biYPelsPerMeter);
  h->biClrUsed = BmpSwap(h->biClrUsed);
  h->biClrImportant = BmpSwap(h->biClrImportant);
}

int16_t VekZDIBTools::WriteBMP(const VekZDIB& dib, VekZStorage& storage) {
  if (!dib.IsAlive()) return kBmpNoData;
  // A private copy: its header is converted to file order, and rows that were resized are
  // padded again, so the file always has the layout its header describes.
  VekZDIB copy;
  if (!copy.Create(dib)) return kBmpNoMemory;
  const int32_t headerBytes = std::max(copy.GetHeaderSize(1), copy.GetHeaderSize(2));
  unsigned char file[14] = {bmpHeader[0], bmpHeader[1]};
  BmpSetDword(file + 2, copy.GetTotalBytes() + 14);
  BmpSetDword(file + 10, static_cast<uint32_t>(14 + headerBytes));
  int32_t n = 14;
  int16_t status = storage.Write(file, &n);
  if (status != 0) return status;
  ConvertEndian(copy);
  n = static_cast<int32_t>(copy.GetTotalBytes());
  return storage.Write(copy.GetHeader(), &n);
}

int16_t VekZDIBTools::ReadBMP(VekZDIB& dib, VekZStorage& storage) {
  const int32_t length = storage.GetLength();
  if (length <= 0) return kBmpNoData;
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return kBmpNoMemory;
  }
  int32_t n = length;
  const int16_t status = storage.Read(buffer.data(), &n);
  if (status != 0) return status;
  const unsigned char* f = buffer.data();
  const int64_t L = length;

  if (L < 18 || f[0] != bmpHeader[0] || f[1] != bmpHeader[1]) return kBmpNoData;
  const int64_t P = BmpDword(f + 10);
  const uint32_t infoSize = BmpDword(f + 14);
  if (P > L) return kBmpNoData;

  tagVEK_WBITMAPINFOHEADER h{};
  int32_t paletteNum = 0;
  int64_t paletteAt = 0;
  int32_t paletteEntry = 4;
  bool masksFromFile = false;
  if (infoSize == 40 || infoSize == 108 || infoSize == 124) {
    // V4 and V5 headers begin with the 40-byte form; their masks lie where a 40-byte
    // header's bit-field masks do.
    if (L < 14 + int64_t{infoSize}) return kBmpNoData;
    std::memcpy(&h, f + 14, 40);
    ConvertEndian(&h);
    if (h.biCompression > VEK_BI_BITFIELDS) return kBmpNoData;
    paletteNum = VekZDIB::CheckPaletteNum(h.biBitCount, h.biClrUsed == 0xFFFFFF ? 0 : h.biClrUsed);
    if (paletteNum < 0) return kBmpNoData;
    masksFromFile = h.biCompression == VEK_BI_BITFIELDS;
    if (masksFromFile && L < 66) return kBmpNoData;
    paletteAt = 14 + int64_t{infoSize} + (infoSize == 40 && masksFromFile ? 12 : 0);
  } else if (infoSize == 12) {
    if (L < 26) return kBmpNoData;
    h.biWidth = BmpWord(f + 18);
    h.biHeight = BmpWord(f + 20);
    h.biBitCount = BmpWord(f + 24);
    h.biCompression = VEK_BI_RGB;
    paletteNum = VekZDIB::CalcPaletteNum(h.biBitCount);
    if (paletteNum < 0) return kBmpNoData;
    paletteAt = 26;
    paletteEntry = 3;
  } else {
    return kBmpNoData;
  }
  if (paletteAt + int64_t{paletteEntry} * paletteNum > L) return kBmpNoData;

  // Row layout from the stored length, before anything is allocated.
  const int32_t bits = h.biBitCount;
  const bool rle = h.biCompression == VEK_BI_RLE8 || h.biCompression == VEK_BI_RLE4;
  const int64_t unpadded = BmpUnpaddedRow(h.biWidth, bits);
  if (unpadded < 0 || h.biWidth < 0) return kBmpNoData;
  const int64_t padded = (int64_t{h.biWidth} * bits + 31) / 32 * 4;
  const int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  const int64_t paddedSize = rows * padded + P, unpaddedSize = rows * unpadded + P;
  int64_t rowBytes = padded;
  if (L == paddedSize) {
    rowBytes = padded;
  } else if (L == unpaddedSize) {
    rowBytes = unpadded;
  } else if ((L < paddedSize || L < unpaddedSize) && !rle) {
    return kBmpNoData;
  }

  // Masks are taken only from bit-field files: BI_RGB 16-bit data are 5-5-5 and BI_RGB
  // 32-bit data have no masks.
  const int32_t createBits = (bits == 32 && !masksFromFile) ? (32 | VekZDIB::kNoMasks) : bits;
  if (!dib.Create(h.biWidth, h.biHeight, createBits)) return kBmpNoMemory;
  if (bits == 16 || bits == 32) {
    for (uint32_t i = 0; i < 3; ++i) {
      dib.SetMask(i, masksFromFile ? BmpDword(f + 54 + 4 * i) : kBmp555[i]);
    }
  }
  for (int32_t i = 0; i < paletteNum; ++i) {
    const unsigned char* e = f + paletteAt + int64_t{paletteEntry} * i;
    dib.SetPalette(static_cast<uint32_t>(i),
                   tagVEK_WRGBQUAD{e[0], e[1], e[2], paletteEntry == 4 ? e[3] : uint8_t{0}});
  }

  if (rle) {
    // Decode into a block of the file's own palette size, then move the rows into the
    // bitmap, whose palette always has the maximum size.
    std::vector<uint32_t> src(10 + static_cast<size_t>(paletteNum));
    tagVEK_WBITMAPINFOHEADER sh = h;
    sh.biClrUsed = static_cast<uint32_t>(paletteNum);
    std::memcpy(src.data(), &sh, 40);
    std::memcpy(src.data() + 10, f + paletteAt, 4 * static_cast<size_t>(paletteNum));
    const auto* srcHeader = reinterpret_cast<const tagVEK_WBITMAPINFOHEADER*>(src.data());
    const uint32_t size = VekZDIB::CalcDecodeBufferSize(srcHeader);
    if (size == 0) return kBmpBadArgument;
    std::vector<uint32_t> decoded;
    try {
      decoded.assign((size + 3) / 4, 0);
    } catch (const std::bad_alloc&) {
      return kBmpNoMemory;
    }
    auto* out = reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(decoded.data());
    if (!VekZDIB::DecodeRLE(srcHeader, out, f + P, static_cast<uint32_t>(L - P))) {
      return kBmpBadArgument;
    }
    const auto* pixels = reinterpret_cast<const unsigned char*>(decoded.data()) + 40 + 4 * paletteNum;
    std::memcpy(dib.GetPixelPointer(), pixels, static_cast<size_t>(dib.GetImageBytes()));
    return 0;
  }
  if (rowBytes != dib.GetLineBytes() && rows > 0) dib.SetLineBytes(static_cast<uint32_t>(rowBytes));
  std::memcpy(dib.GetPixelPointer(), f + P, static_cast<size_t>(dib.GetImageBytes()));
  return 0;
}
