// Uncompressed line reads of a 24-megapixel 8-bit RGB TIFF held in memory through the TIFF
// input (format 32), beside memcpy of the same pixel bytes in the same run. Machines are
// shared and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServerInputTiff.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

// Builds an uncompressed RGB TIFF in memory and compares the speed of reading its lines through
// the TIFF input with one memcpy of its pixel bytes. TiffLineFile lays out the header, directory
// and strip with the two little-endian writers. Then main times the copy and the reads with the
// same best-of helper. Both prototypes are registered before the input opens and withdrawn after
// it closes. Bytes from both results feed one printed sum, so the work stays observable.
constexpr uint32_t kTiffLineWidth = 6000;
constexpr uint32_t kTiffLineHeight = 4000;
constexpr int kTiffLineRuns = 3;
constexpr double kTiffLineGoal = 0.3;

// The work returns false to report a failed run; main treats a negative time as failure.
double TiffLineBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kTiffLineRuns, work); }

void TiffLinePut16(std::vector<uint8_t>* f, size_t at, uint16_t v) {
  (*f)[at] = static_cast<uint8_t>(v);
  (*f)[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first: 6000, or 0x1770, is stored as 70 17 00 00. The caller must have sized the vector
// beyond at + 3.
void TiffLinePut32(std::vector<uint8_t>* f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*f)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A little-endian TIFF of one strip: header, IFD of 9 entries, BitsPerSample values, pixels.
std::vector<uint8_t> TiffLineFile() {
  const uint32_t pixels = kTiffLineWidth * kTiffLineHeight * 3;
  // The directory takes a 2-byte count, nine 12-byte entries and a 4-byte next offset, so bitsAt
  // is 8 + 2 + 108 + 4 = 122 and dataAt is 130.
  const uint32_t ifd = 8, bitsAt = ifd + 2 + 9 * 12 + 4, dataAt = bitsAt + 6 + 2;
  // The vector starts zeroed, which leaves the next-directory offset at 0 and so ends the chain.
  std::vector<uint8_t> f(dataAt + size_t{pixels});
  f[0] = 'I', f[1] = 'I';
  TiffLinePut16(&f, 2, 42);
  TiffLinePut32(&f, 4, ifd);
  TiffLinePut16(&f, ifd, 9);
  // Each row is tag, type, count and value, in the ascending tag order TIFF requires. Three 16-bit
  // BitsPerSample values need 6 bytes and cannot fit the 4-byte value field, so that entry holds
  // their offset. RowsPerStrip equals the height, which makes one strip and single offset and size
  // values.
  const uint32_t entries[9][4] = {{256, 4, 1, kTiffLineWidth}, {257, 4, 1, kTiffLineHeight}, {258, 3, 3, bitsAt},
                                  {259, 3, 1, 1},              {262, 3, 1, 2},               {273, 4, 1, dataAt},
                                  {277, 3, 1, 3},              {278, 4, 1, kTiffLineHeight}, {279, 4, 1, pixels}};
  for (int i = 0; i < 9; ++i) {
    const size_t at = ifd + 2 + 12 * i;
    TiffLinePut16(&f, at, static_cast<uint16_t>(entries[i][0]));
    TiffLinePut16(&f, at + 2, static_cast<uint16_t>(entries[i][1]));
    TiffLinePut32(&f, at + 4, entries[i][2]);
    // A lone 16-bit value sits in the first two bytes of the field, and the other two stay zero.
    // BitsPerSample has count 3 and takes the other branch, which writes its offset.
    if (entries[i][1] == 3 && entries[i][2] == 1) {
      TiffLinePut16(&f, at + 8, static_cast<uint16_t>(entries[i][3]));
    } else {
      TiffLinePut32(&f, at + 8, entries[i][3]);
    }
  }
  for (int i = 0; i < 3; ++i) TiffLinePut16(&f, bitsAt + 2 * i, 8);
  // The quotient shifts the pattern every 4099 bytes, so it does not simply repeat every 256.
  // Index 4099 gives 28693 + 1, stored as 22.
  for (uint32_t i = 0; i < pixels; ++i) f[dataAt + i] = static_cast<uint8_t>(i * 7 + i / 4099);
  return f;
}

}  // namespace

int main() {
  VekEImageInfo prototype;
  VekZTiffExif exifPrototype;
  VekEHostServices::SetImageInfoPrototype(&prototype);
  VekEHostServices::SetTiffExifPrototype(&exifPrototype);
  const std::vector<uint8_t> file = TiffLineFile();
  const size_t pixelBytes = size_t{kTiffLineWidth} * kTiffLineHeight * 3;
  std::vector<uint8_t> copy(pixelBytes);
  std::vector<uint8_t> line(size_t{kTiffLineWidth} * 4);
  uint64_t sink = 0;

  const double anchor = TiffLineBest([&] {
    // The pixels end the file, so size minus pixelBytes is the strip's offset, 130.
    std::memcpy(copy.data(), file.data() + (file.size() - pixelBytes), pixelBytes);
    sink += copy[sink % pixelBytes];
    return true;
  });
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekEImageServerInputTiff input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) {
    std::fprintf(stderr, "cannot open the TIFF\n");
    return 1;
  }
  // The timed work includes opening and closing the sequential read, and any failing call ends the
  // run as failed.
  const double ours = TiffLineBest([&] {
    if (input.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    for (uint32_t y = 0; y < kTiffLineHeight; ++y) {
      if (input.GetLine(line.data()) != 0) return false;
      sink += line[y % line.size()];
    }
    return input.CloseSequentialRead() == 0;
  });
  input.Close();
  VekEHostServices::SetTiffExifPrototype(nullptr);
  VekEHostServices::SetImageInfoPrototype(nullptr);
  if (ours < 0) {
    std::fprintf(stderr, "reading failed\n");
    return 1;
  }
  const double mb = double(pixelBytes) / 1e6;
  std::printf("Uncompressed TIFF lines, 24 Mpixel RGB 8-bit to 8-bit BGRA (sink %llu)\n",
              static_cast<unsigned long long>(sink % 10));
  // Megabytes count the 3-byte file pixels, 72 MB a run, not the 4-byte output, so both speeds
  // share one base.
  std::printf("  ours     %8.1f MB/s of file pixels\n", mb / ours);
  std::printf("  memcpy   %8.1f MB/s\n", mb / anchor);
  std::printf("  ratio    %8.2f  (goal >= %.1f)\n", anchor / ours, kTiffLineGoal);
  return 0;
}
