/*
 * Supplies the default behaviour of image inputs, mostly refusals, plus a working route from a
 * file to an upright sub-image. Path variants reduce to file variants, which open this input, ask
 * the virtual CreateSubImageIS for the sub-image and close again. The result then passes through
 * InsertRotateIS, which adds a rotate-and-mirror filter only when one is needed. Failures travel
 * along this route as empty holders and become -1 at its end.
 */
#include "VekEImageServerInput.h"

#include <new>

#include "VekEImageInfo.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekYPathSpec.h"
#include "VekZTiffExif.h"

namespace {

// The platform's file-access object of a path. The path classes hand it out from a
// non-constant object, so the caller's path is copied; the copy must outlive the use.
const void* InputFileAccessObjectOf(VekYPathSpecA& copy) { return copy.GetFileAccessObject(); }

}  // namespace

VekEImageServerInput::VekEImageServerInput() = default;
VekEImageServerInput::~VekEImageServerInput() = default;

int16_t VekEImageServerInput::SetImageInfo(const VekEImageInfo*) { return -1; }

bool VekEImageServerInput::IsOverheadPartialGet() const { return true; }

uint8_t VekEImageServerInput::IsNeedScanMax(double* factor) const {
  if (factor != nullptr) *factor = 1.0;
  return 0;
}

VekZObjContainer<VekEImageServer> VekEImageServerInput::CreateSubImageIS(_SUBIMAGE_KIND, int32_t) {
  return VekZObjContainer<VekEImageServer>();
}

int16_t VekEImageServerInput::OpenPath(const VekYPathSpecA& path, _PIXEL_FORMAT format) {
  // The access object comes from this local copy, which therefore has to live until OpenFile
  // returns.
  VekYPathSpecA copy(path);
  return OpenFile(InputFileAccessObjectOf(copy), format, 1);
}

VekZObjContainer<VekEImageServer> VekEImageServerInput::CreateSubImageIS(const void* file, _SUBIMAGE_KIND kind,
                                                                         int32_t n) {
  // The input is really opened and closed here, so calling this on an input already in use
  // disturbs its open source.
  if (OpenFile(file, VekEImageTypeDefine::PF_CHOOSE, 1) != 0) return VekZObjContainer<VekEImageServer>();
  VekZObjContainer<VekEImageServer> result = CreateSubImageIS(kind, n);
  // The input is closed before the result is handed out, so a derived CreateSubImageIS must return
  // a server that works without the open input. The status of the close is not reported.
  CloseFile();
  return result;
}

VekZObjContainer<VekEImageServer> VekEImageServerInput::CreateSubImageIS(const VekYPathSpecA& path,
                                                                         _SUBIMAGE_KIND kind, int32_t n) {
  VekYPathSpecA copy(path);
  return CreateSubImageIS(InputFileAccessObjectOf(copy), kind, n);
}

int16_t VekEImageServerInput::CreateSubImageISWithRotateFromFile(VekZObjContainer<VekEImageServer>* out,
                                                                 const void* file, _SUBIMAGE_KIND kind, int32_t n,
                                                                 uint8_t rotate, _ORIENTATION orientation) {
  // A failed open or a missing sub-image arrives as an empty holder, which InsertRotateIS answers
  // with -1.
  return InsertRotateIS(out, CreateSubImageIS(file, kind, n), rotate, orientation);
}

int16_t VekEImageServerInput::CreateSubImageISWithRotateFromFile(VekZObjContainer<VekEImageServer>* out,
                                                                 const VekYPathSpecA& path, _SUBIMAGE_KIND kind,
                                                                 int32_t n, uint8_t rotate,
                                                                 _ORIENTATION orientation) {
  VekYPathSpecA copy(path);
  return CreateSubImageISWithRotateFromFile(out, InputFileAccessObjectOf(copy), kind, n, rotate, orientation);
}

int16_t VekEImageServerInput::InsertRotateIS(VekZObjContainer<VekEImageServer>* out,
                                             VekZObjContainer<VekEImageServer> source, uint8_t rotate,
                                             _ORIENTATION orientation) {
  if (out == nullptr) return -1;
  // The raw server pointer is obtained through ref, which stays in scope until the function
  // returns.
  auto ref = source.LockForReference(0);
  VekEImageServer* server = ref.Get();
  if (server == nullptr) return -1;
  // Orientation 1 is upright and serves as the neutral start: with rotate 0 the source's stored
  // orientation is ignored and only the given one counts.
  int32_t start = 1;
  if (rotate != 0) {
    const VekEImageInfo* info = server->GetImageInfoPtr();
    if (info != nullptr) start = info->GetOrientation();
  }
  // Both turns are merged into one, so at most one filter is added. In Exif numbering 6 and 8 are
  // opposite quarter turns, so such a pair cancels to 1 and the source is passed on directly.
  const int32_t combined = VekZTiffExif::AddOrientation(start, orientation);
  if (combined == 1) {
    *out = source;
    return 0;
  }
  VekEImageServerFilterRotateMirror* filter = new (std::nothrow) VekEImageServerFilterRotateMirror();
  if (filter == nullptr) return -1;
  // The holder takes the filter as soon as it exists, and out is assigned only after the
  // orientation and source are set, so the caller receives a complete filter.
  VekZObjContainer<VekEImageServer> holder(filter);
  filter->SetOrientation(combined);
  filter->SetSrcISContainer(source);
  *out = holder;
  return 0;
}

int16_t VekEImageServerInput::Open(VekZStorage*, _PIXEL_FORMAT) { return -1; }

int16_t VekEImageServerInput::Close() { return -1; }

VekZStorage* VekEImageServerInput::GetStorage() { return nullptr; }

int16_t VekEImageServerInput::GetLinearizationCurve(VekZCnvPolyLine*, _COLORSPACE*) const { return -1; }

int16_t VekEImageServerInput::SetLinearizationCurve(const VekZCnvPolyLine&) { return -1; }

int16_t VekEImageServerInput::CreateSubImageISWithRotate(VekZObjContainer<VekEImageServer>*, VekZStorage*,
                                                         _SUBIMAGE_KIND, int32_t, uint8_t, _ORIENTATION) {
  return -1;
}

int16_t VekEImageServerInput::SetIntermediateSubImageNo(int32_t n) { return n == 0 ? 0 : -1; }

int32_t VekEImageServerInput::GetIntermediateSubImageNo(_SUBIMAGE_KIND) const { return -1; }

int16_t VekEImageServerInput::GetExtractedSubImage(VekZBuffer<unsigned char>*, _SUBIMAGE_KIND) { return -1; }

VekZRect VekEImageServerInput::GetImageActiveRect() const {
  // The test covers both the default rectangle and unusable ones: left 10 and right 10 give width
  // 0, so the whole image rectangle is returned.
  if (m_ActiveRect.Width() >= 1 && m_ActiveRect.Height() >= 1) return m_ActiveRect;
  return GetImageRect();
}

int16_t VekEImageServerInput::ModifyIndivisualParam(VekBRawReadParam*) { return 0; }

int16_t VekEImageServerInput::SetGlobalCache(VekZCacheMan<VekEGlobalTccbCacheElement>* cache) {
  // Only the pointer is stored, so the cache must outlive its use through this input.
  m_pGlobalCache = cache;
  return 0;
}

int16_t VekEImageServerInput::SetImageActiveRect(const _VEKZRECT* rect) {
  if (rect == nullptr) {
    m_ActiveRect = VekZRect();
  } else {
    // The rectangle is kept as given, not clipped to the image; GetImageActiveRect later passes
    // over one without positive width and height, but not one reaching outside the image.
    m_ActiveRect = VekZRect(*rect);
  }
  return 0;
}
