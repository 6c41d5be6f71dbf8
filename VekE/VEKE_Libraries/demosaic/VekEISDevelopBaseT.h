// VekEISDevelopBaseT: the base of the raw-develop stages. It binds a row-window filter
// (always VekEImageServerFilterBuffer) to one source pixel format and one output pixel format
// at compile time: the stage reports its output format, size and bits without code of its
// own, and a source of any other format is refused when the stage is linked.
//
//   Base       the buffer base class (VekEImageServerFilterBuffer);
//   SrcFormat  the _PIXEL_FORMAT code the stage reads;
//   DstFormat  the _PIXEL_FORMAT code the stage delivers;
//   DstBytes   the size of one delivered pixel in bytes.
//
// Everything else (rectangles, colour address, minimum and maximum values, image record,
// cache keys, reading) is the base's, so the minimum and maximum still answer with the
// source's values when the output format differs. GetObjectType stays pure: each concrete
// stage answers its own code.
//
// Threads: the pixel queries are constant; SetSrc is called while a chain is built, never
// during an open read.
#pragma once

#include <cstdint>

#include "VekEImageServer.h"
#include "VekEImageTypeDefine.h"

template <class Base, int32_t SrcFormat, int32_t DstFormat, int32_t DstBytes>
class VekEISDevelopBaseT : public Base {
 public:
  static constexpr int32_t kSrcFormat = SrcFormat;
  static constexpr int32_t kDstFormat = DstFormat;
  static constexpr int32_t kDstBytes = DstBytes;

  VekEISDevelopBaseT() = default;
  ~VekEISDevelopBaseT() override = default;

  // The delivered format, size and bits (8 x size), whatever the source.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(DstFormat);
  }
  int32_t GetPixelBits() const override { return 8 * DstBytes; }
  int32_t GetPixelBytes() const override { return DstBytes; }

  // Null detaches the source: 0. A server whose pixel format is SrcFormat is attached (the
  // base's status, 0); any other is refused with -1 and the stage keeps the source it had.
  // SetSrcISContainer goes through here, so a refused server is not held either. The format
  // is compared only now, not again at a later read.
  int16_t SetSrc(VekEImageServer* src) override {
    if (src == nullptr) return Base::SetSrc(nullptr);
    if (static_cast<int32_t>(src->GetPixelFormat()) != SrcFormat) return -1;
    return Base::SetSrc(src);
  }
};
