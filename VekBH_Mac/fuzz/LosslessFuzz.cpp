// Runs the lossless decoder over fuzzed bytes in every decode type: line by line (types 0,
// 1, 3, 6), whole images (2, 4, 7, 9 with slice layouts from the input), the raw opens
// (Olympus, and VRW with code lengths and first prediction from the input's first bytes).
// Frames above a megapixel are only opened.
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
  if (size.cx <= 0 || size.cy <= 0 || int64_t{size.cx} * size.cy > (1 << 20)) return;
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
  for (VekBHJLossLessDecoder::DECODE_TYPE type : kLineTypes) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekBHJLossLessDecoder d;
    if (!d.Open(&storage, type, 1)) continue;
    LosslessFuzzLines(d);
  }
  static const VekBHJLossLessDecoder::DECODE_TYPE kImageTypes[] = {
      VekBHJLossLessDecoder::kDecodeCR2ThreeSlices, VekBHJLossLessDecoder::kDecodeCR2Halves,
      VekBHJLossLessDecoder::kDecodeSRAW, VekBHJLossLessDecoder::kDecodeCR2Slices};
  VekZTccbSection* section = LosslessFuzzSection();
  for (VekBHJLossLessDecoder::DECODE_TYPE type : kImageTypes) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekBHJLossLessDecoder d;
    if (!d.Open(&storage, type, 1) || !section) continue;
    const VekZSize s = d.GetImageSize(nullptr, nullptr);
    if (s.cx <= 0 || s.cy <= 0 || int64_t{s.cx} * s.cy > (1 << 20)) continue;
    d.m_sliceCount = size > 0 ? (data[size - 1] & 3) : 1;
    d.m_sliceWidth = size > 1 ? (data[size - 2] << 2) : 0;
    static const uint8_t kZeros[6] = {};
    const int32_t bytes = type == VekBHJLossLessDecoder::kDecodeSRAW ? 6 : 2;
    VekZTccb* t = section->CreateTccb(bytes, kZeros, bytes, -1, 1, nullptr);
    if (!t) continue;
    try {
      d.ReadImage(t, nullptr);
    } catch (const VekBHError&) {
    }
    section->DisposeTccb(t);
  }
  if (size > 60) {
    // The raw opens: a size and a table from the first bytes, the rest as the data.
    const int32_t w = 1 + (data[0] | ((data[1] & 1) << 8)), h = 2 * (1 + (data[2] & 63));
    for (int pass = 0; pass < 2; ++pass) {
      VekZStorageMemBrowse storage(data + 53, static_cast<uint32_t>(size - 53));
      VekBHJLossLessDecoder d;
      const bool open = pass == 0 ? d.Open4Olympus(&storage, VekZSize(w, h))
                                  : d.Open4Velmor(&storage, VekZSize(w, h), data, 53);
      if (open) LosslessFuzzLines(d);
    }
  }
  return 0;
}
