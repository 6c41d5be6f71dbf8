// The camera maker's recorded picture settings as default develop parameters: white
// balance from a colour temperature, finishing matrix and colour space, saturation,
// sharpness, contrast as tone curves, colour limit and brightness from the optical black.
// The VRW input applies them through ModifyIndivisualParam; the DNG input for the maker's
// DNG files. Stateless but for the contrast curves made once a process (under a lock); the
// rule tables are exposed for their tests. Thread-safe as long as the record is not shared.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifVelmor.h"

class VekBRawReadParam;
class VekEImageInfo;
class VekZCnvPolyLine;
class VekZWBCalc;

class VekEVRWCameraDefaults {
 public:
  using Model = VekZTiffExifVelmor::_VRW_KB_MODEL_NUMBER;
  using ModeSet = VekZTiffExifVelmor::_VRW_MODEPRM_SET;

  // Edits the record in place. 0 after the defaults were applied; -1 (record unchanged)
  // for a missing record or maker note, a body that is not a target model, an unreadable
  // portrait-completion setting, a missing or negative ISO speed, a missing colour space
  // of the camera, or (body 2) a white-balance preset without its target. info may be
  // null; the ISO speed is the Exif one of the maker note's container. calc may be null
  // (a temperature then gives gains of 1.0).
  static int16_t Apply(VekBRawReadParam* param, const VekEImageInfo* info, const VekZTiffExifVelmor* makerNote,
                       const VekZWBCalc* calc);
  // Whether Apply takes the maker note: its checks of the body and of the settings it needs,
  // which alone make it refuse a record. A reader that maps settings onto a record for the
  // inputs asks here which settings the camera defaults will turn into values.
  static bool Applies(const VekZTiffExifVelmor* makerNote);

  // ---- rules, each as its table ----
  // The step offset of a camera level 0..6; false (no offset) for any other level.
  static bool LevelOffset(int32_t level, int32_t* offset);
  static int32_t SaturationPercent(int32_t k);
  static double ContrastFactor(int32_t k);
  // Table A (useA) or B; 0 outside the table.
  static int32_t SharpnessAmount(bool useA, int32_t step);
  static void SharpnessLevels(int32_t iso, double* minLevel, int32_t* maxLevel);
  static int32_t SharpnessFactorForMinus(int32_t amount);

  // The finishing mode of the record's camera parameter p.
  struct Finishing {
    int32_t mode = 0;
    bool fixedOffsets = false;
    int32_t saturationOffset = 0;
    int32_t contrastOffset = 0;
  };
  static Finishing FinishingOf(Model model, int16_t p, int32_t portraitCompletion, int32_t program);

  // The camera's values a call works on.
  struct CameraValues {
    Model model = VekZTiffExifVelmor::VRW_KB_NONE;
    int32_t cameraColorSpace = -1;
    VekZMatrix3 m1, m2;
    VekZBuffer<VekZMatrix3> matrixList;
    VekZMatrix3 s2Adobe;  // zero when not read
    VekZBuffer<ModeSet> modeSets;
    bool hasToneTable = false;
    uint8_t toneTable[4096] = {};
    VekZBuffer<VekZBuffer<uint8_t>> vividTables;
    // Compressed tone tables, read only for maker-note versions 3 and 4.
    bool newerToneTables = false;
    bool compressedRead = false;
    VekZBuffer<VekZBuffer<uint8_t>> compressedTables;
  };

  // The colour step: may select a mode set (*set) where none was found. Changes the
  // record's colour space only for colour-space methods 1 and 100..199.
  static void ApplyColor(VekBRawReadParam* param, const VekBRawReadParam& old, const CameraValues& camera,
                         int32_t finishingMode, const ModeSet** set, int32_t filterNumber);
  // The curve step for contrast factor f: the camera tone curve as the second tone curve
  // and the contrast curve (or the record's tables through it) as the user tone curves.
  static void ApplyToneCurves(VekBRawReadParam* param, const VekBRawReadParam& old, const CameraValues& camera,
                              double f, int32_t finishingMode, const ModeSet* set);
  // The camera tone curve T of the curve step; false when none is made.
  static bool CameraToneCurve(const CameraValues& camera, int32_t finishingMode, const ModeSet* set,
                              VekZCnvPolyLine* out);
  // On (the default), the curve step's contrast curve is made once a process for each
  // factor and shared by the records (and each sample's table entry worked out once for the
  // three tables); off, it is made anew for every record. The curves are the same.
  static void SetShareContrastCurves(bool share);

  // The fixed finishing matrices (rows as the camera writes them).
  static VekZMatrix3 FixedMatrix(int32_t which);
  enum : int32_t { kF1 = 0, kF16a, kF16b, kF17a, kF17b, kF18a, kF18b };
};
