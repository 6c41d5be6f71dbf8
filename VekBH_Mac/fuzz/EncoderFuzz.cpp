// Two uses of fuzzed bytes, one a input by its length (even or odd), so that mutations of an
// input try both. As a JPEG stream for the tool functions: reading into a bitmap and into a
// tiled buffer, and the size. As an encoding: the first eight bytes
// choose the size, format, scan script, tables, restart rows, chroma siting and quality
// record (a quality value or tables of their own), the rest are the pixels; the stream
// written must decode through our decoder to a picture of the same size.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSchedule.h"
#include "TestFolders.h"
#include "VekBHJImageReader.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTools.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZDIB.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

VekZTccbSection* EncoderFuzzSection() {
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekbh-encfuzz-XXXXXX");
    const std::string folder = made.empty() ? std::string("/tmp") : made;
    auto* manager = new VekZMemVirtualManager;
    manager->Init(4096, 64, nullptr);
    VekZMemVirtual* store = manager->Create(16, VekZFileSpecify((folder + "/Store").c_str()), nullptr, 64, 1 << 16);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

void ReadAsJpeg(const uint8_t* data, size_t size) {
  {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    const VekZSize s = VekBHJpegTools::GetImageSize(storage);
    if (storage.GetMarker() != 0) __builtin_trap();
    // Every read costs the picture's pixels however short the input: larger ones are only sized.
    if (s.Width() <= 0 || s.Height() <= 0 || int64_t{s.Width()} * s.Height() > (int64_t{1} << 14)) return;
  }
  {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekZDIB dib;
    VekBHJpegTools::ReadJpeg(storage, &dib, (size & 2) != 0);
  }
  if (VekZTccbSection* section = EncoderFuzzSection()) {
    uint32_t fill = 0;
    VekZTccb* tccb = section->CreateTccb(4, &fill, 4, -1, 1, nullptr);
    if (tccb) {
      VekZBuffer<uint8_t> bytes;
      if (uint8_t* p = bytes.Alloc(static_cast<int32_t>(size))) std::memcpy(p, data, size);
      VekBHJpegTools::ReadJpeg(&bytes, tccb, (size & 4) != 0, false);
      section->DisposeTccb(tccb);
    }
  }
}

void EncodeAndDecode(const uint8_t* data, size_t size) {
  if (size < 8) return;
  static const VekBHJPEGEncoder::JPEG_FORMAT kFormats[7] = {
      VekBHJPEGEncoder::FORMAT_JFIF_420, VekBHJPEGEncoder::FORMAT_JFIF_422, VekBHJPEGEncoder::FORMAT_JFIF_444,
      VekBHJPEGEncoder::FORMAT_EXIF_422, VekBHJPEGEncoder::FORMAT_BARE_422, VekBHJPEGEncoder::FORMAT_EXIF_420,
      VekBHJPEGEncoder::FORMAT_EXIF_444};
  static const int32_t kScans[3] = {1, 2, 4};
  const int32_t width = 1 + data[0] % 48;
  const int32_t height = 1 + data[1] % 48;
  const VekBHJPEGEncoder::JPEG_FORMAT format = kFormats[data[2] % 7];
  const int32_t scanType = kScans[data[3] % 3];
  const bool standard = (data[4] & 1) != 0;
  const int32_t restartRows = (data[4] >> 1) % 3;
  const bool centred = (data[4] & 8) != 0;
  const uint8_t* pixels = data + 8;
  const size_t count = size - 8;

  VEKBHJQUALITY quality{};
  if (data[5] & 0x80) {
    // Tables of the fuzzer's own, zeros and values past 255 included.
    quality.mode = 2;
    quality.tableCount = 2;
    quality.colorKind = 1;
    quality.precision = 8;
    quality.componentCount = 3;
    quality.compQuantTable[0] = 0;
    quality.compQuantTable[1] = quality.compQuantTable[2] = 1;
    for (int32_t k = 0; k < 128; ++k) {
      const uint8_t a = count ? pixels[(2 * k) % count] : 0, b = count ? pixels[(2 * k + 1) % count] : 0;
      quality.tables[k / 64][k % 64] = static_cast<int16_t>((a << 8) | b);
    }
  } else {
    quality.mode = 1;
    quality.quality = data[5] & 0x7F;  // 0..127: past 100 too
  }

  VekZDIB dib;
  if (!dib.Create(width, (data[6] & 1) ? -height : height, 24)) return;
  uint8_t* base = dib.GetPixelPointer();
  const int32_t stride = dib.GetLineBytes();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width * 3; ++x) {
      const size_t i = static_cast<size_t>(y) * width * 3 + x;
      base[static_cast<ptrdiff_t>(y) * stride + x] = count ? pixels[i % count] : static_cast<uint8_t>(i);
    }
  }
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  // Sized from the picture (a stream rarely outgrows its pixels and headers), not the
  // storage's 150 KB default: the output still grows in its steps past that.
  storage.SetEstimateSize(width * height * 3 + 4096);
  writer.Open(&storage);
  if (!writer.Compress2(quality, scanType, true, restartRows, format, nullptr, nullptr, centred, standard)) {
    __builtin_trap();  // every choice above is one the encoder takes
  }
  writer.Close();

  std::vector<uint8_t> stream(static_cast<size_t>(storage.GetLength()));
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  int32_t n = storage.GetLength();
  storage.Read(stream.data(), &n);
  VekZStorageMemBrowse in(stream.data(), static_cast<uint32_t>(stream.size()));
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  if (!decoder.Open(&in, 1) || !decoder.GetImageInfo(&info, false)) __builtin_trap();
  if (info.width != width || info.height != height) __builtin_trap();
  decoder.Rewind();
  VekBHJDIBWriter lines(&info);
  decoder.SetImageWriter(&lines);
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3 + 4);
  for (int32_t y = 0; y < height; ++y) {
    if (!decoder.LRead(line.data())) __builtin_trap();
  }
}

}  // namespace

// Every input encodes and decodes a picture or reads one: its thousands of features made the
// entropic schedule's bookkeeping a fifth of the process; the plain schedule reaches the same
// coverage at more inputs a second.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrinfuzz::PreferPlainSchedule(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size % 2 == 0) {
    ReadAsJpeg(data, size);
  } else {
    EncodeAndDecode(data, size);
  }
  return 0;
}
