// Runs the develop inputs of JPEG and TIFF files over fuzzed bytes with settings from the last
// byte: which input (bit 0: TIFF), the intermediate gradation (bit 1), the wide-gamut mode
// (bit 2, JPEG only), the input colour space (bits 3 and 4: sRGB, Adobe RGB, the file's), and
// the read rectangle (bits 5 and 6: the whole image, one inside it, one reaching past every
// edge, a single row), read twice with a skip. Pictures above four megapixels are only opened.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekEHostServices.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekEImageInfo.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

namespace {

// Feeds fuzzed bytes to a JPEG or TIFF develop input and reads a chosen rectangle from it twice.
// The last byte holds the settings and the bytes before it are the file. The first call installs
// the host services, whose factory takes its blocks from a paged store created on first use and
// kept for the life of the process. Each call then builds a fresh input, applies the settings,
// opens it and runs the two reads on that same open input.
VekZTccbSection* DevelopInputFuzzSection() {
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-input-develop-fuzz-XXXXXX");
    const std::string folder = made.empty() ? std::string("/tmp") : made;
    auto* manager = new VekZMemVirtualManager;
    manager->Init(4096, 256, nullptr);
    VekZMemVirtual* store = manager->Create(64, VekZFileSpecify((folder + "/Store").c_str()), nullptr, 64, 1 << 16);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

// Passes on the null when the store could not be created, so a failed setup yields no block.
VekZTccb* DevelopInputFuzzMakeTccb(int32_t bytes, const void* pattern, int32_t length) {
  VekZTccbSection* section = DevelopInputFuzzSection();
  return section ? section->CreateTccb(bytes, pattern, length, -1, 1, nullptr) : nullptr;
}

// The initialiser of a static runs once, however many inputs follow. The prototypes are static
// too, because the host services are given their addresses and use them beyond this call.
void DevelopInputFuzzInstall() {
  static bool installed = [] {
    static VekEImageInfo prototype;
    static VekZTiffExif exif;
    VekEHostServices::Factories factories;
    factories.createTccb = &DevelopInputFuzzMakeTccb;
    VekEHostServices::SetFactories(factories);
    VekEHostServices::SetImageInfoPrototype(&prototype);
    VekEHostServices::SetTiffExifPrototype(&exif);
    return true;
  }();
  (void)installed;
}

void DevelopInputFuzzRead(VekEImageServerInputStorage* input, const _VEKZRECT* rect, bool skip) {
  if (input->OpenSequentialRead(rect, nullptr) != 0) return;
  const VekZRect image = input->GetImageRect();
  // Allows 8 bytes a pixel up to the image's right edge, plus 64 spare. The floor of 1 keeps a
  // zero or negative edge from becoming a huge size_t.
  std::vector<uint8_t> line(static_cast<size_t>(std::max(image.right, 1)) * 8 + 64);
  for (int32_t y = image.top; y < image.bottom; ++y) {
    // With skip set, only the first line gets a null destination, so the following lines are read
    // after a skipped one. The first failure ends the loop, and the sequential read is still
    // closed.
    if (input->GetLine(skip && y == image.top ? nullptr : line.data()) != 0) break;
  }
  input->CloseSequentialRead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte is needed for the settings and at least one for the file.
  if (size < 2) return 0;
  DevelopInputFuzzInstall();
  // Control 0x2A, for example, picks JPEG, gradation on, wide gamut off, Adobe RGB and the inner
  // rectangle.
  const uint8_t control = data[size - 1];
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size - 1));
  const bool tiff = (control & 1) != 0;
  // Declared after the storage, the holder is destroyed before it, also on the early return when
  // Open fails.
  VekZObjContainer<VekEImageServerInputStorage> holder(
      tiff ? static_cast<VekEImageServerInputStorage*>(new VekEISInputTiff4Develop)
           : static_cast<VekEImageServerInputStorage*>(new VekEISInputJpeg4Develop));
  VekEImageServerInputStorage* input = holder.PeekContents();
  VekEDevelopInputCommon* common = tiff ? static_cast<VekEDevelopInputCommon*>(VekEISInputTiff4Develop::Cast(input))
                                        : static_cast<VekEDevelopInputCommon*>(VekEISInputJpeg4Develop::Cast(input));
  // The settings are applied before Open, so the open already runs under them.
  common->SetInterGrad((control >> 1) & 1);
  if (!tiff) common->m_bWideGamutMode = (control >> 2) & 1;
  static const VekEImageTypeDefine::_COLORSPACE kSpaces[4] = {
      VekEImageTypeDefine::CS_SRGB, VekEImageTypeDefine::CS_ADOBERGB, VekEImageTypeDefine::CS_UNKNOWN,
      VekEImageTypeDefine::CS_THIRD};
  common->SetInputCS(kSpaces[(control >> 3) & 3]);
  if (input->Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return 0;
  const VekZRect image = input->GetImageRect();
  // The limit is 4194304 pixels, inclusive: 2048 x 2048 is still read.
  if (image.Width() * image.Height() <= (int64_t{1} << 22)) {
    const int32_t w = static_cast<int32_t>(image.Width()), h = static_cast<int32_t>(image.Height());
    // For 300 x 200 the inner rectangle is {100, 50, 240, 134}, the oversized one {-3, -9, 305,
    // 202} and the single row {0, 100, 300, 101}.
    const _VEKZRECT rects[4] = {{0, 0, w, h},
                                {w / 3, h / 4, w - w / 5, h - h / 3},
                                {-3, -9, w + 5, h + 2},
                                {0, h / 2, w, h / 2 + 1}};
    const _VEKZRECT& rect = rects[(control >> 5) & 3];
    DevelopInputFuzzRead(input, &rect, false);
    // The second pass also checks that a sequential read can be opened again after the first was
    // closed.
    DevelopInputFuzzRead(input, &rect, true);
  }
  input->Close();
  return 0;
}
