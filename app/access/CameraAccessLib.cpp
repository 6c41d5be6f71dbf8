/*
 * Loads the camera plug-in bundle, looks up its entry points by name and forwards each call to the
 * matching pointer. Initialize is the way in: it opens the bundle on first use, then calls the
 * plug-in's own initializer. The bundle reference, the loaded flag and the entry pointers are
 * shared state that CloseBundle resets together. A forwarder whose pointer is null answers with a
 * fixed value instead of calling, so a partly bound plug-in still gives callers a defined result.
 */
#include "CameraAccessLib.h"

#include "BundleStandIn.h"
#include "DravikEntryPoints.h"

namespace {

// The plug-in's entry points, typed as the plug-in exports them.
using InitializeProc = dravik::InitializeFn*;
using DoAccessProc = dravik::DoAccessFn*;
using WriteCommandParamProc = dravik::WriteCommandParamFn*;
using ExecuteCommandProc = dravik::ExecuteCommandFn*;
using EndCheckProc = dravik::EndCheckFn*;
using GetDriverMemorySizeProc = dravik::GetDriverMemorySizeFn*;
using ClearImageBufferProc = dravik::ClearImageBufferFn*;
using FinalizeProc = dravik::FinalizeFn*;

// Looked up as a folder inside the built-in plug-ins folder.
constexpr const char* kPlugInName = "Dravik.bundle";
// Differs from the busy answer 130, so a busy repeat ends at once when the entry point is unbound.
constexpr int32_t kUnbound = -1;

// Bound on the main thread while cameras are opened; afterwards only read, from any thread.
bundle::Bundle* sCameraAccessLib = nullptr;
// Kept apart from the bundle pointer, because a bundle can be created and then fail to load its
// code.
bool sIsLoaded = false;
InitializeProc sBP_Initialize = nullptr;
DoAccessProc sBP_DoAccess = nullptr;
WriteCommandParamProc sBP_WriteCommandParam = nullptr;
ExecuteCommandProc sBP_ExecuteCommand = nullptr;
EndCheckProc sBP_EndCheck = nullptr;
GetDriverMemorySizeProc sBP_GetDriverMemorySize = nullptr;
ClearImageBufferProc sBP_ClearImageBuffer = nullptr;
FinalizeProc sBP_Finalize = nullptr;

// The cast checks nothing: a Proc type that differs from the exported signature still compiles and
// fails only when called.
template <typename Proc>
void Bind(Proc* proc, const char* name) {
  *proc = reinterpret_cast<Proc>(bundle::GetFunctionPointerForName(sCameraAccessLib, name));
}

}  // namespace

bool OpenBundle() {
  bundle::Url* plugIns = bundle::CopyBuiltInPlugInsUrl(bundle::MainBundle());
  if (plugIns == nullptr) {
    return false;
  }
  // The last argument marks the component as a directory, which a bundle is.
  bundle::Url* url = bundle::CreateUrlAppendingPathComponent(plugIns, kPlugInName, true);
  // Released before the null test, so both outcomes give the folder URL back.
  bundle::Release(plugIns);
  if (url == nullptr) {
    return false;
  }
  sCameraAccessLib = bundle::CreateBundle(url);
  bundle::Release(url);
  if (sCameraAccessLib == nullptr) {
    return false;
  }
  sIsLoaded = bundle::LoadExecutable(sCameraAccessLib);
  // The created bundle stays in sCameraAccessLib here; the next Initialize closes it before trying
  // again.
  if (!sIsLoaded) {
    return false;
  }
  // A missing name leaves its pointer null; its forwarding function then answers -1.
  Bind(&sBP_Initialize, dravik::kInitialize);
  Bind(&sBP_DoAccess, dravik::kDoAccess);
  Bind(&sBP_WriteCommandParam, dravik::kWriteCommandParam);
  Bind(&sBP_ExecuteCommand, dravik::kExecuteCommand);
  Bind(&sBP_EndCheck, dravik::kEndCheck);
  Bind(&sBP_GetDriverMemorySize, dravik::kGetDriverMemorySize);
  Bind(&sBP_ClearImageBuffer, dravik::kClearImageBuffer);
  Bind(&sBP_Finalize, dravik::kFinalize);
  return true;
}

void CloseBundle() {
  // The code is unloaded before its bundle is released, and only if it was loaded.
  if (sCameraAccessLib != nullptr) {
    if (sIsLoaded) {
      bundle::UnloadExecutable(sCameraAccessLib);
    }
    bundle::Release(sCameraAccessLib);
    sCameraAccessLib = nullptr;
    sIsLoaded = false;
  }
  // These pointers lead into the unloaded code, so they are cleared to make later calls take the
  // unbound path.
  sBP_Initialize = nullptr;
  sBP_DoAccess = nullptr;
  sBP_WriteCommandParam = nullptr;
  sBP_ExecuteCommand = nullptr;
  sBP_EndCheck = nullptr;
  sBP_GetDriverMemorySize = nullptr;
  sBP_ClearImageBuffer = nullptr;
  sBP_Finalize = nullptr;
}

int32_t Initialize() {
  if (!sIsLoaded) {
    // What is left of an earlier, failed attempt goes first.
    if (sCameraAccessLib != nullptr) {
      CloseBundle();
    }
    if (!OpenBundle()) {
      return 0;
    }
  }
  if (sBP_Initialize == nullptr) {
    return 0;
  }
  // Runs on every call, also when the bundle was already loaded for an earlier body.
  sBP_Initialize();
  return 1;
}

int32_t DoAccess(io_connect_t connect, uint32_t readCount, int32_t* resultWords,
                 uint32_t writeCount, int32_t* paramWords, uint8_t* data, uint8_t group,
                 uint8_t code) {
  if (sBP_DoAccess == nullptr) {
    return kUnbound;
  }
  return sBP_DoAccess(connect, readCount, resultWords, writeCount, paramWords, data, group,
                      code);
}

int32_t WriteCommandParam(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                          uint8_t group, uint8_t code) {
  if (sBP_WriteCommandParam == nullptr) {
    return kUnbound;
  }
  return sBP_WriteCommandParam(connect, writeCount, paramWords, group, code);
}

int32_t ExecuteCommand(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                       uint8_t group, uint8_t code) {
  if (sBP_ExecuteCommand == nullptr) {
    return kUnbound;
  }
  return sBP_ExecuteCommand(connect, writeCount, paramWords, group, code);
}

int32_t EndCheck(io_connect_t connect) {
  if (sBP_EndCheck == nullptr) {
    return kUnbound;
  }
  return sBP_EndCheck(connect);
}

int32_t GetDriverMemorySize(io_connect_t connect, uint32_t* size) {
  // Leaves *size untouched when unbound, so the caller keeps its previous value.
  if (sBP_GetDriverMemorySize == nullptr) {
    return kUnbound;
  }
  return sBP_GetDriverMemorySize(connect, size);
}

int32_t ClearDirverImageBuffer(io_connect_t connect) {
  if (sBP_ClearImageBuffer == nullptr) {
    return kUnbound;
  }
  return sBP_ClearImageBuffer(connect);
}

int32_t Finalize(io_connect_t connect, bool allowRemoval) {
  if (sBP_Finalize == nullptr) {
    // Zero here reads as success to a caller that checks the result.
    return 0;
  }
  return sBP_Finalize(connect, allowRemoval);
}
