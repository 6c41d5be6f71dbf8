// The camera records of a CRW file: typed getters over the CIFF entries.
#include "VekZCiff.h"

#include <algorithm>
#include <cstring>

namespace {
using TD = VekZTiffExifBasicFunctions;

// Places the white balance rows inside entry 0x0032: start and minimum are in bytes, and a row is
// four 16-bit values. Each minimum must cover start + 8 * rows, as in 96 + 8 * 9 = 168, because
// GetD30WBTable2 checks only the minimum before reading.
struct WBGeometry {
  uint32_t model;
  int32_t rows;
  int32_t start;
  int32_t minimum;
};
constexpr WBGeometry kWBGeometry[] = {
    {0x01100000, 9, 66, 192}, {0x01110000, 9, 66, 192}, {0x01120000, 9, 66, 192},
    {0x01190000, 8, 80, 144}, {0x01210000, 8, 80, 144}, {0x01290000, 8, 80, 144}, {0x01310000, 8, 80, 144},
    {0x01370000, 9, 96, 168}, {0x01380000, 9, 96, 168}, {0x01390000, 9, 96, 168}, {0x01400000, 9, 96, 168},
};
const WBGeometry* FindWBGeometry(uint32_t model) {
  for (const WBGeometry& g : kWBGeometry)
    if (g.model == model) return &g;
  return nullptr;
}
}  // namespace

uint16_t VekZCRW::U16(const uint8_t* p) const { return TD::Cnv_ShortToINT16U(p, m_bIndeanBig); }
uint32_t VekZCRW::U32(const uint8_t* p) const { return TD::Cnv_LongToINT32U(p, m_bIndeanBig); }

// Returns a pointer to the tag's own value, so callers do not free it. *length is set only when a
// value is found; callers test the pointer before relying on the length.
const uint8_t* VekZCRW::FindValue(uint16_t code, uint32_t* length) const {
  const VekZCiffTag* tag = m_RootIFD.FindTagRecursive(code);
  if (!tag || !tag->HasValue()) return nullptr;
  *length = tag->GetSize();
  return tag->GetValuePtr();
}

// Zero in m_CameraModelID means not read yet. The first successful call stores the ID from
// GetCameraInfo, even though the method is const, and later calls reuse it.
bool VekZCRW::CameraModelID(uint32_t* id) const {
  if (m_CameraModelID == 0) {
    _VEKCIFF_CAMERA_INFO info;
    if (GetCameraInfo(&info) != 0) return false;
    m_CameraModelID = info.value[0];
  }
  *id = m_CameraModelID;
  return true;
}

int16_t VekZCRW::GetCameraInfo(_VEKCIFF_CAMERA_INFO* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x5834, &n);
  if (!p || n != 8 || !out) return -1;
  out->value[0] = U32(p);
  out->value[1] = U32(p + 4);
  return 0;
}

namespace {
// Values 1 to k of a 16-bit entry (k limited by the record), the record zeroed first.
template <class T, size_t N>
int16_t FillFromValue1(const uint8_t* p, uint32_t n, uint32_t minimumBeyond, T (&out)[N], uint8_t big) {
  // The n < 2 test must come first, or the unsigned n - 2 would wrap. With minimumBeyond 6, a
  // record of 8 bytes is refused and one of 10 gives four values, the leading 16-bit word being
  // skipped.
  if (!p || n < 2 || n - 2 <= minimumBeyond) return -1;
  std::fill(out, out + N, T{});
  const uint32_t k = std::min<uint32_t>((n - 2) / 2, N);
  for (uint32_t i = 0; i < k; ++i) out[i] = static_cast<T>(TD::Cnv_ShortToINT16U(p + 2 + 2 * i, big));
  return 0;
}
}  // namespace

int16_t VekZCRW::GetExposureInfo(_VEKCIFF_EXPOSURE_INFO* out) const {
  // The helper handles a missing entry, but out has to be tested here because out->value is formed
  // before the call.
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x102A, &n);
  return out ? FillFromValue1(p, n, 6, out->value, m_bIndeanBig) : -1;
}

int16_t VekZCRW::GetShotInfo(_VEKCIFF_SHOT_INFO* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x102D, &n);
  return out ? FillFromValue1(p, n, 6, out->value, m_bIndeanBig) : -1;
}

int16_t VekZCRW::GetCensorInfo(_VEKCIFF_CENSOR_INFO* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1031, &n);
  return out ? FillFromValue1(p, n, 15, out->value, m_bIndeanBig) : -1;
}

// Unlike the records filled from value 1, this one has no leading word to skip: its four values
// start at byte 0 and the size must be exactly 8.
int16_t VekZCRW::GetFocalInfo(_VEKCIFF_FOCAL_INFO* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x5029, &n);
  if (!p || n != 8 || !out) return -1;
  for (int i = 0; i < 4; ++i) out->value[i] = U16(p + 2 * i);
  return 0;
}

int16_t VekZCRW::GetCensorInfo2(_VEKCIFF_CENSOR_INFO2* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1030, &n);
  // At least 24 bytes are needed, which keeps both the five leading values and the ten-byte tail
  // inside the record.
  if (!p || !out || n < 2 || n - 2 <= 21) return -1;
  std::fill(std::begin(out->value), std::end(out->value), uint16_t{0});
  for (int i = 0; i < 5; ++i) out->value[i] = U16(p + 2 + 2 * i);
  // The tail is a count word of 4 followed by four values. In a 24-byte record the count is at
  // byte 14 and the values at 16 to 22; with any other count, value[70] to value[73] stay zero.
  if (U16(p + n - 10) == 4)
    for (int i = 0; i < 4; ++i) out->value[70 + i] = U16(p + n - 8 + 2 * i);
  return 0;
}

// Reads the same entry as GetCensorInfo but asks for only 6 bytes, so a size can be returned from
// a record that GetCensorInfo refuses.
int32_t VekZCRW::GetRawImageWidth() const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1031, &n);
  return p && n >= 6 ? U16(p + 2) : -1;
}

int32_t VekZCRW::GetRawImageHeight() const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1031, &n);
  return p && n >= 6 ? U16(p + 4) : -1;
}

int16_t VekZCRW::GetDateTime(uint32_t* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x180E, &n);
  if (!p || n < 4 || !out) return -1;
  *out = U32(p);
  return 0;
}

int16_t VekZCRW::GetCustomFunc(VekZBuffer<uint16_t>* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1033, &n);
  // The leading word is skipped and the rest copied, so 10 bytes give four values; an odd size is
  // refused.
  if (!p || !out || n < 4 || n % 2 != 0) return -1;
  const int32_t k = static_cast<int32_t>((n - 2) / 2);
  if (!out->Alloc(k)) return -1;
  for (int32_t i = 0; i < k; ++i) (*out)[i] = U16(p + 2 + 2 * i);
  return 0;
}

int16_t VekZCRW::GetCustomColorTemp(uint16_t* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x10AE, &n);
  if (!p || !out || n != 4) return -1;
  *out = U16(p);
  return 0;
}

int16_t VekZCRW::GetColorSpace(uint16_t* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x10B4, &n);
  if (!p || !out || n != 2) return -1;
  *out = U16(p);
  return 0;
}

int16_t VekZCRW::GetGainBase(uint16_t* out) const {
  if (!out) return -1;
  const VekZCiffTag* tag = m_RootIFD.FindTagRecursive(0x10AF);
  if (tag) {
    // An entry that is present but malformed is an error; the fixed value below serves only when
    // the entry is absent, and for a single model.
    if (!tag->HasValue() || tag->GetSize() != 2) return -1;
    *out = U16(tag->GetValuePtr());
    return 0;
  }
  uint32_t model = 0;
  if (!CameraModelID(&model) || model != 0x01668000) return -1;
  *out = 1024;
  return 0;
}

int16_t VekZCRW::GetWBParam(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x10A9, &n);
  if (!p || !out || n < 2) return -1;
  // The row count comes from the size after the leading word: 66 bytes give the minimum of 8 rows,
  // and bytes beyond the last full row are ignored.
  const int32_t rows = static_cast<int32_t>((n - 2) / 8);
  if (rows < 8 || !out->Alloc(rows)) return -1;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t j = 0; j < 4; ++j) (*out)[r].value[j] = U16(p + 2 + 8 * r + 2 * j);
  return 0;
}

int16_t VekZCRW::GetD30WBTable(_VEKCIFF_D30_WB_TABLE* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x0032, &n);
  uint32_t model = 0;
  if (!p || !out || n < 80 || !CameraModelID(&model)) return -1;
  if (VekZCiffModelIn(model, {0x01100000, 0x01190000, 0x01210000, 0x01290000, 0x01310000, 0x01400000})) {
    // For these models the words land one place higher and value[0] is not written. The swaps then
    // exchange neighbours: words 1 and 2 first go to value[2] and value[3], and end up as value[3]
    // and value[2].
    for (int i = 0; i < 39; ++i) out->value[i + 1] = U16(p + 2 * i);
    auto swap = [out](int a) { std::swap(out->value[a], out->value[a + 1]); };
    for (int a = 2; a <= 24; a += 2) swap(a);
    swap(36);
    swap(38);
  } else {
    for (int i = 0; i < 40; ++i) out->value[i] = U16(p + 2 * i);
  }
  return 0;
}

// Returns -2 when the model is unknown or has no geometry. Each output pointer may be null if the
// caller does not need it.
int16_t VekZCRW::GetWBAccessParam(int32_t* rows, int32_t* start, int32_t* minimum, int32_t* flag) const {
  uint32_t model = 0;
  if (!CameraModelID(&model)) return -2;
  const WBGeometry* g = FindWBGeometry(model);
  if (!g) return -2;
  if (rows) *rows = g->rows;
  if (start) *start = g->start;
  if (minimum) *minimum = g->minimum;
  if (flag) *flag = 1;
  return 0;
}

int16_t VekZCRW::GetD30WBTable2(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x0032, &n);
  uint32_t model = 0;
  if (!p || !out || !CameraModelID(&model)) return -1;
  const WBGeometry* g = FindWBGeometry(model);
  if (!g || n < static_cast<uint32_t>(g->minimum)) return -1;
  if (!out->Alloc(g->rows)) return -1;
  static constexpr uint16_t xfer[4] = {0x0410, 0x45F3, 0x0410, 0x45F3};
  const bool scrambled = VekZCiffModelIn(model, {0x01370000, 0x01380000, 0x01390000, 0x01400000});
  const bool ninthFromG2 = VekZCiffModelIn(model, {0x01100000, 0x01110000, 0x01120000});
  int16_t result = 0;
  const uint8_t* src = p + g->start;
  for (int32_t r = 0; r < g->rows; ++r) {
    const uint8_t* row = src;
    // For these models the ninth row comes from bytes 100 to 107 of entry 0x102C. If that is too
    // short or absent, the row in the main table is used and the result is -1, although the whole
    // buffer is still filled.
    if (r == 8 && ninthFromG2) {
      uint32_t g2 = 0;
      const uint8_t* q = FindValue(0x102C, &g2);
      if (q && g2 >= 108)
        row = q + 100;
      else
        result = -1;
    }
    uint16_t v[4];
    for (int j = 0; j < 4; ++j) {
      v[j] = U16(row + 2 * j);
      // The XOR comes after the byte order conversion and before the pairs are exchanged, so the
      // key index follows the stored order, not the output order.
      if (scrambled) v[j] ^= xfer[j];
    }
    (*out)[r].value[0] = v[1];
    (*out)[r].value[1] = v[0];
    (*out)[r].value[2] = v[3];
    (*out)[r].value[3] = v[2];
    if (row == src) src += 8;
  }
  return result;
}

int16_t VekZCRW::GetImageSpec(_VEKCIFF_IMAGE_SPEC* out) const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x1810, &n);
  if (!p || !out || n < 28) return -1;
  for (int i = 0; i < 7; ++i) out->value[i] = U32(p + 4 * i);
  return 0;
}

int16_t VekZCRW::GetImageSize(VekZSize* out) const {
  _VEKCIFF_IMAGE_SPEC spec;
  const int16_t status = GetImageSpec(&spec);
  // A failure of GetImageSpec is passed on before a null out is reported as -1.
  if (status != 0 || !out) return status != 0 ? status : -1;
  out->cx = static_cast<int32_t>(spec.value[0]);
  out->cy = static_cast<int32_t>(spec.value[1]);
  return 0;
}

int16_t VekZCRW::GetDecorderTable(VekZBuffer<uint8_t>* out) const {
  const VekZCiffTag* tag = m_RootIFD.FindTagRecursive(0x1835);
  // GetValue copies the bytes into the caller's buffer, and the loop below rewrites each 32-bit
  // word there in host order. If the size is not a multiple of 4, the call fails with the raw
  // bytes left in the buffer.
  if (!tag || !out || tag->GetValue(out) != 0) return -1;
  const int32_t n = out->GetCount();
  if (n % 4 != 0) return -1;
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = U32(out->GetPtr() + i);
    std::memcpy(out->GetPtr() + i, &v, 4);
  }
  return 0;
}

VekZString VekZCRW::GetMake() const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x080A, &n);
  if (!p || n == 0) return VekZString();
  // The last byte counts as a terminator.
  return VekZString(reinterpret_cast<const char*>(p), static_cast<int32_t>(std::min<uint32_t>(n - 1, 0x7FFFFFFF)));
}

VekZString VekZCRW::GetModel() const {
  uint32_t n = 0;
  const uint8_t* p = FindValue(0x080A, &n);
  if (!p || n == 0) return VekZString();
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, n));
  // Make and model share one entry, separated by a zero byte. No zero, or one only at the last
  // byte, means no model. In an 8-byte value with its first zero at 5, the model starts at 6 and
  // has length 1.
  if (!zero || zero == p + n - 1) return VekZString();
  const uint32_t first = static_cast<uint32_t>(zero - p) + 1;
  // The model ends at its zero byte or at the value's last byte.
  return VekZString(reinterpret_cast<const char*>(p + first), static_cast<int32_t>(n - 1 - first));
}

// Gives a file position, since tag offsets count from the heap base. The sum is made in 64 bits so
// that one beyond INT32_MAX gives -1 instead of overflowing.
int32_t VekZCRW::RootEntryPosition(uint16_t code) const {
  const VekZCiffTag* tag = m_RootIFD.FindTag(code);
  if (!tag) return -1;
  const int64_t position = int64_t{m_RootIFD.GetHeapBase()} + tag->GetOffset();
  return position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

int32_t VekZCRW::GetRawImageOffset() const { return RootEntryPosition(0x2005); }
int32_t VekZCRW::GetScreennailJpegOffset() const { return RootEntryPosition(0x2007); }
int32_t VekZCRW::GetThumbnailJpegOffset() const { return RootEntryPosition(0x2008); }
