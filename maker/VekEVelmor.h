// VekEVelmor: the camera maker's facade of the image library, a static class that is never
// instantiated and keeps no state of its own.
//
// So far it turns the maker's develop settings (VekEVelmorDevelopParameter) and, where the
// file's maker note is at hand, the camera's own calibration into the library's develop
// record (CnvVRWParam2RawParam); every read, develop and DNG conversion goes through it
// first. Statuses: 0 success, -1 the facade's own failures.
#pragma once

#include <cstdint>

class VekBRawReadParam;
class VekEVelmorDevelopParameter;
class VekZTiffExifVelmor;

class VekEVelmor {
 public:
  VekEVelmor() = delete;

  // Fills *out from the settings:
  //   developMethod  the plain demosaic method 200 is chosen;
  //   colorSpaceSet  the second set of colour-space codes (101, 102) instead of (10, 11);
  //   corrections    colour limit, shading, distortion, red/blue aberration, rotation and
  //                  affine correction and the demosaic method 203 with the noise and LPF
  //                  levels are applied;
  //   makerNote      the file's maker note, or null: its colour calibration, white-balance
  //                  adjustment record, analog gains and white-balance calculator are used.
  // 0 with *out replaced as a whole by the new record; -1, *out untouched, for null
  // arguments or a colour temperature whose maker note cannot give its analog gains.
  static int16_t CnvVRWParam2RawParam(VekBRawReadParam* out, const VekEVelmorDevelopParameter* param,
                                      unsigned char developMethod, unsigned char colorSpaceSet,
                                      unsigned char corrections, VekZTiffExifVelmor* makerNote);
};
