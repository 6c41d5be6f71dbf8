// The camera maker's capture settings: codes passed on as stored, the ISO table, bracketing
// and the lens-name table.
#include <cstring>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZTiffExifVelmor.h"

namespace {

constexpr int32_t kVelmorISOTable[25] = {25,  32,  40,  50,   64,   80,   100,  125,  160,  200,  250,  320, 400,
                                         500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400};

// The lens names by kind and lens number (placeholder names of ours); numbers that share a
// lens share its name.
struct VelmorLensRow {
  int32_t kind;
  uint16_t number;
  const char* name;
};
constexpr VelmorLensRow kVelmorLenses[] = {
    {3, 17, "VL Prime 3-17"},     {3, 18, "VL Prime 3-18"},     {3, 19, "VL Prime 3-19"},
    {3, 20, "VL Prime 3-20"},     {3, 21, "VL Prime 3-21/22"},  {3, 22, "VL Prime 3-21/22"},
    {3, 23, "VL Prime 3-23"},     {3, 24, "VL Prime 3-24"},     {3, 25, "VL Prime 3-25"},
    {3, 26, "VL Prime 3-26"},     {3, 27, "VL Prime 3-27"},     {3, 28, "VL Prime 3-28"},
    {3, 29, "VL Prime 3-29"},     {3, 30, "VL Prime 3-30"},     {3, 31, "VL Prime 3-31/32"},
    {3, 32, "VL Prime 3-31/32"},  {3, 33, "VL Prime 3-33"},     {3, 34, "VL Prime 3-34"},
    {3, 35, "VL Prime 3-35"},     {3, 38, "VL Prime 3-38"},     {3, 39, "VL Prime 3-39"},
    {3, 40, "VL Prime 3-40"},     {3, 41, "VL Prime 3-41"},     {3, 50, "VL Prime 3-50"},
    {3, 52, "VL Prime 3-52"},     {3, 53, "VL Prime 3-53"},
    {4, 1, "VL Zoom 4-1"},        {4, 2, "VL Zoom 4-2"},        {4, 3, "VL Zoom 4-3"},
    {4, 4, "VL Zoom 4-4"},        {4, 5, "VL Zoom 4-5"},        {4, 6, "VL Zoom 4-6"},
    {4, 7, "VL Zoom 4-7"},        {4, 8, "VL Zoom 4-8"},        {4, 9, "VL Zoom 4-9"},
    {4, 10, "VL Zoom 4-10"},      {4, 11, "VL Zoom 4-11"},      {4, 12, "VL Zoom 4-12"},
    {4, 13, "VL Zoom 4-13"},      {4, 14, "VL Zoom 4-14"},      {4, 15, "VL Zoom 4-15"},
    {4, 16, "VL Zoom 4-16"},      {4, 21, "VL Zoom 4-21"},      {4, 32, "VL Zoom 4-32"},
    {4, 48, "VL Zoom 4-48"},      {4, 64, "VL Zoom 4-64"},      {4, 96, "VL Zoom 4-96"},
    {4, 128, "VL Zoom 4-128"},    {4, 160, "VL Zoom 4-160"},    {4, 192, "VL Zoom 4-192"},
    {4, 224, "VL Zoom 4-224"},    {4, 254, "VL Zoom 4-254"},
    {5, 1, "VL Macro 5-1"},       {5, 2, "VL Macro 5-2"},       {5, 3, "VL Macro 5-3"},
    {5, 4, "VL Macro 5-4"},       {5, 5, "VL Macro 5-5"},       {5, 6, "VL Macro 5-6"},
    {5, 7, "VL Macro 5-7"},       {5, 8, "VL Macro 5-8"},       {5, 9, "VL Macro 5-9"},
    {5, 10, "VL Macro 5-10"},     {5, 11, "VL Macro 5-11"},     {5, 12, "VL Macro 5-12"},
    {5, 13, "VL Macro 5-13"},     {5, 14, "VL Macro 5-14"},     {5, 15, "VL Macro 5-15/16"},
    {5, 16, "VL Macro 5-15/16"},
    {6, 1, "VL Compact 6-1/2"},   {6, 2, "VL Compact 6-1/2"},   {6, 3, "VL Compact 6-3"},
    {6, 4, "VL Compact 6-4"},     {6, 5, "VL Compact 6-5/6"},   {6, 6, "VL Compact 6-5/6"},
    {6, 7, "VL Compact 6-7"},     {6, 8, "VL Compact 6-8"},     {6, 9, "VL Compact 6-9"},
    {6, 10, "VL Compact 6-10"},   {6, 13, "VL Compact 6-13/14"}, {6, 14, "VL Compact 6-13/14"},
    {7, 243, "VL Adapter 7-243"}, {7, 244, "VL Adapter 7-244"},
};

}  // namespace

int16_t VekZTiffExifVelmor::GetShortSetting(uint16_t number, int32_t* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(number, FT_SHORT, 1);
  if (!tag) return -1;
  uint16_t v;
  std::memcpy(&v, tag->GetValuePtr(), sizeof v);
  *out = v;
  return 0;
}

// The common pattern of the short-valued settings: the code, or -1 when not recorded; 0.
#define VELMOR_SHORT_SETTING(getter, tagNumber, type)            \
  int16_t VekZTiffExifVelmor::getter(type* out) const {          \
    int32_t v = -1;                                              \
    if (GetShortSetting(tagNumber, &v) != 0) v = -1;             \
    if (out) *out = static_cast<type>(v);                        \
    return 0;                                                    \
  }
VELMOR_SHORT_SETTING(GetImageQuality, 0x0008, _VRW_IMAGE_QUALITY)
VELMOR_SHORT_SETTING(GetStrobeSetting, 0x000C, _VRW_STROBE_SETTING)
VELMOR_SHORT_SETTING(GetAutoFocusSetting, 0x000D, _VRW_AF_SETTING)
VELMOR_SHORT_SETTING(GetUserSetLight, 0x0019, _VRW_USERSET_LIGHT)
VELMOR_SHORT_SETTING(GetSaturation, 0x001F, _VRW_SATURATION)
VELMOR_SHORT_SETTING(GetContrast, 0x0020, _VRW_CONTRAST)
VELMOR_SHORT_SETTING(GetSharpness, 0x0021, _VRW_SHARPNESS)
#undef VELMOR_SHORT_SETTING

// Settings whose missing tag is a failure with the output untouched.
#define VELMOR_SHORT_SETTING_OR_FAIL(getter, tagNumber, type) \
  int16_t VekZTiffExifVelmor::getter(type* out) const {       \
    int32_t v = -1;                                           \
    if (GetShortSetting(tagNumber, &v) != 0) return -1;       \
    if (out) *out = static_cast<type>(v);                     \
    return 0;                                                 \
  }
VELMOR_SHORT_SETTING_OR_FAIL(GetCameraHue, 0x0067, _VRW_HUE)
VELMOR_SHORT_SETTING_OR_FAIL(GetFilterEffect, 0x0073, _VRW_FILTER_EFFECT)
VELMOR_SHORT_SETTING_OR_FAIL(GetTuneColor, 0x0074, _VRW_TUNE_COLOR)
#undef VELMOR_SHORT_SETTING_OR_FAIL

// Byte-valued settings: byte 0 of a tag of the listed type.
#define VELMOR_BYTE_SETTING(getter, tagNumber, fieldType, type)      \
  int16_t VekZTiffExifVelmor::getter(type* out) const {              \
    const VekZTiffExifTag* tag = FindMakerNoteTag(tagNumber, fieldType, 1); \
    if (!tag || !out) return -1;                                     \
    *out = static_cast<type>(tag->GetValuePtr()[0]);                 \
    return 0;                                                        \
  }
VELMOR_BYTE_SETTING(GetDRangeExpansion, 0x0069, FT_UNDEFINED, _VRW_DRANGE_EXPANSION)
VELMOR_BYTE_SETTING(GetSuperSharpness, 0x0070, FT_BYTE, _VRW_SUPER_SHARPNESS)
VELMOR_BYTE_SETTING(GetHighSensNR, 0x0071, FT_BYTE, _VRW_HIGHSENS_NR)
#undef VELMOR_BYTE_SETTING

int16_t VekZTiffExifVelmor::GetAutoFocusArea(uint16_t* out) const {
  int32_t v = 0;
  if (GetShortSetting(0x000E, &v) != 0) v = 0;
  if (out) *out = static_cast<uint16_t>(v);
  return 0;
}

int16_t VekZTiffExifVelmor::GetISOSpeedRatingsValue(int16_t* index) const {
  int32_t v = -1;
  if (GetShortSetting(0x0014, &v) != 0) v = -1;
  if (index) *index = static_cast<int16_t>(v);
  return 0;
}

int16_t VekZTiffExifVelmor::GetISOSpeedRatings(int32_t* iso) const {
  int32_t v = -1;
  if (GetShortSetting(0x0014, &v) != 0 || v < 0 || v > 24 || !iso) return -1;
  *iso = kVelmorISOTable[v];
  return 0;
}

int16_t VekZTiffExifVelmor::GetImageResolution(int16_t* first, int16_t* second) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0009, FT_SHORT, 1);
  if (!tag || !first || !second) return -1;
  uint16_t v[2] = {0, 0xFFFF};
  std::memcpy(v, tag->GetValuePtr(), (tag->GetCount() >= 2 && tag->GetValueBytes() >= 4 ? 2 : 1) * sizeof(uint16_t));
  *first = static_cast<int16_t>(v[0]);
  *second = static_cast<int16_t>(v[1]);
  return 0;
}

int16_t VekZTiffExifVelmor::GetExposureSetting(_VRW_EXPOSURESET_MODE* mode, _VRW_EXPOSURESET_PROG* prog,
                                               _VRW_EXPOSURESET_STEP* step) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0033, FT_BYTE, 3);
  const uint8_t* p = tag ? tag->GetValuePtr() : nullptr;
  if (mode) *mode = static_cast<_VRW_EXPOSURESET_MODE>(p ? p[0] : -1);
  if (prog) *prog = static_cast<_VRW_EXPOSURESET_PROG>(p ? p[1] : -1);
  if (step) *step = static_cast<_VRW_EXPOSURESET_STEP>(p ? p[2] : -1);
  return 0;
}

int16_t VekZTiffExifVelmor::GetDriveSetting(_VRW_DRIVESET_CONTINUOUS* continuous, _VRW_DRIVESET_TIMER* timer,
                                            _VRW_DRIVESET_REMOTE* remote, _VRW_DRIVESET_MULTI* multi) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0034, FT_BYTE, 4);
  const uint8_t* p = tag ? tag->GetValuePtr() : nullptr;
  if (continuous) *continuous = static_cast<_VRW_DRIVESET_CONTINUOUS>(p ? p[0] : -1);
  if (timer) *timer = static_cast<_VRW_DRIVESET_TIMER>(p ? p[1] : -1);
  if (remote) *remote = static_cast<_VRW_DRIVESET_REMOTE>(p ? p[2] : -1);
  if (multi) *multi = static_cast<_VRW_DRIVESET_MULTI>(p ? p[3] : -1);
  return 0;
}

int16_t VekZTiffExifVelmor::GetSoftwareImageQuality(_VRW_SOFTWAREIMAGEQUALITYMODE_NO* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x005B, FT_UNDEFINED, 2);
  if (!tag) return -1;
  if (out) *out = static_cast<_VRW_SOFTWAREIMAGEQUALITYMODE_NO>(VekZEndianBig::GetWORD(tag->GetValuePtr()));
  return 0;
}

int16_t VekZTiffExifVelmor::GetVibrationInfo(VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x005C, FT_BYTE, 4);
  if (!tag || !out) return -1;
  const int32_t n = tag->GetValueBytes();
  if (!out->Alloc(n)) return -1;
  std::memcpy(out->GetPtr(), tag->GetValuePtr(), static_cast<size_t>(n));
  return 0;
}

int16_t VekZTiffExifVelmor::GetCompletionPortrait(_VRW_COMPLETION_PORTRAIT* out) const {
  const _VRW_KB_MODEL_NUMBER body = GetBody();
  if (IsTargetModelAfterZB513(body)) {
    int32_t v = -1;
    const int16_t status = GetShortSetting(0x004F, &v);
    if (out) *out = static_cast<_VRW_COMPLETION_PORTRAIT>(status == 0 ? v : -1);
    return status == 0 ? 0 : -1;
  }
  if (body == VRW_KB_ZB513) {
    if (out) *out = static_cast<_VRW_COMPLETION_PORTRAIT>(0);
    return 0;
  }
  return -1;
}

int16_t VekZTiffExifVelmor::GetBracket(int16_t* step, uint8_t* extended, _VRW_ENBRACKET_TYPE* type,
                                       int16_t* extendedValue) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0018, FT_SHORT, 1);
  if (!tag) return -1;
  uint16_t v[2];
  std::memcpy(v, tag->GetValuePtr(), sizeof v[0]);
  if (step) *step = static_cast<int16_t>(v[0]);
  if (extended) *extended = 0;
  if (GetBody() != VRW_KB_ZB617 || tag->GetCount() < 2 || tag->GetValueBytes() < 4) return -1;
  std::memcpy(v, tag->GetValuePtr(), sizeof v);
  if (extended) *extended = 1;
  if (type) *type = static_cast<_VRW_ENBRACKET_TYPE>(v[1] >> 8);
  if (extendedValue) *extendedValue = static_cast<int16_t>(v[1] & 0xFF);
  return 0;
}

int16_t VekZTiffExifVelmor::Get35mmLensInfo(_VRW_35MM_LENS_KIND* kind, uint16_t* number) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x003F, FT_BYTE, 2);
  int32_t k = 0;
  uint16_t n = 0;
  if (tag) {
    const uint8_t* p = tag->GetValuePtr();
    k = p[0];
    n = tag->GetValueBytes() == 2 ? p[1] : static_cast<uint16_t>(p[1] + 256 * p[2]);
  }
  if (kind) *kind = static_cast<_VRW_35MM_LENS_KIND>(k);
  if (number) *number = n;
  return 0;
}

int16_t VekZTiffExifVelmor::GetLensName(VekZString* out, const _VRW_35MM_LENS_KIND& kind, const uint16_t& number) {
  if (kind > 7) return 0;
  if (kind < 3) return -2;
  for (const VelmorLensRow& row : kVelmorLenses) {
    if (row.kind != kind || row.number != number) continue;
    if (out) *out = row.name;
    return 0;
  }
  return -2;
}

int16_t VekZTiffExifVelmor::GetLensName(VekZString* out) const {
  _VRW_35MM_LENS_KIND kind = VRW_35MM_LENS_KIND_NONE;
  uint16_t number = 0;
  Get35mmLensInfo(&kind, &number);
  return GetLensName(out, kind, number);
}
