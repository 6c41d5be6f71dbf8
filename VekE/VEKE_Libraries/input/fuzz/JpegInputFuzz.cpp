// Runs the JPEG input over fuzzed bytes: the file's segments into the TIFF/Exif container,
// then every line, streaming and through the decoded-image cache, at the pyramid factor the
// last byte chooses (1, 2, 4, 8, or automatic), with or without the colour-space check, in
// 8-bit or 16-bit YCbCr decoding, and a read of a rectangle reaching past every edge. Pictures above four megapixels are only
// opened.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekBHJpegReadStorage.h"
#include "VekEHostServices.h"
#include "VekEISInputJpeg.h"
#include "VekEImageInfo.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

namespace {

class JpegInputFuzzInput : public VekEImageServerInputJpeg {
 public:
  JpegInputFuzzInput(bool cache, bool wide) {
    m_bUseDecodedCache = cache ? 1 : 0;
    m_bWideGamut = wide ? 1 : 0;
  }
};

VekZTccbSection* JpegInputFuzzSection() {
  static VekZTccbSection* section = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-input-fuzz-XXXXXX");
    const std::string folder = made.empty() ? std::string("/tmp") : made;
    auto* manager = new VekZMemVirtualManager;
    manager->Init(4096, 256, nullptr);
    VekZMemVirtual* store = manager->Create(64, VekZFileSpecify((folder + "/Store").c_str()), nullptr, 64, 1 << 16);
    return store ? new VekZTccbSection(store) : nullptr;
  }();
  return section;
}

VekZTccb* JpegInputFuzzMakeTccb(int32_t bytes, const void* pattern, int32_t length) {
  VekZTccbSection* section = JpegInputFuzzSection();
  return section ? section->CreateTccb(bytes, pattern, length, -1, 1, nullptr) : nullptr;
}

void JpegInputFuzzInstall() {
  static bool installed = [] {
    static VekEImageInfo prototype;
    static VekZTiffExif exif;
    VekEHostServices::Factories factories;
    factories.createTccb = &JpegInputFuzzMakeTccb;
    VekEHostServices::SetFactories(factories);
    VekEHostServices::SetImageInfoPrototype(&prototype);
    VekEHostServices::SetTiffExifPrototype(&exif);
    return true;
  }();
  (void)installed;
}

void JpegInputFuzzRead(VekEImageServerInputJpeg* input, const _VEKZRECT* rect) {
  if (input->OpenSequentialRead(rect, nullptr) != 0) return;
  const VekZRect image = input->GetImageRect();
  std::vector<uint8_t> line(static_cast<size_t>(std::max(image.right, 1)) * 8 + 64);
  for (int32_t y = image.top - 1; y <= image.bottom; ++y) {
    if (input->GetLine(line.data()) != 0) break;
  }
  input->CloseSequentialRead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  JpegInputFuzzInstall();
  const uint8_t control = data[size - 1];
  const size_t length = size - 1;
  {
    // The input reads whatever it is given; the harness keeps the work small.
    VekZStorageMemBrowse probe(data, static_cast<uint32_t>(length));
    VekBHJpegReadStorage decoder;
    VEKBHJIMAGEINFO info;
    if (!decoder.Open(&probe, 1) || !decoder.GetImageInfo(&info, false)) return 0;
    if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > (int64_t{1} << 22)) return 0;
  }
  static const int32_t kFactors[4] = {1, 2, 4, 8};
  for (bool cache : {false, true}) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(length));
    VekZObjContainer<JpegInputFuzzInput> holder(new JpegInputFuzzInput(cache, (control & 0x80) != 0));
    JpegInputFuzzInput* input = holder.PeekContents();
    input->SetIgnoreColorSpace(control & 1);
    if (control & 0x40) {
      input->SetPyramidAutomatic(64);
    } else {
      input->SetPyramid(kFactors[(control >> 1) & 3]);
    }
    if (input->Open(&storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2)) != 0) continue;
    JpegInputFuzzRead(input, nullptr);
    const VekZRect image = input->GetImageRect();
    const _VEKZRECT wide{image.left - 3, image.top - 2, image.right + 5, image.bottom + 1};
    JpegInputFuzzRead(input, &wide);
    input->Close();
  }
  return 0;
}
