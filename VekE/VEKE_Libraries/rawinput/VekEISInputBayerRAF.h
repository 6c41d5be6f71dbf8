// VekEISInputBayerRAF: the Bayer input of Fuji RAF files, whose photosites lie on a grid turned
// by 45 degrees (staggered CFA layouts 3 and 5, aspect 10). The main raw block, and for
// dual-sample sensors a second block, hold W x H 16-bit samples, stored plainly or each as 4
// skipped bytes and a bzip2 stream decompressed whole on the first line request. Format 17 (or
// 16) serves the main samples; 47 serves both samples of a site. Object type 2070.
// Threads: as the storage input; the decompressed planes are filled by the first line request
// under the storage input's lock and kept until CloseInternal.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekEISInputBayerRAF : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_RAF = 2070 };

  VekEISInputBayerRAF();
  ~VekEISInputBayerRAF() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_RAF; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return VekZBV2TypeDefine::_COLORADDRESS(0); }
  // 3 for layout 0, else 5.
  int32_t GetCFALayout() const override { return m_Layout == 0 ? 3 : 5; }
  int32_t GetAspectType() const override { return 10; }
  bool IsOverheadPartialGet() const override { return false; }
  VekEImageServerInput* NewMySelf() const override;
  // The base's open; a rotated-family file then takes orientation 6. The base's status.
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override;

  // -1 for a container that is not Fuji's, no playback record, a format the file does not
  // have, an empty image or no line memory for format 47; SetRawInfo's and the base's
  // statuses passed up. An unknown photosite layout opens; its lines fail with -1.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 for missing blocks, an unknown layout, another compression, columns outside the image,
  // a compressed block shorter than 5 bytes or beyond the file, or a failed decompression
  // (the next request tries again); -3 / -2 for format 47 without line memory or second
  // plane (compressed); storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line memory and both planes; 0.
  int16_t CloseInternal() override;
  // The base's sub image, else for kinds of 0xF00700 the embedded JPEG.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 16; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // count samples at offset into samples, then to host order. Storage statuses or 0.
  int16_t ReadLine(VekZStorage* storage, int64_t offset, unsigned short* samples, int64_t count) const;
  // count samples of source into samples, then to host order. 0.
  int16_t ReadLine(unsigned short* samples, const unsigned short* source, int64_t count) const;

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  int32_t m_RawOffset = -1;
  int32_t m_RawLength = -1;
  bool m_BigEndian = false;
  int32_t m_ExtOffset = -1;
  int32_t m_ExtLength = -1;
  int32_t m_Layout = -1;
  int32_t m_CameraID = -1;
  uint32_t m_CompatCode = 0;
  int32_t m_CompressType = 0;
  VekZBuffer<unsigned short> m_LineA;
  VekZBuffer<unsigned short> m_LineB;
  VekZBuffer<unsigned short> m_Plane;
  VekZBuffer<unsigned short> m_ExtPlane;
  bool m_Rotated = false;
};
