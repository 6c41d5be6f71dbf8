// The platform text layer objects: the text layer (VekZBSText) drawn with real glyphs. The
// text becomes a picture in a validated face at 12 points with the justification (one line
// per CR, LF or CR LF; two-byte characters of the system script, CP932), the picture is drawn
// at three times the fitted size into an off-screen world and reduced into the text image,
// and the image is coloured with the text colour and an opacity from the ink coverage. The
// raster cache and the rendering are the text layer's (VekZ/layers).
//
// The text image is made for the mapping in force: at the size of the whole picture under
// that mapping, and made again when the mapping's scale changes, so that a piece rasterised
// anywhere takes the image's pixels at its own place. An image wider or taller than a world
// can be (32767 pixels) is made at a reduced scale and stretched over the frame.
//
// VekYBSText2IF and VekYBSText4 add nothing; VekYBSText4 reports kind 13, the kind the tile
// host makes (VekXTccbHost::CreateBSText4). Only the text is saved: face, justification,
// visible rectangle and colour are the creator's.
//
// Threads: one thread at a time, as every layer object; m_Text has its own lock. Drawing goes
// through the thread's current port, which is restored.
#pragma once

#include <cstdint>

#include "CString.h"
#include "QuickDraw.h"
#include "VekMGWorld32.h"
#include "VekZDIBHeader.h"
#include "VekZBSText.h"
#include "VekZString.h"

class VekYBSText : public VekZBSText {
 public:
  // The largest side of a world (16-bit coordinates).
  static constexpr int32_t kWorldLimit = 32767;
  // The picture is drawn at this many times the fitted size, then reduced.
  static constexpr int32_t kOversample = 3;

  explicit VekYBSText(VekZTccb* cache);
  // The source's face, justification, text, visible rectangle, style and colour; the image
  // and the picture are made again when needed.
  VekYBSText(const VekYBSText& other);
  ~VekYBSText() override;
  VekZBSBase* Dup() const override { return new VekYBSText(*this); }

  // VekZBSText::SetText (the cache goes only for other bytes), then this object's copy; the
  // image and the picture are dropped. 0, or 1 without memory.
  int16_t SetText(const unsigned char* text, unsigned char flag) override;
  // Each drops the image and the picture; the cache stays.
  void SetJustificateMode(unsigned char mode, signed char unused = 0);
  unsigned char GetJustificateMode() const { return m_JustificateMode; }
  void SetFacename(const CString& name, unsigned char unused = 0);
  const CString& GetFacename() const { return m_FaceName; }
  // Used by the next image that is made.
  void SetTextColor(const tagVEK_WRGBQUAD& colour) { m_TextColor = colour; }
  tagVEK_WRGBQUAD GetTextColor() const { return m_TextColor; }
  void SetColorType(int32_t) {}
  int32_t GetColorType() const { return 0; }
  // The part of the text shown, in the text's coordinates; empty: all of it.
  virtual void SetVisibleRect(VekZRect rect) { m_VisibleRect = rect; }
  VekZRect GetVisibleRect() const { return m_VisibleRect; }
  // Justification 255, no visible rectangle, plain, orientation 0, opaque black.
  void InitializeInternal();
  // Lines of the text (breaks at CR, LF, CR LF; none inside a two-byte character); 0 empty.
  virtual int32_t GetLineCount() const;

  int16_t PrepareRendering(uint8_t forDisplay) const override { return VekZBSBase::PrepareRendering(forDisplay); }
  int16_t ExitRendering() const override { return VekZBSText::ExitRendering(); }
  // The picture's frame, one pixel larger to the right and below ((0, 0, 0, 0) without a
  // picture); width and height exchanged for an orientation whose integer part is not 0.
  VekZRect GetValidRect() const override;
  // Copies the text image (made or made again for mapping's scale) into rect of dst; what
  // lies outside a visible rectangle is transparent. 0, 1 without memory, a fill's status.
  int16_t Rasterize(VekZTccb* dst, const VekZRect& rect, const VekZMapping2& mapping) const override;

  // An empty or unknown face becomes the application font's name; the system font's name
  // stays.
  void ValidateFontName(VekZString& name) const;
  // The picture of the text: 0, or 1 without text or memory.
  int16_t CreatePicture() const;
  // The text image for a frame on the destination: 0, or 1 without picture or memory.
  int16_t CreateGWorld(const VekZRect& frame) const;
  // Fills rect of dst with one pixel value of dst's size: 0, -1 without line access.
  static int16_t FillArea(VekZTccb* dst, const VekZRect& rect, const void* value);

  // The image's coverage: opacity of a pixel with ink (0..255) at the colour's opacity.
  static uint8_t Coverage(uint8_t ink, uint8_t opacity) { return static_cast<uint8_t>((ink * opacity + 127) / 255); }

  PicHandle GetPicture() const { return m_Picture; }
  const VekMGWorld32& GetWorld() const { return m_World; }

 protected:
  void DropImage() const;

  mutable VekMGWorld32 m_World;
  mutable PicHandle m_Picture = nullptr;
  VekZString m_Text;
  CString m_FaceName;
  unsigned char m_JustificateMode = 255;
  VekZRect m_VisibleRect;
  uint8_t m_bBold = 0;
  uint8_t m_bItalic = 0;
  double m_Orientation = 0.0;
  tagVEK_WRGBQUAD m_TextColor{0, 0, 0, 255};
  // What the image was made for: the frame on the destination and the world's size; a frame
  // beyond the world limit is stretched from a smaller world.
  mutable VekZRect m_WorldFrame;
};

class VekYBSText2IF : public VekYBSText {
 public:
  using VekYBSText::VekYBSText;
  VekYBSText2IF(const VekYBSText2IF& other) = default;
  VekZBSBase* Dup() const override { return new VekYBSText2IF(*this); }
};

class VekYBSText4 : public VekYBSText2IF {
 public:
  using VekYBSText2IF::VekYBSText2IF;
  VekYBSText4(const VekYBSText4& other) = default;
  VekZBSBase* Dup() const override { return new VekYBSText4(*this); }
  _BSTYPE GetBSType() const override { return kBSTypeText4; }
};
