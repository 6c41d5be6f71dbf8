// Preview pyramids: the main image of a file at several reduction factors and the smaller
// images it carries, made into one preview object over their servers.
#include <cmath>
#include <new>

#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekEISFilterCmsTransform.h"
#include "VekEImageServer.h"
#include "VekEImageServerInput.h"
#include "VekEImageServerTccb.h"
#include "VekYPathSpec.h"

namespace {

// Main-image bits, entry i standing for reduction factor 2^i, ended by 0.
constexpr uint32_t kPreviewPyramid[] = {0x00010000, 0x00020000, 0x00040000, 0x00080000, 0x00100000, 0};
// ReadPreview adds at most eight levels, five of the main image and three smaller ones, so the
// array has room to spare.
constexpr int32_t kMaxLevels = 32;
constexpr int32_t kAppKindVRW = 242;

}  // namespace

// Servers[0] is the reference the other servers are mapped onto and must be present; later entries
// may be null and are skipped here. The result is replaced only after the pyramid has been
// accepted, so a failure leaves the caller's old preview in place.
int16_t VekE::CreateBSPreview(VekZObjContainer<VekEBSPreview>* result, VekZObjContainer<VekEImageServer>* servers,
                              long count) {
  if (result == nullptr || servers == nullptr || count < 1 || servers[0].PeekContents() == nullptr) return -1;
  VekZObjContainer<VekEBSPreview> preview(new (std::nothrow) VekEBSPreview);
  if (preview.PeekContents() == nullptr) return -1;
  if (m_bBSPreviewEnableGlobalCache) preview.PeekContents()->SetGlobalCacheMan(&m_BSPreviewGlobalCacheMan);
  const VekZRect r0 = servers[0].PeekContents()->GetImageValidRect();
  for (long k = 1; k < count; ++k) {
    VekEImageServer* server = servers[k].PeekContents();
    if (server == nullptr) continue;
    double s = 1.0, tx = 0.0, ty = 0.0;
    const VekZRect rk = server->GetImageValidRect();
    if (r0.Width() > 0 && r0.Height() > 0 && rk.Width() > 0 && rk.Height() > 0) {
      // The larger ratio makes the scaled image cover the reference in both directions, and the
      // shift makes the centres meet. For 6000x4000 against 160x120, both from the origin, s =
      // max(33.3, 37.5) = 37.5, tx = 3000 - 3000 = 0 and ty = 2000 - 2250 = -250: the 4:3 image
      // overhangs by 250 rows above and below.
      s = std::max(double(r0.Height()) / double(rk.Height()), double(r0.Width()) / double(rk.Width()));
      s = std::min(std::max(s, 0.0), 10000.0);
      tx = (double(r0.left) + r0.right) / 2 - s * (double(rk.left) + rk.right) / 2;
      ty = (double(r0.top) + r0.bottom) / 2 - s * (double(rk.top) + rk.bottom) / 2;
    }
    // A factor of 0 cannot be stored: the server keeps the identity.
    server->SetMappingToOrgResolution(s > 0 ? VekZMapping2(s, VekZVector2(tx, ty)) : VekZMapping2());
  }
  const int16_t st = preview.PeekContents()->SetPyramidIS(servers, count);
  if (st) return st;
  preview.PeekContents()->EnableCache();
  preview.PeekContents()->SetAlphaBlend(1);
  result->ReleaseAndSet(preview);
  return 0;
}

// Collects the levels in order, main image first and then the smaller images, and hands them to
// CreateBSPreview, which takes the first as the reference for the rest.
int16_t VekE::ReadPreview(VekZObjContainer<VekEBSPreview>* result, VekYPathSpecA* path, uint32_t mode,
                          const VekBRawReadParam* param, unsigned char useFileOrientation,
                          VekZTiffExifTypeDefine::_ORIENTATION orientation, unsigned char developGraph,
                          VekZObjContainer<VekZcmsTransform> transform, double warning1, double warning2) {
  if (result == nullptr || path == nullptr) return -1;
  // The warning stage is not available: only the switched-off thresholds are accepted.
  if (warning1 != -1.0 && warning2 != -1.0) return -1;
  const VekBRawReadParam local = param != nullptr ? *param : VekBRawReadParam();
  VekZObjContainer<VekEImageServer> levels[kMaxLevels];
  int32_t n = 0;
  // Stays -1 until a main-image level is opened, so a mode with none of the pyramid bits ends at
  // the check after the loop, whatever smaller images it asks for.
  int16_t status = -1;
  VekZStorage* storage = nullptr;
  VekZObjContainer<VekEImageServerInput> input;
  for (int32_t i = 0; kPreviewPyramid[i] != 0; ++i) {
    if ((mode & kPreviewPyramid[i]) == 0) continue;
    VekZObjContainer<VekEImageServer> level;
    // The bit's index gives the factor: 0x00040000 is entry 2, hence 1 << 2 = 4. The first call
    // gets a null storage and an empty input; later ones get the storage and input prepared by the
    // pass before.
    const int16_t st = CreateOpenISForInput(&level, path, &local, 1 << i, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(32),
                                            1, orientation, storage, &input, developGraph, -1, nullptr, nullptr);
    // A null storage marks the first level, whose failure fails the whole call. A later level that
    // cannot be opened only ends the pyramid, and those already collected are kept.
    if (storage == nullptr) {
      status = st;
      if (st) return st;
      if (input.PeekContents() == nullptr) return -1;
      storage = input.PeekContents()->GetStorage();
    } else if (st) {
      break;
    }
    if (transform.PeekContents() != nullptr) {
      auto* cms = new (std::nothrow) VekEISFilterCmsTransform;
      if (cms == nullptr) return -1;
      VekZObjContainer<VekEImageServer> stage(cms);
      if (cms->SetSrcISContainer(level) || cms->SetCmsTransform(transform)) return -1;
      // The transform stage takes the level's place in the pyramid, with the level as its source.
      level = stage;
    }
    levels[n++] = level;
    if (input.PeekContents() == nullptr) return -1;
    // Each opened level is followed by a new input instance for the next pass; the one left after
    // the last pass serves the sub-images below.
    VekZObjContainer<VekEImageServerInput> fresh(input.PeekContents()->NewMySelf());
    if (fresh.PeekContents() == nullptr) return -1;
    // A new instance reads TIFF/Exif with the base class; the sub-images of the maker note
    // need the class the factory chose for this file.
    if (const VekZTiffExif* exif = input.PeekContents()->GetTiffExifPtr()) {
      if (fresh.PeekContents()->SetTiffExif(exif) != 0) return -1;
    }
    input = fresh;
  }
  if (status) return status;
  const _APPFILEKIND_ID kind = CheckFileKind(*path, 0);
  // The detected kind is written into the caller's path object, which is therefore changed by this
  // call.
  path->SetAppFileKindID(kind);
  // Returns whether a level was added, which lets the thumbnail request below fall back to another
  // source.
  auto addSub = [&](uint32_t kindMask) {
    if (n >= kMaxLevels || input.PeekContents() == nullptr) return false;
    VekZObjContainer<VekEImageServer> sub =
        input.PeekContents()->CreateSubImageIS(*path, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kindMask), -1);
    if (sub.PeekContents() == nullptr) return false;
    levels[n++] = sub;
    return true;
  };
  if ((mode & 0x100) && kind == kAppKindVRW) addSub(0x00001000);
  if (mode & 2) addSub(0x00F00700);
  // ReadDCFTHM is tried only when the file itself yields no sub-image for this request; finding
  // nothing there either is no error.
  if ((mode & 1) && !addSub(0x000F00F1) && n < kMaxLevels) {
    VekEImageServerTccb* thm = ReadDCFTHM(path, useFileOrientation, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2),
                                          1, nullptr, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 0, -1);
    if (thm != nullptr) levels[n++].ReleaseAndSet(thm);
  }
  if (n == 0) return -1;
  return CreateBSPreview(result, levels, n);
}
