// The reference-counted text element shared by VekZStringEx2 and VekZStringEx2ST. Its
// capacity (terminator included) grows in multiples of 64 bytes. An element shared by two
// or more holders must not be changed; the string classes copy it first.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStringEx2Element : public VekZObjContents {
 public:
  static int32_t m_DefaultBufferExpandStepBytes;  // 64

  // The text (null reads as empty); capacity = length + 1 rounded up.
  explicit VekZStringEx2Element(const char* s);
  // At most n bytes of s, stopping at its terminator; capacity = n + 1 rounded up, the rest
  // zero-filled; length = that of the stored text.
  VekZStringEx2Element(const char* s, int32_t n);
  // A copy of other's text with capacity max(other's capacity, minimum), not rounded.
  VekZStringEx2Element(const VekZStringEx2Element& other, int32_t minimum);
  ~VekZStringEx2Element() override;

  // Replaces the text by n bytes of s (n < 0: strlen(s)); s may point into this text. The
  // array grows (rounded) when too small. 0, or -1 when it cannot (the text is unchanged).
  int32_t ReplaceString(const char* s, int32_t n);
  // Appends n bytes of s (n < 0: strlen(s)); s may point into this text. 0, or -1 when the
  // array cannot grow or is not owned (nothing appended).
  int32_t AppendString(const char* s, int32_t n = -1);

  const char* GetText() const { return m_Buffer.GetPtr() ? m_Buffer.GetPtr() : ""; }
  char* GetData() { return m_Buffer.GetPtr(); }
  int32_t GetLength() const { return m_Length; }
  int32_t GetCapacity() const { return m_Buffer.GetCount(); }
  // Sets the length, writing the terminator at n (n is kept below the capacity); n < 0
  // takes the length of the zero-terminated text.
  void SetLength(int32_t n);

  // need rounded up to the step; -1 when that does not fit a signed 32-bit count.
  static int32_t RoundCapacity(int64_t need);

 private:
  void InitFrom(const char* s, int32_t n, int32_t capacity);

  VekZBuffer<char> m_Buffer;
  int32_t m_Length = 0;
};
