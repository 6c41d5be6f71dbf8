// VekEImageServerInput: the base of every image server that produces an image from outside
// the chain (a file, a storage, a caller's buffer). It adds to the image-server base what
// only inputs have: opening and closing a source, embedded sub-images (thumbnails and
// previews) with their rotation, a linearisation curve, an intermediate sub-image number, an
// extracted sub-image, an active image rectangle, the per-camera adjustment of the develop
// parameters and the develop graph's global cache.
//
// Every operation here is a default: it fails with -1, answers that there is nothing, or
// forwards to another operation; derived inputs replace what they support. The storage input
// (VekEImageServerInputStorage) derives from this class and gives open/close their meaning.
//
// Statuses: 0 success, -1 the defaults' refusals, a callee's status passed up unchanged.
// Threads: the setters are meant for the thread that builds the chain.
#pragma once

#include <cstdint>

#include "VekEImageServer.h"
#include "VekEImageTypeDefine.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZTiffExifTypeDefine.h"

class VekBRawReadParam;
class VekEGlobalTccbCacheElement;
class VekYPathSpecA;
class VekZCnvPolyLine;
class VekZStorage;
template <class T>
class VekZBuffer;
template <class T>
class VekZCacheMan;

class VekEImageServerInput : public VekEImageServer {
 public:
  typedef VekEImageTypeDefine::_PIXEL_FORMAT _PIXEL_FORMAT;
  typedef VekEImageTypeDefine::_SUBIMAGE_KIND _SUBIMAGE_KIND;
  typedef VekZTiffExifTypeDefine::_ORIENTATION _ORIENTATION;
  typedef VekZTiffExifTypeDefine::_COLORSPACE _COLORSPACE;

  // Object types of the inputs (GetObjectType).
  enum _INPUT_OBJECT_TYPE : int32_t {
    OT_INPUT_STORAGE = 1010,
    OT_INPUT_TIFF = 1100,
    OT_INPUT_TIFF2 = 1110,
    OT_INPUT_JPEG = 1200,
    OT_INPUT_JPEG2 = 1210,
    OT_INPUT_PSD = 1300,
    OT_INPUT_TCCB_FIRST = 1500,
    OT_INPUT_TCCB_LAST = 1520,
    OT_INPUT_RAWDEVELOP_FIRST = 1600,
    OT_INPUT_RAWDEVELOP_LAST = 1760,
    OT_INPUT_BAYER_FIRST = 2010,
    OT_INPUT_BAYER_VRW = 2010,
    OT_INPUT_BAYER_CRW = 2030,
    OT_INPUT_BAYER_DCR = 2090,
    OT_INPUT_BAYER_LAST = 2170,
    OT_INPUT_BAYER_DNG = 2300,
    OT_INPUT_DEVELOP_TIFF = 2310,
    OT_INPUT_DEVELOP_JPEG = 2320,
    OT_INPUT_BAYER_GP = 2400,
    OT_INPUT_BAYER_OWN = 2401,
    OT_INPUT_BAYER_FILTER = 2500,
  };

  // DS-mode flag 0, no active rectangle, no global cache.
  VekEImageServerInput();
  // Releases nothing of its own; the image-server base releases its parts.
  ~VekEImageServerInput() override;

  // ---- replaced operations of the image-server base ----
  // -1: an input's image information is set by the input itself when it opens (through the
  // image-server base's own SetImageInfo), never from outside; the record stays as it was.
  int16_t SetImageInfo(const VekEImageInfo* info) override;
  // true: reading part of an input costs about as much as reading it from the top.
  bool IsOverheadPartialGet() const override;

  // ---- added operations, in slot order ----
  // Whether the develop chain must scan the real pixel maximum: writes 1.0 to factor (when
  // given) and answers 0 here.
  virtual uint8_t IsNeedScanMax(double* factor) const;
  // A newly constructed, closed input of the caller's own class; the caller owns it.
  virtual VekEImageServerInput* NewMySelf() const = 0;
  // The sub-image of the open input (kinds accepted as a mask, n the automatic pyramid value
  // the new server receives, -1 for none): an empty holder here.
  virtual VekZObjContainer<VekEImageServer> CreateSubImageIS(_SUBIMAGE_KIND kind, int32_t n);
  // OpenFile with the path's file-access object, the format and flag 1.
  virtual int16_t OpenPath(const VekYPathSpecA& path, _PIXEL_FORMAT format);
  // Opens the input on a file (the platform's file-access object, untyped). The flag is
  // passed on to the reader; 0 or a status.
  virtual int16_t OpenFile(const void* file, _PIXEL_FORMAT format, uint8_t flag) = 0;
  virtual int16_t CloseFile() = 0;
  // The sub-image of a file: opens this input on it (format -2, flag 1), takes the sub-image
  // of the open input and closes the file again; empty when the open fails.
  virtual VekZObjContainer<VekEImageServer> CreateSubImageIS(const void* file, _SUBIMAGE_KIND kind, int32_t n);
  // The file variant with the path's file-access object.
  virtual VekZObjContainer<VekEImageServer> CreateSubImageIS(const VekYPathSpecA& path, _SUBIMAGE_KIND kind,
                                                             int32_t n);
  // The file variant's sub-image, then InsertRotateIS; -1 when no sub-image was found.
  virtual int16_t CreateSubImageISWithRotateFromFile(VekZObjContainer<VekEImageServer>* out, const void* file,
                                                     _SUBIMAGE_KIND kind, int32_t n, uint8_t rotate,
                                                     _ORIENTATION orientation);
  virtual int16_t CreateSubImageISWithRotateFromFile(VekZObjContainer<VekEImageServer>* out,
                                                     const VekYPathSpecA& path, _SUBIMAGE_KIND kind, int32_t n,
                                                     uint8_t rotate, _ORIENTATION orientation);
  // Puts the source, turned upright, into out: the source's own orientation (when rotate is
  // set and the source has image information, else 1) combined with the given one; upright
  // gives the source itself (one more reference), anything else a rotate-and-mirror filter
  // over it. 0; -1 for an empty source or a filter that cannot be made (out unchanged).
  virtual int16_t InsertRotateIS(VekZObjContainer<VekEImageServer>* out, VekZObjContainer<VekEImageServer> source,
                                 uint8_t rotate, _ORIENTATION orientation);
  // Opens the input on a storage (not owned; it must outlive the open input): -1 here.
  virtual int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format);
  // -1 here.
  virtual int16_t Close();
  // The storage of the open input; null here.
  virtual VekZStorage* GetStorage();
  // The input's linearisation curve and the colour space it belongs to: -1 (none) here.
  virtual int16_t GetLinearizationCurve(VekZCnvPolyLine* curve, _COLORSPACE* colorSpace) const;
  virtual int16_t SetLinearizationCurve(const VekZCnvPolyLine& curve);
  // The storage variant's sub-image, then InsertRotateIS. Here (an input without a storage
  // reader) the storage is not read: -1 with out unchanged.
  virtual int16_t CreateSubImageISWithRotate(VekZObjContainer<VekEImageServer>* out, VekZStorage* storage,
                                             _SUBIMAGE_KIND kind, int32_t n, uint8_t rotate,
                                             _ORIENTATION orientation);
  // Which full image of a multi-image file to read: 0 accepted, any other -1 here.
  virtual int16_t SetIntermediateSubImageNo(int32_t n);
  // -1: no intermediate sub-image of that kind.
  virtual int32_t GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const;
  // The encoded bytes of an embedded sub-image: -1 (none) here.
  virtual int16_t GetExtractedSubImage(VekZBuffer<unsigned char>* data, _SUBIMAGE_KIND kind);
  // The active rectangle when its width and height are both at least 1, else GetImageRect.
  virtual VekZRect GetImageActiveRect() const;
  // Writes camera-specific defaults into the develop parameters: 0, nothing changed, here.
  virtual int16_t ModifyIndivisualParam(VekBRawReadParam* param);
  // Keeps the develop graph's global cache (not owned, null allowed). 0.
  virtual int16_t SetGlobalCache(VekZCacheMan<VekEGlobalTccbCacheElement>* cache);

  // Sets the active rectangle (null clears it to zeros) without checking it. 0.
  int16_t SetImageActiveRect(const _VEKZRECT* rect);

  // ---- members ----
  uint8_t m_bDSMode = 0;                                           // set by the develop graph
  VekZRect m_ActiveRect;                                           // empty: none set
  VekZCacheMan<VekEGlobalTccbCacheElement>* m_pGlobalCache = nullptr;  // not owned
};
