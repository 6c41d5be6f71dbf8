#include "VekEImageOutputJpeg.h"

#include <memory>

#include "VekBHJFDCT.h"
#include "VekBHJPEGEncoder.h"
#include "VekBHJpegTools.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekZJpegAppContainer.h"
#include "VekZSize.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifVelmor.h"
#include "VekZTiffTagNumbers.h"

namespace {

// The JFIF density the encoder writes when the record leaves the resolution unset.
constexpr int32_t kJpegDefaultDensity = 72;

// APP1 from the Exif data without its maker note, for Exif data that did not go into APP1 as
// it was: a maker note can by itself outgrow the one segment Exif data may take (a
// medium-format back's tone tables alone take 72 KB), and the picture is then saved with the
// rest of its Exif data rather than not at all. A plain copy, so that no brand class writes
// its maker note again. Nonzero when there is no maker note to leave out or it still fails.
int16_t SetApp1WithoutMakerNote(VekZJpegAppContainer* container, const VekZTiffExif& exif) {
  VekZTiffExifTag note;
  if (exif.SearchExifTag(&note, 0, kTagMakerNote, nullptr) != 0) return -1;
  VekZTiffExif plain;
  plain = exif;
  if (plain.SearchAndDeleteExifTag(0, kTagMakerNote) != 0) return -1;
  return container->SetApp1From(&plain);
}

}  // namespace

int16_t VekEImageOutputJpeg::SetQuality(int32_t value, int32_t type) {
  if (type < 0 || type > QT_TABLES) return -1;
  if (type == QT_TABLES) return -2;
  if (static_cast<uint32_t>(value) > 100u) return -3;
  m_QualityType = type;
  m_QualityValue = value;
  return 0;
}

int16_t VekEImageOutputJpeg::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t format) {
  if (src == nullptr) return -1;
  if (format == PFII_IMAGEINFO) {
    const VekEImageInfo* info = src->GetImageInfoPtr();
    format = info != nullptr ? info->GetPixelFormatII() : PFII_UNSET;
  }
  const bool accepted =
      format == PFII_AS_SOURCE || format == PFII_JPEG420 || format == PFII_JPEG422 || format == PFII_JPEG444;
  return accepted && src->GetPixelFormat() == PF_32 ? 0 : -1;
}

int16_t VekEImageOutputJpeg::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server,
                                              const _VEKZRECT& rect, int32_t format, int32_t tagOutputMethod,
                                              int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                                              VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t) {
  if (server == nullptr || storage == nullptr) return -1;
  VekEImageInfo* info = server->GetImageInfoPtr();
  if (info == nullptr) return -1;
  const int32_t W = rect.right - rect.left;
  const int32_t H = rect.bottom - rect.top;

  // 1-3. The Exif object for writing (may be none), the option flags, the resolution.
  VekZObjContainer<VekZTiffExif> exifHolder;
  info->CreateTiffExifForWrite(&exifHolder);
  VekZTiffExif* E = exifHolder.PeekContents();
  if ((m_OutputFlags & BIM_ERASE_DEVELOP_INFO) != 0 && E != nullptr) E->EraseBrenvossInfo4Jpeg();
  if ((m_OutputFlags & BIM_DELETE_IFD1) != 0 && E != nullptr) {
    E->DeleteIFD(1);
    thumbnailMode = TM_NONE;
  }
  const int32_t D = info->GetOutputDpi();

  // 4. The thumbnail.
  VekZBuffer<uint8_t> thumbBytes;
  int32_t thumbW = 0, thumbH = 0;
  uint8_t thumbIsJpeg = 1;
  if (thumbnailMode == TM_KEEP_OR_MAKE) thumbnailMode = E != nullptr && E->IsWriteIFD1Image() ? TM_KEEP : TM_MAKE;
  switch (thumbnailMode) {
    case TM_NONE:
      break;
    case TM_KEEP:
      thumbW = thumbH = -1;
      break;
    case TM_MAKE:
    case TM_MAKE_JPEG:
    case TM_MAKE_RGB: {
      if (thumbnail == nullptr) return -1;
      const _VEKZRECT v = thumbnail->GetValidRect();
      int16_t st;
      if (thumbnailMode == TM_MAKE_RGB) {
        st = VekZTccbTools::MakeRGBPixelBuffer(thumbnail, &thumbBytes, &v);
        thumbIsJpeg = 0;
      } else {
        const VekZSize size(v.right - v.left, v.bottom - v.top);
        st = VekEImageBasicFunctions::MakeUpJpegData(thumbnail, &thumbBytes, &size, 0, 75);
      }
      if (st != 0) return st;
      thumbW = v.right - v.left;
      thumbH = v.bottom - v.top;
      break;
    }
    default:
      return -1;
  }

  // 5. The encoder's form.
  const bool exifForm = tagOutputMethod == TOM_FRESH || tagOutputMethod == TOM_FOR_WRITE;
  VekBHJPEGEncoder::JPEG_FORMAT F = VekBHJPEGEncoder::FORMAT_EXIF_422;
  if (format == PFII_JPEG420) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_420 : VekBHJPEGEncoder::FORMAT_JFIF_420;
  if (format == PFII_JPEG422) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_422 : VekBHJPEGEncoder::FORMAT_JFIF_422;
  if (format == PFII_JPEG444) F = exifForm ? VekBHJPEGEncoder::FORMAT_EXIF_444 : VekBHJPEGEncoder::FORMAT_JFIF_444;

  // 6. The profile of the Exif object.
  auto setProfile = [this](VekZTiffExif* target) { SetOutputICCProfileOf(target, m_writeICCProfile != 0); };
  if (E != nullptr) setProfile(E);

  // 7-9. The Exif object of the file.
  const uint8_t adobe = info->GetColorSpace() == CS_ADOBERGB ? 1 : 0;
  VekZTiffExif::VekZTiffExifTagList tags;
  tags.Create4JPEG();
  const VekZBuffer<uint8_t>* thumbPtr = thumbBytes.GetCount() > 0 ? &thumbBytes : nullptr;
  const uint16_t positioning = static_cast<uint16_t>(m_YCbCrPositioning);
  auto derive = [&](const VekZTiffExif* from, uint8_t withExif) {
    return from->DupForJPEG(W, H, D, D, thumbW, thumbH, thumbPtr, thumbIsJpeg, withExif, adobe, positioning,
                            m_ExifVersion, &tags);
  };
  auto deriveFresh = [&]() {
    VekZTiffExif fresh;
    info->ModifyTiffExifForWrite(&fresh);
    setProfile(&fresh);
    return derive(&fresh, 1);
  };
  std::unique_ptr<VekZTiffExif> X;
  if (tagOutputMethod == TOM_AS_IS) {
    if (E != nullptr && E->GetIFDCount() >= 1) X.reset(derive(E, 0));
  } else if (tagOutputMethod == TOM_FRESH) {
    X.reset(deriveFresh());
  } else if (tagOutputMethod >= TOM_FOR_WRITE) {
    X.reset(E != nullptr ? derive(E, 1) : deriveFresh());
  }

  // 10. The pixels. A server that gives no block has nothing to encode: a failure.
  int16_t st = server->OpenTccbRead(&rect, nullptr, nullptr);
  if (st != 0) return st;
  VekZTccb* tccb = server->GetTccb();
  if (tccb == nullptr) {
    server->CloseTccbRead();
    return -1;
  }

  // 11. The quality record.
  VekBHJpegQuality Q;
  Q.SetQualityValue(m_QualityValue);
  if (m_QualityType == QT_IMAGEINFO_OR_VALUE) {
    const VEKBHJQUALITY* own = info->GetJpegQuality();
    if (own != nullptr && own->mode != 0) static_cast<VEKBHJQUALITY&>(Q) = *own;
  }

  VekZJpegAppContainer container;
  if (X) {
    // 12. Screennail into the maker note, the segments, the encoder.
    if (screennailMode == SM_MAKERNOTE && X->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR) {
      VekZTiffExifVelmor* velmor = dynamic_cast<VekZTiffExifVelmor*>(X.get());
      if (velmor != nullptr) {
        velmor->SetScreennailJPEGImage(nullptr, 0, 0, nullptr);
        const int32_t room = 61430 - X->CalcWriteBytes();
        if (room > 4095 && screennail != nullptr) {
          const _VEKZRECT v = screennail->GetValidRect();
          const VekZSize size(v.right - v.left, v.bottom - v.top);
          VekZBuffer<uint8_t> jpeg;
          st = VekEImageBasicFunctions::MakeUpJpegData(screennail, &jpeg, &size, room, 75);
          if (st == 0) velmor->SetScreennailJPEGImage(&jpeg, size.cx, size.cy, &screennailRect);
        } else {
          st = -1;
        }
      }
    }
    if (st == 0) st = container.SetApp13From(X.get());
    if (st == 0) st = X->SetIPTCRecord(nullptr);
    if (st == 0) st = container.SetApp2From(X.get());
    if (st == 0) st = X->SetICCProfile(static_cast<const VekZBuffer<uint8_t>*>(nullptr));
    if (st == 0 && container.SetApp1From(X.get()) != 0) st = SetApp1WithoutMakerNote(&container, *X);
    if (st == 0)
      st = VekBHJpegTools::StoreJpeg2(tccb, *storage, Q, F, &container, nullptr, 1, 0, m_YCbCrPositioning == 1, true,
                                      72);
  } else {
    // 13. Without Exif data: the profile and IPTC segments of the record's Exif copy.
    if (E != nullptr) {
      st = container.SetApp13From(E);
      if (st == 0) st = container.SetApp2From(E);
    }
    if (st == 0)
      st = VekBHJpegTools::StoreJpeg2(tccb, *storage, Q, F, &container, nullptr, 1, 0, true, false,
                                      D > 0 ? D : kJpegDefaultDensity);
  }
  server->CloseTccbRead();
  return st;
}
