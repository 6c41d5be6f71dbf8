#include "VekMTiff.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "VekMPixelRows.h"

namespace {

constexpr uint32_t kTiffTagWidth = 256, kTiffTagHeight = 257, kTiffTagBitsPerSample = 258, kTiffTagCompression = 259,
                   kTiffTagPhotometric = 262, kTiffTagSamplesPerPixel = 277, kTiffTagPlanarConfig = 284,
                   kTiffTagColorMap = 320, kTiffTagFillOrder = 266, kTiffTagStripOffsets = 273,
                   kTiffTagRowsPerStrip = 278, kTiffTagStripByteCounts = 279;
// The bytes of the file read at a time from a strip (whole rows, at least one): small enough
// to stay in the caches between the read and the conversion.
constexpr size_t kTiffPieceBytes = 256 * 1024;
constexpr ExceptionCode kTiffUnsupported = -4;
constexpr ExceptionCode kTiffCancelled = -128;

uint32_t TiffPixel(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t px[4] = {a, r, g, b};
  uint32_t v;
  std::memcpy(&v, px, 4);
  return v;
}

[[noreturn]] void TiffThrow(ExceptionCode code, const std::string& message) { throw LException(code, message.c_str()); }

VekMImporter_Tiff_v34::StripReading OwnStripsFromEnvironment() {
  const char* v = std::getenv("TAVRIN_IMAGEIO_OWN_STRIPS");
  if (v && std::strcmp(v, "0") == 0) return VekMImporter_Tiff_v34::StripReading::kLibrary;
  if (v && std::strcmp(v, "read") == 0) return VekMImporter_Tiff_v34::StripReading::kRead;
  return VekMImporter_Tiff_v34::StripReading::kMapped;
}

// The whole file mapped read-only for one import (null when it cannot be), read front to back.
class StTiffFileMap {
 public:
  StTiffFileMap(int fd, uint64_t size) : m_size(size) {
    if (fd < 0 || size == 0 || size > uint64_t(SIZE_MAX)) return;
    void* p = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    madvise(p, size_t(size), MADV_SEQUENTIAL);
    m_bytes = static_cast<const uint8_t*>(p);
  }
  ~StTiffFileMap() {
    if (m_bytes) munmap(const_cast<uint8_t*>(m_bytes), size_t(m_size));
  }
  StTiffFileMap(const StTiffFileMap&) = delete;
  StTiffFileMap& operator=(const StTiffFileMap&) = delete;
  const uint8_t* Bytes() const { return m_bytes; }

 private:
  const uint8_t* m_bytes = nullptr;
  uint64_t m_size;
};

// size bytes of the file at offset into out; false when they cannot all be read.
bool TiffReadAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// The shared binding is released at program end when still held.
struct TiffLibraryReaper {
  VekMLibTiff** library;
  ~TiffLibraryReaper() {
    delete *library;
    *library = nullptr;
  }
};

}  // namespace

VekMLibTiff* VekMImporter_Tiff_v34::s_tifflib = nullptr;
int32_t VekMImporter_Tiff_v34::s_tifflibRefereceCount = 0;

VekMImporter_Tiff_v34::VekMImporter_Tiff_v34(const FSSpec& file, VekMCanvas& canvas)
    : VekMImporter(m_emptyStream, canvas), m_palette(256, 0) {
  static TiffLibraryReaper reaper{&s_tifflib};
  if (s_tifflibRefereceCount == 0) {
    // The library is linked in: nothing is looked for in the current folder.
    auto library = std::make_unique<VekMLibTiff>(FSSpec{});
    delete s_tifflib;
    s_tifflib = library.release();
  }
  ++s_tifflibRefereceCount;
  try {
    m_session = new VekMLibTiffImageSession(*s_tifflib);
    m_session->OpenByFSSpec(&file, "r");
  } catch (...) {
    delete m_session;
    m_session = nullptr;
    if (--s_tifflibRefereceCount == 0) {
      delete s_tifflib;
      s_tifflib = nullptr;
    }
    throw;
  }
}

VekMImporter_Tiff_v34::~VekMImporter_Tiff_v34() {
  DisposeScanBuffer();
  delete m_session;
  if (--s_tifflibRefereceCount == 0) {
    delete s_tifflib;
    s_tifflib = nullptr;
  }
}

void VekMImporter_Tiff_v34::NewScanBuffer(long size) {
  DisposeScanBuffer();
  m_scanBuffer = static_cast<uint8_t*>(m_session->malloc(size));
  if (!m_scanBuffer) throw LException(memFullErr);
}

void VekMImporter_Tiff_v34::DisposeScanBuffer() {
  if (m_scanBuffer && m_session) m_session->free(m_scanBuffer);
  m_scanBuffer = nullptr;
}

void VekMImporter_Tiff_v34::PrepareGreyRamp(bool whiteIsZero) {
  if (m_bitsPerSample != 1 && m_bitsPerSample != 2 && m_bitsPerSample != 4 && m_bitsPerSample != 8) return;
  const uint32_t n = 1u << m_bitsPerSample, step = 255 / (n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(whiteIsZero ? 255 - step * i : step * i);
    m_palette[i] = TiffPixel(0, v, v, v);
  }
  m_palette[0] = whiteIsZero ? TiffPixel(0, 255, 255, 255) : TiffPixel(0, 0, 0, 0);
  m_palette[n - 1] = whiteIsZero ? TiffPixel(0, 0, 0, 0) : TiffPixel(0, 255, 255, 255);
}

void VekMImporter_Tiff_v34::Prepare_MINISWHITE() { PrepareGreyRamp(true); }

void VekMImporter_Tiff_v34::Prepare_MINISBLACK() { PrepareGreyRamp(false); }

void VekMImporter_Tiff_v34::Prepare_PALETTE() {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (m_session->GetField(kTiffTagColorMap, &red, &green, &blue) != 1 || !red || !green || !blue) {
    throw LException(kPPErrAssert);
  }
  // The table holds 256 entries; deeper maps give their first 256.
  const uint32_t n = m_bitsPerSample >= 8 ? 256 : 1u << m_bitsPerSample;
  for (uint32_t i = 0; i < n; ++i) m_palette[i] = TiffPixel(0, uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8));
}

VekMImporter_Tiff_v34::StripReading& VekMImporter_Tiff_v34::OwnStrips() {
  static StripReading own = OwnStripsFromEnvironment();
  return own;
}

void VekMImporter_Tiff_v34::Decode_PALETTE(const uint8_t* in) {
  uint32_t* out = m_pixels.data();
  switch (m_bitsPerPixel) {
    case 8:
      for (uint32_t i = 0; i < m_width; ++i) out[i] = m_palette[in[i]];
      break;
    case 4:
      for (uint32_t i = 0; i < m_width; ++i) out[i] = m_palette[(i & 1) ? (in[i / 2] & 0x0F) : (in[i / 2] >> 4)];
      break;
    case 2:
      for (uint32_t i = 0; i < m_width; ++i) out[i] = m_palette[(in[i / 4] >> (6 - 2 * (i % 4))) & 3];
      break;
    case 1:
      for (uint32_t i = 0; i < m_width; ++i) out[i] = m_palette[(in[i / 8] >> (7 - i % 8)) & 1];
      break;
    default: {
      // Grey images decode through the colour table too; the message names what the file is.
      const char* kind = m_photometric == 0   ? "PHOTOMETRIC_MINISWHITE"
                         : m_photometric == 1 ? "PHOTOMETRIC_MINISBLACK"
                                              : "PHOTOMETRIC_PALETTE";
      TiffThrow(kTiffUnsupported, std::string(kind) + " m_bits_per_pixel=" + std::to_string(m_bitsPerPixel));
    }
  }
}

void VekMImporter_Tiff_v34::Decode_RGB(const uint8_t* in) {
  uint32_t* out = m_pixels.data();
  switch (m_bitsPerPixel) {
    case 24:
      for (uint32_t i = 0; i < m_width; ++i, in += 3) out[i] = TiffPixel(0, in[0], in[1], in[2]);
      break;
    case 32:
      for (uint32_t i = 0; i < m_width; ++i, in += 4) out[i] = TiffPixel(in[3], in[0], in[1], in[2]);
      break;
    default: TiffThrow(kTiffUnsupported, "PHOTOMETRIC_RGB m_bits_per_pixel=" + std::to_string(m_bitsPerPixel));
  }
}

void VekMImporter_Tiff_v34::Decode_YCBCR() { TiffThrow(kTiffUnsupported, "PHOTOMETRIC_YCBCR"); }

void VekMImporter_Tiff_v34::Decode_SEPARATED() { TiffThrow(kTiffUnsupported, "PHOTOMETRIC_SEPARATED"); }

void VekMImporter_Tiff_v34::YCbCr2RGB(unsigned char& r, unsigned char& g, unsigned char& b, unsigned char y,
                                      unsigned char cb, unsigned char cr) {
  const double red = y + 1.402 * (cr - 128.0);
  const double blue = y + 1.772 * (cb - 128.0);
  const double green = (y - 0.114 * blue - 0.299 * red) / 0.587;
  auto clamp = [](double v) { return static_cast<unsigned char>(std::fmin(255.0, std::fmax(0.0, v + 0.5))); };
  r = clamp(red);
  g = clamp(green);
  b = clamp(blue);
}

void VekMImporter_Tiff_v34::Execute() {
  if (m_session->GetField(kTiffTagWidth, &m_width) != 1 || m_session->GetField(kTiffTagHeight, &m_height) != 1 ||
      m_session->GetField(kTiffTagSamplesPerPixel, &m_samplesPerPixel) != 1 ||
      m_session->GetField(kTiffTagBitsPerSample, &m_bitsPerSample) != 1 ||
      m_session->GetField(kTiffTagPlanarConfig, &m_planarConfig) != 1 ||
      m_session->GetField(kTiffTagPhotometric, &m_photometric) != 1 ||
      m_session->GetField(kTiffTagCompression, &m_compression) != 1) {
    throw LException(kPPErrAssert);
  }
  m_bitsPerPixel = uint32_t(m_bitsPerSample) * m_samplesPerPixel;
  if (m_compression == 5) TiffThrow(1, "COMPRESSION_LZW");
  if (m_compression == 32908) TiffThrow(1, "COMPRESSION_PIXARFILM");

  switch (m_photometric) {
    case 0:
    case 1:
    case 3:
      // One index a pixel, so that no index can pass the 256-entry table.
      if (m_samplesPerPixel != 1) TiffThrow(kTiffUnsupported, "samples per pixel=" + std::to_string(m_samplesPerPixel));
      if (m_photometric == 0) Prepare_MINISWHITE();
      if (m_photometric == 1) Prepare_MINISBLACK();
      if (m_photometric == 3) Prepare_PALETTE();
      break;
    case 2: Prepare_RGB(); break;
    case 5: Prepare_SEPARATED(); break;
    case 6: Prepare_YCBCR(); break;
    default: TiffThrow(kTiffUnsupported, "photometric=" + std::to_string(m_photometric));
  }

  m_canvas.Initialize(m_width, m_height);
  const int32_t lineSize = m_session->ScanlineSize();
  NewScanBuffer(lineSize);
  m_pixels.assign(m_width, 0);
  // The decoders read width pixels of the line: a line the library gives shorter (separate
  // planes) cannot be shown.
  const bool lineHoldsRow = int64_t(lineSize) >= (int64_t(m_width) * m_bitsPerPixel + 7) / 8;

  const imageio::StStreamingRows streaming(m_canvas);
  const bool stream = streaming.IsOn();
  if (OwnStrips() != StripReading::kLibrary && ReadOwnStrips(lineSize, stream)) return;
  for (uint32_t row = 0; row < m_height; ++row) ReadLibraryRow(row, lineHoldsRow, stream);
}

void VekMImporter_Tiff_v34::ReadLibraryRow(uint32_t row, bool lineHoldsRow, bool stream) {
  const int result = m_session->ReadScanline(m_scanBuffer, row, 0);
  if (result < 1) TiffThrow(1, "Error ReadScanline=" + std::to_string(result));
  if (!Yield(row + 1, m_height)) throw LException(kTiffCancelled);
  if (!lineHoldsRow && (m_photometric <= 3)) TiffThrow(kTiffUnsupported, "PLANARCONFIG_SEPARATE");
  DecodeRow(m_scanBuffer, row, stream);
}

void VekMImporter_Tiff_v34::DecodeRow(const uint8_t* in, uint32_t row, bool stream) {
  if (m_photometric == 2 && m_bitsPerPixel == 24) {
    // Plain RGB goes from the file's bytes straight into the canvas's blocks.
    imageio::FillCanvasRow(m_canvas, row, [in, stream](uint32_t x, uint32_t count, uint8_t* out) {
      imageio::RgbToCanvas(in + size_t(x) * 3, out, count, stream);
    });
    return;
  }
  switch (m_photometric) {
    case 0: Decode_MINISWHITE(in); break;
    case 1: Decode_MINISBLACK(in); break;
    case 3: Decode_PALETTE(in); break;
    case 2: Decode_RGB(in); break;
    case 5: Decode_SEPARATED(); break;
    case 6: Decode_YCBCR(); break;
    default: break;
  }
  m_canvas.SetPixels(0, int32_t(row), int32_t(m_width), m_pixels.data());
}

bool VekMImporter_Tiff_v34::ReadOwnStrips(int32_t lineSize, bool stream) {
  // Files whose rows are the strips' bytes as they stand: uncompressed (the library applies
  // no predictor to them), one plane, 8-bit samples (nothing to swap), the first bit the
  // highest (the library turns the bits of every byte of the other order), the scan line one
  // row of whole samples.
  if (m_compression != 1 || m_planarConfig != 1 || m_bitsPerSample != 8 || m_height == 0) return false;
  const bool grey = m_photometric <= 1 && m_samplesPerPixel == 1;
  const bool rgb = m_photometric == 2 && (m_samplesPerPixel == 3 || m_samplesPerPixel == 4);
  if (!grey && !rgb) return false;
  if (lineSize <= 0 || uint64_t(lineSize) != uint64_t(m_width) * m_samplesPerPixel) return false;
  uint16_t fillOrder = 1;  // the tag's default, which the library does not report as set
  if (m_session->GetField(kTiffTagFillOrder, &fillOrder) == 1 && fillOrder != 1) return false;
  uint32_t rowsPerStrip = 0;
  if (m_session->GetField(kTiffTagRowsPerStrip, &rowsPerStrip) != 1 || rowsPerStrip == 0) return false;
  // The library's strip count, which its tables hold, must be the one these rows give.
  const uint64_t strips = rowsPerStrip >= m_height ? 1 : (uint64_t(m_height) + rowsPerStrip - 1) / rowsPerStrip;
  if (m_session->NumberOfStrips() != strips) return false;
  uint64_t *offsets = nullptr, *byteCounts = nullptr;
  if (m_session->GetField(kTiffTagStripOffsets, &offsets) != 1 || !offsets) return false;
  if (m_session->GetField(kTiffTagStripByteCounts, &byteCounts) != 1 || !byteCounts) return false;
  const int fd = m_session->Fileno();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0) return false;
  const uint64_t fileSize = uint64_t(st.st_size);

  const size_t line = size_t(lineSize);
  // The rows come straight from the mapped file, or, where it cannot be mapped, from pieces of
  // rows read into a buffer.
  const StTiffFileMap map(OwnStrips() == StripReading::kMapped ? fd : -1, fileSize);
  const uint32_t pieceRows =
      uint32_t(std::clamp<uint64_t>(kTiffPieceBytes / line, 1, std::min<uint64_t>(rowsPerStrip, m_height)));
  std::vector<uint8_t> piece(map.Bytes() ? 0 : size_t(pieceRows) * line);
  for (uint64_t strip = 0; strip < strips; ++strip) {
    const uint32_t first = uint32_t(strip * rowsPerStrip);
    const uint32_t rows = uint32_t(std::min<uint64_t>(rowsPerStrip, m_height - first));
    const uint64_t offset = offsets[strip], byteCount = byteCounts[strip];
    // The strip's bytes lie in the file and hold its rows (checked so that nothing overflows).
    const bool holds = byteCount != 0 && byteCount / line >= rows && offset <= fileSize &&
                       byteCount <= fileSize - offset;
    uint32_t done = 0;
    for (; holds && map.Bytes() && done < rows; ++done) {
      const uint32_t row = first + done;
      if (!Yield(row + 1, m_height)) throw LException(kTiffCancelled);
      DecodeRow(map.Bytes() + offset + uint64_t(done) * line, row, stream);
    }
    while (holds && done < rows) {
      const uint32_t n = std::min(pieceRows, rows - done);
      if (!TiffReadAt(fd, piece.data(), size_t(n) * line, offset + uint64_t(done) * line)) break;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = first + done + i;
        if (!Yield(row + 1, m_height)) throw LException(kTiffCancelled);
        DecodeRow(piece.data() + size_t(i) * line, row, stream);
      }
      done += n;
    }
    // What could not be read here the library reads: its rows, then its error.
    for (; done < rows; ++done) ReadLibraryRow(first + done, true, stream);
  }
  return true;
}
