// Reads hostile bytes as the host's bitmap-object file (".vbf": sessions until the bitmap
// session, then the object's saved form), as its thumbnail, and as a layer file (".vlf") and
// a list file (".vhf") with the default creator. Every reading ends with an object or null,
// never reads outside the file, and leaves no buffer behind. An object read whole is written
// again and read back.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "HostFuzzSupport.h"
#include "VekFBSBitmap.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& folder = hostfuzz::Folder();
  if (folder.empty()) __builtin_trap();
  hostfuzz::LeakCheck leaks;
  for (const char* name : {"/in.vbf", "/in.vlf", "/in.vhf"})
    if (!hostfuzz::WriteFile(folder + name, data, size)) return 0;
  const VekZFileSpecify vbf((folder + "/in.vbf").c_str());
  std::unique_ptr<VekFBSBitmap> object(VekXTccbHost::ReadBSBitmapFile(vbf, 1, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
  if (VekZTccb* thumb = VekXTccbHost::ReadFileThumbnail(vbf)) VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(thumb);
  if (object) {
    const VekZFileSpecify again((folder + "/again.vbf").c_str());
    if (VekXTccbHost::WriteBSBitmapFile(object.get(), again, nullptr, 0) == 0) {
      std::unique_ptr<VekFBSBitmap> back(
          VekXTccbHost::ReadBSBitmapFile(again, 1, 255, 4, nullptr, 0, 0, nullptr, 0, 0));
      if (!back) __builtin_trap();
    }
  }
  std::unique_ptr<VekZLayer> layer(VekXTccbHost::ReadLayerFile(VekZFileSpecify((folder + "/in.vlf").c_str()), 1, 255,
                                                               4, nullptr, 0, 0, nullptr, 0, 0, nullptr, 1, 0, 0, 0, 0,
                                                               nullptr));
  if (layer && layer->m_pBackground) {
    VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(layer->m_pBackground);
    layer->m_pBackground = nullptr;
  }
  layer.reset();
  std::unique_ptr<VekZLayerList> list(
      VekXTccbHost::ReadLayerListFile(VekZFileSpecify((folder + "/in.vhf").c_str()), nullptr, 0, 0, 0));
  return 0;
}
