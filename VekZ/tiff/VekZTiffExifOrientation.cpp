// Orientation arithmetic: combining, inverting and converting the Exif orientation codes,
// carrying points and rectangles between the stored and the shown image, the ini names, and
// the orientation of the container and of a written stream.
#include <cstring>

#include "VekZIniFileIO.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTypes.h"

// Treats the codes 1 to 8 as a turn with an optional mirror, and splits, rebuilds, chains, undoes
// and applies them to coordinates. Lookup tables are indexed by code minus 1, so the functions
// using them check the code first. The angle and mirror tables, AddTbl and the coordinate cases
// describe the same eight transforms and must stay in agreement. The container methods work on tag
// 274, and DirectWriteOrientation can chain a stored code with a new one.
const VekZTiffExif::OrientationName VekZTiffExif::s_OrientationEnumTable[9] = {
    {"TOPLEFT_TO_TOPRIGHT", 1},       {"TOPRIGHT_TO_TOPLEFT", 2},       {"BOTTOMRIGHT_TO_BOTTOMLEFT", 3},
    {"BOTTOMLEFT_TO_BOTTOMRIGHT", 4}, {"TOPLEFT_TO_BOTTOMLEFT", 5},     {"TOPRIGHT_TO_BOTTOMRIGHT", 6},
    {"BOTTOMRIGHT_TO_TOPRIGHT", 7},   {"BOTTOMLEFT_TO_TOPLEFT", 8},     {nullptr, -1}};

namespace {

// Clockwise degrees, applied after the left-right mirror that kMirrors flags. Code 5 is therefore
// mirror, then -90; turning first and mirroring second would be code 7.
const int32_t kAngles[8] = {0, 0, 180, 180, -90, 90, 90, -90};
const uint8_t kMirrors[8] = {0, 1, 0, 1, 1, 0, 1, 0};

// Row a, column b is the one code equal to applying a first and b second. The order matters: 6
// then 2 gives 5, but 2 then 6 gives 7.
const int32_t AddTbl[8][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 8, 7, 6, 5}, {3, 4, 1, 2, 7, 8, 5, 6},
                              {4, 3, 2, 1, 6, 5, 8, 7}, {5, 6, 7, 8, 1, 2, 3, 4}, {6, 5, 8, 7, 4, 3, 2, 1},
                              {7, 8, 5, 6, 3, 4, 1, 2}, {8, 7, 6, 5, 2, 1, 4, 3}};

}  // namespace

int16_t VekZTiffExif::CalcOrientation(int32_t orientation, int32_t* angle, uint8_t* mirror) {
  if (!IsValidOrientation(orientation)) return -1;
  if (angle) *angle = kAngles[orientation - 1];
  if (mirror) *mirror = kMirrors[orientation - 1];
  return 0;
}

// Inverse of the split above. Only the listed angles are known, with 270 and -90 equal; 360 gives
// -1.
int32_t VekZTiffExif::CalcOrientation(int32_t angle, uint8_t mirror) {
  switch (angle) {
    case 0: return mirror ? 2 : 1;
    case 90: return mirror ? 7 : 6;
    case 180: return mirror ? 4 : 3;
    case 270:
    case -90: return mirror ? 5 : 8;
    default: return -1;
  }
}

int32_t VekZTiffExif::ConvOrientation(int32_t value, uint8_t fallback) {
  if (IsValidOrientation(value)) return value;
  return fallback ? 1 : -1;
}

int32_t VekZTiffExif::AddOrientation(int32_t a, int32_t b) {
  if (!IsValidOrientation(a) || !IsValidOrientation(b)) return -1;
  return AddTbl[a - 1][b - 1];
}

int32_t VekZTiffExif::ReverseOrientation(int32_t a) {
  if (!IsValidOrientation(a)) return -1;
  // Only the plain quarter turns undo each other; every other code is its own inverse, for example
  // 5 followed by 5 is 1.
  return a == 6 ? 8 : a == 8 ? 6 : a;
}

int32_t VekZTiffExif::DiffOrientation(int32_t a, int32_t b) {
  if (!IsValidOrientation(a) || !IsValidOrientation(b)) return -1;
  // Undoes a, then applies b, which gives the step leading from a to b. For a = 6 and b = 3 this
  // is 8 then 3, so 6, and 6 followed by 6 is indeed 3.
  return AddOrientation(ReverseOrientation(a), b);
}

_VEKZPOINT VekZTiffExif::ConvPoint(const _VEKZRECT& r, const _VEKZPOINT& p, int32_t orientation,
                                   const _VEKZPOINT& offset) {
  const int32_t rx = p.x - r.left, ry = p.y - r.top;
  // Distances from the far edges; the -1 is there because right and bottom are exclusive. In a 4 x
  // 3 rectangle at 0,0 the point (1,0) has my = 2, so code 6 takes it to (2,1) before the offset
  // is added.
  const int32_t mx = r.right - p.x - 1, my = r.bottom - p.y - 1;
  _VEKZPOINT q = {rx, ry};
  switch (orientation) {
    case 2: q = {mx, ry}; break;
    case 3: q = {mx, my}; break;
    case 4: q = {rx, my}; break;
    case 5: q = {ry, rx}; break;
    case 6: q = {my, rx}; break;
    case 7: q = {my, mx}; break;
    case 8: q = {ry, mx}; break;
    default: break;
  }
  q.x += offset.x;
  q.y += offset.y;
  return q;
}

// Works on edges, so no -1 is needed, and a flipped axis swaps its two edges to keep left below
// right. With frame (0,0,100,50) and code 6, (10,5,30,20) becomes (30,10,45,30). An unknown code
// returns r unchanged.
_VEKZRECT VekZTiffExif::CalcRectOnOrientationConvert(const _VEKZRECT& r, const _VEKZRECT& f, int32_t orientation) {
  const int32_t dL = r.left - f.left, dR = r.right - f.left, dT = r.top - f.top, dB = r.bottom - f.top;
  _VEKZRECT q = r;
  switch (orientation) {
    case 2: q = {f.right - dR, r.top, f.right - dL, r.bottom}; break;
    case 3: q = {f.right - dR, f.bottom - dB, f.right - dL, f.bottom - dT}; break;
    case 4: q = {r.left, f.bottom - dB, r.right, f.bottom - dT}; break;
    case 5: q = {f.left + dT, f.top + dL, f.left + dB, f.top + dR}; break;
    case 6: q = {f.bottom - dB, f.top + dL, f.bottom - dT, f.top + dR}; break;
    case 7: q = {f.bottom - dB, f.right - dR, f.bottom - dT, f.right - dL}; break;
    case 8: q = {f.left + dT, f.right - dR, f.left + dB, f.right - dL}; break;
    default: break;
  }
  return q;
}

int32_t VekZTiffExif::GetOrientation(int32_t index) const {
  int32_t v = 0;
  const VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, index);
  return ifd && ifd->SearchSingleValue(&v, 274) == 0 ? v : -1;
}

int16_t VekZTiffExif::GetOrientation(int32_t* angle, uint8_t* mirror, int32_t index) const {
  // A missing tag arrives as -1, which fails the range check there, so both outputs stay
  // untouched.
  return CalcOrientation(GetOrientation(index), angle, mirror);
}

int16_t VekZTiffExif::ReplaceOrientation(int32_t orientation, int32_t index) {
  VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, index);
  if (!ifd) return 1;
  return ifd->ReplaceOrientation(orientation);
}

int16_t VekZTiffExif::InsertOrReplaceOrientation(int32_t orientation, int32_t index) {
  VekZTiffExifTag tag;
  if (tag.SetSHORT(274, static_cast<uint16_t>(orientation)) != 0) return -1;
  return InsertOrReplaceTag(tag, index);
}

int16_t VekZTiffExif::WriteOrientation(VekZIniFileIOSection* section, const char* key, int32_t orientation) {
  if (!section) return -1;
  // The null name ends the table before its -1 is compared, so an orientation of -1 matches no row
  // and nothing is set.
  for (const OrientationName* e = s_OrientationEnumTable; e->name; ++e)
    if (e->value == orientation) return section->SetItem(key, e->name, -1, 1);
  return -1;
}

int32_t VekZTiffExif::ReadOrientation(const VekZIniFileIOSection* section, const char* key,
                                      int32_t defaultOrientation) {
  if (!section || !key) return defaultOrientation;
  VekZString value;
  int32_t index = -1;
  if (section->SearchItem(key, &value, &index) != 0 || index < 0) return defaultOrientation;
  // The name ends at the first space, tab or comma, so text behind it is ignored. The comparison
  // is case-sensitive, and a bare number gives the default.
  const VekZString name = value.SpanExcluding(" \t,");
  for (const OrientationName* e = s_OrientationEnumTable; e->name; ++e)
    if (std::strcmp(name, e->name) == 0) return e->value;
  return defaultOrientation;
}

int16_t VekZTiffExif::DirectWriteOrientation(VekZStorage* storage, int32_t orientation, uint8_t add,
                                             int32_t* outOrientation) {
  VekZTiffExifTag stored;
  // The tag must already exist; any other status returns before the storage is used.
  int16_t status = SearchTag(&stored, 0, 274, nullptr);
  if (status != 0) return status;
  int32_t value = orientation;
  if (add) {
    int32_t current = 0;
    status = stored.GetSingleValue(&current, 0);
    if (status != 0) return status;
    // A stored or resulting code outside 1 .. 8 has no turn to combine: nothing is written.
    value = AddOrientation(current, orientation);
    if (value < 0) return -1;
  }
  VekZTiffExifTag tag;
  if (tag.SetSHORT(274, static_cast<uint16_t>(value)) != 0) return -1;
  status = DirectWriteTag(storage, tag, 0);
  // Reported only after the write succeeded; on failure the caller's variable keeps its value.
  if (status == 0 && outOrientation) *outOrientation = value;
  return status;
}
