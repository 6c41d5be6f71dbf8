/*
 * Answers the develop manager's questions through functions which the layer above may install,
 * with a fixed answer for each question while none is installed. Every slot is one atomic pointer:
 * a setter stores it with release order, and the matching query loads it with acquire order and
 * calls through it. Whatever the installing thread wrote before the store is therefore visible to
 * the function when another thread calls it. The questions about file kinds fall back to the
 * Default methods, the optional services to -1.
 */
#include "VekEDevelopHostServices.h"

#include <atomic>

#include "VekEInputHostServices.h"
#include "VekYPathSpec.h"

namespace {

// Null stands for the built-in answer. Each query loads its slot once into a local and tests and
// calls that copy, so a setter storing null in between cannot turn the call into one through null.
std::atomic<VekEDevelopHostServices::CheckAndModifyAppFileKindIDFunc> g_developKindFunc{nullptr};
std::atomic<VekEDevelopHostServices::IsRawFileFunc> g_developIsRawFunc{nullptr};

std::atomic<VekEDevelopHostServices::GetKORVUFunc> g_developKORVUFunc{nullptr};
std::atomic<VekEDevelopHostServices::GetICCProfileFunc> g_developICCFunc{nullptr};
std::atomic<VekEDevelopHostServices::Search3DMappingFunc> g_developSearch3DFunc{nullptr};
std::atomic<VekEDevelopHostServices::GetBV2DeveloperFunc> g_developBV2Func{nullptr};

}  // namespace

void VekEDevelopHostServices::SetGetKORVUFunc(GetKORVUFunc func) {
  g_developKORVUFunc.store(func, std::memory_order_release);
}

int16_t VekEDevelopHostServices::GetKORVU() {
  if (auto func = g_developKORVUFunc.load(std::memory_order_acquire)) return func();
  return -1;
}

void VekEDevelopHostServices::SetGetICCProfileFunc(GetICCProfileFunc func) {
  g_developICCFunc.store(func, std::memory_order_release);
}

int16_t VekEDevelopHostServices::GetICCProfile(int32_t kind, VekZBuffer<unsigned char>* out) {
  if (auto func = g_developICCFunc.load(std::memory_order_acquire)) return func(kind, out);
  return -1;
}

void VekEDevelopHostServices::SetSearch3DMappingFunc(Search3DMappingFunc func) {
  g_developSearch3DFunc.store(func, std::memory_order_release);
}

int16_t VekEDevelopHostServices::Search3DMapping(int32_t id, VekZObjContainer<VekZColor3DMapping>* out) {
  if (auto func = g_developSearch3DFunc.load(std::memory_order_acquire)) return func(id, out);
  return -1;
}

void VekEDevelopHostServices::SetGetBV2DeveloperFunc(GetBV2DeveloperFunc func) {
  g_developBV2Func.store(func, std::memory_order_release);
}

// The holder is tested before the installed function is looked up, so that function never sees a
// null holder.
int16_t VekEDevelopHostServices::GetBV2Developer(VekZObjContainer<VekZObjContents>* holder) {
  if (!holder) return -1;
  if (auto func = g_developBV2Func.load(std::memory_order_acquire)) return func(holder);
  return -1;
}

void VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(CheckAndModifyAppFileKindIDFunc func) {
  g_developKindFunc.store(func, std::memory_order_release);
}

void VekEDevelopHostServices::SetIsRawFileFunc(IsRawFileFunc func) {
  g_developIsRawFunc.store(func, std::memory_order_release);
}

int32_t VekEDevelopHostServices::CheckAndModifyAppFileKindID(VekYPathSpecA* path, uint8_t flag) {
  if (auto func = g_developKindFunc.load(std::memory_order_acquire)) return func(path, flag);
  return DefaultCheckAndModifyAppFileKindID(path, flag);
}

bool VekEDevelopHostServices::IsRawFile(int32_t appKind) {
  if (auto func = g_developIsRawFunc.load(std::memory_order_acquire)) return func(appKind);
  return DefaultIsRawFile(appKind);
}

bool VekEDevelopHostServices::IsDebugMode() { return VekEInputHostServices::IsDebugMode(); }

// Uses the kind which the path itself reports. Zero and negative kinds all become -1, and that
// value is stored in the path too, so path and caller agree.
int32_t VekEDevelopHostServices::DefaultCheckAndModifyAppFileKindID(VekYPathSpecA* path, uint8_t) {
  if (!path) return -1;
  const int32_t kind = path->GetKind().GetFileKindID();
  const int32_t appKind = kind > 0 ? kind : -1;
  path->SetAppFileKindID(appKind);
  return appKind;
}

bool VekEDevelopHostServices::DefaultIsRawFile(int32_t appKind) {
  switch (appKind) {
    case 111:  // the library's own raw kind is always raw
    case 120: case 121: case 202: case 203: case 204: case 212: case 222: case 232: case 242:
    case 272: case 273: case 282: case 283: case 302: case 312: case 322: case 332: case 352:
      return true;
    default:  // RAF, X3F, MOS and the TIFF and JPEG development start switched off
      return false;
  }
}
