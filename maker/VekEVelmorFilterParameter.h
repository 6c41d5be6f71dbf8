// VekEVelmorFilterParameter: what VekEVelmor::Filter does to a developed image, in four
// independent groups, each with its own enable flag:
//   resize to a rectangle  only the width (right - left) and height (bottom - top) count;
//   resize to a size       stored, copied and returned; no filter reads it;
//   rotate and mirror      angle in degrees (a multiple of 90), mirror 1 upside-down,
//                          2 left-right, any other value none;
//   YCbCr tuning           hue and tune-colour steps, each -4 .. +4.
// Setters store what they are given (Filter checks the values) and return 0; getters fill
// every out pointer that is not null and return 0.
#pragma once

#include <cstdint>

#include "VekZRect.h"

class VekEVelmorFilterParameter {
 public:
  static constexpr int32_t kDefaultSize = 1024;

  VekEVelmorFilterParameter();
  VekEVelmorFilterParameter(const VekEVelmorFilterParameter& other);
  virtual ~VekEVelmorFilterParameter();

  // ---- operations, in this order ----
  virtual VekEVelmorFilterParameter& operator=(const VekEVelmorFilterParameter& other);
  // Every group off with its default values. 0.
  virtual int16_t Init();
  virtual int16_t SetReSize(const unsigned char& enable, const VekZRect& rect);
  virtual int16_t GetReSize(unsigned char* enable, VekZRect* rect) const;
  virtual int16_t SetReSize(const unsigned char& enable, const int32_t& size);
  virtual int16_t GetReSize(unsigned char* enable, int32_t* size) const;
  virtual int16_t SetRotateMirror(const unsigned char& enable, const int32_t& angle, const int32_t& mirror);
  virtual int16_t GetRotateMirror(unsigned char* enable, int32_t* angle, int32_t* mirror) const;
  virtual int16_t SetYCbCr(const unsigned char& enable, const int32_t& hue, int32_t tuneColor);
  virtual int16_t GetYCbCr(unsigned char* enable, int32_t* hue, int32_t* tuneColor) const;

  // ---- members, in group order ----
  unsigned char m_bReSizeRect = 0;
  VekZRect m_ReSizeRect;
  unsigned char m_bReSizeSize = 0;
  int32_t m_ReSizeSize = kDefaultSize;
  unsigned char m_bRotateMirror = 0;
  int32_t m_RotateAng = 0;
  int32_t m_Mirror = 0;
  unsigned char m_bYCbCr = 0;
  int32_t m_YCbCrHue = 0;
  int32_t m_YCbCrTuneColor = 0;
};
