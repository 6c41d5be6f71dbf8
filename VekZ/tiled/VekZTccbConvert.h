// Converters from one tiled buffer into another that the converter makes itself, and the
// shared holder through which the tiled-buffer elements keep one.
//
// VekZTccbConvertBase copies (same pixel size); VekZTccbConvert64to32 turns 64-bit pixels
// into 32-bit ones through a colour converter. Converters have no lock and no scratch in
// members: one converter may be used by one thread at a time; the buffers lock themselves.
// Holders are reference-counted without synchronisation (one thread at a time).
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZColorConvert;
class VekZFileFormat;
class VekZTccb;

class VekZTccbConvertBase {
 public:
  VekZTccbConvertBase() = default;
  VekZTccbConvertBase(const VekZTccbConvertBase&) = default;
  VekZTccbConvertBase& operator=(const VekZTccbConvertBase&) = delete;
  virtual ~VekZTccbConvertBase() = default;

  // An empty buffer of src's kind (pixel size, block geometry, default colour), appended to
  // src's section; the caller owns it. Null when it cannot be made.
  virtual VekZTccb* CreateTccbTarget(VekZTccb* src);
  // Brings rect of target up to date from src. done receives the rectangle actually
  // converted ((0, 0, 0, 0) on failure). 0 or the copy's status.
  virtual int16_t ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done);
  // A new converter of the same class and settings; the caller owns it.
  virtual VekZTccbConvertBase* Dup() const;
  // Converters are never saved: -1, the file untouched.
  virtual int16_t WriteTo(VekZFileFormat* file);
  virtual int16_t ReadFrom(VekZFileFormat* file);
};

class VekZTccbConvert64to32 : public VekZTccbConvertBase {
 public:
  VekZTccbConvert64to32() = default;
  // Holds a duplicate of the other's colour converter (none when it has none).
  VekZTccbConvert64to32(const VekZTccbConvert64to32& other);
  ~VekZTccbConvert64to32() override;

  // A 4-byte buffer whose default colour is the conversion of src's default colour
  // (opaque black without a colour converter), appended to src's section with a default
  // page of its own. Null when the default page cannot be read or the buffer made.
  VekZTccb* CreateTccbTarget(VekZTccb* src) override;
  // -1 without a colour converter (done untouched), for a source not of 8 bytes or a
  // target not of 4 bytes per pixel, or a rectangle empty both ways. Converts whole blocks
  // of both buffers and reports them in done. -10409, a line's or the converter's status.
  int16_t ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done) override;
  VekZTccbConvertBase* Dup() const override;
  int16_t WriteTo(VekZFileFormat* file) override;
  int16_t ReadFrom(VekZFileFormat* file) override;
  // Holds a duplicate of convert (not null; the caller keeps its own). 0, or -10003.
  virtual int16_t SetConvert(const VekZColorConvert* convert);

  const VekZColorConvert* GetConvert() const { return m_pConvert; }

 private:
  VekZColorConvert* m_pConvert = nullptr;  // owned
};

// The shared holder of one converter. Dup adds a reference; Delete drops one and destroys
// the holder with the last; GetConvertForModify gives the caller a private holder first.
class VekZTccbConvertElement {
 public:
  // Holds convert->Dup() (convert not null; the caller keeps its own). Count 1.
  explicit VekZTccbConvertElement(const VekZTccbConvertBase* convert);
  ~VekZTccbConvertElement();
  VekZTccbConvertElement(const VekZTccbConvertElement&) = delete;
  VekZTccbConvertElement& operator=(const VekZTccbConvertElement&) = delete;

  // As the constructor; the converter held before is not released.
  void Init(const VekZTccbConvertBase* convert);
  VekZTccbConvertElement* Dup() const;
  VekZTccbConvertBase* GetConvertForReference() const { return m_pConvert; }
  // The converter private to the holder at *holder: a shared holder loses one reference and
  // *holder becomes a new holder of a duplicate. Null without converter or for a count of
  // 0 or less.
  static VekZTccbConvertBase* GetConvertForModify(VekZTccbConvertElement** holder);
  // Drops one reference: 0, or -1 for a count of 0 or less (nothing done).
  static int16_t Delete(VekZTccbConvertElement* holder);

  int32_t GetRefCount() const { return m_RefCount; }

 private:
  mutable int32_t m_RefCount = 1;
  VekZTccbConvertBase* m_pConvert = nullptr;  // owned
};
