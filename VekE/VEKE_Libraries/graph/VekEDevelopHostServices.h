// What the develop manager asks of the library's facade, which lies above it: the file kind
// of a path refined by its content, and whether a kind is a raw kind the facade has switched
// on. The facade installs its own answers; until it does, the least form answers from the
// path's extension with the facade's initial enable flags (RAF, X3F and MOS off, TIFF and
// JPEG development off). The debug switch is the inputs' (VekEInputHostServices), which only
// code sets. Installing is meant for start-up. Thread-safe.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZColor3DMapping.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"

class VekYPathSpecA;
class VekZObjContents;

class VekEDevelopHostServices {
 public:
  // The application file kind of the path (stored back into the path), -1 when none.
  typedef int32_t (*CheckAndModifyAppFileKindIDFunc)(VekYPathSpecA* path, uint8_t flag);
  // True when the application kind is a raw kind whose handling is on.
  typedef bool (*IsRawFileFunc)(int32_t appKind);

  // Null puts the least form back.
  static void SetCheckAndModifyAppFileKindIDFunc(CheckAndModifyAppFileKindIDFunc func);
  static void SetIsRawFileFunc(IsRawFileFunc func);

  static int32_t CheckAndModifyAppFileKindID(VekYPathSpecA* path, uint8_t flag);
  static bool IsRawFile(int32_t appKind);
  // Whether the automatic-dodging plug-in can be loaded: 0, or -1 (the least form: -1).
  typedef int16_t (*GetKORVUFunc)();
  static void SetGetKORVUFunc(GetKORVUFunc func);
  static int16_t GetKORVU();
  // The host's ICC profile of an output colour-space kind (0 sRGB, 1 Adobe RGB, 2 a third the
  // host may load) copied into *out: 0, or -1 when the host holds none (the least form: -1,
  // *out untouched).
  typedef int16_t (*GetICCProfileFunc)(int32_t kind, VekZBuffer<unsigned char>* out);
  static void SetGetICCProfileFunc(GetICCProfileFunc func);
  static int16_t GetICCProfile(int32_t kind, VekZBuffer<unsigned char>* out);
  // The 3D colour mapping registered under an id: a new reference in *out and 0, or -1 when
  // there is none (the least form: -1).
  typedef int16_t (*Search3DMappingFunc)(int32_t id, VekZObjContainer<VekZColor3DMapping>* out);
  static void SetSearch3DMappingFunc(Search3DMappingFunc func);
  static int16_t Search3DMapping(int32_t id, VekZObjContainer<VekZColor3DMapping>* out);
  // The library's shared learned-pattern developer (loaded at start-up) into the holder: 0,
  // or -1 for a null holder or none loaded (the least form: -1).
  typedef int16_t (*GetBV2DeveloperFunc)(VekZObjContainer<VekZObjContents>* holder);
  static void SetGetBV2DeveloperFunc(GetBV2DeveloperFunc func);
  static int16_t GetBV2Developer(VekZObjContainer<VekZObjContents>* holder);
  // The debug switch of the library (off at start, set by code only).
  static bool IsDebugMode();

  // The least forms, for hosts that want to chain to them.
  static int32_t DefaultCheckAndModifyAppFileKindID(VekYPathSpecA* path, uint8_t flag);
  static bool DefaultIsRawFile(int32_t appKind);
};
