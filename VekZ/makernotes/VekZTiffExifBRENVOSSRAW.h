// The container of the library's own raw kind (object type 140): raw pixel data handed over
// by the host with its geometry, no file of its own. It supplies the fixed camera values such
// data come with: the model text, the optical-black correction and the white-balance gains.
#pragma once

#include <cstdint>

#include "VekZTiffExif.h"

class VekZTiffExifBRENVOSSRAW : public VekZTiffExif {
 public:
  static constexpr const char* kModel = "GP Camera";
  static constexpr uint16_t kOpticalBlack = 128;
  static constexpr double kGains[3] = {1.29606033947852, 1.88746541399597, 1.0};

  VekZTiffExifBRENVOSSRAW() = default;
  ~VekZTiffExifBRENVOSSRAW() override = default;

  // A copy holding the same tags.
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_BRENVOSSRAW; }
  // "GP Camera" whatever tag 272 holds; -1 for a null output. The IFD index is not used.
  int16_t GetModel(VekZString* out, int32_t index) const override;

  using VekZTiffExif::operator=;
  virtual VekZTiffExifBRENVOSSRAW& operator=(const VekZTiffExifBRENVOSSRAW& other);
  // The three gains in order; 0.
  int16_t GetWhiteBalance(double* first, double* second, double* third) const;
  // 128 in all four; 0.
  int16_t GetOBCorrect(uint16_t* values) const;
};
