// Writing a server to a file in one of the facade's write formats.
#include <new>

#include "VekE.h"
#include "VekEImageOutputDNG.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageOutputTiff.h"
#include "VekYPathSpec.h"

namespace {
// Picks a writer for the requested format, hands it the source and all output settings, then
// opens, writes and closes the file. The TIFF, JPEG and DNG writers share one storage base, so
// only their creation and a few format-specific settings differ. The settings are made before the
// file is opened, and a holder owns the writer on every way out.
typedef VekEImageTypeDefine TD;
}  // namespace

int16_t VekE::Write(VekYPathSpecA& path, VekEImageServer* src, VekEImageTypeDefine::_WRITE_FORMAT_TYPE format,
                    VekEImageTypeDefine::_PIXEL_FORMAT_II pixelFormatII,
                    VekEImageTypeDefine::_TAG_OUTPUT_METHOD tagOutputMethod,
                    VekEImageTypeDefine::_THUMBNAIL_MODE thumbnailMode, VekEImageOutputJpeg::QUALITY_TYPE qualityType,
                    int32_t quality, int32_t ycbcrPositioning, VekEImageTypeDefine::_SCREENNAIL_MODE screennailMode,
                    int32_t exifVersion, const _VEKZRECT* rect, VekZProgress* progress,
                    const VekZTiffExifDNGWriteInfo* dngWriteInfo, VekEImageOutput::BRENVOSS_INFO_MASK infoMask,
                    VekZObjContainer<VekZTccb>* thumbTccb, VekEImageTypeDefine::_ICC_OUTPUT_METHOD* iccOutputMethod) {
  if (src == nullptr) return -1;
  VekZObjContainer<VekEImageOutputStorage> writerHolder;
  try {
    switch (format) {
      case TD::WF_TIFF:
      case TD::WF_TIFF_LZW:
      case TD::WF_TIFF_FROM_RAW:
        writerHolder.ReleaseAndSet(new VekEImageOutputTiff());
        break;
      case TD::WF_JPEG: {
        VekEImageOutputJpeg* jpeg = new VekEImageOutputJpeg();
        // The holder takes the writer before it is configured, so no later return can leak it. The
        // raw pointer is only for the JPEG-specific settings.
        writerHolder.ReleaseAndSet(jpeg);
        jpeg->m_YCbCrPositioning = ycbcrPositioning;
        jpeg->SetQuality(quality, qualityType);  // a refused quality keeps the writer's own
        break;
      }
      case TD::WF_DNG_RGB:
      case TD::WF_DNG_162:
      case TD::WF_DNG_CFA:
      case TD::WF_DNG_298: {
        VekEImageOutputDNG* dng = new VekEImageOutputDNG();
        writerHolder.ReleaseAndSet(dng);
        if (dngWriteInfo != nullptr) dng->SetDNGWriteInfo(dngWriteInfo);
        break;
      }
      default:
        // An unknown format ends here, before the target path is touched.
        return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  VekEImageOutputStorage* writer = writerHolder.PeekContents();
  if (writer == nullptr) return -1;

  writer->SetSrc(src);
  writer->SetPixelFormat(pixelFormatII);
  writer->SetTagOutputMethod(tagOutputMethod);
  writer->SetThumbnailMode(thumbnailMode, 160, 120);
  writer->SetScreennailMode(screennailMode, 640, 480);
  // A method given by the caller applies to this write only; a null pointer falls back to the one
  // set through SetOutputICCMethod.
  writer->SetOutputICC(iccOutputMethod != nullptr ? *iccOutputMethod : m_iccOutputMethod, nullptr, 0);
  writer->SetExifVersion(exifVersion);
  writer->m_OutputFlags = infoMask;
  if (thumbTccb != nullptr) writer->SetThumbTccb(thumbTccb);
  writer->m_WriteFormatType = format;

  const int16_t opened = writer->OpenFile(path.GetFileAccessObject());
  if (opened != 0) return opened;
  // The file is whole only when it also closed and took the target's place.
  const int16_t status = writer->DoOutput(rect, progress);
  // Closing also follows a failed output. The output's error wins: -1 then 0 returns -1, while 0
  // then -36 returns -36.
  const int16_t closed = writer->CloseFile();
  return status != 0 ? status : closed;
}

