// The text part of the platform base: measuring text in the current port and pictures of
// texts. VekMBase (platform/views) is the whole base; code below the views reaches these
// through this class.
#pragma once

#include <cstdint>

#include "VekMBaseCanvas.h"

struct TextTraitsRecord;
class VekMTextStyle;

class VekMBaseText : public VekMBaseCanvas {
 public:
  // Text measuring in the current port and text pictures. Lines end at CR, LF or CR LF;
  // two-byte characters are stepped over.
  static int16_t GetTextHeight(bool withLeading);
  static int16_t GetTextHeight(const TextTraitsRecord& traits, bool withLeading);
  static int16_t GetTextHeight(int16_t traitsID, bool withLeading);
  static int32_t GetTextLength(const char* text);
  static int32_t GetLines(const char* text);
  static const char* GetNthLine(const char* text, int32_t n);
  static Rect CalcTextBounds(const char* text, bool withLeading);
  static PicHandle CreateNewTextImagePicture(const char* text, const VekMTextStyle* style, int16_t justification,
                                             bool withLeading);
};
