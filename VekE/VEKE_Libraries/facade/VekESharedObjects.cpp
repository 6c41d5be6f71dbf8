// The objects the whole library shares, handed out through holders, and the small settings.
#include "VekE.h"
#include "VekE3DCMManager.h"
#include "VekEActiveSleep.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekEKORVU.h"
#include "VekEWBTargetCalc.h"
#include "VekYPathSpec.h"
#include "VekZBV2.h"
#include "VekZGlobalFlags.h"
#include "VekZSemaphore.h"
#include "VekZStringEx.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifWithMakerNote.h"
#include "VekZcmsTransform.h"
#include "tOSXFileSpec.h"

// Hands out the state the facade keeps in static members: profile buffers and paths, colour
// transforms, the 3D mapping registry, the BV2 developer, the white-balance calculator and the
// KORVU binding. Init fills the profiles and the developer, and End empties them, so the pointers
// returned here are borrowed. Most getters fill a holder supplied by the caller and report through
// a status, with -1 for a null holder. The calculator and the binding are made on first demand,
// each under a lock. The setters store their values for later calls, and the image-info dumps all
// end in the overload that takes the Exif object.
VekZBuffer<unsigned char>* VekE::GetICCProfile(_ICC_PROFILE_KIND kind) {
  if (kind < 0 || kind > 2) return nullptr;
  VekZBuffer<unsigned char>& buffer = m_ICCProfileImage[kind];
  return buffer.GetPtr() && buffer.GetCount() > 0 ? &buffer : nullptr;
}

// The path object is filled on the first request after Init: a pending file spec is converted into
// it and then dropped, so later calls return the same path without converting again. The facade
// keeps ownership, and the pointer dies with the next Init or End.
VekYPathSpecA* VekE::GetICCProfileName(_ICC_PROFILE_KIND kind) {
  if (kind < 0 || kind > 2 || !m_bValidICCProfilePathA) return nullptr;
  VekYPathSpecA* path = m_pICCProfilePathA[kind];
  if (!path) return nullptr;
  ICCProfileFSSpec& slot = m_ICCProfileFSSpecs[kind];
  if (slot.spec) {
    path->Set(*slot.spec);
    // Only a spec that Init allocated itself is marked owned.
    if (slot.owned) delete slot.spec;
    slot.spec = nullptr;
    slot.owned = false;
  }
  return path->IsValid() ? path : nullptr;
}

int16_t VekE::SetOutputICCMethod(VekEImageTypeDefine::_ICC_OUTPUT_METHOD method) {
  m_iccOutputMethod = method;
  return 0;
}

VekEImageTypeDefine::_ICC_OUTPUT_METHOD VekE::GetOutputICCMethod() { return m_iccOutputMethod; }

int16_t VekE::SetTargetColorSpace(const VekYPathSpecA* target, VekZcmsTransform* toSRGB,
                                  VekZcmsTransform* toAdobeRGB) {
  // The target serves only as a switch and its path is not read. A null target empties both
  // holders, whatever transforms were passed.
  if (target) {
    m_spTransformSRGB.ReleaseAndSet(toSRGB);
    m_spTransformAdobeRGB.ReleaseAndSet(toAdobeRGB);
  } else {
    m_spTransformSRGB.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    m_spTransformAdobeRGB.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  return 0;
}

int16_t VekE::GetCmsTransform(VekZObjContainer<VekZcmsTransform>* out, VekEImageTypeDefine::_COLORSPACE space) {
  if (!out) return -1;
  // Every space other than CS_ADOBERGB gets the sRGB transform. The status is 0 even when no
  // transform was set, so callers must check the holder's contents.
  out->ReleaseAndSet(space == VekEImageTypeDefine::CS_ADOBERGB ? m_spTransformAdobeRGB : m_spTransformSRGB);
  return 0;
}

int16_t VekE::Set3DCMMan(VekZObjContainer<VekE3DCMManager> manager) {
  m_sp3DCMMan.ReleaseAndSet(manager);
  return 0;
}

int16_t VekE::Search3DMapping(VekZObjContainer<VekZColor3DMapping>* out, int32_t id) {
  if (!out) return -1;
  // The local holder keeps the registry referenced during the search, even if Set3DCMMan replaces
  // the shared one meanwhile.
  VekZObjContainer<VekE3DCMManager> registry(m_sp3DCMMan);
  VekE3DCMManager* manager = registry.PeekContents();
  if (!manager) return -1;
  return manager->Search3DMapping(out, id, nullptr);
}

int16_t VekE::GetBV2Developer(VekZObjContainer<VekZBV2>* out) {
  if (!out) return -1;
  // The developer is tested and handed out through one local holder, so both steps see the same
  // object. On -1 the caller's holder is left as it was.
  VekZObjContainer<VekZBV2> developer(m_spDeveloperBV2);
  if (!developer.PeekContents()) return -1;
  out->ReleaseAndSet(developer);
  return 0;
}

int16_t VekE::GetWBTargetCalcPtr(VekZObjContainer<VekEWBTargetCalc>* out) {
  if (!out) return -1;
  {
    // Made once: the holder's modify lock keeps two first callers from making two.
    auto modify = m_spWBTargetCalc.LockForModify(0);
    if (!modify.Get()) modify.SetContents(new VekEWBTargetCalc());
  }
  // The block above has ended, so the modify lock is released before the shared holder is read.
  out->ReleaseAndSet(m_spWBTargetCalc);
  return out->PeekContents() ? 0 : -1;
}

// Returns 1 when support is switched off, 0 when the binding is loaded, -1 for a remembered
// failure, and otherwise the status of Load. Init forces a fresh attempt; GetKORVU does not, so
// one failed load is not repeated on every request.
int16_t VekE::LoadKORVU(unsigned char force) {
  if (!VekZGlobalFlags::m_bSupportVekEKORVU) return 1;
  if (m_spKORVU.PeekContents()) return 0;
  if (!force && m_bKORVULoadError) return -1;
  auto* binding = new VekEKORVU();
  m_spKORVU.ReleaseAndSet(binding);
  int32_t unused = 0;
  const int16_t status = binding->Load(&unused);
  if (status == 0) {
    m_bKORVULoadError = false;
    return 0;
  }
  // Emptying the holder keeps the early test above valid: after a failed load, no unusable binding
  // is left to be taken for a loaded one.
  m_spKORVU.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_bKORVULoadError = true;
  return status;
}

int16_t VekE::GetKORVU(VekZObjContainer<VekEKORVU>* out) {
  // Two first users load the plug-in once.
  static VekZSemaphore s_lock;
  VekZStBlock<VekZSemaphore> guard(s_lock);
  if (LoadKORVU(0) != 0) return -1;
  // A null holder only asks whether the binding is available, which is how the develop services
  // use this call.
  if (!out) return 0;
  if (!m_spKORVU.PeekContents()) return -1;
  out->ReleaseAndSet(m_spKORVU);
  return 0;
}

int16_t VekE::UnloadKORVU() {
  if (m_spKORVU.PeekContents()) {
    {
      // The inner block releases the reference lock before the holder is emptied. The error flag
      // is untouched, so a later GetKORVU can load again.
      auto binding = m_spKORVU.LockForReference(0);
      if (binding.Get()) binding->Unload();
    }
    m_spKORVU.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  return 0;
}

int16_t VekE::SetActiveSleep(int32_t cpuLoad, int32_t maxOccupyTime) {
  // Nothing is checked here: a load of 5 is accepted with 0, and GetActiveSleepObject then answers
  // -1.
  m_CPULoad = cpuLoad;
  m_MaxOccupyTime = maxOccupyTime;
  return 0;
}

int16_t VekE::GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* out) {
  if (!out) return -1;
  auto* sleep = new VekEActiveSleep();
  // Both ends are valid, so 10 and 100 pass while 9 and 101 are refused. A refusal leaves the
  // caller's holder unchanged.
  if (m_CPULoad < 10 || m_CPULoad > 100) {
    delete sleep;
    return -1;
  }
  sleep->SetCpuLoad(m_CPULoad);
  sleep->SetMaxOccupyTime(m_MaxOccupyTime);
  out->ReleaseAndSet(sleep);
  return 0;
}

int16_t VekE::SetThreadPriorityOnImageProcessing(VekZThreadBase::_THREAD_PRIORITY priority) {
  // The stored value is also what Init passes to the host services when it installs them.
  m_ThreadPriority = priority;
  VekEHostServices::SetThreadPriority(priority);
  return 0;
}

int16_t VekE::DumpImageInfo(VekZStringEx* text, VekZTiffExif* exif,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames) {
  if (!exif || !text) return -1;
  exif->SetTagDumpStringTbl(tagNames);
  switch (exif->GetObjectType()) {
    case VekZTiffExif::OBJTYPE_WITHMAKERNOTE:
    case VekZTiffExif::OBJTYPE_OLYMPUS:
    case VekZTiffExif::OBJTYPE_VELMOR:
    case VekZTiffExif::OBJTYPE_MAMIYA:
      // The cast is checked, so an object without the maker-note interface is still dumped, just
      // without those tag names.
      if (auto* withNote = dynamic_cast<VekZTiffExifWithMakerNote*>(exif)) {
        withNote->SetMakerNoteTagDumpStringTbl(makerNoteTagNames);
      }
      break;
    default:
      break;
  }
  text->SetBufferExpandStepBytes(10240);
  return exif->Dump(&VekE::PutsFuncForDumpImageInfo, text);
}

int16_t VekE::DumpImageInfo(VekZStringEx* text, VekEImageInfo* info,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames) {
  if (!info) return -1;
  // An info without Exif data gives a null pointer here, which the called overload answers with
  // -1.
  return DumpImageInfo(text, info->GetTiffExif(), tagNames, makerNoteTagNames);
}

int16_t VekE::DumpImageInfo(VekZStringEx* text, VekEImageServer* server,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tagNames,
                            const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerNoteTagNames) {
  if (!server || !server->GetImageInfoPtr()) return -1;
  return DumpImageInfo(text, server->GetImageInfoPtr()->GetTiffExif(), tagNames, makerNoteTagNames);
}

void VekE::PutsFuncForDumpImageInfo(const char* line, void* context) {
  auto* text = static_cast<VekZStringEx*>(context);
  if (!text || !line) return;
  // Text is appended to what the string already holds, and each newline becomes a carriage return:
  // "A\nB" is added as "A\rB".
  for (const char* p = line; *p; ++p) *text += (*p == '\n' ? '\r' : *p);
}

VekYPathSpecA VekE::GetThumbnailFromServer(VekYPathSpecA, int32_t) { return VekYPathSpecA(); }
