// The class library's text traits: a record of size, face, justification, transfer mode,
// colour and font (by number, or by name when the number is -1), kept as 'Txtr' resources.
#pragma once

#include <cstdint>

#include "Fonts.h"

struct TextTraitsRecord {
  int16_t size;
  int16_t style;
  int16_t justification;
  int16_t mode;
  RGBColor color;
  int16_t fontNumber;
  unsigned char fontName[256];
};

constexpr uint32_t kTextTraitsResType = 0x54787472;  // 'Txtr'
constexpr int16_t kTextTraitsFontUnknown = -1;

class UTextTraits {
 public:
  // Resource id 0: the system font at its default size; a missing or short resource leaves
  // the same defaults and answers false.
  static bool LoadTextTraits(TextTraitsRecord& rec, int16_t resID);
  // Parses the big-endian resource bytes; false when they are short.
  static bool ParseTextTraits(TextTraitsRecord& rec, const uint8_t* data, int32_t size);
  // Sets the current port's font, face, size, mode and foreground colour.
  static void SetPortTextTraits(const TextTraitsRecord& rec);
  static void Default(TextTraitsRecord& rec);
};
