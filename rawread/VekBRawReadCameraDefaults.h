// The camera values that the CRW, NEF, MRW and ORF line readers keep from their Open, and the
// merge of the caller's develop record with them that their develop defaults start from.
//
// The merged record takes white balance, brightness and colour space as explicit values
// (method 2): the caller's methods decide whether the camera's values replace, scale or are
// ignored against the record's own. MakeUpDevelopParam is the procedure the four readers
// share: the merge, the camera-dependent fields of the line developer's block, then the
// merged record's own conversion into the block.
#pragma once

#include <cstdint>

#include "VekBRawReadParam.h"
#include "VekBRawReadTypeDefine.h"
#include "VekZMatrix3.h"

struct _VekFDevelopParam;

struct VekBRawReadCameraValues {
  double m_WBR = 1.0;
  double m_WBB = 1.0;
  double m_Gain = 1.0;
  VekZMatrix3 m_Matrix = VekZMatrix3::m_unit;
  // In the order the reader's source gives them.
  uint16_t m_BlackLevels[4] = {0, 0, 0, 0};
  int32_t m_SaturationLevel = 4095;
};

class VekBRawReadCameraDefaults {
 public:
  // A copy of record with white balance, brightness and colour space merged with the camera
  // values (each stored with method 2); the colour-space output of the merge (-1, or 0 to 2
  // for the ORF form) goes to *colorSpace when given. olympus selects the ORF form of the
  // colour-space rule.
  static VekBRawReadParam MergeRecord(const VekBRawReadParam& record, const VekBRawReadCameraValues& camera,
                                      bool olympus, VekBRawReadTypeDefine::_COLORSPACE* colorSpace);
  // The Olympus tone index (0 to 2) of the record's tone method; other methods give the
  // camera's tone mode.
  static int32_t OlympusToneIndex(int32_t toneMethod, int32_t cameraToneMode);
  // The ORF form's sharpness rule: for sharpness methods 10 and 11 with the automatic-noise
  // flag set, the minimum level becomes noise factor x minimum / 100 (truncated), the maximum
  // 2 x (maximum - old minimum), and the flag is cleared. Other records are left as they are.
  static void OlympusNoiseSharpness(VekBRawReadParam* record, int32_t noiseFactor);
  // The develop block's tone table (4,088 entries) from an Olympus tone table of count
  // entries scaled by maximum: the polyline through (i / (count - 1), entry i / maximum),
  // sampled at j / 4087, as floor(y x 4087 + 0.5) within 0 .. 65535. false (out untouched)
  // for fewer than two entries, a maximum below 1 or null pointers.
  static bool OlympusToneTable(const uint16_t* table, int32_t count, int32_t maximum, uint16_t* out);
  // Writes the fields of the develop block that the older readers fix before the merged
  // record completes it: the three non-linear curves through (0, 0), (k, 0), (S, S) with k
  // the fourth, second and first black level for blue, green and red; the merged record's
  // gains, brightness, matrix (one matrix) and gamma; S as every saturation level; no level
  // points; demosaic 0 with RD level 100 (300 for the ORF form), colour-difference scaling
  // off (on for ORF); no refine stages; DC method 3 (the zipper noise reduction's level);
  // sharpening 384, 3, 32, 112 with NR factor 0, high factor 64, dot removal 200; NR and ICR
  // factors and levels 0 (the noise cut's record); no tone tables; colour clipping on.
  // Other fields stay. -1 (nothing written) for a null block or a saturation level below 1.
  static int16_t FillDevelopFields(_VekFDevelopParam* develop, const VekBRawReadParam& merged,
                                   const uint16_t blackLevels[4], int32_t saturation, bool olympus);
  // The readers' MakeUpDevelopParam: merges a copy of record with the camera values, writes
  // the camera-dependent fields (FillDevelopFields) and completes the block with the merged
  // record's SetToVekFDevelopParam, whose status is the result. The colour-space output of
  // the merge goes to *colorSpace when given. orf null: the CRW, NEF and MRW form; otherwise
  // the ORF form: its colour-space rule, the noise-factor sharpness rule, black levels from
  // the record's optical-black values (the camera's with optical-black method 0), RD level
  // 300 with colour-difference scaling, and the tone table of the record's tone index.
  // -1 (block untouched) for a null block or record or a saturation level below 1.
  struct OlympusValues {
    int32_t m_NoiseFactor = 100;  // the ISO speed
    int32_t m_ToneMode = 1;
  };
  static int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* record,
                                    const VekBRawReadCameraValues& camera, const OlympusValues* orf,
                                    VekBRawReadTypeDefine::_COLORSPACE* colorSpace);
  // The ORF form's tone: all three tone tables of the block from an Olympus tone table (as
  // OlympusToneTable) and the tables switched on. false (block untouched) as OlympusToneTable.
  static bool FillOlympusTone(_VekFDevelopParam* develop, const uint16_t* table, int32_t count, int32_t maximum);
};
