// The one table of the develop chain's stage factories for stages whose classes live in
// folders not linked here yet (or above this one). A row without a factory is a stage that
// cannot be made: Create answers -1 and the caller fails as it would on a failed creation.
// Rows are filled at start-up (or by tests with stand-ins); reading and filling are
// thread-safe, a factory itself must be.
#pragma once

#include <cstdint>

#include "VekZObjContainer.h"
#include "VekZVector3.h"

class VekZObjContents;

class VekEImageServer;
class VekEImageServerInput;

class VekEDevelopStageFactory {
 public:
  enum _STAGE_ID : int32_t {
    STAGE_INTERGRAD = 0,
    STAGE_43A,
    STAGE_H2S45,
    STAGE_SCANMAX,
    STAGE_MULTIPLEXER,
    STAGE_DEFECTS,
    STAGE_TMC,
    STAGE_SR2BAYER,
    STAGE_BANDNR_PREPROCESS,
    STAGE_BANDNR,
    STAGE_SHADING,
    STAGE_RB,
    STAGE_CROMANR_PREPROCESS,
    STAGE_CROMANRH,
    STAGE_CROMANRV,
    STAGE_GENERATE_COLORBAR,   // the "@macbeth" source
    STAGE_GENERATE_COLORCIRCLE,  // the "@circle" source
    STAGE_INPUT_BAYER_FILTER,  // the Bayer input over a generated source
    // The stages after the distortion. Setter calls (values in order; matrices row by row):
    STAGE_FZOOM,                // SetZoomFact(factor)
    STAGE_3DCM,                 // SetMatrix(9), object Set3DMapping(mapping or null), SetTransformMax(max)
    STAGE_UCS,                  // forward: SetPixelMaxValueSrc(b, g, r, a), SetBGRMetrics(9);
                                // backward: SetPixelMaxValue(b, g, r, a), SetBGRMetrics(9)
    STAGE_LABTRANSFORM,         // object SetLUT(the table of MakeLABTransformLUT)
    STAGE_GAUSSIAN_PREPROCESS,  // SetForPSCompatible(radius, pass, 0.005) or
                                // Set(radius, pass, -1, 0.005, e, flag); then SetAdoptive(a1, a2)
    STAGE_GAUSSIAN,             // SetForPSCompatible(factor, threshold) or Set(amount, threshold)
    STAGE_WARNING,              // SetWarning(level0, level1, level2)
    STAGE_JPEG,                 // SetJPEGParam(format, quality, positioning), SetJPEGOrg(x, y)
    STAGE_COUNT
  };
  // A new stage with no reference taken yet; null when it cannot be made.
  typedef VekEImageServer* (*Factory)();

  // Sets (null clears) the row; -1 for an id outside the table.
  static int16_t SetFactory(_STAGE_ID id, Factory factory);
  static Factory GetFactory(_STAGE_ID id);
  // Puts a new stage of the row into the holder: 0; -1 without a factory or when it made
  // nothing (the holder is left as it was).
  static int16_t Create(_STAGE_ID id, VekZObjContainer<VekEImageServer>* holder);

  // The setters of those stages: the rebuild hands each setter call, by the setter's name
  // and its values in order, to the row's setter; a row without one takes every call (0).
  // The setter answers the call's status.
  typedef int16_t (*Setter)(VekEImageServer* stage, const char* name, const double* values, int32_t count);
  // Sets (null clears) the row's setter; -1 for an id outside the table.
  static int16_t SetSetter(_STAGE_ID id, Setter setter);
  // The row's setter's status for the call, or 0 without one; -1 for a null stage.
  static int16_t CallSetter(_STAGE_ID id, VekEImageServer* stage, const char* name, const double* values,
                            int32_t count);

  // Setters that take an object (a 3D mapping, a lookup table) rather than numbers, by name;
  // a row without one takes every call (0). The object is borrowed for the call.
  typedef int16_t (*ObjectSetter)(VekEImageServer* stage, const char* name, VekZObjContents* object);
  static int16_t SetObjectSetter(_STAGE_ID id, ObjectSetter setter);
  // The row's object setter's status for the call, or 0 without one; -1 for a null stage.
  static int16_t CallObjectSetter(_STAGE_ID id, VekEImageServer* stage, const char* name, VekZObjContents* object);

  // The lookup table of the fine colour control's L*a*b* transform, made from count pairs of
  // source and destination vectors. A new table with no reference taken yet; null when it
  // cannot be made.
  typedef VekZObjContents* (*LABTransformLUTMaker)(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count);
  static void SetLABTransformLUTMaker(LABTransformLUTMaker maker);
  // A new table into the holder: 0; -1 without a maker or when it made nothing (the holder
  // is left as it was).
  static int16_t MakeLABTransformLUT(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count,
                                     VekZObjContainer<VekZObjContents>* holder);

  // The inputs of raw kinds whose classes are not linked here yet: one row per application
  // file kind (at most kInputRows rows). A new, closed input; null when it cannot be made.
  typedef VekEImageServerInput* (*InputFactory)();
  static constexpr int32_t kInputRows = 32;
  // Sets the row of the kind (null clears it): 0; -1 when the table is full.
  static int16_t SetInputFactory(int32_t kind, InputFactory factory);
  // The row's factory, or null.
  static InputFactory GetInputFactory(int32_t kind);
};
