// Stands in for the DNG container until it comes: a plain container that reads a TIFF
// structure and answers the DNG object type, which is all that building the camera
// maker's object from a DNG file asks of it.
#pragma once

#include "VekZTiffExif.h"

class VekZMakerNoteDNGStandIn : public VekZTiffExif {
 public:
  using VekZTiffExif::operator=;
  int32_t GetObjectType() const override { return 130; }
  VekZTiffExif* Dup() const override {
    try {
      return new VekZMakerNoteDNGStandIn(*this);
    } catch (...) {
      return nullptr;
    }
  }
};
