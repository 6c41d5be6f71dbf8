// The one table of the develop chain's stage factories for stages whose classes live in
// folders not linked here yet (or above this one). A row without a factory is a stage that
// cannot be made: Create answers -1 and the caller fails as it would on a failed creation.
// Rows are filled at start-up (or by tests with stand-ins); reading and filling are
// thread-safe, a factory itself must be.
#pragma once

#include <cstdint>

#include "VekZObjContainer.h"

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
    // Stages made and set up from a settings record (CreateConfigured; the records are in
    // VekEDevelopStageSettings.h).
    STAGE_FZOOM,                // _FZOOM_STAGE_SETTINGS
    STAGE_3DCM,                 // _3DCM_STAGE_SETTINGS
    STAGE_UCS,                  // _UCS_STAGE_SETTINGS
    STAGE_LABTRANSFORM_LUT,     // _LABTRANSFORM_LUT_SETTINGS (the table, not a server)
    STAGE_LABTRANSFORM,         // _LABTRANSFORM_STAGE_SETTINGS
    STAGE_GAUSSIAN_PREPROCESS,  // _GAUSSIAN_PREPROCESS_STAGE_SETTINGS
    STAGE_GAUSSIAN,             // _GAUSSIAN_STAGE_SETTINGS
    STAGE_WARNING,              // _WARNING_STAGE_SETTINGS
    STAGE_JPEG,                 // _JPEG_STAGE_SETTINGS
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

  // Rows whose objects need their settings before they join the chain: the factory makes
  // the object and applies the record of the row's kind; null when either fails. The
  // object has no reference taken yet.
  typedef VekZObjContents* (*ConfiguredFactory)(const void* settings);
  // Sets (null clears) the row; -1 for an id outside the table.
  static int16_t SetConfiguredFactory(_STAGE_ID id, ConfiguredFactory factory);
  static ConfiguredFactory GetConfiguredFactory(_STAGE_ID id);
  // A new, set-up object of the row, or null (no factory, or it made nothing).
  static VekZObjContents* CreateConfigured(_STAGE_ID id, const void* settings);

  // The inputs of raw kinds whose classes are not linked here yet: one row per application
  // file kind (at most kInputRows rows). A new, closed input; null when it cannot be made.
  typedef VekEImageServerInput* (*InputFactory)();
  static constexpr int32_t kInputRows = 32;
  // Sets the row of the kind (null clears it): 0; -1 when the table is full.
  static int16_t SetInputFactory(int32_t kind, InputFactory factory);
  // The row's factory, or null.
  static InputFactory GetInputFactory(int32_t kind);
};
