/*
 * Keeps text services documents and Apple event handlers in two process-wide maps, and reads and
 * writes the parameters an AppleEvent carries. A document's id comes from NewTSMDocument, and the
 * activate, deactivate, fix and delete calls answer paramErr for an id not in the map. At most one
 * document is active at a time. Installed handlers are only stored here; the powerplant functions
 * let the host look them up, inspect documents and hook the fix call.
 */
#include "TextServices.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

struct TSMDocumentRecord {
  int32_t refcon;
  int32_t fixCount;
};

// The map is built on first use, so a call made during another file's static initialisation still
// finds it ready.
std::map<TSMDocumentID, TSMDocumentRecord>& Documents() {
  static std::map<TSMDocumentID, TSMDocumentRecord> documents;
  return documents;
}
// Ids start at 1, which leaves 0 in g_activeDocument to mean that no document is active.
TSMDocumentID g_nextDocument = 1;
TSMDocumentID g_activeDocument = 0;
std::function<void(TSMDocumentID)> g_fixHandler;

std::map<std::pair<AEEventClass, AEEventID>, AEEventHandlerProcPtr>& Handlers() {
  static std::map<std::pair<AEEventClass, AEEventID>, AEEventHandlerProcPtr> handlers;
  return handlers;
}

const AppleEvent::Param* FindParam(const AppleEvent* event, AEKeyword keyword) {
  if (!event) return nullptr;
  for (const AppleEvent::Param& p : event->params) {
    if (p.keyword == keyword) return &p;
  }
  return nullptr;
}

}  // namespace

// A keyword already present has its type and bytes replaced in place, so adding through here never
// duplicates one. Null data is accepted only with size 0, which stores an empty parameter.
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, int32_t size) {
  if (!event || size < 0 || (size > 0 && !data)) return paramErr;
  AppleEvent::Param param{keyword, type, {}};
  if (size > 0) param.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  for (AppleEvent::Param& p : event->params) {
    if (p.keyword == keyword) {
      p = std::move(param);
      return noErr;
    }
  }
  event->params.push_back(std::move(param));
  return noErr;
}

// Copies at most maxSize bytes but reports the full stored size, still with noErr: a 10-byte
// parameter read with maxSize 4 copies 4 and reports 10. Callers detect truncation by comparing
// the two. On an error no output is written.
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desired, DescType* actualType, void* data,
                    int32_t maxSize, int32_t* actualSize) {
  const AppleEvent::Param* p = FindParam(event, keyword);
  if (!p) return errAEDescNotFound;
  if (desired != typeWildCard && desired != p->type) return errAECoercionFail;
  if (maxSize < 0) return paramErr;
  const int32_t size = int32_t(std::min<size_t>(p->bytes.size(), 0x7FFFFFFF));
  if (actualType) *actualType = p->type;
  if (actualSize) *actualSize = size;
  const int32_t n = std::min(size, maxSize);
  if (n > 0 && data) std::memcpy(data, p->bytes.data(), size_t(n));
  return noErr;
}

// The result is emptied before the lookup, so a later failure leaves a null handle that
// AEDisposeDesc accepts. On success the caller owns the new handle, a copy independent of the
// event.
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desired, AEDesc* result) {
  if (!result) return paramErr;
  *result = AEDesc{0, nullptr};
  const AppleEvent::Param* p = FindParam(event, keyword);
  if (!p) return errAEDescNotFound;
  if (desired != typeWildCard && desired != p->type) return errAECoercionFail;
  Handle h = NewHandle(Size(p->bytes.size()));
  if (!h) return memFullErr;
  if (!p->bytes.empty()) std::memcpy(*h, p->bytes.data(), p->bytes.size());
  *result = AEDesc{p->type, h};
  return noErr;
}

OSErr AEDisposeDesc(AEDesc* desc) {
  if (!desc) return paramErr;
  if (desc->dataHandle) DisposeHandle(desc->dataHandle);
  *desc = AEDesc{0, nullptr};
  return noErr;
}

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID id, AEEventHandlerProcPtr handler, int32_t,
                            Boolean) {
  if (!handler) return paramErr;
  // Installing again for the same class and id replaces the earlier handler.
  Handlers()[{eventClass, id}] = handler;
  return noErr;
}

OSErr NewTSMDocument(int16_t numOfInterface, const OSType* supportedInterfaceTypes, TSMDocumentID* id,
                     int32_t refcon) {
  if (!id || numOfInterface < 1 || !supportedInterfaceTypes) return paramErr;
  *id = g_nextDocument++;
  Documents()[*id] = TSMDocumentRecord{refcon, 0};
  return noErr;
}

OSErr DeleteTSMDocument(TSMDocumentID id) {
  if (!Documents().erase(id)) return paramErr;
  // Keeps the active id from naming an erased document.
  if (g_activeDocument == id) g_activeDocument = 0;
  return noErr;
}

OSErr ActivateTSMDocument(TSMDocumentID id) {
  if (!Documents().count(id)) return paramErr;
  g_activeDocument = id;
  return noErr;
}

OSErr DeactivateTSMDocument(TSMDocumentID id) {
  if (!Documents().count(id)) return paramErr;
  // Deactivating a document that isn't active succeeds and leaves the active one alone.
  if (g_activeDocument == id) g_activeDocument = 0;
  return noErr;
}

OSErr FixTSMDocument(TSMDocumentID id) {
  auto it = Documents().find(id);
  if (it == Documents().end()) return paramErr;
  // Counted before the handler runs, so the handler sees the new count. The iterator isn't used
  // afterwards, so the handler may delete the document.
  ++it->second.fixCount;
  if (g_fixHandler) g_fixHandler(id);
  return noErr;
}

namespace powerplant {
TSMDocumentID ActiveTSMDocument() { return g_activeDocument; }
// An unknown id gives 0, the same as a document created with refcon 0.
int32_t TSMDocumentRefCon(TSMDocumentID id) {
  auto it = Documents().find(id);
  return it == Documents().end() ? 0 : it->second.refcon;
}
int32_t TSMDocumentFixCount(TSMDocumentID id) {
  auto it = Documents().find(id);
  return it == Documents().end() ? 0 : it->second.fixCount;
}
// An empty function turns the notification off; fixes are still counted.
void SetFixTSMDocumentHandler(std::function<void(TSMDocumentID)> handler) { g_fixHandler = std::move(handler); }
AEEventHandlerProcPtr InstalledEventHandler(AEEventClass eventClass, AEEventID id) {
  auto it = Handlers().find({eventClass, id});
  return it == Handlers().end() ? nullptr : it->second;
}
}  // namespace powerplant
