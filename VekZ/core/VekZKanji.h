// Helpers for byte strings in Shift-JIS (code page 932): a lead byte starts a two-byte
// character whose second byte may look like an ASCII character (0x5C among them), so
// searches, case changes and comparisons step over two-byte characters as units. A lead
// byte directly before the terminating zero counts as a one-byte character. All static.
#pragma once

#include <cstdint>

class VekZKanji {
 public:
  // Class of every byte: bit 4 marks a lead byte (0x81-0x9F, 0xE0-0xFC), bit 8 a valid
  // second byte (0x40-0x7E, 0x80-0xFC).
  static const uint8_t m_kc_table[256];
  // Collation weights of the bytes 0x00-0x7F for file names: control bytes, then signs,
  // digits and letters (case-insensitive).
  static const uint16_t s_table[128];

  static bool IsLeadByte(uint8_t b) { return (m_kc_table[b] & 4) != 0; }

  // 1 when the byte at the index is the first (iskkanji1) or second (iskkanji2) byte of a
  // two-byte character, else 0.
  static int iskkanji1(const char* text, int index);
  static int iskkanji2(const char* text, int index);
  // Index of the first occurrence of c as a character of its own; -1 when none or c is 0.
  static int jstrfind(const char* text, char c);
  // Index of the first occurrence of the pattern; an empty pattern is found at the end.
  static int jstrfind(const char* text, const char* pattern);
  // Index of the last occurrence of c as a character of its own; -1 when none.
  static int jstrReverseFind(const char* text, char c);
  // Case change of the one-byte characters in place; returns the text.
  static char* jstrlwr(char* text);
  static char* jstrupr(char* text);
  // Case-insensitive order of one-byte characters, two-byte characters compared exactly
  // (bytes as signed values); 0x7FFFFFFF when either text is null.
  static int32_t jstricmp(const char* a, const char* b);
  // Sort order of two file names (the texts themselves; null reads as empty), byte-wise by the collation
  // weights, bytes from 0x80 after all others, a name before its extensions. A strict weak
  // order: equal names (up to letter case) compare 0, two empty names included.
  static int CompareCollectFilename(const void* a, const void* b);
};
