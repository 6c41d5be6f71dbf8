// VekEImageServerFilterFrontEnd: the converter at the start of a chain. It takes lines with
// 8-bit channels (24 or 32 bits a pixel) or four 16-bit channels (64 bits), scales them to the
// 16-bit working format (48 or 64 bits) with a chosen maximum and applies the front part of a
// camera colour profile when it holds one. The profile can come automatically from the
// source's image information (on after construction).
//
// Statuses: 0, -1 (refused setting, no source, empty rectangle, a source format it cannot
// convert, no memory), the source's or the profile's status.
//
// Threads: the filter base's read lock is held from open to close; the profile copy is the
// server's own and never the caller's.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"

class VekZColorProfile;

class VekEImageServerFilterFrontEnd : public VekEImageServerFilter {
 public:
  VekEImageServerFilterFrontEnd();
  // Frees the profile copy and the line buffer.
  ~VekEImageServerFilterFrontEnd() override;

  int32_t GetObjectType() const override;
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // 0 in every channel.
  _VEKZPIXEL64 GetPixelMinValue() const override;
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // rect null: the valid rectangle. 0, -1 for an empty rectangle or no line buffer (no source
  // included), or the filter base's status (the line buffer then stays until the close).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next source line converted (null: consumed). -1 without an open read or a source, or
  // for a source format other than 24, 32 and 64; the source's or the profile's status.
  int16_t GetLine(void* dst) override;
  // Frees the line buffer; -1 without a source, else the source's close status.
  int16_t CloseSequentialRead() override;
  // Stores the source; with the automatic profile on and a profile in the source's record a
  // copy of it is taken (the automatic flag stays on). A null source only clears it.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // 48 or 64: 0; anything else -1, nothing changes.
  virtual int16_t SetPixelFormat(VekEImageTypeDefine::_PIXEL_FORMAT format);
  // -1 unless the three colour channels are equal; else all four are stored. 0.
  virtual int16_t SetPixelMaxValue(const _VEKZPIXEL64& maximum);
  // Frees the held copy; a profile is copied and given this server's colour-limit factors.
  // Turns the automatic profile off. 0.
  virtual int16_t SetProfile(const VekZColorProfile* profile);
  virtual int16_t SetAutoProfileBySrc(uint8_t flag);
  virtual uint8_t GetAutoProfileBySrc() const;
  // A value overrides the source's maximum; null clears the override. 0.
  virtual int16_t SetPixelMaxValueSrc(const _VEKZPIXEL64* maximum);
  // Luminance factor 0 (flag set) or -1; hue factor 128. 0.
  virtual int16_t SetHueSaveColorLimit(uint8_t flag);
  // 1 when the luminance factor is 0 or more.
  virtual uint8_t GetHueSaveColorLimit() const;

  // ---- not virtual ----
  // Stores both factors; they reach the profile at the next SetProfile. 0.
  int16_t SetColorLimit(int32_t luminance, int32_t hue);
  int32_t GetColorLimitLuminanceFact() const { return m_ColorLimitLuminanceFact; }
  int32_t GetColorLimitHueFact() const { return m_ColorLimitHueFact; }
  // The override when set, else the source's maximum, else 0.
  _VEKZPIXEL64 GetPixelMaxValueSrc() const;
  // The held profile copy, or null.
  const VekZColorProfile* GetProfile() const { return m_pProfile; }

  // For a reader that converts this server's 8-bit source values itself (a back end reading
  // straight from it): true while the open read takes 32-bit source lines into 48-bit ones
  // without a profile, its rectangle wholly in the source's image.
  bool ReadsPlain32BitLines() const;
  // The next source line as the source gives it (the read's width x 4 bytes) into line, with
  // the line accounting of GetLine and nothing converted. line must not be null. -1 without an
  // open read or a source; the source's status (line then holds what the source left in it).
  int16_t GetSourceLine(void* line);

  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZColorProfile* m_pProfile = nullptr;  // owned copy
  VekZBuffer<unsigned char> m_LineBuffer;  // one source line
  VekEImageTypeDefine::_PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_48;
  _VEKZPIXEL64 m_PixelMaxValue{65535, 65535, 65535, 65535};
  uint8_t m_bAutoProfileBySrc = 1;
  int32_t m_ColorLimitLuminanceFact = -1;
  int32_t m_ColorLimitHueFact = -1;
  _VEKZPIXEL64 m_PixelMaxValueSrc{0, 0, 0, 0};
  uint8_t m_bPixelMaxValueSrc = 0;

 protected:
  // Allocates the line buffer for width source pixels, zeroed: false without a source or memory.
  bool AllocLineBuffer(int32_t width);
};
