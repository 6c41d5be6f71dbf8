// Writing a developed image of the maker's files through the library's output writers.
#include <memory>
#include <new>

#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageOutputBMP.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageOutputPICT.h"
#include "VekEImageOutputPNG.h"
#include "VekEImageOutputTiff.h"
#include "VekEISInputBayerVRW.h"
#include "VekEImageServerInput.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorImageInfo.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifVelmor.h"

namespace {

// Maps a write format to a writer object and its pixel, tag and thumbnail settings, then drives
// that writer in a fixed order: source, settings, open, output, close. The image's own record is
// edited before the writer gets the image: the date, quality and resolution stay changed
// afterwards, while a DNG block is replaced just for the span of the write. Beside that path, a
// develop hook copies a raw file's embedded JPEG into its record, and a thumbnail helper borrows a
// writer object. Failures come back as a nonzero status, -1 for the checks made here.
typedef VekEImageTypeDefine TD;

// Filled by WriteMakeWriter and passed on to the writer's setters by WriteSource. A refused format
// leaves it untouched, so it means something only beside a non-null writer.
struct WriteFormatSettings {
  int32_t pixelFormat;
  int32_t tagOutputMethod;
  int32_t thumbnailMode;
};

// The writer of the format with its settings; null for a refused format.
std::unique_ptr<VekEImageOutputStorage> WriteMakeWriter(VekEVelmor::_WRITE_FORMAT format,
                                                        VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality,
                                                        WriteFormatSettings* settings) {
  switch (format) {
    case VekEVelmor::WF_TIFF8:
    case VekEVelmor::WF_TIFF16:
    case VekEVelmor::WF_TIFF8_PLAIN:
    case VekEVelmor::WF_TIFF16_PLAIN: {
      const bool wide = format == VekEVelmor::WF_TIFF16 || format == VekEVelmor::WF_TIFF16_PLAIN;
      // Depth and tags are chosen independently: WF_TIFF16_PLAIN gives wide true and exif false,
      // hence PFII_RGB48 with TOM_NONE and TM_NONE.
      const bool exif = format == VekEVelmor::WF_TIFF8 || format == VekEVelmor::WF_TIFF16;
      *settings = {wide ? TD::PFII_RGB48 : TD::PFII_RGB24, exif ? TD::TOM_FOR_WRITE : TD::TOM_NONE,
                   exif ? TD::TM_MAKE : TD::TM_NONE};
      return std::make_unique<VekEImageOutputTiff>();
    }
    case VekEVelmor::WF_JPEG:
    case VekEVelmor::WF_JPEG_PLAIN: {
      auto jpeg = std::make_unique<VekEImageOutputJpeg>();
      jpeg->SetQuality(quality, qualityType);
      if (format == VekEVelmor::WF_JPEG) {
        // Set for the tagged JPEG alone, the one whose pixel format is fixed to PFII_JPEG422; the
        // plain one follows the source and keeps the writer's own value.
        jpeg->m_YCbCrPositioning = 2;
        *settings = {TD::PFII_JPEG422, TD::TOM_FOR_WRITE, TD::TM_MAKE};
      } else {
        *settings = {TD::PFII_AS_SOURCE, TD::TOM_NONE, TD::TM_NONE};
      }
      return jpeg;
    }
    case VekEVelmor::WF_BMP:
      *settings = {TD::PFII_AS_SOURCE, TD::TOM_NONE, TD::TM_NONE};
      return std::make_unique<VekEImageOutputBMP>();
    case VekEVelmor::WF_PICT:
      *settings = {TD::PFII_AS_SOURCE, TD::TOM_NONE, TD::TM_NONE};
      return std::make_unique<VekEImageOutputPICT>();
    case VekEVelmor::WF_PNG:
      *settings = {TD::PFII_AS_SOURCE, TD::TOM_NONE, TD::TM_NONE};
      return std::make_unique<VekEImageOutputPNG>();
    default:
      return nullptr;
  }
}

// While it lives, the record carries the maker's block made from its DNG block; the DNG
// block is put back when it goes, whatever the write did.
class WriteDNGBlockSwap {
 public:
  // Both copies are made before the record is touched. If either comes back null, the record keeps
  // its DNG block and m_Kept stays empty, which turns the destructor into a no-op. A null info is
  // accepted and does nothing.
  explicit WriteDNGBlockSwap(VekEImageInfo* info) : m_Info(info) {
    VekZTiffExif* exif = info ? info->GetTiffExif() : nullptr;
    if (exif == nullptr || exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return;
    std::unique_ptr<VekZTiffExifVelmor> converted(VekZTiffExifVelmor::Dup(*static_cast<VekZTiffExifDNG*>(exif)));
    if (!converted) return;
    // Must precede SetTiffExif, which replaces the block that exif points to.
    m_Kept.reset(exif->Dup());
    if (!m_Kept) return;
    info->SetTiffExif(converted.get());
  }
  ~WriteDNGBlockSwap() {
    // A filled m_Kept proves that the swap took place, and so that m_Info is not null.
    if (m_Kept) m_Info->SetTiffExif(m_Kept.get());
  }
  // A copy would put the block back a second time, perhaps while the other object still counts on
  // the swap.
  WriteDNGBlockSwap(const WriteDNGBlockSwap&) = delete;
  WriteDNGBlockSwap& operator=(const WriteDNGBlockSwap&) = delete;

 private:
  VekEImageInfo* m_Info;
  std::unique_ptr<VekZTiffExif> m_Kept;
};

}  // namespace

int16_t VekEVelmor::Write(const void* file, VekEImageServerTccb* image, _WRITE_FORMAT format,
                          VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality, VekZString* dateTime,
                          int32_t exifVersion, VekEVelmorImageInfo::_IMAGE_QUALITY imageQuality,
                          VekEVelmorImageInfo::_IMAGE_RESOLUTION imageResolution) {
  // Without a sourceFailed pointer the caller gets the status alone and cannot tell a failing
  // source from a failing target.
  return WriteSource(file, image, format, qualityType, quality, dateTime, exifVersion, imageQuality, imageResolution,
                     nullptr, nullptr);
}

int16_t VekEVelmor::WriteSource(const void* file, VekEImageServer* image, _WRITE_FORMAT format,
                                VekEImageOutputJpeg::QUALITY_TYPE qualityType, int32_t quality, VekZString* dateTime,
                                int32_t exifVersion, VekEVelmorImageInfo::_IMAGE_QUALITY imageQuality,
                                VekEVelmorImageInfo::_IMAGE_RESOLUTION imageResolution, VekZProgress* progress,
                                bool* sourceFailed) {
  // Cleared ahead of every check, so a refused argument, a refused format or a failed open reports
  // false.
  if (sourceFailed != nullptr) *sourceFailed = false;
  if (file == nullptr || image == nullptr) return -1;
  std::unique_ptr<VekEImageOutputStorage> writer;
  WriteFormatSettings settings{};
  try {
    writer = WriteMakeWriter(format, qualityType, quality, &settings);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!writer) return -1;

  VekEImageInfo* info = image->GetImageInfoPtr();
  if (dateTime != nullptr && info != nullptr) {
    const VekZString text(*dateTime);
    info->SetDateTimeOriginal(text);
  }
  // The static_cast below checks nothing at run time; the object type is what makes it valid.
  if (info != nullptr && info->GetObjectType() == VekEVelmorImageInfo::kObjectType) {
    auto* maker = static_cast<VekEVelmorImageInfo*>(info);
    maker->SetImageQuality(imageQuality);
    maker->SetImageResolution(imageResolution);
  }
  // Built before the writer gets its source and destroyed at return, so the maker's block stays in
  // place through DoOutput and CloseFile. The early return after a failed open restores the DNG
  // block too.
  const WriteDNGBlockSwap swap(info != nullptr && info->GetObjectType() == VekEVelmorImageInfo::kObjectType ? info
                                                                                                             : nullptr);

  writer->SetSrc(image);
  writer->SetPixelFormat(settings.pixelFormat);
  writer->SetTagOutputMethod(settings.tagOutputMethod);
  writer->SetThumbnailMode(settings.thumbnailMode, 160, 120);
  writer->SetScreennailMode(TD::SM_MAKERNOTE, 640, 480);
  writer->SetOutputICC(VekE::GetOutputICCMethod(), nullptr, 0);
  writer->SetExifVersion(exifVersion);
  const int16_t opened = writer->OpenFile(file);
  if (opened != 0) return opened;
  // The file is whole only when it also closed and took the target's place.
  const int16_t status = writer->DoOutput(nullptr, progress);
  if (status != 0 && sourceFailed != nullptr) *sourceFailed = writer->SourceFailed();
  const int16_t closed = writer->CloseFile();
  // The close runs even after a failed output, and the earlier error wins: output -3 with close -1
  // returns -3, output 0 with close -1 returns -1.
  return status != 0 ? status : closed;
}

// Phase 0 does the work, phase 1 is accepted without doing anything, and other phases are refused.
// The context is tested for null but not otherwise used.
int16_t VekEVelmor::WriteDevelopedImageISModifier(int32_t phase, void* context,
                                                  VekZObjContainer<VekEImageServer>* input) {
  if (input == nullptr || context == nullptr) return -1;
  if (phase == 1) return 0;
  if (phase != 0) return -1;
  VekEImageServer* server = input->PeekContents();
  if (server == nullptr || server->GetObjectType() != VekEImageServerInput::OT_INPUT_BAYER_VRW) return -1;
  auto* raw = static_cast<VekEISInputBayerVRW*>(server);
  VekZBuffer<unsigned char> jpeg;
  if (raw->GetExtractedSubImage(&jpeg, VekEImageTypeDefine::SIK_IFD2) != 0) return -1;
  VekEImageInfo* info = raw->GetImageInfoPtr();
  if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return -1;
  // The tags are read from IFD 2 to go with the JPEG extracted above as SIK_IFD2;
  // SetScreennailForDNG receives the two together.
  const VekZTiffExif* exif = info->GetConstTiffExif();
  VekZTiffExifIFD ifd2;
  if (exif == nullptr || exif->GetIFD(&ifd2, 2) != 0) return -1;
  return static_cast<VekEVelmorImageInfo*>(info)->SetScreennailForDNG(1, jpeg, ifd2);
}

VekZTccb* MakeUpThumbnail(VekEImageServer& server, const _VEKZRECT* rect, int32_t width, int32_t height,
                          _VEKZRECT* placed, VekZTiffExifTypeDefine::_ORIENTATION* orientation) {
  // The writers' thumbnail maker does exactly this; any writer object serves.
  VekEImageOutputTiff writer;
  // The writer takes a pointer to int32_t, so the enum passes through a local and is written back
  // after the call, even when no thumbnail was made. With a null orientation the writer gets null
  // too, and the 1 goes unused.
  int32_t o = orientation != nullptr ? static_cast<int32_t>(*orientation) : 1;
  VekZTccb* made = writer.MakeUpThumbnail(&server, rect, width, height, placed, orientation != nullptr ? &o : nullptr);
  if (orientation != nullptr) *orientation = static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(o);
  return made;
}
