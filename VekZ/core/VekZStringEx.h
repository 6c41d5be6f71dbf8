// The library's text builder: a string with a stored length and spare capacity that grows
// in steps (default 256 bytes), so that many appends do not reallocate each time. No lock:
// one builder belongs to one thread at a time. When an array cannot be had the builder
// reads as the empty text.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekZString;

class VekZStringEx : public VekZBuffer<char> {
 public:
  VekZStringEx();
  VekZStringEx(const char* s);
  explicit VekZStringEx(const VekZString& s);
  // Same capacity, text, length and step.
  VekZStringEx(const VekZStringEx& other);

  VekZStringEx& operator=(const char* s);
  VekZStringEx& operator=(const VekZStringEx& other);
  VekZStringEx& operator+=(const char* s);
  VekZStringEx& operator+=(char c);

  // The text; an empty builder reads as the empty text.
  operator const char*() const;
  int32_t GetLength() const { return m_Length; }

  int32_t GetBufferExpandStepBytes() const { return m_BufferExpandStepBytes; }
  // -1 and no change for a step below 1.
  int32_t SetBufferExpandStepBytes(int32_t step);
  static int32_t GetDefaultBufferExpandStepBytes() { return m_DefaultBufferExpandStepBytes; }
  // -1 and no change for a step of 0 or less; builders made later take it.
  static int32_t SetDefaultBufferExpandStepBytes(int32_t step);

 private:
  int32_t Round(int64_t need) const;
  void Append(const char* s, int32_t n);

  int32_t m_Length = 0;
  int32_t m_BufferExpandStepBytes;
  static int32_t m_DefaultBufferExpandStepBytes;
};
