// Start-up and shut-down of the facade, the software name, and the services the facade
// installs for the engine below it.
#include <memory>

#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekEInputHostServices.h"
#include "VekEKORVU.h"
#include "VekBHJpegTools.h"
#include "VekEWBTargetCalc.h"
#include "VekFTccbRotate.h"
#include "VekFTccbZoom.h"
#include "VekYPathSpec.h"
#include "VekZBV2.h"
#include "VekZBase.h"
#include "VekZFile.h"
#include "VekZTiffExif.h"
#include "tOSXFileSpec.h"

namespace {

VekZTccb* FacadeCreateTccbService(int32_t bytesPerPixel, const void* pattern, int32_t patternLength) {
  return VekE::CreateTccb(bytesPerPixel, pattern, patternLength);
}

VekEBSPreview* FacadeCreateBSPreviewService() { return VekE::CreateBSPreview(); }

VekZTccb* FacadeReadImageFileService(const void* file, uint8_t flag) { return VekE::ReadImageFile(file, flag); }

// The engine's interface empties the holder when no throttle is handed out.
int16_t FacadeActiveSleepService(VekZObjContainer<VekEActiveSleep>* holder) {
  const int16_t status = VekE::GetActiveSleepObject(holder);
  if (status != 0 && holder) holder->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return status;
}

const VekZBuffer<unsigned char>* FacadeICCProfileService(int32_t kind) {
  if (kind < 0 || kind > 2) return nullptr;
  return VekE::GetICCProfile(static_cast<VekE::_ICC_PROFILE_KIND>(kind));
}

int32_t FacadeCheckKindService(VekYPathSpecA* path, uint8_t force) {
  return VekE::CheckAndModifyAppFileKindID(path, force);
}

bool FacadeIsRawService(int32_t appKind) { return VekE::IsRawFile(static_cast<VekE::_APPFILEKIND_ID>(appKind)); }

int16_t FacadeKORVUService() { return VekE::GetKORVU(nullptr); }

VekZTccb* FacadeReadJpegFileService(const void* file) { return VekE::ReadJpegFile(file); }

VekZStorageFile* FacadeStorageFileService(const void* file, uint8_t forReading) {
  return VekE::CreateStorageFile(file, forReading);
}

VekZStorageFile* FacadeStorageFileForPathService(const VekYPathSpecA& path, uint8_t forReading) {
  return VekE::CreateStorageFile(path, forReading);
}

int16_t FacadeStorageFileInHolderService(VekZObjContainer<VekZStorage>& holder, const VekYPathSpecA& path,
                                         uint8_t forReading) {
  VekZStorageFile* storage = VekE::CreateStorageFile(path, forReading);
  if (storage == nullptr) return -1;
  holder.ReleaseAndSet(storage);
  return 0;
}

// The writers' reductions (thumbnails, screennails, 8-bit copies): the display's stretch and
// the facade's 8-bit conversion.
int16_t FacadeStretchTransferService(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect,
                                     const VekZMapping2& mapping, int32_t method, int32_t quality) {
  return VekFTccbZoom::StretchTransferEx(src, dst, VekZRect(dstRect), &mapping,
                                         static_cast<VekZTccbTools::_ALPHABLEND_METHOD>(method),
                                         static_cast<VekZTccbTools::_ZOOMQUALITY>(quality), nullptr);
}

// The JPEG tools' thumbnails (Exif thumbnails, the new thumbnail of a turned JPEG): scaled by
// the display's stretch at the tools' quality, turned by the tiled rotation with its linear
// kernel, the picture's top-left corner landing on the destination's.
int16_t FacadeThumbZoomService(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double scale, int32_t xOffset,
                               int32_t yOffset, int32_t quality) {
  const VekZMapping2 mapping(scale, _VEKZVECTOR2{static_cast<double>(xOffset), static_cast<double>(yOffset)});
  return VekFTccbZoom::StretchTransferEx(src, dst, VekZRect(dstRect), &mapping,
                                         static_cast<VekZTccbTools::_ALPHABLEND_METHOD>(0),
                                         static_cast<VekZTccbTools::_ZOOMQUALITY>(quality), nullptr);
}

bool FacadeThumbRotateService(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double angle) {
  const VekZRect rect(dstRect);
  if (!VekFTccbRotate::Rotate(src, nullptr, 0.0, 0.0, dst, &rect, VekZPoint(0, 0), angle, 1, nullptr, nullptr, nullptr,
                              nullptr))
    return false;
  dst->UpdateValidRect(dstRect);
  return true;
}

int16_t FacadeStretchConverted08Service(VekEImageServer* server, const _VEKZRECT* rect, VekZTccb* dst,
                                        const _VEKZRECT& dstRect, const VekZMapping2& mapping, int32_t method,
                                        int32_t quality) {
  return VekE::StretchConverted08Channel(server, rect, dst, dstRect, mapping, method, quality);
}

VekEImageServer* FacadeConvert08Service(VekEImageServer* server, const _VEKZRECT* rect) {
  return VekE::Convert08Channel(server, rect);
}

// The shared BV2 developer for the develop-graph manager: -1 when none was loaded.
int16_t FacadeBV2DeveloperService(VekZObjContainer<VekZObjContents>* holder) {
  VekZObjContainer<VekZBV2> developer;
  if (VekE::GetBV2Developer(&developer) != 0) return -1;
  holder->ReleaseAndSet(developer.PeekContents());
  return 0;
}

// The develop graph's 3D colour mappings: the facade's registry (VekE::Set3DCMMan).
int16_t FacadeSearch3DMappingService(int32_t id, VekZObjContainer<VekZColor3DMapping>* out) {
  return VekE::Search3DMapping(out, id);
}

// Points the engine's services at the facade. The factory the facade does not answer (layer
// bitmaps) keeps what is installed.
void FacadeInstallServices() {
  VekEHostServices::SetImageInfoPrototype(VekE::m_pImageInfo);
  VekEHostServices::SetTiffExifPrototype(VekE::m_pTiffExif);
  VekEHostServices::SetSoftwareNameFunc(&VekE::GetSoftwareName);
  VekEHostServices::Factories factories = VekEHostServices::GetFactories();
  factories.createTccb = &FacadeCreateTccbService;
  factories.createBSPreview = &FacadeCreateBSPreviewService;
  factories.readImageFile = &FacadeReadImageFileService;
  factories.readJpegFile = &FacadeReadJpegFileService;
  factories.createStorageFile = &FacadeStorageFileService;
  factories.createStorageFileForPath = &FacadeStorageFileForPathService;
  factories.createStorageFileInHolder = &FacadeStorageFileInHolderService;
  VekEHostServices::SetFactories(factories);
  // Reductions the host installed itself stay.
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  if (reductions.stretchTransferEx == nullptr) reductions.stretchTransferEx = &FacadeStretchTransferService;
  if (reductions.convert08Channel == nullptr) reductions.convert08Channel = &FacadeConvert08Service;
  // The line-by-line form stands for the facade's own pair only: a host's stretch or
  // conversion keeps being asked.
  if (reductions.stretchConverted08 == nullptr && reductions.stretchTransferEx == &FacadeStretchTransferService &&
      reductions.convert08Channel == &FacadeConvert08Service)
    reductions.stretchConverted08 = &FacadeStretchConverted08Service;
  VekEHostServices::SetReductions(reductions);
  VekEHostServices::SetGetActiveSleepObjectFunc(&FacadeActiveSleepService);
  VekEHostServices::SetThreadPriority(VekE::m_ThreadPriority);
  VekEInputHostServices::SetGetICCProfileFunc(&FacadeICCProfileService);
  VekEInputHostServices::SetDebugMode(VekE::m_bDebugMode);
  VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(&FacadeCheckKindService);
  VekEDevelopHostServices::SetIsRawFileFunc(&FacadeIsRawService);
  VekEDevelopHostServices::SetGetKORVUFunc(&FacadeKORVUService);
  VekEDevelopHostServices::SetGetBV2DeveloperFunc(&FacadeBV2DeveloperService);
  VekEKORVUHostServices::SetGetKORVUFunc(&VekE::GetKORVU);
  VekEDevelopHostServices::SetSearch3DMappingFunc(&FacadeSearch3DMappingService);
  VekBHJpegTools::SetThumbnailTransforms(&FacadeThumbZoomService, &FacadeThumbRotateService);
}

void FacadeDeleteProfilePaths() {
  for (VekYPathSpecA*& path : VekE::m_pICCProfilePathA) {
    delete path;
    path = nullptr;
  }
  VekE::m_bValidICCProfilePathA = false;
}

}  // namespace

int16_t VekE::Init(VekEImageInfo* info, VekZTiffExif* exif, unsigned char callInitialize,
                   const void* const* profileFiles, int32_t profileCount, const VekYPathSpecA* knowledgePath,
                   unsigned char, const VekYPathSpecDirA*, int32_t) {
  VekZBase::Init();  // its locale status is not the facade's concern
  if (callInitialize && ms_invokeFunctions.initialize) {
    const int16_t status = ms_invokeFunctions.initialize();
    if (status != 0) return status;
  }

  // Prototypes: copies; those of an earlier Init without End are freed once the engine
  // points at the new ones.
  std::unique_ptr<VekEImageInfo> newInfo(info ? info->Dup() : new VekEImageInfo());
  std::unique_ptr<VekZTiffExif> newExif(exif ? exif->Dup() : new VekZTiffExif());
  std::unique_ptr<VekEImageInfo> oldInfo(m_pImageInfo);
  std::unique_ptr<VekZTiffExif> oldExif(m_pTiffExif);
  m_pImageInfo = newInfo.release();
  m_pTiffExif = newExif.release();

  if (m_bValidICCProfilePathA) FacadeDeleteProfilePaths();
  for (VekYPathSpecA*& path : m_pICCProfilePathA) path = new VekYPathSpecA();
  m_bValidICCProfilePathA = true;

  if (profileCount > 0 && profileFiles) {
    for (int32_t i = 0; i < 3 && i < profileCount; ++i) {
      const auto* file = static_cast<const tOSXFileSpec*>(profileFiles[i]);
      if (!file) {
        m_ICCProfileImage[i].DeleteFunc();
        continue;
      }
      // An unreadable profile ends the loading without failing Init; the later profiles keep
      // what they held.
      if (ReadICCProfile(&m_ICCProfileImage[i], file) != 0) break;
      if (!m_ICCProfileFSSpecs[i].spec) {
        m_ICCProfileFSSpecs[i].spec = new tOSXFileSpec();
        m_ICCProfileFSSpecs[i].owned = true;
      }
      *m_ICCProfileFSSpecs[i].spec = *file;
    }
  }

  int16_t result = 0;
  if (knowledgePath) {
    auto* developer = new VekZBV2();
    m_spDeveloperBV2.ReleaseAndSet(developer);
    VekYPathSpecA path(*knowledgePath);
    const int16_t status = developer->ReadKnoledge(path.GetFileAccessObject());
    if (status != 0) {
      m_spDeveloperBV2.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
      m_spReserved0.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));  // the raw-judge holder
      m_spReserved1.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));  // the raw-developer holder
      result = status;
    }
  }

  LoadKORVU(1);
  FacadeInstallServices();
  return result;
}

int16_t VekE::End() {
  VekEDevelopISManager::SetGlobalCache(0, 2);
  // The preview cache goes off: emptied, new previews made without it.
  m_BSPreviewGlobalCacheMan.DelAll();
  m_bBSPreviewEnableGlobalCache = false;
  if (m_spKORVU.PeekContents()) {
    {
      auto binding = m_spKORVU.LockForReference(0);
      if (binding.Get()) binding->Unload();
    }
    m_spKORVU.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  m_spWBTargetCalc.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  // The engine stops copying the prototypes before they go.
  VekEHostServices::SetImageInfoPrototype(nullptr);
  VekEHostServices::SetTiffExifPrototype(nullptr);
  delete m_pImageInfo;
  m_pImageInfo = nullptr;
  delete m_pTiffExif;
  m_pTiffExif = nullptr;
  m_spDeveloperBV2.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  for (VekZBuffer<unsigned char>& buffer : m_ICCProfileImage) buffer.DeleteFunc();
  if (m_bValidICCProfilePathA) FacadeDeleteProfilePaths();
  for (ICCProfileFSSpec& slot : m_ICCProfileFSSpecs) {
    if (slot.owned) delete slot.spec;
    slot.spec = nullptr;
    slot.owned = false;
  }
  return 0;
}

int16_t VekE::SetSoftwareName(const char* name) {
  m_SoftwareName = name ? name : "";
  return 0;
}

const char* VekE::GetSoftwareName() {
  const char* text = m_SoftwareName;
  return text && *text ? text : nullptr;
}
