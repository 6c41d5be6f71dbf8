// The facade's input factories: from a path's application file kind to the first servers
// of a chain (an input, a rotate/mirror stage behind it, or a develop manager's chain), the
// TIFF/Exif class that goes with a kind, and the read storages of files.
//
// The older raw-develop inputs are not part of this library, so their factory makes none:
// raw files are read through a develop manager.
#include <memory>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputJpeg.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekEImageServerInputOlder.h"
#include "VekEImageServerInputPSD.h"
#include "VekEImageServerInputStorage.h"
#include "VekEImageServerInputTiff.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifFuji.h"
#include "VekZTiffExifKodak.h"
#include "VekZTiffExifMamiya.h"
#include "VekZTiffExifMinolta.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"
#include "VekZTiffExifPanasonic.h"
#include "VekZTiffExifPhaseOne.h"
#include "VekZTiffExifSony.h"
#include "VekZTiffExifVEK.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace {

typedef VekYPathSpecTypeDefine::_APPFILEKIND_ID FactoryKind;

// The input of an extension group (JPEG and THM, TIFF, PSD), or null.
VekEImageServerInput* FactoryNewInputOfGroup(int32_t group) {
  // These are the group codes that CnvToFileKindID gives in CreateISInput, not application kinds.
  // A group without a case yields null, which CreateISInput turns into -1.
  switch (group) {
    case 101:
    case 102:
      return new VekEImageServerInputJpeg();
    case 100:
      return new VekEImageServerInputTiff();
    case 150:
      return new VekEImageServerInputPSD();
    default:
      return nullptr;
  }
}

// The older raw-develop input of an application kind, or null for a kind without one.
VekEImageServerInputRawDevelop* FactoryNewOlderInput(FactoryKind kind) {
  // The kinds here are narrower than the ranges of FactoryNewTiffExif: 202 to 204 have an input
  // but 200 and 201 do not, so for those two CreateISInputRawDevelop answers -1.
  switch (static_cast<int32_t>(kind)) {
    case 202: return new VekEImageServerInputCRW();
    case 203: return new VekEImageServerInputCanonRawTiff();
    case 204: return new VekEImageServerInputCR2();
    case 212: return new VekEImageServerInputNEF();
    case 222: return new VekEImageServerInputORF();
    case 232: return new VekEImageServerInputMRW();
    case 242: return new VekEImageServerInputVRW();
    case 252: return new VekEImageServerInputRAF();
    case 282:
    case 283: return new VekEImageServerInputMEF();
    case 312: return new VekEImageServerInputPanaRAW();
    case 322: return new VekEImageServerInputSR2();
    case 332: return new VekEImageServerInputARW();
    default: return nullptr;
  }
}

// The TIFF/Exif class of an application kind. Brands whose maker-note classes this
// library does not carry are read with the plain container.
VekZTiffExif* FactoryNewTiffExif(FactoryKind kind) {
  // The ranges do not overlap, so the order of the tests does not matter; a new range has to keep
  // it so. For example 272 gives the Kodak class, 273 the KDC one, and 321 matches nothing, as the
  // Sony test takes just 322, and gets the plain container. No path returns null.
  if (kind >= 120 && kind <= 121) return new VekZTiffExifDNG();
  if (kind >= 200 && kind <= 204) return new VekZTiffExifCanon();
  if (kind >= 210 && kind <= 212) return new VekZTiffExifNikon();
  if (kind >= 220 && kind <= 222) return new VekZTiffExifOlympus();
  if (kind >= 230 && kind <= 232) return new VekZTiffExifMinolta();
  if (kind >= 240 && kind <= 242) return new VekZTiffExifVelmor();
  if (kind >= 270 && kind <= 272) return new VekZTiffExifKodak();
  if (kind >= 280 && kind <= 283) return new VekZTiffExifMamiya();
  if (kind == 273) return new VekZTiffExifKodakKDC();
  if (kind >= 250 && kind <= 252) return new VekZTiffExifFuji();
  if (kind >= 300 && kind <= 302) return new VekZTiffExifEpson();
  if (kind >= 310 && kind <= 312) return new VekZTiffExifPanasonic();
  if (kind == 322) return new VekZTiffExifSony();
  if (kind == 332) return new VekZTiffExifSonyARW();
  if (kind == 352) return new VekZTiffExifPhaseOne();
  if (kind >= 400 && kind <= 401) return new VekZTiffExifVEK();
  return new VekZTiffExif();
}

}  // namespace

// Outside the develop-graph branch the outputs are written after the last step that can fail, so
// on a nonzero status result and inputHolder keep what they held.
int16_t VekE::CreateOpenISForInput(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                   const VekBRawReadParam* param, int32_t factor,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char useFileOrientation,
                                   VekZTiffExifTypeDefine::_ORIENTATION orientation, VekZStorage* storage,
                                   VekZObjContainer<VekEImageServerInput>* inputHolder, unsigned char developGraph,
                                   int32_t automaticPyramid, VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                   const VekBRawReadParam* param2) {
  if (result == nullptr || path == nullptr) return -1;
  const FactoryKind kind = CheckFileKind(*path, 0);
  path->SetAppFileKindID(kind);
  const bool raw = IsRawFile(kind);
  // A raw file goes to the develop manager when developGraph is set. Without it a single older
  // input reads the file below, and managerHolder and param2 play no part.
  if (raw && developGraph)
    return CreateOpenISForInput2(result, path, param, factor, format, useFileOrientation, orientation, storage,
                                 inputHolder, automaticPyramid, managerHolder, param2);

  VekZObjContainer<VekEImageServerInput> input;
  int16_t status;
  if (raw) {
    // param is const and may be null, so the factor goes into a copy, or into a
    // default-constructed record when there are no parameters.
    VekBRawReadParam copy = param != nullptr ? *param : VekBRawReadParam();
    copy.SetHalfResolutionFact(factor);
    status = CreateISInput(&input, kind, &copy);
  } else {
    status = CreateISInput(&input, kind, nullptr);
    if (status == 0) {
      // Other formats take the factor as a pyramid setting. A negative automaticPyramid leaves the
      // input's automatic setting alone.
      status = input.PeekContents()->SetPyramid(factor);
      if (automaticPyramid >= 0) status = input.PeekContents()->SetPyramidAutomatic(automaticPyramid);
    }
  }
  if (status != 0) return status;

  VekEImageServerInput* in = input.PeekContents();
  // A given storage takes precedence over the path's file, though the kind still came from the
  // path. It is rewound first, wherever the caller left its position.
  if (storage != nullptr) {
    status = VekZStorageTools::SeekStorage(storage, 0, STORAGE_FROM_BEGIN);
    if (status == 0) status = in->Open(storage, format);
  } else {
    status = in->OpenFile(path->GetFileAccessObject(), format, 1);
  }
  if (status != 0) return status;

  // 1 is the Exif value for an upright picture, so it stands in when the caller ignores the file's
  // orientation or the input has no image info.
  int32_t recorded = 1;
  if (useFileOrientation && in->GetImageInfoPtr() != nullptr) recorded = in->GetImageInfoPtr()->GetOrientation();
  const int32_t o = VekZTiffExif::AddOrientation(recorded, orientation);
  // A combined orientation of 1 needs no turning, so the input itself is the chain. Otherwise a
  // rotate/mirror stage becomes the result, and inputHolder still gets the bare input behind it.
  if (o == 1) {
    if (inputHolder != nullptr) *inputHolder = input;
    // The local container still holds this object while result takes it from a plain pointer, so
    // the reference count has to live in the object, not in the container.
    result->ReleaseAndSet(in);
    return 0;
  }
  VekZObjContainer<VekEImageServer> stage(new VekEImageServerFilterRotateMirror());
  auto* rotate = static_cast<VekEImageServerFilterRotateMirror*>(stage.PeekContents());
  if (rotate->SetOrientation(o) != 0) return -1;
  if ((status = rotate->SetSrcISContainer(VekZObjContainer<VekEImageServer>(in))) != 0) return status;
  if (inputHolder != nullptr) *inputHolder = input;
  *result = stage;
  return 0;
}

// The unnamed int32_t is the caller's automaticPyramid, which has no effect on a develop chain.
// With a null result the manager is opened and handed out through managerHolder, but no chain is
// fetched.
int16_t VekE::CreateOpenISForInput2(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                    const VekBRawReadParam* param, int32_t factor,
                                    VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char useFileOrientation,
                                    VekZTiffExifTypeDefine::_ORIENTATION orientation, VekZStorage* storage,
                                    VekZObjContainer<VekEImageServerInput>* inputHolder, int32_t,
                                    VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                    const VekBRawReadParam* param2) {
  VekZObjContainer<VekEDevelopISManager> holder(new VekEDevelopISManager());
  VekEDevelopISManager* manager = holder.PeekContents();
  manager->SetCache(VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF,
                    VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF);
  if (param2 != nullptr) manager->SetDevelopParam4KORVUScan(*param2);

  VekBRawReadParam record;
  // Without param the record takes the manager's defaults, not those of the constructor as in the
  // single-input branch of CreateOpenISForInput.
  if (param != nullptr) {
    record = *param;
  } else {
    VekEDevelopISManager::CopyDefaultRawReadParam(&record);
  }
  // This follows the filling of the record, since the copy would otherwise overwrite it: the
  // factor argument wins over the one inside param.
  record.SetHalfResolutionFact(factor);
  int16_t status = manager->SetDevelopParam(&record, format, useFileOrientation, orientation);
  // Opening comes after the parameters and is skipped when they are refused. On failure no output
  // has been touched, and holder lets go of the manager on return.
  if (status == 0) status = manager->Open(path, storage, 0);
  if (status != 0) return status;
  // The output colour follows the caller's own parameters; without them none is set.
  SetCmsTransformFromTargetICCColor(manager, param);

  // From here the outputs fill one by one. If GetBayerInputIS fails, result and managerHolder are
  // still set and inputHolder stays as it was, so a caller must go by the status.
  if (result != nullptr && (status = manager->GetIS(result, 0)) != 0) return status;
  if (inputHolder != nullptr) {
    VekZObjContainer<VekEImageServerInput> input;
    status = manager->GetBayerInputIS(&input);
    if (status == 0) *inputHolder = input;
  }
  if (managerHolder != nullptr) *managerHolder = holder;
  return status;
}

int16_t VekE::CreateSubImageISForInput2(VekZObjContainer<VekEImageServer>* result, VekYPathSpecA* path,
                                        VekZStorage* storage, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                                        int32_t automaticPyramid, const VekBRawReadParam* param,
                                        VekZObjContainer<VekEDevelopISManager>* managerHolder,
                                        unsigned char useFileOrientation, VekZTiffExifTypeDefine::_ORIENTATION orientation) {
  if (result == nullptr || path == nullptr) return -1;
  const FactoryKind kind2 = CheckFileKind(*path, 0);
  path->SetAppFileKindID(kind2);
  // The manager serves raw kinds alone: for other files param is not used and managerHolder is
  // left as it was, even on success.
  if (IsRawFile(kind2)) {
    VekZObjContainer<VekEDevelopISManager> holder(new VekEDevelopISManager());
    VekEDevelopISManager* manager = holder.PeekContents();
    manager->SetCache(VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF,
                      VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF);
    // The 1, 1 are fixed values; the caller's useFileOrientation and orientation go to
    // CreateSubImageIS below, where the sub-image is made.
    manager->SetDevelopParam(param, VekEImageTypeDefine::PF_CHOOSE, 1, 1);
    SetCmsTransformFromTargetICCColor(manager, param);
    const int16_t status = manager->CreateSubImageIS(result, path, storage, kind, automaticPyramid,
                                                     useFileOrientation, orientation);
    if (status == 0 && managerHolder != nullptr) *managerHolder = holder;
    return status;
  }

  VekZObjContainer<VekEImageServerInput> input;
  int16_t status = CreateISInput(&input, kind2, nullptr);
  if (status != 0) return status;
  if (storage != nullptr) {
    // Reading from a storage needs the storage-based class, so another input ends with -1 here.
    // The file route below works through the base class and needs no cast.
    VekEImageServerInputStorage* storageInput = VekEImageServerInputStorage::Cast(input.PeekContents());
    if (storageInput == nullptr) return -1;
    status = VekZStorageTools::SeekStorage(storage, 0, STORAGE_FROM_BEGIN);
    if (status == 0)
      status = storageInput->CreateSubImageISWithRotate(result, storage, kind, automaticPyramid, useFileOrientation,
                                                        orientation);
    return status;
  }
  return input.PeekContents()->CreateSubImageISWithRotateFromFile(result, path->GetFileAccessObject(), kind,
                                                                  automaticPyramid, useFileOrientation, orientation);
}

int16_t VekE::CreateISInput(VekZObjContainer<VekEImageServerInput>* holder, FactoryKind kind,
                            const VekBRawReadParam* param) {
  if (holder == nullptr) return -1;
  if (IsRawFile(kind)) {
    VekZObjContainer<VekEImageServerInputRawDevelop> input;
    const int16_t status = CreateISInputRawDevelop(&input, kind, param);
    if (status != 0) return status;
    *holder = VekZObjContainer<VekEImageServerInput>(input.PeekContents());
    return 0;
  }
  // The kind is mapped to its group for the input but used unmapped for the Exif class, so inputs
  // of one class can carry different Exif classes. param has no effect on this branch.
  VekEImageServerInput* input = FactoryNewInputOfGroup(VekYPathSpecFileKind::CnvToFileKindID(kind));
  if (input == nullptr) return -1;
  VekZObjContainer<VekEImageServerInput> local(input);
  VekZObjContainer<VekZTiffExif> exif;
  // No kind makes this fail, because the factory falls back on the plain class. exif is local, so
  // the input has to keep its own hold on the object.
  const int16_t status = CreateTiffExif(&exif, kind);
  if (status == 0) input->SetTiffExif(exif.PeekContents());
  *holder = local;
  return status;
}

int16_t VekE::CreateISInputRawDevelop(VekZObjContainer<VekEImageServerInputRawDevelop>* holder, FactoryKind kind,
                                      const VekBRawReadParam* param) {
  if (holder == nullptr || !IsRawFile(kind)) return -1;
  VekEImageServerInputRawDevelop* made = FactoryNewOlderInput(kind);
  if (made == nullptr) return -1;
  VekZObjContainer<VekEImageServerInputRawDevelop> input(made);
  // param goes on unchanged, null included. If the input refuses it, the local container releases
  // the object and holder keeps what it had.
  const int16_t status = made->SetDevelopParam(param);
  if (status != 0) return status;
  *holder = input;
  return 0;
}

int16_t VekE::CreateTiffExif(VekZObjContainer<VekZTiffExif>* holder, FactoryKind kind) {
  if (holder == nullptr) return -1;
  VekZTiffExif* exif = FactoryNewTiffExif(kind);
  if (exif == nullptr) return -1;
  holder->ReleaseAndSet(exif);
  return 0;
}

VekZStorageFile* VekE::CreateStorageFile(const void* file, unsigned char forReading) {
  if (file == nullptr) return nullptr;
  const auto* spec = static_cast<const tOSXFileSpec*>(file);
  // Access methods 1 to 3 matter for reading: method 2 with forReading 1 builds the storage here,
  // while method 0 or 4, or forReading 0 with whatever method, goes through VekZStorageTools. The
  // caller owns the storage on both routes.
  if (forReading != 0 && m_FileAccessMethod >= 1 && m_FileAccessMethod <= 3) {
    const tOSXFileSpec copy(*spec);
    return new VekZStorageFile(VekZFileSpecify4html(copy));
  }
  return VekZStorageTools::CreateStorageFile(spec);
}

VekZStorageFile* VekE::CreateStorageFile(const VekYPathSpecA& path, unsigned char forReading) {
  // path is const, so a copy supplies the file access object. The copy ends with this call, so the
  // storage must not keep that pointer.
  VekYPathSpecA copy(path);
  return CreateStorageFile(copy.GetFileAccessObject(), forReading);
}

int16_t VekE::CreateStorageFile(VekZObjContainer<VekZStorageFile>* holder, const VekYPathSpecA& path,
                                unsigned char forReading) {
  if (holder == nullptr) return -1;
  VekZStorageFile* storage = CreateStorageFile(path, forReading);
  if (storage == nullptr) return -1;
  holder->ReleaseAndSet(storage);
  return 0;
}
