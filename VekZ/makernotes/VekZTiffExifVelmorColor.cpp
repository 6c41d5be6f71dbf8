// The camera maker's colour data: stored matrices, the camera and sensor matrices, the
// matrix list with the mode-parameter table, filter effects and fine colour control.
#include <cstring>

#include "VekZEndian.h"
#include "VekZTiffExifVelmor.h"

namespace {

// Rows as the matrix maps a column vector.
constexpr double kVelmorColorMatrixDefault[3][3] = {
    {1.2976, -0.1976, -0.0999}, {-0.1125, 1.2135, -0.101}, {-0.0202, -0.7581, 1.7783}};
// Each row sums to 1 within rounding, so equal channel values come out equal and grey stays grey;
// changed coefficients have to keep that.
constexpr double kVelmorSensorMatrixDefault[3][3] = {
    {1.38218706927127, -0.385887024745702, 0.003699955474433},
    {-0.104423588313069, 1.30709443120072, -0.202670842887647},
    {-0.0116847760395819, -0.216960226261646, 1.22864500230123}};
// Weights of each filter effect, the same for every output channel.
constexpr double kVelmorFilterEffects[9][3] = {
    {0.11328125, 0.5859375, 0.30078125}, {-0.25, 1.5, -0.25},         {-0.6015625, 0.80078125, 0.80078125},
    {-0.6015625, 0.6015625, 1.0},        {-0.25, -0.25, 1.5},         {0.80078125, -0.6015625, 0.80078125},
    {1.5, -0.25, -0.25},                 {0.80078125, 0.80078125, -0.6015625}, {-2.0, 1.5, 1.5}};

VekZMatrix3 VelmorRows(const double rows[3][3]) {
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
  return m;
}

// Nine stored values s0 .. s8 in 1/8192: s8 goes to (0, 0), s7 to (0, 1), down to s0 at (2, 2).
VekZMatrix3 VelmorStoredMatrix(const int16_t s[9]) {
  VekZMatrix3 m;
  // The index 8 - 3r - c walks the stored values backwards: (1, 2) takes s3. Dividing by 8192
  // gives a range from -4 to just under 4, so a stored 8192 is 1.0 and -1024 is -0.125.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = s[8 - 3 * r - c] / 8192.0;
  return m;
}

}  // namespace

int16_t VekZTiffExifVelmor::SetMatFromUNDEFINED(VekZMatrix3* out, const VekZBuffer<uint8_t>& bytes, int32_t offset) {
  // The end is computed in 64 bits, so a large offset cannot wrap past the test. On failure the
  // target matrix is left as it was.
  if (!out || !bytes.GetPtr() || offset < 0 || int64_t{offset} + 18 > bytes.GetCount()) return -1;
  int16_t s[9];
  // The cast restores the sign of the unsigned word: 0xFC00 becomes -1024.
  for (int i = 0; i < 9; ++i) s[i] = static_cast<int16_t>(VekZEndianBig::GetWORD(bytes.GetPtr() + offset + 2 * i));
  *out = VelmorStoredMatrix(s);
  return 0;
}

int16_t VekZTiffExifVelmor::GetColorMatrix(_VEKZMATRIX3* sRGB, _VEKZMATRIX3* adobeRGB) const {
  const VekZTiffExifTag* first = FindMakerNoteTag(0x0203, FT_SSHORT, 9);
  const VekZTiffExifTag* second = FindMakerNoteTag(0x0204, FT_SSHORT, 9);
  int16_t s[9];
  // Both tags are needed. With one alone, both outputs get the default, so a stored matrix is
  // never paired with a default one.
  if (first && second) {
    // SSHORT values are copied without a byte swap, unlike the matrices inside UNDEFINED tags. The
    // one buffer serves both tags, so the first matrix has to be built before the second copy.
    std::memcpy(s, first->GetValuePtr(), sizeof s);
    if (sRGB) *sRGB = VelmorStoredMatrix(s);
    std::memcpy(s, second->GetValuePtr(), sizeof s);
    if (adobeRGB) *adobeRGB = VelmorStoredMatrix(s);
    return 0;
  }
  const VekZMatrix3 m = VelmorRows(kVelmorColorMatrixDefault);
  if (sRGB) *sRGB = m;
  if (adobeRGB) *adobeRGB = m;
  return 0;
}

int16_t VekZTiffExifVelmor::GetColorMatrixUserSelect(_VEKZMATRIX3* out) const {
  int32_t select = -1;
  // Unlike GetColorMatrix there is no default here: a missing or other selection, or a missing
  // matrix tag, is a failure, so the caller can tell that no usable matrix was recorded.
  if (SearchMakerNoteSingleValue(&select, 0, 0x0037) != 0 || (select != 0 && select != 1)) return -1;
  const VekZTiffExifTag* tag = FindMakerNoteTag(select == 0 ? 0x0203 : 0x0204, FT_SSHORT, 9);
  if (!tag || !out) return -1;
  int16_t s[9];
  std::memcpy(s, tag->GetValuePtr(), sizeof s);
  *out = VelmorStoredMatrix(s);
  return 0;
}

int16_t VekZTiffExifVelmor::GetColorMatrixList(uint32_t* count, VekZBuffer<VekZMatrix3>& list) const {
  // The layout is a 32-bit count followed by 18 bytes per matrix; the minimum of 22 is the count
  // and one matrix, and it applies even when the count is 0.
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x021B, FT_UNDEFINED, 22);
  if (!tag) return -1;
  const uint32_t c = VekZEndianBig::GetDWORD(tag->GetValuePtr());
  if (count) *count = c;
  // The matrices must all be there before the list is sized for them.
  if (4 + 18 * int64_t{c} > tag->GetValueBytes()) return -1;
  list.Alloc(static_cast<int32_t>(c));
  // An empty list is a success, so it is settled before the pointer test, which would otherwise
  // decide the result.
  if (c == 0) return 0;
  if (!list.GetPtr()) return -1;
  VekZBuffer<uint8_t> bytes;
  if (tag->GetUNDEFINED(&bytes) != 0) return -1;
  // Matrix i starts at byte 4 + 18i, so the third one is at byte 40. The length check above has
  // already proved that each call finds its 18 bytes.
  for (uint32_t i = 0; i < c; ++i) SetMatFromUNDEFINED(&list[static_cast<int32_t>(i)], bytes, 4 + 18 * int32_t(i));
  return 0;
}

int16_t VekZTiffExifVelmor::GetS2AdobeFactor(VekZMatrix3* out) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x021C, FT_UNDEFINED, 18);
  VekZBuffer<uint8_t> bytes;
  // The value is copied into a buffer because SetMatFromUNDEFINED takes one; that call also
  // rejects a null out.
  if (!tag || tag->GetUNDEFINED(&bytes) != 0) return -1;
  return SetMatFromUNDEFINED(out, bytes, 0);
}

int16_t VekZTiffExifVelmor::GetCCD2SFactor(VekZMatrix3* out) const {
  if (!out) return -1;
  // The built-in matrix is used only for bodies this test turns down. A body that passes it must
  // carry its own tag, and its absence is reported, not covered by the default.
  if (!IsTargetModelAfterZB513(GetBody())) {
    *out = VelmorRows(kVelmorSensorMatrixDefault);
    return 0;
  }
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x021D, FT_UNDEFINED, 18);
  VekZBuffer<uint8_t> bytes;
  if (!tag || tag->GetUNDEFINED(&bytes) != 0) return -1;
  return SetMatFromUNDEFINED(out, bytes, 0);
}

int16_t VekZTiffExifVelmor::GetFilterEffectMat(_VRW_KB_MODEL_NUMBER, _VRW_FILTER_EFFECT effect, VekZMatrix3* out) {
  if (!out) return -1;
  *out = VekZMatrix3();
  // An effect outside the table, the "not recorded" code -1 included, still returns 0 with the
  // matrix just reset, so the status alone does not show whether an effect applies.
  if (effect < 0 || effect > 8) return 0;
  // All three rows get the same weights, so the three outputs are equal and the picture turns
  // monochrome. Each set of weights sums to 1, which keeps the level of a neutral pixel.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) (*out)(r, c) = kVelmorFilterEffects[effect][c];
  return 0;
}

int16_t VekZTiffExifVelmor::GetModeParam(VekZBuffer<_VRW_MODEPRM_SET>* out) const {
  // The value holds a column count k, k column numbers, a row count m, then m rows of a mode
  // number and k values. With k = 3 and m = 2 the rows start at byte 10, take 8 bytes each and end
  // at byte 26.
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x021A, FT_UNDEFINED, 2);
  if (!tag || !out) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const int64_t length = tag->GetValueBytes();
  const int16_t k = static_cast<int16_t>(VekZEndianBig::GetWORD(p));
  // The 4 covers both count words, so this test also makes the read of m below stay inside the
  // value.
  if (k < 1 || 4 + 2 * int64_t{k} > length) return -1;
  const int16_t m = static_cast<int16_t>(VekZEndianBig::GetWORD(p + 2 + 2 * k));
  if (m < 1) return -1;
  const int64_t rowBytes = 2 + 2 * int64_t{k};
  // This needs 64 bits: with k and m both 32767 the sum is 2147483650, just over the 32-bit signed
  // limit.
  if (4 + 2 * int64_t{k} + m * rowBytes > length) return -1;
  if (!out->Alloc(m)) return -1;
  const uint8_t* row = p + 4 + 2 * k;
  for (int32_t r = 0; r < m; ++r, row += rowBytes) {
    // Columns the table lacks keep these starting values. The -1 for colorMatrixNo makes
    // GetMatOfModePrmNo pass over the row.
    _VRW_MODEPRM_SET set = {static_cast<int16_t>(VekZEndianBig::GetWORD(row)), 0, 0, 0, -1, -1, -1, -1, -1};
    for (int32_t c = 0; c < k; ++c) {
      const int16_t value = static_cast<int16_t>(VekZEndianBig::GetWORD(row + 2 + 2 * c));
      // The column number, not the position, chooses the field, so columns may come in any order.
      // Unknown numbers are ignored, and a repeated number lets the later column win.
      switch (static_cast<int16_t>(VekZEndianBig::GetWORD(p + 2 + 2 * c))) {
        case 1: set.value1 = value; break;
        case 2: set.value2 = value; break;
        case 3: set.value3 = value; break;
        case 4: set.value4 = value; break;
        case 5: set.value5 = value; break;
        case 6: set.value6 = value; break;
        case 128: set.colorMatrixNo = value; break;
        case 129: set.value129 = value; break;
        default: break;
      }
    }
    (*out)[r] = set;
  }
  return 0;
}

int16_t VekZTiffExifVelmor::GetMatOfModePrmNo(VekZBuffer<_VRW_MODEPRM_SET> table, _VRW_MODEPRM_NO mode,
                                              VekZBuffer<VekZMatrix3> list, VekZMatrix3* out, int32_t* index) {
  if (!out || !index || table.GetCount() < 1) return -1;
  for (int32_t r = 0; r < table.GetCount(); ++r) {
    const int32_t n = table[r].colorMatrixNo;
    // A row of the right mode with an unusable matrix number does not end the search; a later row
    // may still match. The index handed back is the row in the table, not the matrix number.
    if (table[r].modeNo != mode || n < 0 || n >= list.GetCount()) continue;
    *out = list[n];
    *index = r;
    return 0;
  }
  return -1;
}

int16_t VekZTiffExifVelmor::GetFineColorControl(int32_t index, VekZBuffer<_VEKZVECTOR3>* first,
                                                VekZBuffer<_VEKZVECTOR3>* second) const {
  if (index < 0 || !first || !second) return -1;
  // The smallest value is a set count, one point count and one point of six 16-bit numbers: 2 + 2
  // + 12 = 16 bytes.
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0223, FT_UNDEFINED, 16);
  if (!tag) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const int64_t length = tag->GetValueBytes();
  const int16_t sets = static_cast<int16_t>(VekZEndianBig::GetWORD(p));
  if (sets < 1 || sets <= index) return -1;
  int64_t at = 2;
  // Sets differ in length, so the wanted one is found only by stepping over those before it. If
  // the first set has 2 points, the second starts at byte 2 + 2 + 24 = 28.
  for (int32_t s = 0;; ++s) {
    // Data that ends on a set boundary before the wanted set gives 0 and leaves both buffers
    // untouched.
    if (s > 0 && at >= length) return 0;
    if (at + 2 > length) return -1;
    const int16_t points = static_cast<int16_t>(VekZEndianBig::GetWORD(p + at));
    if (points < 1 || at + 2 + 12 * int64_t{points} > length) return -1;
    if (s < index) {
      at += 2 + 12 * int64_t{points};
      continue;
    }
    // Decoding goes to local buffers first, so a failed allocation here leaves the caller's
    // buffers as they were.
    VekZBuffer<_VEKZVECTOR3> a, b;
    if (!a.Alloc(points) || !b.Alloc(points)) return -1;
    for (int32_t i = 0; i < points; ++i) {
      const uint8_t* q = p + at + 2 + 12 * i;
      double v[6];
      // Signed values in 1/256: 0x0180 is 1.5 and 0xFF00 is -1.
      for (int j = 0; j < 6; ++j) v[j] = static_cast<int16_t>(VekZEndianBig::GetWORD(q + 2 * j)) / 256.0;
      // Each triple is rotated: the first stored number becomes the third component, and the other
      // two move up.
      a[i] = {v[1], v[2], v[0]};
      b[i] = {v[4], v[5], v[3]};
    }
    if (!first->Alloc(points) || !second->Alloc(points)) return -1;
    std::memcpy(first->GetPtr(), a.GetPtr(), sizeof(_VEKZVECTOR3) * size_t(points));
    std::memcpy(second->GetPtr(), b.GetPtr(), sizeof(_VEKZVECTOR3) * size_t(points));
    return 0;
  }
}
