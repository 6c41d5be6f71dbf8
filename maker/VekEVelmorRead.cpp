// Reading the maker's files developed with the maker's settings, and recording the settings
// in the image's record so that a writer can put them into the file.
#include "VekBRawReadParam.h"
#include <cmath>
#include <memory>
#include <new>

#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServer.h"
#include "VekEImageServerFilter.h"
#include "VekEISInputBayerBase.h"
#include "VekEImageServerTccb.h"
#include "VekEVRWCameraDefaults.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorParamHook.h"
#include "VekZRect.h"
#include "VekZStorage.h"
#include "VekZFile.h"
#include "VekZTiffExifDNG.h"
#include "VekYPathSpec.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

typedef VekEImageTypeDefine TD;

// The thumbnail kinds win over the preview kinds; otherwise the main image.
TD::_SUBIMAGE_KIND ReadSubImageKind(unsigned char thumbnail, unsigned char preview) {
  if (thumbnail) return static_cast<TD::_SUBIMAGE_KIND>(0xF00F1);
  if (preview) return static_cast<TD::_SUBIMAGE_KIND>(0xF00700);
  return TD::SIK_NONE;
}

VekEVelmorImageInfo* ReadMakersRecord(VekEImageServer* image) {
  VekEImageInfo* info = image != nullptr ? image->GetImageInfoPtr() : nullptr;
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
  return static_cast<VekEVelmorImageInfo*>(info);
}

VekZSize ReadValidSize(VekEImageServer* image) {
  const VekZRect valid(image->GetImageValidRect());
  return VekZSize(valid.Width(), valid.Height());
}

// The mode-parameter number the camera's portrait completion and exposure program stand for.
VekZTiffExifVelmor::_VRW_MODEPRM_NO ReadModeFromMakerNote(const VekZTiffExifVelmor& note) {
  VekZTiffExifVelmor::_VRW_COMPLETION_PORTRAIT portrait = VekZTiffExifVelmor::VRW_COMPLETION_PORTRAIT_NONE;
  VekZTiffExifVelmor::_VRW_EXPOSURESET_PROG program = VekZTiffExifVelmor::VRW_EXPOSURESET_PROG_NONE;
  note.GetCompletionPortrait(&portrait);
  note.GetExposureSetting(nullptr, &program, nullptr);
  if (portrait == 0) return 0;
  if (program >= 5 && program <= 9) return static_cast<VekZTiffExifVelmor::_VRW_MODEPRM_NO>(program - 3);
  return 1;
}

// The kinds of the readers that take the maker's settings: the settings' IFD 2 JPEG flag
// comes after the thumbnail and before the preview.
TD::_SUBIMAGE_KIND ReadSettingsKind(unsigned char thumbnail, unsigned char ifd2Jpeg, unsigned char preview) {
  if (thumbnail) return static_cast<TD::_SUBIMAGE_KIND>(0xF00F1);
  if (ifd2Jpeg) return static_cast<TD::_SUBIMAGE_KIND>(0x1000);
  return ReadSubImageKind(0, preview);
}

// The library develops with the stages it links today: the demosaics without interpolation,
// nearest neighbour, BV10, BV15 and the high-quality ones with the chroma noise reduction
// (methods 202 to 207, and the record's default 1000, which is BV16) as asked, any other
// demosaic as the bilinear one; the DC
// pair as the record asks (after BV10 and BV15); the lens distortion, red/blue aberration
// and rotation/keystone corrections, the fine colour control, the sharpening and the shading as
// the record asks. The maker's record asks for the camera's own demosaic, which the stage table
// does not carry yet. A demosaic kept here whose stages the library does not have fails the develop (no
// image), as any stage that cannot be made does.
void ReadWithLinkedStages(VekBRawReadParam* param) {
  switch (static_cast<int32_t>(param->m_DevelopMethod)) {
    case 9:
    case 10:
    case VekBRawReadParam::DEVELOP_BV10:
    case VekBRawReadParam::DEVELOP_BV10_LEVELS:
    case VekBRawReadParam::DEVELOP_BV15:
    case VekBRawReadParam::DEVELOP_BV15_LEVELS:
    // The high-quality demosaics with the chroma noise reduction at the record's level.
    case VekBRawReadParam::DEVELOP_CNR_BV16:
    case VekBRawReadParam::DEVELOP_CNR_BV16_LEVELS:
    case VekBRawReadParam::DEVELOP_CNR_BV17:
    case VekBRawReadParam::DEVELOP_CNR_BV17_LEVELS:
    case VekBRawReadParam::DEVELOP_CNR_BV18:
    case VekBRawReadParam::DEVELOP_CNR_BV18_LEVELS:
    // The record's default: BV16 with the chroma noise reduction.
    case VekBRawReadParam::DEVELOP_DEFAULT:
      break;
    default:
      param->m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
      break;
  }
  param->m_ColorLimitMethod = VekBRawReadParam::COLORLIMIT_OFF;
  param->m_SatMethod = VekBRawReadParam::SAT_DEFAULT;
}

// Without a maker note the input has no camera defaults to turn the camera-driven methods
// into values (the colour matrices of the camera's colour spaces, the colour temperature,
// the contrast and sharpness steps): those fall back to the record's own defaults, so that the image is
// developed without the camera's calibration instead of not at all.
void ReadWithoutCameraDefaults(VekBRawReadParam* param) {
  const VekBRawReadParam plain;
  switch (static_cast<int32_t>(param->m_ColorSpace)) {
    case 10:
    case 11:
    case 101:
    case 102:
      param->m_ColorSpace = plain.m_ColorSpace;
      param->m_Matrix = plain.m_Matrix;
      param->m_Gamma = plain.m_Gamma;
      param->m_CS = plain.m_CS;
      param->m_InputCS = plain.m_InputCS;
      break;
    default:
      break;
  }
  if (param->m_WBMethod == VekBRawReadParam::WB_TEMPERATURE) {
    param->m_WBMethod = plain.m_WBMethod;
    param->m_WBR = plain.m_WBR;
    param->m_WBB = plain.m_WBB;
  }
  if (param->m_ContrastMethod == VekBRawReadParam::CONTRAST_STEP) {
    param->m_ContrastMethod = plain.m_ContrastMethod;
    param->m_ContrastStep = plain.m_ContrastStep;
  }
  // The sharpness step becomes the sharpening values only through the camera defaults.
  if (param->m_SharpMethod == VekBRawReadParam::SHARP_STEP) {
    param->m_SharpMethod = plain.m_SharpMethod;
    param->m_SharpStep = plain.m_SharpStep;
  }
}

// The settings mapped for the develop manager (second colour set, corrections on).
bool ReadMapForManager(VekBRawReadParam* param, const VekEVelmorDevelopParameter* settings,
                       VekZTiffExifVelmor* makerNote) {
  if (VekEVelmor::CnvVRWParam2RawParam(param, settings, 0, 1, 1, makerNote) != 0) return false;
  ReadWithLinkedStages(param);
  // The inputs turn those methods into values with the camera defaults of the maker note
  // they find, when the defaults take it; where they refuse it (a body they do not know, a
  // setting it lacks) the record falls back as without one.
  if (!VekEVRWCameraDefaults::Applies(makerNote)) ReadWithoutCameraDefaults(param);
  return VekEVelmorApplyParamHook(param) == 0;
}

// Reads the maker note of the file (a platform file reference): -1 when the file does not
// open, 1 when the note was read, 0 when the file holds none that reads.
int ReadMakerNoteOfFile(const void* file, VekZTiffExifVelmor* note) {
  std::unique_ptr<VekZStorageFile> own(VekE::CreateStorageFile(file, 1));
  if (!own || own->Open(VekZFile::OPEN_PERM_READ) != 0) return -1;
  const bool read = note->Read(own.get()) == 0;
  own->Close();
  return read ? 1 : 0;
}

// The maker note of a DNG object, or null (the caller owns it).
VekZTiffExifVelmor* ReadMakerNoteOfDng(const VekZTiffExif* exif) {
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return nullptr;
  return VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif));
}

// The image's TIFF/Exif object as the maker note (type 30), or, with fromDng, the maker note
// made from its DNG object (type 130); the calculator is filled from it.
void ReadFillCalculator(VekEImageServerTccb* image, VekZWBCalc* calculator, bool fromDng) {
  if (calculator == nullptr || image == nullptr) return;
  const VekEImageInfo* info = image->GetImageInfoPtr();
  const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
  if (exif == nullptr) return;
  if (!fromDng) {
    if (exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      static_cast<const VekZTiffExifVelmor*>(exif)->GetWBCalc(calculator);
    return;
  }
  std::unique_ptr<VekZTiffExifVelmor> note(ReadMakerNoteOfDng(exif));
  if (note) note->GetWBCalc(calculator);
}

// The chain's end materialised into a new tiled server at the origin (null on failure).
VekEImageServerTccb* ReadMaterialise(VekEImageServer* end, const _VEKZRECT* rect, unsigned char option,
                                     VekZProgress* progress) {
  if (end == nullptr) return nullptr;
  auto* image = new (std::nothrow) VekEImageServerTccb();
  if (image == nullptr) return nullptr;
  if (image->SetIS(end, rect, option, progress, 0, 1, 1) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

// Reads the chain of the path into a tiled server whose image starts at the origin: the
// shared tail of ReadVRW2 and ReadDNGofVELMOR. A chain of 4- or 8-byte pixels is rendered once,
// straight to the origin; other chains (and a read without pixels) are rendered where they lie
// and then moved, as only 4- and 8-byte pixels can be moved while they are rendered.
// The chain's end moved to the origin as ReadMaterialise renders it, without rendering it: its
// rectangles, points and reads shifted by its valid area's top-left corner. A writer reducing
// it (the thumbnail, the screennail) then maps the very coordinates it maps for the rendered
// image.
class ReadAtOrigin : public VekEImageServerFilter {
 public:
  explicit ReadAtOrigin(const VekZObjContainer<VekEImageServer>& end) {
    SetSrcISContainer(end);
    const VekEImageServer* src = GetSrc();
    if (src == nullptr) return;
    const VekZRect valid(src->GetImageValidRect());
    m_Dx = valid.left;
    m_Dy = valid.top;
  }
  int32_t GetObjectType() const override { return 3993; }
  VekZRect GetImageRect() const override { return Moved(VekEImageServerFilter::GetImageRect(), -m_Dx, -m_Dy); }
  VekZRect GetImageValidRect() const override {
    return Moved(VekEImageServerFilter::GetImageValidRect(), -m_Dx, -m_Dy);
  }
  _VEKZVECTOR2 CnvSrc2Dst(const _VEKZVECTOR2& point) const override { return {point.x - m_Dx, point.y - m_Dy}; }
  _VEKZVECTOR2 CnvDst2Src(const _VEKZVECTOR2& point) const override { return {point.x + m_Dx, point.y + m_Dy}; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    if (rect == nullptr) return VekEImageServerFilter::OpenSequentialRead(nullptr, progress);
    const VekZRect there = Moved(VekZRect(*rect), m_Dx, m_Dy);
    const _VEKZRECT r = there;
    return VekEImageServerFilter::OpenSequentialRead(&r, progress);
  }
  // Regions are the source's own coordinates: none is handed on moved.
  int16_t SetAccessRegion(const VekERegion*) override { return -1; }

 private:
  static VekZRect Moved(const VekZRect& r, int32_t dx, int32_t dy) {
    return VekZRect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
  }
  int32_t m_Dx = 0, m_Dy = 0;
};

// With unrendered, a chain of 4-byte pixels is not rendered at all: its end, moved to the
// origin, goes there (null is returned then, as on any failure, which leaves it empty).
VekEImageServerTccb* ReadThroughChain(VekYPathSpecA* file, const VekBRawReadParam& param, TD::_SUBIMAGE_KIND kind,
                                      unsigned char autoRotate, TD::_PIXEL_FORMAT format, unsigned char option,
                                      VekZProgress* progress, const _VEKZRECT* rect,
                                      VekZObjContainer<VekEDevelopISManager>* manager, VekZStorage* storage,
                                      VekZObjContainer<VekEImageServer>* unrendered = nullptr) {
  VekZObjContainer<VekEImageServer> source;
  if (VekE::CreateReadSource(&source, file, &param, kind, autoRotate, format,
                             static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 1, -1, manager, storage) != 0)
    return nullptr;
  VekEImageServer* chain = source.PeekContents();
  if (chain == nullptr) return nullptr;
  const int32_t bytes = chain->GetPixelBytes();
  if (unrendered != nullptr) {
    if (bytes == 4 && chain->GetPixelFormat() == TD::PF_32) {
      VekZObjContainer<VekEImageServer> moved(new (std::nothrow) ReadAtOrigin(source));
      if (moved.PeekContents() != nullptr && static_cast<ReadAtOrigin*>(moved.PeekContents())->GetSrc() != nullptr)
        *unrendered = moved;
    }
    return nullptr;
  }
  if (option != 0 && (bytes == 4 || bytes == 8)) return ReadMaterialise(chain, rect, option, progress);
  VekZObjContainer<VekEImageServer> rendered(new (std::nothrow) VekEImageServerTccb());
  if (rendered.PeekContents() == nullptr ||
      static_cast<VekEImageServerTccb*>(rendered.PeekContents())->SetIS(chain, rect, option, progress, 0, 1, 0) != 0)
    return nullptr;
  return ReadMaterialise(rendered.PeekContents(), nullptr, option, nullptr);
}

}  // namespace

void VekEVelmorHoldToLinkedStages(VekBRawReadParam* param) {
  if (param != nullptr) ReadWithLinkedStages(param);
}

VekEImageServerTccb* VekEVelmor::Read(const void* file, const VekBRawReadParam* param, unsigned char thumbnail,
                                      unsigned char autoRotate, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                      unsigned char option, unsigned char preview, VekZProgress* progress,
                                      unsigned char openOption) {
  VekEImageServerTccb* image = VekE::Read(file, param, ReadSubImageKind(thumbnail, preview), autoRotate, format, option,
                                          progress, nullptr, openOption ? 1 : 0);
  if (VekEVelmorImageInfo* record = ReadMakersRecord(image)) record->SetImageSize(ReadValidSize(image));
  return image;
}

VekEImageServerTccb* VekEVelmor::ReadVRW(const void* file, const VekEVelmorDevelopParameter* settings,
                                         unsigned char thumbnail, unsigned char autoRotate,
                                         VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                         unsigned char preview, VekZProgress* progress, unsigned char developMethod,
                                         VekZWBCalc* calculator, unsigned char openOption) {
  VekBRawReadParam param;
  if (CnvVRWParam2RawParam(&param, settings, developMethod, 0, 0, nullptr) != 0) return nullptr;
  // The file form reads through the older VRW input, which develops the mapped record with the
  // file's maker note as it stands.
  VekEImageServerTccb* image =
      VekE::Read(file, &param, ReadSettingsKind(thumbnail, settings->GetIFD2JPEG(), preview), autoRotate, format,
                 option, progress, nullptr, openOption);
  if (image == nullptr) return nullptr;
  SetImageInfo(image, settings);
  if (calculator != nullptr) {
    const VekEImageInfo* info = image->GetImageInfoPtr();
    const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
    if (exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      static_cast<const VekZTiffExifVelmor*>(exif)->GetWBCalc(calculator);
  }
  return image;
}

int16_t VekEVelmor::SetImageInfo(VekEImageServerTccb* image, const VekEVelmorDevelopParameter* settings) {
  return SetImageInfoOf(image, settings);
}

int16_t VekEVelmor::SetImageInfoOf(VekEImageServer* image, const VekEVelmorDevelopParameter* settings) {
  VekEVelmorImageInfo* record = ReadMakersRecord(image);
  if (record == nullptr || settings == nullptr) return 0;
  record->SetDevelopFromVRW(1);
  record->SetDevelopSaturation(settings->GetSaturation());
  record->SetDevelopContrast(settings->GetContrast());
  record->SetDevelopSharpness(settings->GetSharpness());
  record->SetDevelopWhiteBalance(settings->GetWhiteBalance());
  if (settings->GetExposureBiasMode() == VekEVelmorDevelopParameter::EXPOSURE_BIAS_NONE) {
    record->SetDevelopExposureBiasEV(0.0);
  } else if (settings->GetExposureBiasMode() == VekEVelmorDevelopParameter::EXPOSURE_BIAS_APPLY) {
    record->SetDevelopExposureBiasEV(settings->GetExposureBias());
  }
  record->SetDevelopWBColorTemp(settings->GetWBColorTemp());
  record->SetDevelopWBCTShift(settings->GetWBCTShift());
  record->SetDevelopWBCCShift(settings->GetWBCCShift());
  if (settings->GetModePrmNo() != -1) {
    record->SetDevelopModePrmNo(settings->GetModePrmNo());
  } else {
    const VekZTiffExif* exif = record->GetConstTiffExif();
    if (exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      record->SetDevelopModePrmNo(ReadModeFromMakerNote(*static_cast<const VekZTiffExifVelmor*>(exif)));
  }
  record->SetImageSize(ReadValidSize(image));
  record->SetWBAdjustment(settings->GetWBAdjustmentAB(), settings->GetWBAdjustmentMG());
  return 0;
}

VekEImageServerTccb* VekEVelmor::ReadVRW2(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                          unsigned char thumbnail, unsigned char autoRotate,
                                          VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                          unsigned char preview, VekZProgress* progress, VekZWBCalc* calculator,
                                          unsigned char /*unused*/, const _VEKZRECT* rect,
                                          VekZObjContainer<VekEDevelopISManager>* manager, VekZStorage* storage) {
  return ReadVRW2Internal(file, settings, thumbnail, autoRotate, format, option, preview, progress, calculator, rect,
                          manager, storage, nullptr);
}

int16_t VekEVelmor::ReadVRW2Source(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                   VekEImageTypeDefine::_PIXEL_FORMAT format,
                                   VekZObjContainer<VekEDevelopISManager>* manager,
                                   VekZObjContainer<VekEImageServer>* source) {
  if (source == nullptr) return -1;
  source->ReleaseAndSet(nullptr);
  ReadVRW2Internal(file, settings, 0, 1, format, 1, 0, nullptr, nullptr, nullptr, manager, nullptr, source);
  return source->PeekContents() != nullptr ? 0 : -1;
}

VekEImageServerTccb* VekEVelmor::ReadVRW2Internal(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                                  unsigned char thumbnail, unsigned char autoRotate,
                                                  VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                                  unsigned char preview, VekZProgress* progress,
                                                  VekZWBCalc* calculator, const _VEKZRECT* rect,
                                                  VekZObjContainer<VekEDevelopISManager>* manager,
                                                  VekZStorage* storage, VekZObjContainer<VekEImageServer>* source) {
  if (file == nullptr || settings == nullptr) return nullptr;
  VekBRawReadParam param;
  {
    VekZTiffExifVelmor note;
    if (storage != nullptr) {
      const bool read = note.Read(storage) == 0;
      if (!ReadMapForManager(&param, settings, read ? &note : nullptr)) return nullptr;
      storage->SetMarker(0, STORAGE_FROM_BEGIN);
    } else {
      const int read = ReadMakerNoteOfFile(file->GetFileAccessObject(), &note);
      if (read < 0 || !ReadMapForManager(&param, settings, read > 0 ? &note : nullptr)) return nullptr;
    }
  }
  VekEImageServerTccb* image =
      ReadThroughChain(file, param, ReadSettingsKind(thumbnail, settings->GetIFD2JPEG(), preview), autoRotate, format,
                       option, progress, rect, manager, storage, source);
  if (source != nullptr && source->PeekContents() != nullptr) SetImageInfoOf(source->PeekContents(), settings);
  if (image == nullptr) return nullptr;
  SetImageInfo(image, settings);
  ReadFillCalculator(image, calculator, false);
  return image;
}

bool VekEVelmor::s_bDngKindFromFirstRead = true;

VekEImageServerTccb* VekEVelmor::ReadDNGofVELMOR(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                                 unsigned char thumbnail, unsigned char autoRotate,
                                                 VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                                 unsigned char preview, VekZProgress* progress,
                                                 VekZWBCalc* calculator, unsigned char /*unused*/,
                                                 const _VEKZRECT* rect,
                                                 VekZObjContainer<VekEDevelopISManager>* manager) {
  return ReadDNGofVELMORInternal(file, settings, thumbnail, autoRotate, format, option, preview, progress, calculator,
                                 rect, manager, nullptr);
}

int16_t VekEVelmor::ReadDNGofVELMORSource(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                          VekEImageTypeDefine::_PIXEL_FORMAT format,
                                          VekZObjContainer<VekEDevelopISManager>* manager,
                                          VekZObjContainer<VekEImageServer>* source) {
  if (source == nullptr) return -1;
  source->ReleaseAndSet(nullptr);
  ReadDNGofVELMORInternal(file, settings, 0, 1, format, 1, 0, nullptr, nullptr, nullptr, manager, source);
  return source->PeekContents() != nullptr ? 0 : -1;
}

VekEImageServerTccb* VekEVelmor::ReadDNGofVELMORInternal(VekYPathSpecA* file,
                                                         const VekEVelmorDevelopParameter* settings,
                                                         unsigned char thumbnail, unsigned char autoRotate,
                                                         VekEImageTypeDefine::_PIXEL_FORMAT format,
                                                         unsigned char option, unsigned char preview,
                                                         VekZProgress* progress, VekZWBCalc* calculator,
                                                         const _VEKZRECT* rect,
                                                         VekZObjContainer<VekEDevelopISManager>* manager,
                                                         VekZObjContainer<VekEImageServer>* source) {
  if (file == nullptr || settings == nullptr) return nullptr;
  VekBRawReadParam param;
  // The kind the read below shows, for the develop's kind check; -2 while it shows none.
  int32_t kindOfRead = -2;
  // This read of the file's container, lent to the DNG input that the develop below opens on
  // the same file, so that it does not read the same bytes again (switch:
  // VekEISInputBayerBase::s_bTakeLentContainer).
  VekZTiffExifDNG dng;
  std::unique_ptr<VekEISInputBayerBase::ReadContainerLend> lend;
  {
    std::unique_ptr<VekZStorageFile> own(VekE::CreateStorageFile(*file, 1));
    if (!own || own->Open(VekZFile::OPEN_PERM_READ) != 0) return nullptr;
    std::unique_ptr<VekZTiffExifVelmor> note;
    const int32_t start = own->GetMarker();
    const int16_t read = dng.Read(own.get());
    lend = std::make_unique<VekEISInputBayerBase::ReadContainerLend>(dng, read, own.get(), start);
    if (read == 0) note.reset(VekZTiffExifVelmor::Dup(dng));
    // A head that cannot be read whole leaves the check to read the file.
    VekZBuffer<uint8_t> head;
    int32_t count = 16;
    if (s_bDngKindFromFirstRead && file->GetAppFileKindID() == -1 &&
        file->GetKind().GetFileKindID() == VekYPathSpecTypeDefine::FILEKIND_DNG && head.Alloc(16) &&
        own->SetMarker(0, STORAGE_FROM_BEGIN) == 0 && own->Read(head.GetPtr(), &count) == 0 && count == 16)
      kindOfRead = VekE::CheckDngFileKindOfRead(read, dng, head);
    const bool mapped = ReadMapForManager(&param, settings, note.get());
    own->Close();
    if (!mapped) return nullptr;
  }
  if (kindOfRead != -2) file->SetAppFileKindID(kindOfRead);
  VekEImageServerTccb* image =
      ReadThroughChain(file, param, ReadSettingsKind(thumbnail, settings->GetIFD2JPEG(), preview), autoRotate, format,
                       option, progress, rect, manager, nullptr, source);
  lend.reset();
  if (source != nullptr && source->PeekContents() != nullptr) SetImageInfoOf(source->PeekContents(), settings);
  if (image == nullptr) return nullptr;
  SetImageInfo(image, settings);
  ReadFillCalculator(image, calculator, true);
  return image;
}

namespace {

// The develop-manager readers' shared steps once the maker note is chosen.
VekEImageServerTccb* ReadAgainThroughManager(VekEDevelopISManager* manager, const VekEVelmorDevelopParameter* settings,
                                             VekZTiffExifVelmor* note, VekZProgress* progress, const _VEKZRECT* rect,
                                             unsigned char option, TD::_PIXEL_FORMAT format) {
  VekBRawReadParam param;
  if (!ReadMapForManager(&param, settings, note)) return nullptr;
  manager->SetDevelopParam(&param, format, option, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1));
  VekE::SetCmsTransformFromTargetICCColor(manager, &param);
  VekZObjContainer<VekEImageServer> chain;
  // The chain ends at the sensor's valid area, as the first read's does (no full-size stage).
  if (manager->GetIS(&chain, 0) != 0) return nullptr;
  VekEImageServerTccb* image = ReadMaterialise(chain.PeekContents(), rect, 1, progress);
  if (image == nullptr) return nullptr;
  VekEVelmor::SetImageInfo(image, settings);
  return image;
}

}  // namespace

VekEImageServerTccb* VekEVelmor::ReadVRW2IsMan(VekZObjContainer<VekEDevelopISManager>* manager,
                                               const VekEVelmorDevelopParameter* settings, VekZProgress* progress,
                                               const _VEKZRECT* rect, unsigned char option,
                                               VekEImageTypeDefine::_PIXEL_FORMAT format) {
  VekEDevelopISManager* man = manager != nullptr ? manager->PeekContents() : nullptr;
  if (man == nullptr || settings == nullptr) return nullptr;
  VekZTiffExifVelmor* note = nullptr;
  VekEImageInfo* info = man->GetImageInfo();
  if (info != nullptr && info->GetObjectType() == VekEVelmorImageInfo::kObjectType) {
    VekZTiffExif* exif = info->GetTiffExif();
    if (exif != nullptr && exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
      note = static_cast<VekZTiffExifVelmor*>(exif);
  }
  return ReadAgainThroughManager(man, settings, note, progress, rect, option, format);
}

VekEImageServerTccb* VekEVelmor::ReadDNGofVELMORIsMan(VekZObjContainer<VekEDevelopISManager>* manager,
                                                      const VekEVelmorDevelopParameter* settings,
                                                      VekZProgress* progress, const _VEKZRECT* rect,
                                                      unsigned char option) {
  VekEDevelopISManager* man = manager != nullptr ? manager->PeekContents() : nullptr;
  if (man == nullptr || settings == nullptr) return nullptr;
  std::unique_ptr<VekZTiffExifVelmor> note;
  VekEImageInfo* info = man->GetImageInfo();
  if (info != nullptr && info->GetObjectType() == VekEVelmorImageInfo::kObjectType)
    note.reset(ReadMakerNoteOfDng(info->GetConstTiffExif()));
  return ReadAgainThroughManager(man, settings, note.get(), progress, rect, option,
                                 static_cast<TD::_PIXEL_FORMAT>(-2));
}

int16_t VekEVelmor::GetShadAngDef(VekYPathSpecA* file, long* angle) {
  if (file == nullptr || angle == nullptr) return -1;
  const VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(ReadVRW2(file, &settings, 0, 1,
                                                      static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2), 0, 0,
                                                      nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  if (!image) return -1;
  VekEImageInfo* info = image->GetImageInfoPtr();
  VekZTiffExif* exif = info != nullptr ? info->GetTiffExif() : nullptr;
  if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_VELMOR) return -1;
  const double focal = exif->GetExifFocalLength();
  if (!(focal > 0.0)) return -1;
  uint16_t first = 0, second = 0;
  if (static_cast<VekZTiffExifVelmor*>(exif)->GetSensorSize(&first, &second) != 0) return -1;
  const double width = first / 512.0, height = second / 512.0;
  if (!(width > 0.0) || !(height > 0.0)) return -1;
  const double degrees =
      std::floor(2.0 * std::atan2(std::sqrt(width * width + height * height) / 2.0, focal) * 180.0 / M_PI + 0.5);
  // The angle lies in 0 .. 180: no 32-bit range to saturate to.
  *angle = static_cast<long>(degrees);
  return 0;
}
