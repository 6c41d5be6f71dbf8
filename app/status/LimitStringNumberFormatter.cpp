/*
 * Vets a base name in two stages: length and forbidden characters at each edit, the folder names
 * when editing ends.
 */
#include "LimitStringNumberFormatter.h"

bool LimitStringNumberFormatter::IsPartialStringValid(const std::string& partial,
                                                      std::optional<std::string>& newText,
                                                      std::string* /*error*/) {
  int64_t characters = 0;
  for (unsigned char c : partial) {
    if (c == '/' || c == '\0') return false;
    if ((c & 0xC0) != 0x80) ++characters;  // every byte but a UTF-8 continuation starts one
  }
  return characters <= limitStringNumber;
}

bool LimitStringNumberFormatter::GetObjectValue(std::string& value, const std::string& text,
                                                std::string* /*error*/) {
  // The partial check lets these two pass, because a longer name such as ".a" has to begin with a
  // dot.
  if (text == "." || text == "..") return false;
  value = text;
  return true;
}
