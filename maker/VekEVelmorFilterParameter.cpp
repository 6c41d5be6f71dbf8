// The parameter record of the maker's post-develop filter.
#include "VekEVelmorFilterParameter.h"

// Goes through Init, so a new record and a reset one share one set of defaults. Inside a
// constructor the call runs this class's own Init, even if a derived class overrides it.
VekEVelmorFilterParameter::VekEVelmorFilterParameter() { Init(); }

// The members first take their in-class defaults, then the assignment overwrites them, so a field
// missing from operator= would silently stay at its default in a copy.
VekEVelmorFilterParameter::VekEVelmorFilterParameter(const VekEVelmorFilterParameter& other) { *this = other; }

VekEVelmorFilterParameter::~VekEVelmorFilterParameter() = default;

VekEVelmorFilterParameter& VekEVelmorFilterParameter::operator=(const VekEVelmorFilterParameter& other) {
  if (this == &other) return *this;
  m_bReSizeRect = other.m_bReSizeRect;
  m_ReSizeRect = other.m_ReSizeRect;
  m_bReSizeSize = other.m_bReSizeSize;
  m_ReSizeSize = other.m_ReSizeSize;
  m_bRotateMirror = other.m_bRotateMirror;
  m_RotateAng = other.m_RotateAng;
  m_Mirror = other.m_Mirror;
  m_bYCbCr = other.m_bYCbCr;
  m_YCbCrHue = other.m_YCbCrHue;
  m_YCbCrTuneColor = other.m_YCbCrTuneColor;
  return *this;
}

int16_t VekEVelmorFilterParameter::Init() {
  m_bReSizeRect = 0;
  m_ReSizeRect = VekZRect(0, 0, 0, 0);
  m_bReSizeSize = 0;
  m_ReSizeSize = kDefaultSize;
  m_bRotateMirror = 0;
  m_RotateAng = 0;
  m_Mirror = 0;
  m_bYCbCr = 0;
  m_YCbCrHue = 0;
  m_YCbCrTuneColor = 0;
  return 0;
}

// Switches only the rectangle group; the size group keeps its own flag and value. After Init the
// rectangle is 0 by 0, so enabling the group with it makes Filter return null.
int16_t VekEVelmorFilterParameter::SetReSize(const unsigned char& enable, const VekZRect& rect) {
  m_bReSizeRect = enable;
  m_ReSizeRect = rect;
  return 0;
}

int16_t VekEVelmorFilterParameter::GetReSize(unsigned char* enable, VekZRect* rect) const {
  if (enable != nullptr) *enable = m_bReSizeRect;
  if (rect != nullptr) *rect = m_ReSizeRect;
  return 0;
}

int16_t VekEVelmorFilterParameter::SetReSize(const unsigned char& enable, const int32_t& size) {
  m_bReSizeSize = enable;
  m_ReSizeSize = size;
  return 0;
}

int16_t VekEVelmorFilterParameter::GetReSize(unsigned char* enable, int32_t* size) const {
  if (enable != nullptr) *enable = m_bReSizeSize;
  if (size != nullptr) *size = m_ReSizeSize;
  return 0;
}

// The angle is passed on unchecked; if the rotation stage refuses it, Filter returns null. With
// the flag at 0, Filter ignores both values.
int16_t VekEVelmorFilterParameter::SetRotateMirror(const unsigned char& enable, const int32_t& angle,
                                                   const int32_t& mirror) {
  m_bRotateMirror = enable;
  m_RotateAng = angle;
  m_Mirror = mirror;
  return 0;
}

int16_t VekEVelmorFilterParameter::GetRotateMirror(unsigned char* enable, int32_t* angle, int32_t* mirror) const {
  if (enable != nullptr) *enable = m_bRotateMirror;
  if (angle != nullptr) *angle = m_RotateAng;
  if (mirror != nullptr) *mirror = m_Mirror;
  return 0;
}

// Filter uses each step plus 4 as a table index: hue -4 reads entry 0, which is -20 degrees. Steps
// outside the range make it return null, but only while the flag is set.
int16_t VekEVelmorFilterParameter::SetYCbCr(const unsigned char& enable, const int32_t& hue, int32_t tuneColor) {
  m_bYCbCr = enable;
  m_YCbCrHue = hue;
  m_YCbCrTuneColor = tuneColor;
  return 0;
}

int16_t VekEVelmorFilterParameter::GetYCbCr(unsigned char* enable, int32_t* hue, int32_t* tuneColor) const {
  if (enable != nullptr) *enable = m_bYCbCr;
  if (hue != nullptr) *hue = m_YCbCrHue;
  if (tuneColor != nullptr) *tuneColor = m_YCbCrTuneColor;
  return 0;
}
