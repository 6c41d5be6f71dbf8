// Runs the lossless decoder over fuzzed bytes in one decode type, chosen by the input's length
// so that mutations of an input try every one: line by line (types 0, 1, 3, 6), whole images
// (2, 4, 7, 9 with slice layouts from the input), the raw opens (Olympus, and VRW with code
// lengths and first prediction from the input's first bytes). Each decode costs the frame's
// pixels however short the input (missing data is padded): frames above the budget are only
// opened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekBHJLossless.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// Frames above this many pixels are only opened.
constexpr int64_t kLosslessFuzzPixelBudget = int64_t{1} << 16;

VekZTccbSection* LosslessFuzzSection() {
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekbh-lossless-fuzz-XXXXXX");
    const std::string folder = made.empty() ? std::string("/tmp") : made;
    auto* manager = new VekZMemVirtualManager;
    manager->Init(65536, 64, nullptr);
    VekZMemVirtual* store = manager->Create(16, VekZFileSpecify((folder + "/Store").c_str()), nullptr, 64, 1 << 16);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

void LosslessFuzzLines(VekBHJLossLessDecoder& d) {
  const VekZSize size = d.GetImageSize(nullptr, nullptr);
  if (size.cx <= 0 || size.cy <= 0 || int64_t{size.cx} * size.cy > kLosslessFuzzPixelBudget) return;
  std::vector<uint16_t> line(static_cast<size_t>(size.cx) * 3 + 8);
  try {
    for (int32_t y = 0; y < size.cy + 2; ++y) {
      if (!d.ReadLine(line.data(), 0, size.cx)) break;
    }
  } catch (const VekBHError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const VekBHJLossLessDecoder::DECODE_TYPE kLineTypes[] = {
      VekBHJLossLessDecoder::kDecodeCanonTiff, VekBHJLossLessDecoder::kDecodeCR2Lines,
      VekBHJLossLessDecoder::kDecodeGeneric, VekBHJLossLessDecoder::kDecodeLeaf};
  static const VekBHJLossLessDecoder::DECODE_TYPE kImageTypes[] = {
      VekBHJLossLessDecoder::kDecodeCR2ThreeSlices, VekBHJLossLessDecoder::kDecodeCR2Halves,
      VekBHJLossLessDecoder::kDecodeSRAW, VekBHJLossLessDecoder::kDecodeCR2Slices};
  // Four line types, four image types, two raw opens (which need more than 60 bytes).
  const size_t run = size % (size > 60 ? 10 : 8);
  if (run < 4) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekBHJLossLessDecoder d;
    if (d.Open(&storage, kLineTypes[run], 1)) LosslessFuzzLines(d);
    return 0;
  }
  if (run < 8) {
    const VekBHJLossLessDecoder::DECODE_TYPE type = kImageTypes[run - 4];
    VekZTccbSection* section = LosslessFuzzSection();
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekBHJLossLessDecoder d;
    if (!d.Open(&storage, type, 1) || !section) return 0;
    const VekZSize s = d.GetImageSize(nullptr, nullptr);
    if (s.cx <= 0 || s.cy <= 0 || int64_t{s.cx} * s.cy > kLosslessFuzzPixelBudget) return 0;
    d.m_sliceCount = size > 0 ? (data[size - 1] & 3) : 1;
    d.m_sliceWidth = size > 1 ? (data[size - 2] << 2) : 0;
    static const uint8_t kZeros[6] = {};
    const int32_t bytes = type == VekBHJLossLessDecoder::kDecodeSRAW ? 6 : 2;
    VekZTccb* t = section->CreateTccb(bytes, kZeros, bytes, -1, 1, nullptr);
    if (!t) return 0;
    try {
      d.ReadImage(t, nullptr);
    } catch (const VekBHError&) {
    }
    section->DisposeTccb(t);
    return 0;
  }
  // The raw opens: a size (at most 512 x 128) and a table from the first bytes, the rest as
  // the data.
  const int32_t w = 1 + (data[0] | ((data[1] & 1) << 8)), h = 2 * (1 + (data[2] & 63));
  VekZStorageMemBrowse storage(data + 53, static_cast<uint32_t>(size - 53));
  VekBHJLossLessDecoder d;
  const bool open = run == 8 ? d.Open4Olympus(&storage, VekZSize(w, h)) : d.Open4Velmor(&storage, VekZSize(w, h), data, 53);
  if (open) LosslessFuzzLines(d);
  return 0;
}
