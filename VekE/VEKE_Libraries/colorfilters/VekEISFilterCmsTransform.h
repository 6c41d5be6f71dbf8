// VekEISFilterCmsTransform: converts the pixels of a 32-bit (BGRA) or 48-bit (BGR) source
// through the host's colour transform (VekZcmsTransform) and always serves 32-bit BGRA
// pixels, range 0..255.
//
// Reading: each line is read into a line of the stage's own (allocated at the open, freed at
// the close) and converted with one call of the transform straight into the caller's line.
// Without a transform a 32-bit source's lines pass through unchanged; a 48-bit source without
// a transform is refused at the open (its 6-byte pixels cannot fill a 4-byte line).
//
// Cache key: the source's key, then the object type and what the transform makes of one
// probe colour (so transforms that treat the probe alike share cached results).
//
// Statuses: 0; -1 for an unknown source format, an empty read rectangle, no memory, a 48-bit
// source without a transform, a read before the open, a conversion that failed; the source's
// statuses unchanged. Threads: one reader at a time (the filter base's read lock); the
// transform is shared and is called from the reading thread.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZcmsTransform.h"

class VekEISFilterCmsTransform : public VekEImageServerFilter {
 public:
  VekEISFilterCmsTransform() = default;
  // Lets the transform reference go, frees the lines.
  ~VekEISFilterCmsTransform() override;

  int32_t GetObjectType() const override { return 3160; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_32; }
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // 0 in all four channels.
  _VEKZPIXEL64 GetPixelMinValue() const override;
  // 255 in all four channels.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // Allocates the line for the remembered source format over the read rectangle's width,
  // then opens the filter base. -1 without a source format, for an empty rectangle, without
  // memory, or for a 48-bit source without a transform; else the base's status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line, converted (see the class comment); null skips a source line.
  int16_t GetLine(void* dst) override;
  // Closes the base and frees both lines; the base's status.
  int16_t CloseSequentialRead() override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Formats 32 and 48 are taken (and remembered), null detaches (0); any other: -1, nothing
  // changes.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slot ----
  // Shares the holder's transform (an empty holder lets the held one go). Set it before the
  // read opens. 0.
  virtual int16_t SetCmsTransform(VekZObjContainer<VekZcmsTransform> transform);

  // ---- members ----
  int32_t m_SrcPixelFormat = -1;
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZBuffer<_VEKZPIXEL32> m_Line32;
  VekZBuffer<_VEKZPIXEL48> m_Line48;
  VekZObjContainer<VekZcmsTransform> m_Transform;
};
