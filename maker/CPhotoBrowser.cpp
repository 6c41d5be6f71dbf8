// The capture-information code's reader entry.
#include "CPhotoBrowser.h"

#include "VekEVelmor.h"
#include "tOSXFileSpec.h"

// Forwards two kinds of image read to VekEVelmor and returns its result unchanged. Read first
// converts the FSSpec to a tOSXFileSpec, and gives null without calling the reader when the file
// is null or the conversion fails. ReadDNGofVELMOR receives a path spec ready made and passes it
// straight on.
VekEImageServerTccb* CPhotoBrowser::Read(const FSSpec* file, const VekBRawReadParam* param, unsigned char thumbnail,
                                         unsigned char autoRotate, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                         unsigned char option, unsigned char preview, VekZProgress* progress,
                                         unsigned char openOption) {
  if (file == nullptr) return nullptr;
  tOSXFileSpec spec;
  if (!spec.InitializeWithFSSpec(*file)) return nullptr;
  // The spec is a local object, so the pointer handed over is valid only until this call returns.
  return VekEVelmor::Read(&spec, param, thumbnail, autoRotate, format, option, preview, progress, openOption);
}

// Unlike Read, this makes no null check of its own: a null file goes on to VekEVelmor, as does the
// argument named unused.
VekEImageServerTccb* CPhotoBrowser::ReadDNGofVELMOR(VekYPathSpecA* file, const VekEVelmorDevelopParameter* settings,
                                                    unsigned char thumbnail, unsigned char autoRotate,
                                                    VekEImageTypeDefine::_PIXEL_FORMAT format, unsigned char option,
                                                    unsigned char preview, VekZProgress* progress,
                                                    VekZWBCalc* calculator, unsigned char unused,
                                                    const _VEKZRECT* rect,
                                                    VekZObjContainer<VekEDevelopISManager>* manager) {
  return VekEVelmor::ReadDNGofVELMOR(file, settings, thumbnail, autoRotate, format, option, preview, progress,
                                     calculator, unused, rect, manager);
}
