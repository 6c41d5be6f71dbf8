// Outside the unity batches: the TIFF library's macros share names with the container's
// enumerations.
#include "VekBGDtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tOSXFileSpec.h"

namespace rawreadbg {

// Shifts write the lowest byte first whatever the machine's own byte order, and p needs no
// alignment.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more never
// reaches the sign bit of an int.
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Adding 0.5 before the truncating cast rounds to nearest: 37.3 becomes 37 and 127.5 becomes 128.
// The limits are applied before the cast, because converting an out-of-range double to a byte is
// undefined.
uint8_t ClampByte(double v) {
  v += 0.5;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

constexpr int32_t kMakerNoteBytes = 64 * 1024;
constexpr uint32_t kMakerNoteTag = 37500;

}  // namespace rawreadbg

// ---- bitmap helpers ----

void VekBGBitMapInfoHeader::Set(const void* data) {
  using namespace rawreadbg;
  // Fields are taken by fixed offset, not by copying the struct, so padding and host byte order
  // don't matter. data must hold 40 readable bytes.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m_Header.biSize = LE32(p);
  m_Header.biWidth = static_cast<int32_t>(LE32(p + 4));
  m_Header.biHeight = static_cast<int32_t>(LE32(p + 8));
  m_Header.biPlanes = LE16(p + 12);
  m_Header.biBitCount = LE16(p + 14);
  m_Header.biCompression = LE32(p + 16);
  m_Header.biSizeImage = LE32(p + 20);
  m_Header.biXPelsPerMeter = static_cast<int32_t>(LE32(p + 24));
  m_Header.biYPelsPerMeter = static_cast<int32_t>(LE32(p + 28));
  m_Header.biClrUsed = LE32(p + 32);
  m_Header.biClrImportant = LE32(p + 36);
}

void VekBGBitMapInfoHeader::Get(void* data) const {
  using namespace rawreadbg;
  // Mirrors Set offset for offset, so the two must change together. Signed fields go out as their
  // two's complement bits: a height of -480 is stored as 0xFFFFFE20 and Set brings it back as
  // -480.
  uint8_t* p = static_cast<uint8_t*>(data);
  PutLE32(p, m_Header.biSize);
  PutLE32(p + 4, static_cast<uint32_t>(m_Header.biWidth));
  PutLE32(p + 8, static_cast<uint32_t>(m_Header.biHeight));
  PutLE16(p + 12, m_Header.biPlanes);
  PutLE16(p + 14, m_Header.biBitCount);
  PutLE32(p + 16, m_Header.biCompression);
  PutLE32(p + 20, m_Header.biSizeImage);
  PutLE32(p + 24, static_cast<uint32_t>(m_Header.biXPelsPerMeter));
  PutLE32(p + 28, static_cast<uint32_t>(m_Header.biYPelsPerMeter));
  PutLE32(p + 32, m_Header.biClrUsed);
  PutLE32(p + 36, m_Header.biClrImportant);
}

int32_t VekBGBitMapInfoHeader::InitParam(int32_t width, int32_t height, int32_t bits) {
  m_Header.biSize = 40;
  m_Header.biWidth = width < 0 ? -width : width;
  m_Header.biHeight = height;
  m_Header.biPlanes = 1;
  m_Header.biBitCount = static_cast<uint16_t>(bits);
  // Compression 3 goes with the 12 mask bytes that CalcHeaderSize adds for the same two depths.
  m_Header.biCompression = (bits == 16 || bits == 32) ? 3 : 0;
  // The size uses the row count without its sign while biHeight keeps it: 100 x -50 at 24 bits
  // gives rows of 300 bytes and an image of 15000.
  m_Header.biSizeImage = static_cast<uint32_t>(CalcSizeImage(m_Header.biWidth, height, bits));
  m_Header.biXPelsPerMeter = m_Header.biYPelsPerMeter = 3779;
  m_Header.biClrUsed = m_Header.biClrImportant = 0;
  return static_cast<int32_t>(m_Header.biSizeImage);
}

int32_t VekBGBitMapInfoHeader::CalcWidthBytes(int32_t width, int32_t bits) {
  if (width < 0 || bits < 0) return 0;
  // Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes. The product would overflow 32 bits for wide rows.
  const int64_t n = (static_cast<int64_t>(width) * bits + 31) / 32 * 4;
  return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

int32_t VekBGBitMapInfoHeader::CalcSizeImage(int32_t width, int32_t height, int32_t bits) {
  // The height is widened before it is negated, since the lowest 32-bit value has no positive
  // counterpart in 32 bits. A row width refused by CalcWidthBytes makes the product 0 too.
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const int64_t n = rows * CalcWidthBytes(width, bits);
  return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

// 8 bits with 256 colours gives 40 + 1024 = 1064 bytes; 16 bits with no colours gives 52.
int32_t VekBGBitMapInfoHeader::CalcHeaderSize(int32_t bits, int32_t colours) {
  return 40 + 4 * colours + ((bits == 16 || bits == 32) ? 12 : 0);
}

void VekBGPalette::Set(const void* data) { std::memcpy(m_Bytes, data, 4); }
void VekBGPalette::Get(void* data) const { std::memcpy(data, m_Bytes, 4); }

void VekBGCodecPalettes::Free() {
  delete[] m_Entries;
  m_Entries = nullptr;
  m_Count = 0;
}

// The old array is released first, so a count below 1 or a failed allocation ends with no entries.
// m_Count is raised only once the memory exists, which is what lets the index checks in Set and
// Get guard every access.
void VekBGCodecPalettes::InitByCount(const VekBGPalette* entries, int32_t count) {
  Free();
  if (count < 1) return;
  m_Entries = new (std::nothrow) VekBGPalette[static_cast<size_t>(count)];
  if (m_Entries == nullptr) return;
  m_Count = count;
  if (entries != nullptr) std::copy(entries, entries + count, m_Entries);
}

void VekBGCodecPalettes::Init(const void* data, int32_t bytes) {
  // A tail of fewer than 4 bytes is dropped: 10 bytes make 2 entries. The loop below runs to
  // m_Count rather than bytes / 4, so it copies nothing after a failed allocation.
  InitByCount(nullptr, bytes / 4);
  if (data == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < m_Count; ++i) m_Entries[i].Set(p + 4 * i);
}

void VekBGCodecPalettes::Set(const VekBGPalette& entry, int32_t index) {
  if (index >= 0 && index < m_Count) m_Entries[index] = entry;
}

uint32_t VekBGCodecPalettes::Get(int32_t index) const {
  if (index < 0 || index >= m_Count) return 0;
  uint8_t b[4];
  m_Entries[index].Get(b);
  return rawreadbg::LE32(b);
}

uint8_t VekBGCodecPalettes::Get(int32_t index, int32_t component) const {
  if (index < 0 || index >= m_Count || component < 0 || component > 3) return 0;
  return m_Entries[index][component];
}

uint8_t VekBGCodecPalettes::GetByte(int32_t offset) const {
  if (offset < 0) return 0;
  // Offset 6 is entry 1, component 2, the red byte. The two-argument Get rejects offsets past the
  // end.
  return Get(offset / 4, offset % 4);
}

void VekBGCodecPalettes::Get(void* out) const {
  uint8_t* p = static_cast<uint8_t*>(out);
  for (int32_t i = 0; i < m_Count; ++i) m_Entries[i].Get(p + 4 * i);
}

// ---- the TIFF access ----

tiff* TIFFOpenByFSSpec(const FSSpec* spec, const char* mode) {
  if (spec == nullptr) return nullptr;
  const std::string path = tOSXFileSpec(*spec).GetFullPathUTF8String();
  if (path.empty()) return nullptr;
  return TIFFOpen(path.c_str(), mode);
}

// ---- the reader ----

VekBGDtiffv34::VekBGDtiffv34(const void* fileSpec) : m_FileSpec() {
  // fileSpec is untyped but must point to a whole FSSpec, because its full size is copied.
  if (fileSpec != nullptr) std::memcpy(&m_FileSpec, fileSpec, sizeof m_FileSpec);
  InitOpenVariable();
}

VekBGDtiffv34::~VekBGDtiffv34() {
  if (m_bOpen) Close();
  InitOpenVariable();
}

// Frees with the library's own function, matching _TIFFmalloc in ReadBegin. Clearing the pointer
// makes repeated calls harmless, and both opening and closing rely on that.
void VekBGDtiffv34::InitReadVariable() {
  m_Line = 0;
  m_bReading = 0;
  if (m_ScanLine != nullptr) _TIFFfree(m_ScanLine);
  m_ScanLine = nullptr;
  m_ScanLineBytes = 0;
}

// The common reset for construction, failed opens, Close and destruction. The handle is cleared
// once closed, so a second call can't close it twice.
void VekBGDtiffv34::InitOpenVariable() {
  m_bOpen = 0;
  if (m_TiffHandle != nullptr) TIFFClose(m_TiffHandle);
  m_TiffHandle = nullptr;
  m_bInfo = 0;
  m_Width = m_Height = m_BitsPerPixel = 0;
  m_SamplesPerPixel = m_BitsPerSample = 0;
  m_CompType = CT_NONE;
  m_Photometric = 0;
  InitReadVariable();
}

int32_t VekBGDtiffv34::Open() {
  if (m_bOpen) return kAlreadyOpen;
  try {
    // Building the path can throw; the handler then closes whatever was opened and reports 1001,
    // so no exception reaches the caller.
    return OpenInternal();
  } catch (...) {
    InitOpenVariable();
    return kInternal;
  }
}

int32_t VekBGDtiffv34::OpenInternal() {
  InitOpenVariable();
  m_TiffHandle = TIFFOpenByFSSpec(&m_FileSpec, "r");
  if (m_TiffHandle == nullptr) return kTiffAccess;
  // The handle is already open here while m_bOpen is still 0, so Close would refuse to act; a
  // failure must therefore be undone through InitOpenVariable.
  const int32_t status = GetInfoFromFile();
  if (status != 0) {
    InitOpenVariable();
    return status;
  }
  m_bOpen = 1;
  return 0;
}

int32_t VekBGDtiffv34::GetInfoFromFile() {
  // TIFFGetField takes untyped variable arguments, so these widths must match the tags: 32 bits
  // for the dimensions, 16 for the rest. A wrong width would let the library write past the
  // variable.
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, planar = 0, photometric = 0, compression = 0;
  // Fields the TIFF format gives a default (samples, bits, planar configuration and
  // compression: a bilevel file may leave them out) are taken with it.
  if (TIFFGetField(m_TiffHandle, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(m_TiffHandle, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      TIFFGetFieldDefaulted(m_TiffHandle, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
      TIFFGetFieldDefaulted(m_TiffHandle, TIFFTAG_BITSPERSAMPLE, &bits) != 1 ||
      TIFFGetFieldDefaulted(m_TiffHandle, TIFFTAG_PLANARCONFIG, &planar) != 1 ||
      TIFFGetField(m_TiffHandle, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      TIFFGetFieldDefaulted(m_TiffHandle, TIFFTAG_COMPRESSION, &compression) != 1) {
    return kTiffAccess;
  }
  // The maker note is asked for into a buffer of 64 KB; no more than that is ever copied.
  uint32_t noteBytes = 0;
  const void* note = nullptr;
  // The tag is looked up first, so the field is requested only if the library knows it. The note
  // pointer refers to the library's memory and must not be freed here.
  if (TIFFFindField(m_TiffHandle, rawreadbg::kMakerNoteTag, TIFF_ANY) != nullptr &&
      TIFFGetField(m_TiffHandle, rawreadbg::kMakerNoteTag, &noteBytes, &note) == 1 && note != nullptr) {
    std::unique_ptr<uint8_t[]> makerNote(new (std::nothrow) uint8_t[rawreadbg::kMakerNoteBytes]);
    if (makerNote != nullptr) std::memcpy(makerNote.get(), note, std::min<uint32_t>(noteBytes, rawreadbg::kMakerNoteBytes));
  }
  if (compression == COMPRESSION_LZW || compression == 32908) return kUnsupported;
  if (bits != 1 && bits != 8 && bits != 12 && bits != 16) return kUnsupported;
  // Dimensions are unsigned in the file but signed in this class, so larger ones are refused
  // before the casts.
  if (width > INT32_MAX || height > INT32_MAX) return kUnsupported;
  // Members are filled in before all checks are done; on a later refusal OpenInternal resets them.
  m_Width = static_cast<int32_t>(width);
  m_Height = static_cast<int32_t>(height);
  m_SamplesPerPixel = samples;
  m_BitsPerSample = bits;
  m_Photometric = photometric;
  // Three samples of 8 bits make 24 bits a pixel and CT_PLAIN, three of 16 make 48 and CT_RGB16.
  // Combinations that set no type keep the CT_NONE left by InitOpenVariable.
  if (samples == 3) {
    m_BitsPerPixel = 3 * bits;
    if (bits == 16) m_CompType = CT_RGB16;
    if (bits == 8) m_CompType = CT_PLAIN;
  } else if (samples == 4) {
    m_BitsPerPixel = 4 * bits;
  } else if (samples == 1) {
    m_BitsPerPixel = bits;
    m_CompType = bits == 16 ? CT_GRAY16 : (bits == 12 ? CT_GRAY12 : CT_PLAIN);
  } else {
    return kUnsupported;
  }
  // The bitmap row is formed in 64 bits before any buffer is sized from it.
  if (VekBGBitMapInfoHeader::CalcWidthBytes(m_Width, m_BitsPerPixel) == 0 && m_Width > 0) return kUnsupported;
  // One bit gives 2 entries with a step of 255, eight bits give 256 entries with a step of 1. The
  // depth check above keeps the shift at 16 or less and n - 1 above zero.
  const int32_t n = 1 << bits;
  const int32_t step = 255 / (n - 1);
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
      const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
      m_Palettes.CreateByCount(n);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t v = (i * step) % 256;
        const uint8_t g = static_cast<uint8_t>(whiteIsZero ? 255 - v : v);
        m_Palettes.Set(VekBGPalette(g, g, g, 0), i);
      }
      // The two end entries are set outright, so they are full black and white without depending
      // on the rounded-down step.
      const VekBGPalette black(0, 0, 0, 0), white(255, 255, 255, 0);
      m_Palettes.Set(whiteIsZero ? black : white, n - 1);
      m_Palettes.Set(whiteIsZero ? white : black, 0);
      break;
    }
    case PHOTOMETRIC_RGB:
    case 32803: break;
    case PHOTOMETRIC_PALETTE: {
      uint16_t* red = nullptr;
      uint16_t* green = nullptr;
      uint16_t* blue = nullptr;
      // The three tables belong to the library and hold one value per palette index, n each.
      if (TIFFGetField(m_TiffHandle, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
          green == nullptr || blue == nullptr) {
        return kTiffAccess;
      }
      m_Palettes.CreateByCount(n);
      for (int32_t j = 0; j < n; ++j) {
        m_Palettes.Set(VekBGPalette(static_cast<uint8_t>(blue[j]), static_cast<uint8_t>(green[j]),
                                    static_cast<uint8_t>(red[j]), 0),
                       j);
      }
      break;
    }
    case PHOTOMETRIC_SEPARATED: m_CompType = CT_SEPARATED; return kUnsupported;
    // Replaces the type chosen from the sample count. Read1Line decides on conversion by
    // m_Photometric, not by this type.
    case PHOTOMETRIC_YCBCR: m_CompType = CT_YCBCR; break;
    default: return kUnsupported;
  }
  m_bInfo = 1;
  return 0;
}

int32_t VekBGDtiffv34::Close() {
  if (!m_bOpen) return kNotOpen;
  try {
    // Must run before InitOpenVariable, since ReadEnd refuses to work once m_bOpen is cleared.
    if (m_bReading) ReadEnd();
    InitOpenVariable();
    return 0;
  } catch (...) {
    return kInternal;
  }
}

int32_t VekBGDtiffv34::GetInfo(int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* bitsPerPixel,
                               ECompType* type, int32_t selector, int32_t index) {
  if (!m_bOpen) return kNotOpen;
  if (selector != 0 || index < -3 || index > 0) return kBadArgument;
  if (width != nullptr) *width = m_Width;
  if (height != nullptr) *height = m_Height;
  // This is the padded size the caller must provide for each row given to Read1Line, not the
  // file's scanline size.
  if (rowBytes != nullptr) *rowBytes = VekBGBitMapInfoHeader::CalcWidthBytes(m_Width, m_BitsPerPixel);
  if (bitsPerPixel != nullptr) *bitsPerPixel = m_BitsPerPixel;
  if (type != nullptr) *type = m_CompType;
  return 0;
}

int32_t VekBGDtiffv34::ReadBegin(int32_t selector, int32_t index) {
  if (!m_bOpen) return kNotOpen;
  if (m_bReading) return kAlreadyReading;
  if (selector != 0 || index < -3 || index > 0) return kBadArgument;
  // Puts m_Line back to 0, so every read session starts at the top row.
  InitReadVariable();
  m_bReading = 1;
  m_ScanLineBytes = TIFFScanlineSize64(m_TiffHandle);
  // An empty scanline or a failed allocation still returns 0 here; Read1Line finds the null buffer
  // and answers 1012.
  m_ScanLine = m_ScanLineBytes > 0 ? _TIFFmalloc(m_ScanLineBytes) : nullptr;
  return 0;
}

int32_t VekBGDtiffv34::ReadEnd() {
  if (!m_bOpen) return kNotOpen;
  if (!m_bReading) return kNotReading;
  InitReadVariable();
  return 0;
}

void VekBGDtiffv34::YCbCr2RGB(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t y, uint8_t cb, uint8_t cr) {
  const double rd = y + 1.402 * (cr - 128.0);
  const double bd = y + 1.772 * (cb - 128.0);
  // Green is solved from the luma equation using the unclamped red and blue. For y 128, cb 128, cr
  // 255, red is 306.05, blue 128 and green 37.3, stored as 255, 128 and 37. Clamping red first
  // would turn green into 63.
  const double gd = (y - 0.114 * bd - 0.299 * rd) / 0.587;
  r = rawreadbg::ClampByte(rd);
  g = rawreadbg::ClampByte(gd);
  b = rawreadbg::ClampByte(bd);
}

int32_t VekBGDtiffv34::Read1Line(void* row) {
  if (!m_bOpen) return kNotOpen;
  if (!m_bReading) return kNotReading;
  if (row == nullptr) return kBadArgument;
  // The height check comes before the library call, so reading past the last row fails without
  // touching the file.
  if (m_ScanLine == nullptr || m_Line >= m_Height ||
      TIFFReadScanline(m_TiffHandle, m_ScanLine, static_cast<uint32_t>(m_Line), 0) < 0) {
    return kTiffAccess;
  }
  const int32_t rowBytes = VekBGBitMapInfoHeader::CalcWidthBytes(m_Width, m_BitsPerPixel);
  uint8_t* out = static_cast<uint8_t*>(row);
  const uint8_t* in = static_cast<const uint8_t*>(m_ScanLine);
  // The bitmap row is 4-byte aligned, the scanline not: copy what both hold, zero the rest.
  const int32_t copy = static_cast<int32_t>(std::min<int64_t>(rowBytes, m_ScanLineBytes));
  switch (m_BitsPerPixel) {
    case 1:
    case 8:
    case 12:
    case 16:
    case 48:
      std::memcpy(out, in, static_cast<size_t>(copy));
      std::memset(out + copy, 0, static_cast<size_t>(rowBytes - copy));
      break;
    case 24: {
      // Pixels are counted from the bytes both buffers hold, not from m_Width, so neither is
      // overrun. A width of 5 with a 15-byte scanline gives 5 pixels and one zeroed byte in the
      // 16-byte row.
      const int32_t pixels = copy / 3;
      for (int32_t x = 0; x < pixels; ++x) {
        const uint8_t* p = in + 3 * x;
        uint8_t* q = out + 3 * x;
        if (m_Photometric == PHOTOMETRIC_YCBCR) {
          uint8_t r, g, b;
          YCbCr2RGB(r, g, b, p[0], p[1], p[2]);
          q[0] = b;
          q[1] = g;
          q[2] = r;
        } else {
          // The file holds red first and the bitmap row blue first, so the outer two bytes trade
          // places.
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
        }
      }
      std::memset(out + 3 * pixels, 0, static_cast<size_t>(rowBytes - 3 * pixels));
      break;
    }
    default: break;
  }
  // Reached only after a successful library read, so a failed row is not skipped and the next call
  // tries it again.
  ++m_Line;
  return 0;
}
