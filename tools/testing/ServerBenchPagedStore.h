// The paged store the benchmark programs render into: a virtual-memory manager of 4096-byte
// frames over a file in the program's scratch folder, one tiled-buffer section over its
// store, and the host services' tiled-buffer factory pointed at that section for as long as
// the store is open. On request it also installs a factory of file storages by full path name
// and the image information and TIFF/Exif prototypes the servers copy. One at a time in a
// program; declare it before the buffers and servers that use it, so that they go first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"

namespace serverbench {

class PagedStore {
 public:
  // What Open installs beside the tiled-buffer factory.
  enum : uint32_t {
    kFileStorages = 1,  // file storages by full path name
    kImageInfo = 2,     // an image information prototype
    kTiffExif = 4,      // a TIFF/Exif prototype
  };

  PagedStore() = default;
  PagedStore(const PagedStore&) = delete;
  PagedStore& operator=(const PagedStore&) = delete;
  ~PagedStore() { Close(); }

  // A store of frames frames over folder/Bench and the installs asked for: false when the
  // store cannot be made (nothing is installed then).
  bool Open(const std::string& folder, uint32_t frames, uint32_t installs = 0) {
    if (m_Manager.Init(4096, frames, nullptr)) return false;
    m_Started = true;
    VekZMemVirtual* store =
        m_Manager.Create(static_cast<int32_t>(frames), VekZFileSpecify((folder + "/Bench").c_str()), nullptr, 0, 0);
    if (store == nullptr) return false;
    m_Section = std::make_unique<VekZTccbSection>(store);
    ms_Section = m_Section.get();
    if (installs & kImageInfo) VekEHostServices::SetImageInfoPrototype(&m_ImageInfo);
    if (installs & kTiffExif) VekEHostServices::SetTiffExifPrototype(&m_TiffExif);
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createTccb = &MakeTccb;
    if (installs & kFileStorages) factories.createStorageFile = &MakeStorageFile;
    VekEHostServices::SetFactories(factories);
    m_Installs = installs;
    return true;
  }

  VekZTccbSection& Section() { return *m_Section; }

  // Takes back what Open installed, drops the section and ends the manager.
  void Close() {
    if (m_Section) {
      VekEHostServices::Factories factories = VekEHostServices::GetFactories();
      factories.createTccb = nullptr;
      if (m_Installs & kFileStorages) factories.createStorageFile = nullptr;
      VekEHostServices::SetFactories(factories);
      if (m_Installs & kTiffExif) VekEHostServices::SetTiffExifPrototype(nullptr);
      if (m_Installs & kImageInfo) VekEHostServices::SetImageInfoPrototype(nullptr);
      m_Installs = 0;
      ms_Section = nullptr;
      m_Section.reset();
    }
    if (m_Started) m_Manager.End();
    m_Started = false;
  }

 private:
  static VekZTccb* MakeTccb(int32_t bytes, const void* pattern, int32_t length) {
    return ms_Section->CreateTccb(bytes, pattern, length, -1, 1, nullptr);
  }
  static VekZStorageFile* MakeStorageFile(const void* file, uint8_t) {
    VekZFileSpecify4html spec;
    spec.SetFullPathName(static_cast<const char*>(file));
    return new VekZStorageFile(spec);
  }

  static inline VekZTccbSection* ms_Section = nullptr;
  VekZMemVirtualManager m_Manager;
  bool m_Started = false;
  std::unique_ptr<VekZTccbSection> m_Section;
  uint32_t m_Installs = 0;
  VekEImageInfo m_ImageInfo;
  VekZTiffExif m_TiffExif;
};

}  // namespace serverbench
