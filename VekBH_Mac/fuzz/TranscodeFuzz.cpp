// Runs the lossless transcoder over fuzzed bytes: the image information with a rotated
// record, then one run chosen by the input's length (so that mutations of a picture try every
// one): a run at one of the angles or a scrambling run, its output decoded again by the
// transcoder's decode-only mode and the decoder; or the decode-only mode with a password.
// Every run costs the picture's pixels however short the input, so pictures above the budget
// are only sized.
#include <cstddef>
#include <cstdint>

#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegXfer.h"
#include "VekZStorageMemory.h"

namespace {

void TranscodeFuzzRedecode(VekZStorageMemoryWrite& out) {
  if (out.GetLength() <= 0 || !out.GetPointer()) return;
  VekZStorageMemBrowse storage(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekBHJpegXferStorage xfer;
  VekBHJDummyWriter writer;
  if (xfer.Open(&storage)) xfer.Decompress(writer, nullptr, false, VekBHJpegXferBase::kXferNone, nullptr, false);
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  if (decoder.Open(&storage, 1) && decoder.GetImageInfo(&info, false)) {
    decoder.Rewind();
    decoder.Decompress(writer, false, false);
  }
}

}  // namespace

// Pictures above this many pixels are only sized.
constexpr int64_t kTranscodeFuzzPixelBudget = int64_t{1} << 14;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VEKBHJIMAGEINFO info, rotated;
  {
    VekBHJpegXferStorage xfer;
    if (!xfer.Open(&storage)) return 0;
    if (!xfer.GetImageInfo(&info, &rotated, VekBHJpegXferBase::kXferRotate90)) return 0;
  }
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > kTranscodeFuzzPixelBudget) return 0;
  static const VekBHJpegXferBase::VEKBHXFERTYPE kTypes[] = {
      VekBHJpegXferBase::kXferRotate90, VekBHJpegXferBase::kXferRotate180, VekBHJpegXferBase::kXferRotate270,
      VekBHJpegXferBase::kXferScramble};
  constexpr size_t kRuns = sizeof kTypes / sizeof kTypes[0] + 1;
  const size_t run = size % kRuns;
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  VekBHJpegXferStorage xfer;
  VekBHJDummyWriter writer;
  if (!xfer.Open(&storage)) return 0;
  if (run == kRuns - 1) {
    xfer.Decompress(writer, "fuzz", false, VekBHJpegXferBase::kXferNone, nullptr, false);
    return 0;
  }
  const VekBHJpegXferBase::VEKBHXFERTYPE type = kTypes[run];
  VekZBuffer<unsigned char> thumbnail;
  static const uint8_t kThumb[] = {0xFF, 0xD8, 0xFF, 0xD9};
  thumbnail.NewFunc(4, 1);
  for (int i = 0; i < 4; ++i) thumbnail.GetPtr()[i] = kThumb[i];
  VekZStorageMemoryWrite out;
  // Sized from the input (a transcoded stream is about as long), not the storage's 150 KB
  // default: the output still grows in its steps past that.
  out.SetEstimateSize(static_cast<int32_t>(size) + 4096);
  xfer.Decompress(writer, "fuzz", true, &out, type, &thumbnail, type == VekBHJpegXferBase::kXferRotate180);
  TranscodeFuzzRedecode(out);
  return 0;
}
