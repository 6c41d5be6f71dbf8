// Reads fuzzed bytes as a BMP file, and as a run-length stream behind a header taken from
// the first bytes. Whatever reads is written again and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "VekZStorageMemory.h"

namespace {

// Headers claiming more than this many pixels are passed over: a tiny run-length file may
// rightly ask for a bitmap of up to 2 GiB, which is not what the fuzzer should spend on.
constexpr int64_t kBmpFuzzMaxPixels = int64_t{1} << 22;

bool BmpFuzzSmallEnough(int64_t width, int64_t height) {
  if (height < 0) height = -height;
  return width >= 0 && width * height <= kBmpFuzzMaxPixels;
}

void BmpFuzzReadFile(const uint8_t* data, size_t size) {
  if (size >= 26) {
    int32_t w, h;
    std::memcpy(&w, data + 18, 4);
    std::memcpy(&h, data + 22, 4);
    if (!BmpFuzzSmallEnough(w, h)) return;
  }
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZDIB dib;
  if (VekZDIBTools::ReadBMP(dib, storage) != 0) return;
  VekZStorageMemoryWrite out;
  if (VekZDIBTools::WriteBMP(dib, out) != 0) return;
  VekZStorageMemBrowse again(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZDIB back;
  if (VekZDIBTools::ReadBMP(back, again) != 0) __builtin_trap();
}

void BmpFuzzDecodeRLE(const uint8_t* data, size_t size) {
  if (size < 6) return;
  tagVEK_WBITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = data[0] | (data[1] & 0x03) << 8;
  h.biHeight = data[2] | (data[3] & 0x03) << 8;
  h.biPlanes = 1;
  h.biBitCount = (data[4] & 1) ? 4 : 8;
  h.biCompression = h.biBitCount == 8 ? VEK_BI_RLE8 : VEK_BI_RLE4;
  h.biClrUsed = data[5];
  std::vector<uint32_t> src(10 + 256, 0);
  std::memcpy(src.data(), &h, 40);
  const auto* header = reinterpret_cast<const tagVEK_WBITMAPINFOHEADER*>(src.data());
  const uint32_t need = VekZDIB::CalcDecodeBufferSize(header);
  if (need == 0) return;
  std::vector<uint8_t> stream(data + 6, data + size);
  std::vector<uint32_t> dst((need + 3) / 4);
  VekZDIB::DecodeRLE(header, reinterpret_cast<tagVEK_WBITMAPINFOHEADER*>(dst.data()),
                     stream.data(), static_cast<uint32_t>(stream.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copies, so that any read past the end is seen.
  std::vector<uint8_t> bytes(data, data + size);
  BmpFuzzReadFile(bytes.data(), bytes.size());
  BmpFuzzDecodeRLE(bytes.data(), bytes.size());
  return 0;
}
