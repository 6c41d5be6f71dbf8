// How callers reach the developed chain: its end, its raw and linear raw points, facts about
// the end, servers for sub-images of the input, the import of another manager's settings and
// caches, and the host's output colour transform. Each operation first brings the chain up
// to date through Modify, which returns at once when nothing changed.
#include <algorithm>
#include <cstdint>

#include "VekEDevelopISManager.h"
#include "VekEISFilterDistortion.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekZColorProfile.h"
#include "VekZVector2.h"
#include "VekERegion.h"
#include "VekYPathSpec.h"
#include "VekZBlockSemaphore.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZStorage.h"
#include "VekZcmsTransform.h"

namespace {

// Hands a chain point out after a rebuild: 0 when the holder has a server, else -1.
int16_t HandOutChainPoint(const VekZObjContainer<VekEImageServer>& point, VekZObjContainer<VekEImageServer>* out) {
  // A local reference: the member's holder lock is not held while out takes its own.
  VekZObjContainer<VekEImageServer> server(point);
  // A null out is accepted: the caller then learns only whether the point has a server. With a
  // non-null out the holder is overwritten in either case, so after -1 it is empty.
  if (out) *out = server;
  return server.PeekContents() ? 0 : -1;
}

// The diamond through the midpoints of the rectangle's edges, top point first, clockwise.
VekERegion AccessDiamondOf(const _VEKZRECT& r) {
  // For a rectangle from (0, 0) to (100, 60) the centre is (50, 30), and the corners come out as
  // (50, 0), (100, 30), (50, 60) and (0, 30).
  const double midX = (r.left + r.right) * 0.5, midY = (r.top + r.bottom) * 0.5;
  VekZPolygon2 polygon;
  polygon.InsBottom(_VEKZVECTOR2{midX, static_cast<double>(r.top)});
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(r.right), midY});
  polygon.InsBottom(_VEKZVECTOR2{midX, static_cast<double>(r.bottom)});
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(r.left), midY});
  return VekERegion(polygon);
}

// Lets this manager's stage take the cached image of the source's stage at the same point
// when both have one; the stage's answer does not matter to the import.
template <class T>
void ImportStageCache(const VekZObjContainer<T>& mine, const VekZObjContainer<T>& theirs, uint8_t flag) {
  // The two local references keep both stages alive for the length of the import, even if a member
  // holder is given another stage meanwhile.
  VekZObjContainer<T> stage(mine), source(theirs);
  if (stage.PeekContents() && source.PeekContents())
    stage.PeekContents()->ImportCache(source.PeekContents(), flag);
}

}  // namespace

// Brings the chain up to date and hands out its end. This is the one accessor here that takes
// fullSize from its caller; the others pass 0 to Modify. The semaphore is held from the rebuild
// until the end has been taken, so the server handed out belongs to the chain just checked.
int16_t VekEDevelopISManager::GetIS(VekZObjContainer<VekEImageServer>* out, uint8_t fullSize) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  int16_t status = Modify(m_RawReadParam, fullSize, 0);
  if (status != 0) return status;
  // The end is kept in a local holder because it is still needed below when out is null.
  VekZObjContainer<VekEImageServer> end(m_spLastIS);
  status = HandOutChainPoint(end, out);
  // Only the region test mode limits access to the diamond. The end can be used without a null
  // check here, as a status of 0 already means that it holds a server.
  if (status == 0 && VekZGlobalFlags::m_bSupportVekERegionTest) {
    const VekERegion region = AccessDiamondOf(static_cast<_VEKZRECT>(end.PeekContents()->GetImageValidRect()));
    end.PeekContents()->SetAccessRegion(&region);
  }
  return status;
}

// Unlike GetIS, this refuses a null out, and does so before it takes the lock or starts a rebuild.
int16_t VekEDevelopISManager::GetRAWInputIS(VekZObjContainer<VekEImageServer>* out) {
  if (!out) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  const int16_t status = Modify(m_RawReadParam, 0, 0);
  if (status != 0) return status;
  return HandOutChainPoint(m_spRAWInputIS, out);
}

// Works like GetRAWInputIS but hands out the linear point, which can be empty after a successful
// Modify; the answer is then -1.
int16_t VekEDevelopISManager::GetLinearRAWInputIS(VekZObjContainer<VekEImageServer>* out) {
  if (!out) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  const int16_t status = Modify(m_RawReadParam, 0, 0);
  if (status != 0) return status;
  return HandOutChainPoint(m_spLinearRAWInputIS, out);
}

// GetIS takes the same semaphore again, so the lock must allow nesting by one thread. The outer
// lock spans both the rebuild and the reading of the rectangle. A failure is reported as an empty
// rectangle at the origin, not as a status.
_VEKZRECT VekEDevelopISManager::GetImageRect() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServer> end;
  if (GetIS(&end, 0) != 0) return _VEKZRECT{0, 0, 0, 0};
  return static_cast<_VEKZRECT>(end.PeekContents()->GetImageRect());
}

// Same course and same empty answer on failure as GetImageRect, but for the valid part of the
// image.
_VEKZRECT VekEDevelopISManager::GetImageValidRect() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServer> end;
  if (GetIS(&end, 0) != 0) return _VEKZRECT{0, 0, 0, 0};
  return static_cast<_VEKZRECT>(end.PeekContents()->GetImageValidRect());
}

// ---- lens geometry and the back end's profile ----

int16_t VekEDevelopISManager::CalcPointDistortion(_VEKZVECTOR2* out, const _VEKZVECTOR2& point, uint8_t toCorrected) {
  if (out == nullptr) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  const int16_t st = Modify(m_RawReadParam, 0, 0);
  if (st != 0) return st;
  const auto* rotate = static_cast<const VekEImageServerFilter*>(m_spRotateMirror.PeekContents());
  // The cast gives null for an empty holder and also for a stage that is not a filter; both are
  // skipped below as if the stage did not exist.
  const auto* zoom = dynamic_cast<const VekEImageServerFilter*>(m_spFZoom.PeekContents());
  const auto* distortion = dynamic_cast<const VekEImageServerFilter*>(m_spDistortion.PeekContents());
  _VEKZVECTOR2 p = point;
  // The stages are undone from the end of the chain backwards, rotation first and zoom second, and
  // redone in the opposite order after the conversion. Swapping either pair would hand a stage
  // coordinates from the wrong grid.
  if (rotate) p = rotate->CnvDst2Src(p);
  if (zoom) p = zoom->CnvDst2Src(p);
  // Source to destination is the direction of the correction itself, so toCorrected selects it;
  // otherwise a corrected point is traced back to its uncorrected place.
  if (distortion) p = toCorrected ? distortion->CnvSrc2Dst(p) : distortion->CnvDst2Src(p);
  if (zoom) p = zoom->CnvSrc2Dst(p);
  if (rotate) p = rotate->CnvSrc2Dst(p);
  *out = p;
  return 0;
}

// Gives the rotation angle that belongs to the line through two points of the developed image.
// With a distortion stage the work is left to that stage; otherwise the angle comes straight from
// the difference of the points.
int16_t VekEDevelopISManager::CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  const int16_t st = Modify(m_RawReadParam, 0, 0);
  if (st != 0) return st;
  const VekEISFilterDistortion* distortion = VekEISFilterDistortion::Cast(m_spDistortion.PeekContents());
  if (distortion) {
    const auto* rotate = static_cast<const VekEImageServerFilter*>(m_spRotateMirror.PeekContents());
    // The distortion stage is asked about points from before the rotate and mirror stage, so that
    // stage is undone first when there is one.
    const _VEKZVECTOR2 q1 = rotate ? rotate->CnvDst2Src(p1) : p1;
    const _VEKZVECTOR2 q2 = rotate ? rotate->CnvDst2Src(p2) : p2;
    return distortion->CalcRotateAng(angle, q1, q2);
  }
  // Without a distortion stage no mapping is needed: the angle is that of the vector from p2 to
  // p1, negated. A null angle is tolerated on this path.
  if (angle) *angle = -VekZVector2(p1.x - p2.x, p1.y - p2.y).XYangMin();
  return 0;
}

int16_t VekEDevelopISManager::GetBackEndProfile(VekZColorProfile* profile) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  const int16_t st = Modify(m_RawReadParam, 0, 0);
  if (st != 0) return st;
  const VekEImageServerFilterBackEnd* backEnd = m_spBackEnd.PeekContents();
  // All three conditions are tested after Modify, because the back end may only exist once the
  // chain has been brought up to date.
  if (profile == nullptr || backEnd == nullptr || backEnd->GetProfile() == nullptr) return -1;
  *profile = *backEnd->GetProfile();
  return 0;
}

// Measures the longer side of the valid image and passes it to the overload that works on a size.
// It returns -1 when the chain has no end.
int32_t VekEDevelopISManager::CalcPyramidResolutionFact(int32_t minSize, const int32_t* divisor) {
  VekZObjContainer<VekEImageServer> end;
  if (GetIS(&end, 0) != 0 || !end.PeekContents()) return -1;
  // The held end keeps its valid rectangle readable after the lock is given back.
  const _VEKZRECT valid = static_cast<_VEKZRECT>(end.PeekContents()->GetImageValidRect());
  // The subtraction is done in 64 bits because the difference of two 32-bit edges can exceed 32
  // bits. A 6000 by 4000 image gives 6000, and anything above INT32_MAX is held to it before the
  // cast.
  const int64_t width = int64_t{valid.right} - valid.left, height = int64_t{valid.bottom} - valid.top;
  const int64_t size = std::min<int64_t>(std::max(width, height), INT32_MAX);
  return CalcPyramidResolutionFact(static_cast<int32_t>(size), minSize, divisor);
}

// Tries the sub-image embedded in the input first and develops an intermediate image through a
// duplicate manager when there is none. This manager's own chain and settings are not touched.
int16_t VekEDevelopISManager::CreateSubImageIS(VekZObjContainer<VekEImageServer>* out, VekYPathSpecA* path,
                                               VekZStorage* storage, VekEImageTypeDefine::_SUBIMAGE_KIND kind,
                                               int32_t size, uint8_t applyOrientation,
                                               _ORIENTATION orientation) const {
  if (!out) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input;
  int16_t status = NewBayerInputIS(&input, path, &m_RawReadParam);
  if (status != 0) return status;

  const auto rotation = static_cast<VekEImageServerInput::_ORIENTATION>(orientation);
  if (storage) {
    // The storage may have been read before, so it is rewound to its start. When a storage is
    // given it takes precedence over the path.
    status = VekZStorageTools::SeekStorage(storage, 0, STORAGE_FROM_BEGIN);
    if (status == 0)
      status = input.PeekContents()->CreateSubImageISWithRotate(out, storage, kind, size, applyOrientation, rotation);
  } else {
    status = input.PeekContents()->CreateSubImageISWithRotateFromFile(out, *path, kind, size, applyOrientation,
                                                                      rotation);
  }
  // What decides is whether out holds a server, not the status: a failed attempt without a server
  // goes on to the intermediate image.
  if (out->PeekContents()) return status;

  // No embedded sub-image: develop the intermediate image the input names for the kind.
  const int32_t n = input.PeekContents()->GetIntermediateSubImageNo(kind);
  if (n < 1) return -1;
  // This reference to the input is given up before the duplicate opens the same path or storage.
  input.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
  VekZObjContainer<VekEDevelopISManager> duplicate(Dup());
  VekEDevelopISManager* dup = duplicate.PeekContents();
  if (!dup) return -1;
  dup->m_bApplyImageOrientation = applyOrientation;
  dup->m_Orientation = orientation;
  // Gains and intermediate caches are switched off on the duplicate only.
  dup->m_gcBrightness = GAIN_NONE;
  dup->m_gcWB = GAIN_NONE;
  dup->m_ccAfterTMC = dup->m_ccAfterDemosaic = dup->m_ccAfterSharp = dup->m_ccAfterZoom = CACHE_OFF;
  // The fields above were written directly, so the change flag is raised by hand for the
  // duplicate's next Modify.
  dup->m_bModified = 1;
  status = dup->Open(path, storage, n);
  if (status == 0) {
    status = dup->GetIS(out, 0);
    // The handed-out end keeps its stages alive through their sources.
    dup->Init();
  }
  return status;
}

// Takes over the settings, then the cached images, then the automatic results. Only this manager's
// semaphore is held, so the source must not be changed by another thread meanwhile.
int16_t VekEDevelopISManager::Import(const VekEDevelopISManager& source, uint8_t flag) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  m_RawReadParam = source.m_RawReadParam;
  m_OutputPixelFormat = source.m_OutputPixelFormat;
  m_bApplyImageOrientation = source.m_bApplyImageOrientation;
  m_Orientation = source.m_Orientation;
  m_IntermediateSubImageNo = source.m_IntermediateSubImageNo;
  m_ccAfterTMC = source.m_ccAfterTMC;
  m_ccAfterDemosaic = source.m_ccAfterDemosaic;
  m_ccAfterSharp = source.m_ccAfterSharp;
  m_ccAfterZoom = source.m_ccAfterZoom;
  m_gcBrightness = source.m_gcBrightness;
  m_gcWB = source.m_gcWB;

  const int16_t status = Modify(m_RawReadParam, 0, 0);
  // On failure the settings have already been replaced, while caches and automatic results are
  // still this manager's own.
  if (status != 0) return status;

  ImportStageCache(m_spInputIS, source.m_spInputIS, flag);
  ImportStageCache(m_spScanMax, source.m_spScanMax, flag);
  ImportStageCache(m_spMultiplexer, source.m_spMultiplexer, flag);
  ImportStageCache(m_spCacheAfterTMC, source.m_spCacheAfterTMC, flag);
  ImportStageCache(m_spCacheAfterDemosaic, source.m_spCacheAfterDemosaic, flag);
  ImportStageCache(m_spCopyPen, source.m_spCopyPen, flag);
  ImportStageCache(m_spCacheAfterSharp, source.m_spCacheAfterSharp, flag);
  ImportStageCache(m_spCacheAfterZoom, source.m_spCacheAfterZoom, flag);

  // The source's kept scan and results come along, so until they are flushed a request can be
  // answered without a new scan.
  CopyAutoCalcMembers(source);
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::SetCmsTransform(VekZObjContainer<VekZcmsTransform> transform) {
  // The comparison is by object: setting the same transform again causes no rebuild, and a change
  // made inside the transform is not noticed here.
  if (transform.PeekContents() != m_spCmsTransform.PeekContents()) m_bModified = 1;
  m_spCmsTransform = transform;
  return 0;
}

int16_t VekEDevelopISManager::ResetCmsTransform() {
  // Resetting when no transform is set leaves the change flag alone.
  if (m_spCmsTransform.PeekContents()) m_bModified = 1;
  m_spCmsTransform.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
  return 0;
}
