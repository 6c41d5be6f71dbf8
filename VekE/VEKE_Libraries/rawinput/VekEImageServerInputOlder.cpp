/*
 * Turns the generic raw-develop input into one input per camera raw format by filling in what
 * differs: the metadata container, the type number, the trimming and the lookup of embedded
 * previews. An open runs the base open first. ORF, VRW and MEF then look for their maker's
 * container in the image information, form a rectangle from it and hand it to TrimAfterOpen.
 * Trimming is optional, so nothing that goes wrong after a successful base open changes the
 * returned status. Sub-image requests mostly try the base first and fall back to a maker-specific
 * source only when the base finds nothing.
 */
#include "VekEImageServerInputOlder.h"

#include "VekBRawReadParam.h"
#include "VekEImageInfo.h"
#include "VekERawInputChecks.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifFuji.h"
#include "VekZTiffExifLeaf.h"
#include "VekZTiffExifMamiya.h"
#include "VekZTiffExifMinolta.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"
#include "VekZTiffExifPanasonic.h"
#include "VekZTiffExifSigma.h"
#include "VekZTiffExifSony.h"
#include "VekZTiffExifVelmor.h"

namespace older_input {

// Thumbnail and screennail kinds of the sub-image mask.
constexpr uint32_t kThumbnailKinds = 0x000F00F1u;
// Shares no bit with kThumbnailKinds, so a kind with bits from one mask alone never passes the
// test for the other.
constexpr uint32_t kScreennailKinds = 0x00F00700u;

// The container of the image information when it is of the kind, else null.
template <class Container>
const Container* InfoContainer(VekEImageInfo* info, int32_t objectType) {
  // The object type is compared before the static_cast because the cast itself checks nothing.
  // Container and objectType must therefore name the same class at every call. Null means there is
  // nothing to trim by, and the callers treat it as success.
  if (info == nullptr) return nullptr;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (exif == nullptr || exif->GetObjectType() != objectType) return nullptr;
  return static_cast<const Container*>(exif);
}

// IFD 0 of the container as a TIFF sub-image for thumbnail kinds; empty otherwise.
VekZObjContainer<VekEImageServer> Ifd0Thumbnail(VekZStorage* storage, const VekZTiffExif* container,
                                                VekEImageServerInput::_SUBIMAGE_KIND kind, int32_t n) {
  // One common bit is enough for a match. The container is tested first because the steps below
  // dereference it.
  if (container == nullptr || (static_cast<uint32_t>(kind) & kThumbnailKinds) == 0) return {};
  // Filled in by the IFD lookup and passed on together with ifd, so the two must come from the
  // same call.
  int32_t base = 0;
  const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&base, 0);
  if (ifd == nullptr) return {};
  const auto orientation =
      static_cast<VekEImageServerInput::_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return VekEImageServerInputStorage::HoldSubImageServer(VekEImageServerInputStorage::CreateSubImageISFromIFD(
      storage, orientation, ifd, base, container->IsIndeanBig(), n, VekEImageTypeDefine::PF_CHOOSE));
}

}  // namespace older_input

// Scales the edges if needed, then accepts the rectangle only if it is non-empty and lies wholly
// inside image. It is never clipped to fit: one edge outside rejects it all, and *out is then left
// unwritten.
bool VekEOlderTrimToValidArea(const _VEKZRECT& area, int32_t halfResolution, const _VEKZRECT& image, _VEKZRECT* out) {
  int64_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
  // Factors of 1 or less leave the area unscaled, which also keeps zero out of the division.
  if (halfResolution >= 2) {
    // Factor 2 gives s = 32768 and factor 3 gives 21845, slightly under a third. With factor 3 a
    // left edge of 3 becomes 65535 >> 16 = 0, not 1. The 64-bit operands keep the products from
    // overflowing.
    const int64_t s = static_cast<int64_t>(65536.0 / halfResolution + 0.5);
    left = (s * left) >> 16;
    top = (s * top) >> 16;
    // The right and bottom edges are exclusive, so the last included sample is scaled and 1 is
    // added back. With factor 2, right = 3000 gives (32768 * 2999) >> 16 = 1499, then 1500. An
    // area one sample wide therefore keeps a width of 1 instead of collapsing to nothing.
    right = ((s * (right - 1)) >> 16) + 1;
    bottom = ((s * (bottom - 1)) >> 16) + 1;
  }
  // Half-open test. The right and bottom edges are passed less 1, so an area may end exactly at
  // the image's own edge. Empty areas need the separate comparisons: left = right = 10 would pass
  // both horizontal range tests.
  const auto inside = [](int64_t v, int32_t lo, int32_t hi) { return v >= lo && v < hi; };
  if (!inside(left, image.left, image.right) || !inside(right - 1, image.left, image.right) ||
      !inside(top, image.top, image.bottom) || !inside(bottom - 1, image.top, image.bottom) || right <= left ||
      bottom <= top)
    return false;
  *out = _VEKZRECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                   static_cast<int32_t>(bottom)};
  // The narrowing casts above lose nothing, because every edge has already been checked against
  // 32-bit image bounds.
  return true;
}

// ---- ORF ----

VekEImageServerInputORF::VekEImageServerInputORF() {
  // This container is a local that ends with the constructor, so the pattern, repeated in each
  // constructor below, relies on SetTiffExif not holding on to the address.
  VekZTiffExifOlympus exif;
  SetTiffExif(&exif);
}

// CloseFile is called in each derived destructor rather than left to the base: virtual calls made
// while it runs still reach this class's overrides, which they no longer would once the base
// destructor has begun.
VekEImageServerInputORF::~VekEImageServerInputORF() { CloseFile(); }

int32_t VekEImageServerInputORF::GetObjectType() const { return 1610; }

// Gives a newly constructed input of the same class, not a copy: no open file, develop parameter
// or trimming is carried over. The caller receives a plain pointer from new.
VekEImageServerInput* VekEImageServerInputORF::NewMySelf() const { return new VekEImageServerInputORF(); }

bool VekEImageServerInputORF::IsOverheadPartialGet() const { return false; }


// ---- VRW ----

VekEImageServerInputVRW::VekEImageServerInputVRW() {
  VekZTiffExifVelmor exif;
  SetTiffExif(&exif);
}

VekEImageServerInputVRW::~VekEImageServerInputVRW() { CloseFile(); }

int32_t VekEImageServerInputVRW::GetObjectType() const { return 1620; }

VekEImageServerInput* VekEImageServerInputVRW::NewMySelf() const { return new VekEImageServerInputVRW(); }

bool VekEImageServerInputVRW::IsOverheadPartialGet() const { return false; }


// ---- NEF ----

VekEImageServerInputNEF::VekEImageServerInputNEF() {
  VekZTiffExifNikon exif;
  SetTiffExif(&exif);
}

VekEImageServerInputNEF::~VekEImageServerInputNEF() { CloseFile(); }

int32_t VekEImageServerInputNEF::GetObjectType() const { return 1630; }

VekEImageServerInput* VekEImageServerInputNEF::NewMySelf() const { return new VekEImageServerInputNEF(); }


// ---- MRW ----

VekEImageServerInputMRW::VekEImageServerInputMRW() {
  VekZTiffExifMinolta exif;
  SetTiffExif(&exif);
}

VekEImageServerInputMRW::~VekEImageServerInputMRW() { CloseFile(); }

int32_t VekEImageServerInputMRW::GetObjectType() const { return 1640; }

VekEImageServerInput* VekEImageServerInputMRW::NewMySelf() const { return new VekEImageServerInputMRW(); }


// ---- RAF ----

VekEImageServerInputRAF::VekEImageServerInputRAF() {
  VekZTiffExifFuji exif;
  SetTiffExif(&exif);
}

VekEImageServerInputRAF::~VekEImageServerInputRAF() { CloseFile(); }

int32_t VekEImageServerInputRAF::GetObjectType() const { return 1650; }

VekEImageServerInput* VekEImageServerInputRAF::NewMySelf() const { return new VekEImageServerInputRAF(); }


// ---- CRW ----

VekEImageServerInputCRW::VekEImageServerInputCRW() {
  // CanonRawTiff and CR2 set up the same container class. CRW and CR2 later use it, with
  // OBJTYPE_CANON, to find their JPEGs.
  VekZTiffExifCanon exif;
  SetTiffExif(&exif);
}

VekEImageServerInputCRW::~VekEImageServerInputCRW() { CloseFile(); }

int32_t VekEImageServerInputCRW::GetObjectType() const { return 1660; }

VekEImageServerInput* VekEImageServerInputCRW::NewMySelf() const { return new VekEImageServerInputCRW(); }


// ---- MEF ----

VekEImageServerInputMEF::VekEImageServerInputMEF() {
  VekZTiffExifMamiya exif;
  SetTiffExif(&exif);
}

VekEImageServerInputMEF::~VekEImageServerInputMEF() { CloseFile(); }

int32_t VekEImageServerInputMEF::GetObjectType() const { return 1670; }

VekEImageServerInput* VekEImageServerInputMEF::NewMySelf() const { return new VekEImageServerInputMEF(); }

bool VekEImageServerInputMEF::IsOverheadPartialGet() const { return false; }


// ---- CanonRawTiff ----

VekEImageServerInputCanonRawTiff::VekEImageServerInputCanonRawTiff() {
  VekZTiffExifCanon exif;
  SetTiffExif(&exif);
}

VekEImageServerInputCanonRawTiff::~VekEImageServerInputCanonRawTiff() { CloseFile(); }

int32_t VekEImageServerInputCanonRawTiff::GetObjectType() const { return 1690; }

VekEImageServerInput* VekEImageServerInputCanonRawTiff::NewMySelf() const { return new VekEImageServerInputCanonRawTiff(); }


// ---- CR2 ----

VekEImageServerInputCR2::VekEImageServerInputCR2() {
  VekZTiffExifCanon exif;
  SetTiffExif(&exif);
}

VekEImageServerInputCR2::~VekEImageServerInputCR2() { CloseFile(); }

int32_t VekEImageServerInputCR2::GetObjectType() const { return 1700; }

VekEImageServerInput* VekEImageServerInputCR2::NewMySelf() const { return new VekEImageServerInputCR2(); }


// ---- PanaRAW ----

VekEImageServerInputPanaRAW::VekEImageServerInputPanaRAW() {
  VekZTiffExifPanasonic exif;
  SetTiffExif(&exif);
}

VekEImageServerInputPanaRAW::~VekEImageServerInputPanaRAW() { CloseFile(); }

int32_t VekEImageServerInputPanaRAW::GetObjectType() const { return 1710; }

VekEImageServerInput* VekEImageServerInputPanaRAW::NewMySelf() const { return new VekEImageServerInputPanaRAW(); }


// ---- SR2 ----

VekEImageServerInputSR2::VekEImageServerInputSR2() {
  VekZTiffExifSony exif;
  SetTiffExif(&exif);
}

VekEImageServerInputSR2::~VekEImageServerInputSR2() { CloseFile(); }

int32_t VekEImageServerInputSR2::GetObjectType() const { return 1730; }

VekEImageServerInput* VekEImageServerInputSR2::NewMySelf() const { return new VekEImageServerInputSR2(); }

bool VekEImageServerInputSR2::IsOverheadPartialGet() const { return false; }


// ---- ARW ----

VekEImageServerInputARW::VekEImageServerInputARW() {
  // Differs from SR2, which uses VekZTiffExifSony.
  VekZTiffExifSonyARW exif;
  SetTiffExif(&exif);
}

VekEImageServerInputARW::~VekEImageServerInputARW() { CloseFile(); }

int32_t VekEImageServerInputARW::GetObjectType() const { return 1740; }

VekEImageServerInput* VekEImageServerInputARW::NewMySelf() const { return new VekEImageServerInputARW(); }

bool VekEImageServerInputARW::IsOverheadPartialGet() const { return false; }


// ---- X3F ----

VekEImageServerInputX3F::VekEImageServerInputX3F() {
  VekZTiffExifSigma exif;
  SetTiffExif(&exif);
}

VekEImageServerInputX3F::~VekEImageServerInputX3F() { CloseFile(); }

int32_t VekEImageServerInputX3F::GetObjectType() const { return 1750; }

VekEImageServerInput* VekEImageServerInputX3F::NewMySelf() const { return new VekEImageServerInputX3F(); }

bool VekEImageServerInputX3F::IsOverheadPartialGet() const { return false; }


// ---- MOS ----

VekEImageServerInputMOS::VekEImageServerInputMOS() {
  VekZTiffExifLeaf exif;
  SetTiffExif(&exif);
}

VekEImageServerInputMOS::~VekEImageServerInputMOS() { CloseFile(); }

int32_t VekEImageServerInputMOS::GetObjectType() const { return 1760; }

VekEImageServerInput* VekEImageServerInputMOS::NewMySelf() const { return new VekEImageServerInputMOS(); }

bool VekEImageServerInputMOS::IsOverheadPartialGet() const { return false; }

// ---- trimming to the valid area ----

namespace older_input {

// Narrows input to area after its base open succeeded (nothing when the area is not kept).
void TrimAfterOpen(VekEImageServerInputRawDevelop* input, const _VEKZRECT& area, const _VEKZRECT* opened) {
  // Without the opened rectangle there is nothing to check the area against, so no trimming is
  // set.
  if (opened == nullptr) return;
  _VEKZRECT trim{};
  // The area comes in whole-image samples, while *opened is compared with it after scaling. A
  // rejected area only skips the call to SetRawTrimmingRect, and the caller still reports success.
  if (VekEOlderTrimToValidArea(area, input->m_DevelopParam.m_HalfResolutionFact, *opened, &trim))
    input->SetRawTrimmingRect(&trim);
}

}  // namespace older_input

// Centres the stated output size in the size of image 0 and trims to that. The base open must come
// first, since its status decides whether the rectangle and the information are used at all.
int16_t VekEImageServerInputORF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  const int16_t status =
      VekEImageServerInputRawDevelop::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (status != 0) return status;
  const auto* note = older_input::InfoContainer<VekZTiffExifOlympus>(info, VekZTiffExif::OBJTYPE_OLYMPUS);
  if (note == nullptr) return 0;
  const int32_t w = note->GetOutputImageWidth(), h = note->GetOutputImageHeight();
  const int32_t iw = note->GetImageWidth(0), ih = note->GetImageLength(0);
  // A size that is zero or negative counts as not stated, and the image stays whole.
  if (w <= 0 || h <= 0 || iw <= 0 || ih <= 0) return 0;
  // An image 4100 wide with an output width of 4032 gives left = 34 and right = 4066. If the
  // difference is odd, the division drops the half and the spare column or row stays at the right
  // or bottom. An output larger than the image gives a rectangle that does not fit, which the
  // trimming check turns down.
  const int32_t left = (iw - w) / 2, top = (ih - h) / 2;
  older_input::TrimAfterOpen(this, _VEKZRECT{left, top, left + w, top + h}, imageRect);
  return 0;
}

int16_t VekEImageServerInputORF::Open(VekZStorage* storage, _PIXEL_FORMAT format) {
  const int16_t status = VekEImageServerInputRawDevelop::Open(storage, format);
  if (status != 0) return status;
  // The output pointers are all null because only the return value matters here: nonzero means a
  // correction is set.
  if (m_DevelopParam.GetShading(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
    // The host corrected the shading already: the chain must not do it again.
    VekEImageInfo* info = GetImageInfoPtr();
    // Missing image information is tolerated, and the open still succeeds.
    if (info != nullptr) {
      info->SetShading(nullptr, nullptr, nullptr);
      info->SetFilteredShading(1);
    }
  }
  return status;
}

int16_t VekEImageServerInputVRW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  const int16_t status =
      VekEImageServerInputRawDevelop::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (status != 0) return status;
  const auto* note = older_input::InfoContainer<VekZTiffExifVelmor>(info, VekZTiffExif::OBJTYPE_VELMOR);
  if (note == nullptr) return 0;
  uint16_t x = 0, y = 0, w = 0, h = 0;
  // Both the position and the size are needed, so a nonzero status from either one leaves the
  // image whole.
  if (note->GetRawValidImageTopLeft(&x, &y) != 0 || note->GetRawValidImageXYSize(&w, &h) != 0) return 0;
  // The 16-bit values are promoted to int before adding, so 65000 + 1000 gives 66000 and does not
  // wrap. A width or height of 0 needs no test here, because the trimming check rejects empty
  // areas.
  older_input::TrimAfterOpen(this, _VEKZRECT{x, y, x + w, y + h}, imageRect);
  return 0;
}

int16_t VekEImageServerInputMEF::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  const int16_t status =
      VekEImageServerInputRawDevelop::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (status != 0) return status;
  const auto* note = older_input::InfoContainer<VekZTiffExifMamiya>(info, VekZTiffExif::OBJTYPE_MAMIYA);
  if (note == nullptr) return 0;
  uint16_t w = 0, h = 0;
  if (note->GetRawValidImageXYSize(&w, &h) != 0) return 0;
  // Only a size is read, so the area starts at the origin and trimming removes samples at the
  // right and bottom only.
  older_input::TrimAfterOpen(this, _VEKZRECT{0, 0, w, h}, imageRect);
  return 0;
}

// ---- sub-images ----

VekZObjContainer<VekEImageServer> VekEImageServerInputNEF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                   const VekZTiffExif* container,
                                                                                   _SUBIMAGE_KIND kind, int32_t n) {
  // The base is asked with -1 in place of n; the caller's n goes only to the fallback.
  VekZObjContainer<VekEImageServer> result =
      VekEImageServerInputRawDevelop::CreateSubImageISInternal(storage, container, kind, -1);
  if (result.PeekContents() != nullptr) return result;
  // Answers thumbnail kinds only, so a request for a screennail alone stays empty here.
  return older_input::Ifd0Thumbnail(storage, container, kind, n);
}

VekZObjContainer<VekEImageServer> VekEImageServerInputCanonRawTiff::CreateSubImageISInternal(
    VekZStorage* storage, const VekZTiffExif* container, _SUBIMAGE_KIND kind, int32_t n) {
  // Unlike its neighbours, this class does not ask the base at all.
  return older_input::Ifd0Thumbnail(storage, container, kind, n);
}

VekZObjContainer<VekEImageServer> VekEImageServerInputCRW::CreateSubImageISInternal(VekZStorage* storage,
                                                                                   const VekZTiffExif* container,
                                                                                   _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEImageServerInputRawDevelop::CreateSubImageISInternal(storage, container, kind, -1);
  if (result.PeekContents() != nullptr) return result;
  // The fallback receives the expected object type along with the container, as the template
  // argument alone says nothing about what container really points to.
  return vekerawinput::NoteJpegSubImage<VekZTiffExifCanon>(storage, container, kind, n, VekZTiffExif::OBJTYPE_CANON);
}

VekZObjContainer<VekEImageServer> VekEImageServerInputCR2::CreateSubImageISInternal(VekZStorage* storage,
                                                                                   const VekZTiffExif* container,
                                                                                   _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEImageServerInputRawDevelop::CreateSubImageISInternal(storage, container, kind, -1);
  if (result.PeekContents() != nullptr) return result;
  return vekerawinput::NoteJpegSubImage<VekZTiffExifCanon>(storage, container, kind, n, VekZTiffExif::OBJTYPE_CANON);
}

VekZObjContainer<VekEImageServer> VekEImageServerInputRAF::CreateSubImageISInternal(VekZStorage* storage,
                                                                                   const VekZTiffExif* container,
                                                                                   _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result =
      VekEImageServerInputRawDevelop::CreateSubImageISInternal(storage, container, kind, -1);
  if (result.PeekContents() != nullptr) return result;
  // The type test has to precede the downcast to the Fuji container below. Whatever fails here
  // returns the base's empty result, thumbnail-only requests included.
  if (container == nullptr || container->GetObjectType() != VekZTiffExif::OBJTYPE_FUJI ||
      (static_cast<uint32_t>(kind) & older_input::kScreennailKinds) == 0)
    return result;
  const int32_t offset = static_cast<const VekZTiffExifFuji*>(container)->GetScreennailJpegOffset();
  // Only a negative offset counts as no screennail; 0 is passed on as a position.
  if (offset < 0) return result;
  // The orientation is taken from IFD 0 of the container, as for the IFD 0 thumbnails, and not
  // from the JPEG.
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, offset, n));
}
