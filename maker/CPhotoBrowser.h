// CPhotoBrowser: the capture-information code's way into the maker's reader, with the file
// given as the platform's file reference.
#pragma once

#include "VekEImageTypeDefine.h"
#include "VekZObjContainer.h"
#include "VekYMacTypes.h"

class VekBRawReadParam;
class VekEDevelopISManager;
class VekEVelmorDevelopParameter;
class VekYPathSpecA;
class VekZWBCalc;
struct _VEKZRECT;
class VekEImageServerTccb;
class VekZProgress;

class CPhotoBrowser {
 public:
  CPhotoBrowser() = delete;

  // VekEVelmor::Read on the file; null when the file reference names nothing readable.
  static VekEImageServerTccb* Read(const FSSpec* file, const VekBRawReadParam* param, unsigned char thumbnail,
                                   unsigned char autoRotate, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                   unsigned char option, unsigned char preview, VekZProgress* progress,
                                   unsigned char openOption);
  // VekEVelmor::ReadDNGofVELMOR as it is.
  static VekEImageServerTccb* ReadDNGofVELMOR(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                              unsigned char thumbnail, unsigned char autoRotate,
                                              VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                              unsigned char preview, VekZProgress* progress,
                                              VekZWBCalc* calculator, unsigned char unused, const _VEKZRECT* rect,
                                              VekZObjContainer<VekEDevelopISManager>* manager);
};
