/*
 * Holds what an image server carries besides its pixels: an Exif object, an image information
 * record, an access region and a pixel buffer, with plain default answers to the queries. The Exif
 * object is made late: construction keeps a prototype copy, and the first GetTiffExifPtr turns it
 * into the server's own object. m_bTiffExifPending tells which state holds, and m_TiffExifLock
 * guards the change. Setters store duplicates of what they are given, except AdoptImageInfo, which
 * takes the object itself.
 */
#include "VekEImageServer.h"

#include <new>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZString.h"
#include "VekZStringEx2.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"

VekEImageServer::VekEImageServer() : m_pImageInfo(VekEHostServices::CreateImageInfo()) { TakeTiffExifPrototype(); }

// While this is true, a server built through FilterBase starts with a null record, so the code
// below tests m_pImageInfo before using it.
std::atomic<bool> VekEImageServer::s_bFiltersCopyNoRecord{true};
std::atomic<bool> VekEImageServer::s_bTiffExifOnFirstUse{true};

VekEImageServer::VekEImageServer(FilterBase)
    : m_pImageInfo(s_bFiltersCopyNoRecord.load(std::memory_order_relaxed) ? nullptr
                                                                           : VekEHostServices::CreateImageInfo()) {
  TakeTiffExifPrototype();
}

// The pending flag is set only when a prototype was obtained, so MakePendingTiffExif can use
// m_TiffExifSource without a null test.
void VekEImageServer::TakeTiffExifPrototype() {
  if (!s_bTiffExifOnFirstUse.load(std::memory_order_relaxed)) {
    m_pTiffExif = VekEHostServices::CreateTiffExif();
    return;
  }
  m_TiffExifSource = VekEHostServices::GetTiffExifPrototypeCopy();
  m_bTiffExifPending.store(m_TiffExifSource != nullptr, std::memory_order_release);
}

void VekEImageServer::MakePendingTiffExif() const {
  const std::lock_guard<std::mutex> guard(m_TiffExifLock);
  // Two threads can both see the flag set before either has the lock. The second must leave here,
  // since the first has already reset the source that Dup is called on.
  if (!m_bTiffExifPending.load(std::memory_order_relaxed)) return;
  // A copy that cannot be made leaves the server without one, as at construction before.
  m_pTiffExif = m_TiffExifSource->Dup();
  m_TiffExifSource.reset();
  // Cleared last, with release order: a thread that reads false in GetTiffExifPtr skips the lock
  // and must already see the finished m_pTiffExif.
  m_bTiffExifPending.store(false, std::memory_order_release);
}

// Must run before another object is stored in m_pTiffExif; a flag left set would let the next
// GetTiffExifPtr overwrite that object with the prototype's copy.
void VekEImageServer::DropPendingTiffExif() {
  const std::lock_guard<std::mutex> guard(m_TiffExifLock);
  m_TiffExifSource.reset();
  m_bTiffExifPending.store(false, std::memory_order_release);
}

VekEImageServer::~VekEImageServer() {
  delete m_pTiffExif;
  m_pTiffExif = nullptr;
  delete m_pImageInfo;
  m_pImageInfo = nullptr;
  DisposeBlockBuffer();
  m_MonitoringResult.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_AccessRegion.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_ActiveSleep2.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_ProgressDivide.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_ActiveSleep.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

bool VekEImageServer::VekZObjContentsAutomaticFinalize() {
  DisposeBlockBuffer();
  return VekZObjContents::VekZObjContentsAutomaticFinalize();
}

void VekEImageServer::DisposeTccbLocked(VekZTccb* tccb) {
  // DisposeMySelf takes the section's lock and then the buffer's, so that a buffer another
  // thread is still duplicating or reading under its lock is not freed under it.
  if (tccb != nullptr) tccb->DisposeMySelf();
}

void VekEImageServer::DisposeBlockBuffer() {
  VekZTccb* tccb = m_pTccb;
  // Cleared before the disposal, so a second call, as when the destructor follows the finalizer,
  // passes null and does nothing.
  m_pTccb = nullptr;
  DisposeTccbLocked(tccb);
}

// Bytes one pixel takes in a block. 48 bits take 8 bytes, not 6, so 100 such pixels need 800
// bytes, the same as at 64 bits. A depth not listed, such as 24, gives 0.
int32_t VekEImageServer::BlockBytesOfBits(int32_t bits) {
  switch (bits) {
    case 16:
      return 2;
    case 32:
      return 4;
    case 48:
    case 64:
      return 8;
    default:
      return 0;
  }
}

// ---- identity ----

const char* VekEImageServer::GetClassNameString() const {
  return VekEImageBasicFunctions::GetClassNameString(GetObjectType());
}

void VekEImageServer::DebugTraceISChain(VekZString* text) const {
  VekZStringEx2ST line;
  const char* name = GetClassNameString();
  if (name != nullptr) {
    line.Format("ClassName:%s", name);
  } else {
    line = "ClassName:Unknown";
  }
  line.AppendFormat(" ClassID:%d\n", static_cast<int>(GetObjectType()));
  if (text != nullptr) {
    *text += static_cast<const char*>(line);
  } else {
    VekZDebug::TraceR("%s", static_cast<const char*>(line));
  }
}

// ---- Exif object and image information ----

VekZTiffExif* VekEImageServer::GetTiffExifPtr() const {
  if (m_bTiffExifPending.load(std::memory_order_acquire)) MakePendingTiffExif();
  return m_pTiffExif;
}

// Null asks for a fresh object, not for none. There the old object is deleted first, so a failed
// creation leaves null; with a given object the copy is made first, so a failed Dup keeps the old
// one. Success deletes the held object, and pointers from an earlier GetTiffExifPtr then dangle.
int16_t VekEImageServer::SetTiffExif(const VekZTiffExif* exif) {
  if (exif == nullptr) {
    DropPendingTiffExif();
    delete m_pTiffExif;
    m_pTiffExif = VekEHostServices::CreateTiffExif();
    return m_pTiffExif != nullptr ? 0 : -1;
  }
  // A pending copy has no address yet, so exif is not the held object.
  const bool pending = m_bTiffExifPending.load(std::memory_order_acquire);
  if (!pending && exif == m_pTiffExif) return 0;
  VekZTiffExif* copy = exif->Dup();
  if (copy == nullptr) return -1;
  if (pending) DropPendingTiffExif();
  delete m_pTiffExif;
  m_pTiffExif = copy;
  return 0;
}

int16_t VekEImageServer::SetImageInfo(const VekEImageInfo* info) {
  if (info == nullptr) {
    // The record is emptied in place, so pointers to it stay valid, unlike after a replacement.
    if (m_pImageInfo != nullptr) m_pImageInfo->Reset();
    return 0;
  }
  if (info == m_pImageInfo) return 0;
  VekEImageInfo* copy = info->Dup();
  // A copy that cannot be made leaves the held record; the status stays 0 as callers expect.
  if (copy == nullptr) return 0;
  return AdoptImageInfo(copy);
}

std::atomic<bool> VekEImageServer::s_bAdoptOpenedRecord{true};

// Ownership passes to the server, which deletes the record later. The held record is turned away
// because deleting it would leave m_pImageInfo pointing at freed memory.
int16_t VekEImageServer::AdoptImageInfo(VekEImageInfo* owned) {
  if (owned == nullptr || owned == m_pImageInfo) return 0;
  delete m_pImageInfo;
  m_pImageInfo = owned;
  return 0;
}

VekEImageInfo* VekEImageServer::GetImageInfoPtr() { return m_pImageInfo; }
const VekEImageInfo* VekEImageServer::GetImageInfoPtr() const { return m_pImageInfo; }

// ---- description ----

VekZRect VekEImageServer::GetImageValidRect() const { return GetImageRect(); }
VekZBV2TypeDefine::_COLORADDRESS VekEImageServer::GetColorAddress() const { return VekZBV2TypeDefine::CA_R; }
int32_t VekEImageServer::GetCFALayout() const { return 1; }
int32_t VekEImageServer::GetAspectType() const { return 0; }

// ---- access region ----

int16_t VekEImageServer::SetAccessRegion(const VekERegion* region) {
  // Two points or fewer enclose no area, so such a region clears the held one and counts as
  // success; three points are the least that is stored.
  if (region == nullptr || region->GetPointCount() <= 2) {
    m_AccessRegion.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    return 0;
  }
  VekERegion* copy = region->Dup();
  // The exchange happens under the holder's lock; a failed copy leaves no region.
  m_AccessRegion.ReleaseAndSet(copy);
  return copy != nullptr ? 0 : -1;
}

VekERegion VekEImageServer::GetAccessRegion() const {
  // The lock is held until the copy is made, so the caller gets a region of its own that a later
  // SetAccessRegion cannot change.
  VekZObjContainer<VekERegion>::Reference lock = m_AccessRegion.LockForReference(0);
  if (lock.Get() == nullptr) return VekERegion();
  return VekERegion(*lock.Get());
}

bool VekEImageServer::HasValidAccessRegion() const {
  // With the global flag off a stored region is reported as absent, though GetAccessRegion still
  // returns it.
  if (VekZGlobalFlags::m_bSupportVekERegion == 0) return false;
  VekZObjContainer<VekERegion>::Reference lock = m_AccessRegion.LockForReference(0);
  return lock.Get() != nullptr;
}

// ---- partial reads and caches ----

bool VekEImageServer::IsOverheadPartialGet() const { return false; }
bool VekEImageServer::CanFastResponsePartialGet() const { return !IsOverheadPartialGet(); }

int16_t VekEImageServer::ImportCache(VekEImageServer*, uint8_t) { return -1; }

// Makes no key and leaves the three outputs untouched: it traces the class chain, to show which
// server was asked, and returns -1.
int16_t VekEImageServer::GetCacheManKey(VekZCacheManKey*, VekZCacheManKey*, VekZRect*) const {
  VekZString trace;
  DebugTraceISChain(&trace);
  VekZDebug::TraceR("VekEImageServer::GetCacheManKey() " VEKE_DERIVE_HINT "\n%s", static_cast<const char*>(trace));
  return -1;
}
