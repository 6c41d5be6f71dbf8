// The one table of the develop chain's stage factories for stages the rebuild makes through a
// row rather than by their class. A row without a factory is a stage that cannot be made:
// Create answers -1 and the caller fails as it would on a failed creation. Rows start with
// their stage's own factory and setter (the copy pen's: VekEISFilterCopyPen of the retouch
// folder) and may be replaced (tests put stand-ins there); reading and filling are
// thread-safe, a factory itself must be.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "VekZObjContainer.h"
#include "VekZVector3.h"

class VekZObjContents;

class VekEImageServer;
class VekEImageServerInput;

class VekEDevelopStageFactory {
 public:
  enum _STAGE_ID : int32_t {
    // copy pen
    STAGE_COPYPEN = 0,  // must be a cache stage (derive from VekEImageServerFilterCache)
    STAGE_COUNT
  };
  // A new stage with no reference taken yet; null when it cannot be made.
  typedef VekEImageServer* (*Factory)();

  // Sets (null clears) the row; -1 for an id outside the table.
  static int16_t SetFactory(_STAGE_ID id, Factory factory);
  // The factory and the setter a row starts with (null outside the table).
  static Factory GetDefaultFactory(_STAGE_ID id);
  static Factory GetFactory(_STAGE_ID id);
  // Puts a new stage of the row into the holder: 0; -1 without a factory or when it made
  // nothing (the holder is left as it was).
  static int16_t Create(_STAGE_ID id, VekZObjContainer<VekEImageServer>* holder);
  // A new stage of the row with no reference taken yet, or null.
  static VekEImageServer* New(_STAGE_ID id);

  // The setters of those stages: the rebuild hands each setter call, by the setter's name
  // as the stage class spells it ("SetParam", "SetPyramid", ...; a public member by its name,
  // "m_WhiteLevel") and its number values in order, to the row's setter; an argument that is
  // an object (a curve, a holder, a cache, a matrix, a pixel) comes by pointer, valid during
  // the call only (null when there is none). A row without a setter takes every call (0).
  // The setter answers the call's status.
  typedef int16_t (*Setter)(VekEImageServer* stage, const char* name, const double* values, int32_t count,
                            const void* object);
  // Sets (null clears) the row's setter; -1 for an id outside the table.
  static int16_t SetSetter(_STAGE_ID id, Setter setter);
  static Setter GetDefaultSetter(_STAGE_ID id);
  // The row's setter's status for the call, or 0 without one; -1 for a null stage.
  static int16_t CallSetter(_STAGE_ID id, VekEImageServer* stage, const char* name, const double* values,
                            int32_t count, const void* object = nullptr);
  // The same with the values as a list (at most eight; more: -1).
  static int16_t CallSetter(_STAGE_ID id, VekEImageServer* stage, const char* name,
                            std::initializer_list<double> values, const void* object = nullptr);

  // The inputs of raw kinds whose classes are not linked here yet: one row per application
  // file kind (at most kInputRows rows). A new, closed input; null when it cannot be made.
  typedef VekEImageServerInput* (*InputFactory)();
  static constexpr int32_t kInputRows = 32;
  // Sets the row of the kind (null clears it): 0; -1 when the table is full.
  static int16_t SetInputFactory(int32_t kind, InputFactory factory);
  // The row's factory, or null.
  static InputFactory GetInputFactory(int32_t kind);
};
