/*
 * Turns 'Txtr' resource bytes into a text-traits record and applies such a record to the current
 * port. LoadTextTraits fetches the resource and hands its bytes to ParseTextTraits; both start
 * from Default, so the record is usable even when they answer false.
 */
#include "TextTraits.h"

#include <algorithm>
#include <cstring>

#include "PowerPlant.h"

namespace {
int16_t TraitsWord(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
}  // namespace

void UTextTraits::Default(TextTraitsRecord& rec) {
  std::memset(&rec, 0, sizeof rec);
  rec.size = GetDefFontSize();
  rec.mode = srcOr;
  rec.fontNumber = GetSysFont();
}

bool UTextTraits::ParseTextTraits(TextTraitsRecord& rec, const uint8_t* data, int32_t size) {
  Default(rec);
  if (!data || size < 17) return false;
  rec.size = TraitsWord(data);
  rec.style = TraitsWord(data + 2);
  rec.justification = TraitsWord(data + 4);
  rec.mode = TraitsWord(data + 6);
  rec.color = RGBColor{uint16_t(TraitsWord(data + 8)), uint16_t(TraitsWord(data + 10)), uint16_t(TraitsWord(data + 12))};
  rec.fontNumber = TraitsWord(data + 14);
  // The fixed fields take 16 bytes and the name's length byte makes 17. A length beyond the data
  // is cut: 20 bytes claiming 10 letters give 3.
  int32_t n = std::min<int32_t>(data[16], size - 17);
  rec.fontName[0] = uint8_t(n);
  std::memcpy(rec.fontName + 1, data + 17, size_t(n));
  return true;
}

bool UTextTraits::LoadTextTraits(TextTraitsRecord& rec, int16_t resID) {
  Default(rec);
  if (resID == 0) return true;
  Handle h = GetResource(kTextTraitsResType, resID);
  if (!h) return false;
  return ParseTextTraits(rec, reinterpret_cast<const uint8_t*>(*h), GetHandleSize(h));
}

void UTextTraits::SetPortTextTraits(const TextTraitsRecord& rec) {
  int16_t font = rec.fontNumber;
  // The number found by name goes into a local, so the record keeps its -1.
  if (font == kTextTraitsFontUnknown) GetFNum(rec.fontName, &font);
  TextFont(font);
  TextFace(rec.style);
  TextSize(rec.size);
  TextMode(rec.mode);
  RGBForeColor(&rec.color);
}
