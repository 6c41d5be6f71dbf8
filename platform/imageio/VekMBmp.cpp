/*
 * Reads uncompressed bitmaps into a canvas and writes a canvas out as a 24-bit one. On reading,
 * Execute has GetHeaderAndPalette decode the headers, refuses sizes it cannot handle, initialises
 * the canvas and picks a loader by depth. Each loader gives LoadRows a function that turns part of
 * a stored row into canvas pixels, while LoadRows handles reading, row order, short data and
 * cancelling. The loaders depend on m_infoHeader and m_palette, so the headers must be read first.
 */
#include "VekMBmp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VekMPixelRows.h"

namespace {

uint32_t BmpLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t BmpLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void BmpPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void BmpPut16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Built from bytes in the memory order alpha, red, green, blue, so the integer's value depends on
// the host but the pixel it stores does not.
uint32_t BmpPalettePixel(uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t px[4] = {0xFF, red, green, blue};
  uint32_t v;
  std::memcpy(&v, px, 4);
  return v;
}

// Bytes of one stored row: whole bytes for the pixels, rounded up to a multiple of 4.
int64_t BmpRowLength(int64_t width, int64_t bits) { return ((width * bits + 7) / 8 + 3) / 4 * 4; }

constexpr int64_t kBmpMaxImageBytes = int64_t(1) << 31;

}  // namespace

void VekMImporter_Bmp::Swap(uint32_t& v) { v = __builtin_bswap32(v); }
void VekMImporter_Bmp::Swap(int32_t& v) { v = int32_t(__builtin_bswap32(uint32_t(v))); }
void VekMImporter_Bmp::Swap(uint16_t& v) { v = __builtin_bswap16(v); }
void VekMImporter_Bmp::Swap(int16_t& v) { v = int16_t(__builtin_bswap16(uint16_t(v))); }

int32_t VekMImporter_Bmp::ReadBytes(void* buffer, int32_t count) { return imageio::ReadSome(m_stream, buffer, count); }

int32_t VekMImporter_Bmp::GetHeaderAndPalette() {
  // Fields are decoded from their little-endian bytes, so no host needs a swap.
  uint8_t file[14];
  imageio::ReadExactly(m_stream, file, 14);
  if (file[0] != 'B' || file[1] != 'M') throw LException(kPPErrAssert);
  m_fileHeader = {BmpLE16(file), BmpLE32(file + 2), BmpLE16(file + 6), BmpLE16(file + 8), BmpLE32(file + 10)};

  uint8_t info[40];
  imageio::ReadExactly(m_stream, info, 40);
  m_infoHeader = {BmpLE32(info),      int32_t(BmpLE32(info + 4)),  int32_t(BmpLE32(info + 8)),
                  BmpLE16(info + 12), BmpLE16(info + 14),          BmpLE32(info + 16),
                  BmpLE32(info + 20), int32_t(BmpLE32(info + 24)), int32_t(BmpLE32(info + 28)),
                  BmpLE32(info + 32), BmpLE32(info + 36)};
  if (m_infoHeader.size != 40) throw LException(kPPErrAssert);

  uint32_t entries = m_infoHeader.colorsUsed;
  if (entries == 0) {
    switch (m_infoHeader.bitCount) {
      case 1: entries = 2; break;
      case 4: entries = 16; break;
      case 8: entries = 256; break;
      default: entries = 0; break;
    }
  }
  // Both m_palette and table hold 256 entries, so a larger count from the file must stop here.
  if (entries > 256) throw LException(kPPErrAssert);
  std::memset(m_palette, 0, sizeof m_palette);
  uint8_t table[256 * 4] = {};
  // A palette the stream cuts short is tolerated: table starts as zeros, so the missing entries
  // come out opaque black. Entries are stored as blue, green, red and a spare byte.
  imageio::ReadSome(m_stream, table, int32_t(entries * 4));
  for (uint32_t i = 0; i < entries; ++i) m_palette[i] = BmpPalettePixel(table[i * 4 + 2], table[i * 4 + 1], table[i * 4]);

  // Offset 0 means the pixels follow the palette directly. An offset above INT32_MAX is capped
  // rather than allowed to turn negative, and Execute then finds it past the end of any shorter
  // stream.
  if (m_fileHeader.offset == 0) return m_stream.GetMarker();
  return int32_t(m_fileHeader.offset > uint32_t(INT32_MAX) ? INT32_MAX : m_fileHeader.offset);
}

void VekMImporter_Bmp::Execute() {
  const int32_t offset = GetHeaderAndPalette();
  if (m_infoHeader.compression != 0) throw LException(kPPErrAssert);
  // Refused before anything is allocated: a negative width, an image too large to address,
  // pixels that start past the end of the stream.
  const int64_t width = m_infoHeader.width, height = std::llabs(int64_t(m_infoHeader.height));
  if (width < 0) throw LException(kPPErrAssert);
  const int64_t rowLength = BmpRowLength(width, m_infoHeader.bitCount);
  // Dividing the limit avoids a product that could overflow even 64 bits. A 24-bit row of 10000
  // pixels takes 30000 bytes, so 71582 rows pass and 71583 do not.
  if (height != 0 && rowLength > kBmpMaxImageBytes / height) throw LException(kPPErrAssert);
  if (offset > m_stream.GetLength()) throw LException(kPPErrAssert);
  m_stream.SetMarker(offset, 1);
  m_canvas.Initialize(uint32_t(width), uint32_t(height));

  switch (m_infoHeader.bitCount) {
    case 1: LoadImage_BW(); break;
    case 4: LoadImage_4bitPalette(); break;
    case 8: LoadImage_8bitPalette(); break;
    case 24: LoadImage_RGB(); break;
    default: throw LException(1);
  }
}

template <typename Convert>
void VekMImporter_Bmp::LoadRows(Convert convert) {
  const int32_t width = m_infoHeader.width;
  const int32_t height = int32_t(std::llabs(int64_t(m_infoHeader.height)));
  const size_t rowLength = size_t(BmpRowLength(width, m_infoHeader.bitCount));
  // An image without rows or columns stores no bytes, whatever its other side says.
  if (rowLength == 0 || height == 0) return;
  std::vector<uint8_t> bytes(rowLength);
  const uint8_t* const in = bytes.data();
  // A positive height stores the bottom row first: height 3 fills rows 2, 1, 0 and height -3 fills
  // 0, 1, 2.
  const bool bottomUp = m_infoHeader.height > 0;
  int32_t row = bottomUp ? height - 1 : 0;
  const int32_t step = bottomUp ? -1 : 1;
  for (int32_t i = 0; i < height; ++i, row += step) {
    // A row the stream cuts short keeps zero bytes where the data ends; the rows after it
    // are left as the canvas was made, so a header that claims more rows than the file
    // holds costs no more than the file's length.
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    const int32_t got = ReadBytes(bytes.data(), int32_t(rowLength));
    if (got <= 0) break;
    // The converter gets the start of the stored row, not of the run, and has to apply x itself.
    imageio::FillCanvasRow(m_canvas, uint32_t(row),
                           [&](uint32_t x, uint32_t count, uint8_t* out) { convert(in, x, count, out); });
    if (!Yield(uint32_t(i), uint32_t(height))) throw LException(kPPErrAssert);
    if (got < int32_t(rowLength)) break;
  }
}

namespace {
// count canvas pixels from column x of a row of palette indices, index(i) giving pixel i's.
template <typename Index>
void BmpPaletteRun(const uint32_t* palette, uint32_t x, uint32_t count, uint8_t* out, Index index) {
  // The indices need no range check: they are at most 1, 15 or 255 by depth, and the palette has
  // 256 entries.
  for (uint32_t i = 0; i < count; ++i) std::memcpy(out + size_t(i) * 4, &palette[index(x + i)], 4);
}
}  // namespace

void VekMImporter_Bmp::LoadImage_BW() {
  LoadRows([this](const uint8_t* in, uint32_t x, uint32_t count, uint8_t* out) {
    // The leftmost pixel is the top bit: pixel 10 is bit 5 of byte 1.
    BmpPaletteRun(m_palette, x, count, out, [in](uint32_t i) { return (in[i >> 3] >> (7 - (i & 7))) & 1; });
  });
}

void VekMImporter_Bmp::LoadImage_4bitPalette() {
  LoadRows([this](const uint8_t* in, uint32_t x, uint32_t count, uint8_t* out) {
    // The left pixel of a pair is the high half: pixel 4 is the top of byte 2 and pixel 5 its
    // bottom.
    BmpPaletteRun(m_palette, x, count, out, [in](uint32_t i) { return (i & 1) ? (in[i >> 1] & 0x0F) : (in[i >> 1] >> 4); });
  });
}

void VekMImporter_Bmp::LoadImage_8bitPalette() {
  LoadRows([this](const uint8_t* in, uint32_t x, uint32_t count, uint8_t* out) {
    BmpPaletteRun(m_palette, x, count, out, [in](uint32_t i) { return in[i]; });
  });
}

void VekMImporter_Bmp::LoadImage_RGB() {
  const imageio::StStreamingRows streaming(m_canvas);
  const bool stream = streaming.IsOn();
  LoadRows([stream](const uint8_t* in, uint32_t x, uint32_t count, uint8_t* out) {
    imageio::BgrToCanvas(in + size_t(x) * 3, out, count, stream);
  });
}

void VekMExporter_Bmp::WriteBytes(const void* buffer, int32_t count) { imageio::WriteIgnoringErrors(m_stream, buffer, count); }

void VekMExporter_Bmp::Execute() {
  const uint32_t width = m_canvas.GetWidth(), height = m_canvas.GetHeight();
  const uint32_t rowLength = (width * 3 + 3) / 4 * 4;
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  // 54 is the 14-byte file header plus the 40-byte information header, so the pixels start there.
  // Fields not set here, compression among them, stay zero.
  BmpPut32(header + 2, 54 + height * rowLength);
  BmpPut32(header + 10, 54);
  BmpPut32(header + 14, 40);
  BmpPut32(header + 18, width);
  // A positive height declares bottom-up rows, which the order of the loop below must match.
  BmpPut32(header + 22, height);
  BmpPut16(header + 26, 1);
  BmpPut16(header + 28, 24);
  BmpPut32(header + 34, height * rowLength);
  // 2835 pixels per metre times 0.0254 is 72.009 dots per inch.
  BmpPut32(header + 38, 2835);
  BmpPut32(header + 42, 2835);
  WriteBytes(header, 54);

  std::vector<uint8_t> pixels(size_t(width) * 4);
  // The loop never writes the padding past width * 3, so those bytes keep these zeros.
  std::vector<uint8_t> row(rowLength, 0);
  for (uint32_t done = 0; done < height; ++done) {
    m_canvas.GetPixels(0, int32_t(height - 1 - done), int32_t(width), pixels.data());
    for (uint32_t x = 0; x < width; ++x) {
      // Canvas bytes run alpha, red, green, blue; the file wants blue, green, red, and alpha is
      // dropped.
      row[x * 3] = pixels[x * 4 + 3];
      row[x * 3 + 1] = pixels[x * 4 + 2];
      row[x * 3 + 2] = pixels[x * 4 + 1];
    }
    WriteBytes(row.data(), int32_t(rowLength));
    if (!Yield(done + 1, height)) throw LException(kPPErrAssert);
  }
}
