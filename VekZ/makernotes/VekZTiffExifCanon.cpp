// Canon's container: construction and copies, reading, the first-bytes and validity checks,
// and the getters over the CIFF tree or the maker note.
#include "VekZTiffExifCanon.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZStorage.h"
#include "VekZTiffTagNumbers.h"

namespace {
// Ten bytes: a little-endian TIFF header whose first IFD lies at 0x10, then 'CR' at offset 8. The
// last two bytes matter, since an ordinary TIFF file can share the first eight; without them Read
// would set m_bCR2 for it.
constexpr uint8_t kCR2Signature[10] = {'I', 'I', 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 'C', 'R'};
// Sixteen bytes, which is also the size of the head that Read loads; a longer signature would need
// a larger head there too.
constexpr uint8_t kCRWSignature[16] = {'I', 'I', 0x1A, 0x00, 0x00, 0x00, 'H', 'E',
                                       'A', 'P', 'C', 'C', 'D', 'R', 0x02, 0x00};
// The most negative int32_t, returned by GetRawLosslessJpegOffset where the other offset getters
// return -1. Callers have to test for this value rather than for -1.
constexpr int32_t kMissing = static_cast<int32_t>(0x80000000u);

// The count is tested before memcmp runs, so a null or short buffer gives false and is not read
// past its end.
bool StartsWith(const VekZBuffer<uint8_t>& bytes, const uint8_t* signature, int32_t n) {
  return bytes.GetPtr() && bytes.GetCount() >= n && std::memcmp(bytes.GetPtr(), signature, static_cast<size_t>(n)) == 0;
}
}  // namespace

// Labels for dumps, keyed by maker-note tag number. The header declares the array without a size,
// so the closing {0, ""} row is what marks its end; new rows go before it.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifCanon::s_TagStringTbl[] = {
    {0x0001, "ShotInfo"},
    {0x0002, "FocalInfo"},
    {0x0003, "Same as CIFF#1028"},
    {0x0004, "ExposuerInfo"},
    {0x0006, "Model"},
    {0x0007, "FirmwareVersion"},
    {0x0008, "SerialNo"},
    {0x0009, "OwnerName"},
    {0x000C, "CameraBodyID"},
    {0x000F, "CustomFunction"},
    {0x0010, "CameraInfo"},
    {0x0012, "Same as CIFF#1038"},
    {0x0013, "Same as CIFF#1039"},
    {0x0015, "Same as CIFF#183b"},
    {0x0081, "LosslessJpegRawOffset"},
    {0x0082, "ScreennailOffset"},
    {0x0090, "CustomFunction(1D/1Ds)"},
    {0x0095, "LensName"},
    {0x0099, "CustomFunction"},
    {0x009A, "TrimmingInfo"},
    {0x00A0, "DevelopParameter"},
    {0x00A1, "ToneCurve"},
    {0x00A4, "WB Table"},
    {0x00A6, "ColorMatrix"},
    {0x00A8, "WB ColorTemp"},
    {0x00A9, "White Balance"},
    {0x00AE, "CostomColorTemp"},
    {0x00B4, "ColorSpace"},
    {0x00B5, "Same as CIFF#10b5"},
    {0x00C0, "Same as CIFF#10c0"},
    {0x00C1, "Same as CIFF#10c1"},
    {0x00E0, "CensorProperty (CR2)"},
    {0x4001, "WB Table (CR2)"},
    {0xC640, "SplitInfo (CR2)"},
    {0xC6C5, "ImageType (CR2)"},
    {0, ""},
};

VekZTiffExifCanon::VekZTiffExifCanon() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }

// The members start from their in-class defaults, so when CopyFrom runs here the owned flag is 0
// and there is no old camera info to delete.
VekZTiffExifCanon::VekZTiffExifCanon(const VekZTiffExifCanon& other) : VekZTiffExifWithMakerNote(other) {
  CopyFrom(other);
}

// The camera info is deleted only when the owned flag is set. The CIFF tree is given up through
// its holder and not deleted directly, because holders handed out by GetCRW may still refer to it.
VekZTiffExifCanon::~VekZTiffExifCanon() {
  if (m_bCameraInfoOwned) delete m_pCameraInfo;
  m_CRW.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

VekZTiffExifCanon& VekZTiffExifCanon::operator=(const VekZTiffExifCanon& other) {
  // Without this test a self-assignment would lose the camera info: CopyFrom clears the target's
  // pointer before it looks at the source's.
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  CopyFrom(other);
  return *this;
}

void VekZTiffExifCanon::CopyFrom(const VekZTiffExifCanon& other) {
  // Copies never share the tree: each holds its own.
  VekZCRW* copy = nullptr;
  {
    // The tree is duplicated while the source's holder is locked. The inner braces end that lock
    // before SetCRW touches this object's own holder.
    auto lock = other.m_CRW.LockForReference(0);
    if (lock.Get()) copy = lock.Get()->Dup();
  }
  SetCRW(copy);
  if (m_bCameraInfoOwned) delete m_pCameraInfo;
  m_pCameraInfo = nullptr;
  m_bCameraInfoOwned = 0;
  if (other.m_pCameraInfo) {
    // If this allocation fails, the pointer and the owned flag both stay clear, so GetCameraInfo
    // looks the values up again unless the source had already recorded a failure.
    m_pCameraInfo = new (std::nothrow) _VEKCIFF_CAMERA_INFO(*other.m_pCameraInfo);
    m_bCameraInfoOwned = m_pCameraInfo ? 1 : 0;
  }
  m_bCameraInfoUnavailable = other.m_bCameraInfoUnavailable;
  m_bCR2 = other.m_bCR2;
}

void VekZTiffExifCanon::SetCRW(VekZCRW* crw) { m_CRW.ReleaseAndSet(crw); }

VekZTiffExif* VekZTiffExifCanon::Dup() const { return new (std::nothrow) VekZTiffExifCanon(*this); }

// Null brings back the built-in table. Only the pointer is kept, so a caller's table must live as
// long as this object uses it.
int16_t VekZTiffExifCanon::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifCanon::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

int16_t VekZTiffExifCanon::MakeDumpMapping(VekZMapAnalize* map) const {
  return VekZTiffExifWithMakerNote::MakeDumpMapping(map);
}

// The base class writes its part first. The CIFF tree follows only if that succeeded, and its
// status then becomes the result.
int16_t VekZTiffExifCanon::Dump(DumpPutsFunc func, void* context) const {
  int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status == 0 && CRW()) status = CRW()->Dump(func, context);
  return status;
}

// ---- reading ----

int16_t VekZTiffExifCanon::Read(VekZStorage* storage) {
  // Chooses the parser from the first 16 bytes: CR2 and other TIFF or Exif data go to the base
  // class, CRW data to VekZCRW followed by conversion into tags. The results -1 to -4 from the
  // opening checks leave the object's earlier CRW tree, flags and camera info in place; after
  // those checks the old state is dropped.
  if (!storage) return -1;
  const int32_t p = storage->GetMarker();
  if (p < 0) return -1;
  VekZBuffer<uint8_t> head;
  if (!head.Alloc(16)) return -2;
  if (VekZStorageTools::ReadStorage(storage, head.GetPtr(), 16) != 0) return -3;
  // Reading the head moved the storage position. The parsers must start from where the caller
  // stood, which need not be the start of the storage.
  if (VekZStorageTools::SeekStorage(storage, p, STORAGE_FROM_BEGIN) != 0) return -4;
  SetCRW(nullptr);
  // The cached camera info belongs to the previous contents. Both it and the remembered failure
  // have to go, or GetCameraID would answer for the old file.
  if (m_bCameraInfoOwned) delete m_pCameraInfo;
  m_pCameraInfo = nullptr;
  m_bCameraInfoOwned = 0;
  m_bCameraInfoUnavailable = 0;
  m_bCR2 = 0;
  int16_t result = 0;
  if (StartsWith(head, kCR2Signature, 10)) {
    m_bCR2 = 1;
    result = VekZTiffExifWithMakerNote::Read(storage);
  } else if (StartsWith(head, kCRWSignature, 16)) {
    VekZCRW* crw = new (std::nothrow) VekZCRW();
    if (!crw) return -2;
    result = crw->Read(storage);
    if (result == 0) {
      // From here the holder owns the tree. If the conversion fails, the tree is released through
      // SetCRW(nullptr) below; deleting it here as well would free it twice. When crw->Read fails,
      // the holder never received it, so it is deleted directly.
      SetCRW(crw);
      result = ConvertCRW2TiffExif(this, crw);
    } else {
      delete crw;
    }
  } else {
    result = VekZTiffExifWithMakerNote::Read(storage);
  }
  // After a failed read IsCRW and IsCR2 both answer false, so the getters do not use a half-read
  // tree.
  if (result != 0) {
    SetCRW(nullptr);
    m_bCR2 = 0;
  }
  return result;
}

// ---- first-bytes and validity checks ----

int16_t VekZTiffExifCanon::PreCheckCR2(const VekZBuffer<uint8_t>& bytes) {
  return StartsWith(bytes, kCR2Signature, 10) ? 0 : -1;
}

int16_t VekZTiffExifCanon::PreCheckCRW(const VekZBuffer<uint8_t>& bytes) {
  return StartsWith(bytes, kCRWSignature, 16) ? 0 : -1;
}

// Looks for the camera name at each offset from 2 to 499 in a big-endian TIFF head. The last
// comparison covers bytes 499 to 510, which is why at least 512 bytes are required first.
int16_t VekZTiffExifCanon::PreCheckCanonRawTIFF(const VekZBuffer<uint8_t>& bytes) {
  static constexpr uint8_t kHead[4] = {'M', 'M', 0x00, '*'};
  static constexpr char kText[] = "Canon EOS-1D";
  if (!StartsWith(bytes, kHead, 4) || bytes.GetCount() < 512) return -1;
  for (int32_t at = 2; at <= 499; ++at)
    if (std::memcmp(bytes.GetPtr() + at, kText, 12) == 0) return 0;
  return -1;
}

int16_t VekZTiffExifCanon::IsValidCRW(VekZStorage* storage, int32_t* validLength) {
  VekZCRW crw;
  return crw.IsValidCRW(storage, validLength);
}

// Parses the IFDs and the maker note into this object, then checks in turn the make, the raw
// strip, tag 0x4001 and the camera model. Because the parsing fills the object, it is not a
// read-only test.
int16_t VekZTiffExifCanon::IsValidCR2(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int32_t base = storage->GetMarker();
  int16_t status = Read4IFDCheck(storage, -1, 1);
  if (status == 0) status = ReadMakerNote(storage);
  if (status != 0) return status;
  VekZTiffExifTag make;
  if ((status = SearchTag(&make, 0, vekzcanontags::kMake, nullptr)) != 0) return status;
  // Six bytes are compared, so the terminating zero counts: a longer make that merely begins with
  // "Canon" is refused.
  if (make.GetFieldType() != FT_ASCII || make.GetValueBytes() != 6 ||
      std::memcmp(make.GetValuePtr(), "Canon", 6) != 0)
    return -1;
  // IFD 3 must describe its data as exactly one strip. Offset and length are held in 64 bits, so
  // adding two large 32-bit values cannot wrap and slip past the length test.
  const int64_t o = SingleStripValue(3, true);
  const int64_t c = SingleStripValue(3, false);
  if (o < 0 || c <= 4 || base + o + c > storage->GetLength()) return -2;
  uint8_t mark[2];
  // The strip must open with the JPEG start marker FF D8 and close with the end marker FF D9. With
  // offset 1000 and length 500 the second pair is read at 1498, counted from base. A length of 4
  // or less was refused above.
  if (VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(base), static_cast<uint64_t>(o)) != 0 ||
      VekZStorageTools::ReadStorage(storage, mark, 2) != 0 || mark[0] != 0xFF || mark[1] != 0xD8)
    return -2;
  if (VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(base), static_cast<uint64_t>(o + c - 2)) != 0 ||
      VekZStorageTools::ReadStorage(storage, mark, 2) != 0 || mark[0] != 0xFF || mark[1] != 0xD9)
    return -2;
  if ((status = SearchMakerNoteTag(nullptr, 0x4001)) != 0) return status;
  _VEKCIFF_CAMERA_INFO info;
  if (GetCameraInfo(&info) != 0 ||
      !VekZCiffModelIn(info.value[0], {0x02230000, 0x80000169, 0x80000174, 0x80000175, 0x80000188, 0x80000189, 0x80000190,
                               0x80000213, 0x80000215, 0x80000232, 0x80000234, 0x80000236}))
    return -3;
  // The length is measured from base to the end of the raw strip, 1500 in the example above, and
  // has to fit the int32_t result.
  if (o + c > INT32_MAX) return -2;
  if (validLength) *validLength = static_cast<int32_t>(o + c);
  return 0;
}

// The 64-bit return keeps large offsets apart from the failure value: 0xFFFFFFFF comes back as
// 4294967295, not as -1. Callers that return int32_t test against INT32_MAX before narrowing.
int64_t VekZTiffExifCanon::SingleStripValue(int32_t ifd, bool offsets) const {
  VekZBuffer<uint32_t> values;
  const int16_t status = offsets ? GetStripOffsets(&values, ifd) : GetStripByteCounts(&values, ifd);
  if (status != 0 || values.GetCount() != 1) return -1;
  return values[0];
}

// ---- maker-note values ----

int16_t VekZTiffExifCanon::MakerNoteShorts(uint16_t number, VekZBuffer<uint16_t>* out) const {
  // Reads the parsed maker-note IFD directly, whether or not a CIFF tree is held. The getters that
  // prefer the tree therefore test CRW() before calling this.
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(number);
  return tag ? tag->GetSHORT(out) : -1;
}

int16_t VekZTiffExifCanon::MakerNoteLongs(uint16_t number, VekZBuffer<uint32_t>* out) const {
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(number);
  return tag ? tag->GetLONG(out) : -1;
}

bool VekZTiffExifCanon::IsCRW() const { return CRW() != nullptr; }

VekZObjContainer<VekZCRW> VekZTiffExifCanon::GetCRW() const {
  VekZObjContainer<VekZCRW> holder;
  holder.ReleaseAndSet(m_CRW);
  return holder;
}

int32_t VekZTiffExifCanon::GetThumbnailJpegOffset() const { return CRW() ? CRW()->GetThumbnailJpegOffset() : -1; }

// Tries three sources in order: the CIFF tree, maker-note tag 0x0082, then the strip of IFD 0. The
// strip counts only if its compression is 6 (JPEG), it is at least 640 pixels wide and it consists
// of a single piece.
int32_t VekZTiffExifCanon::GetScreennailJpegOffset() const {
  if (CRW()) return CRW()->GetScreennailJpegOffset();
  int32_t value = 0;
  if (SearchMakerNoteSingleValue(&value, 0, 0x0082) == 0) return value;
  int32_t compression = 0;
  int32_t width = 0;
  if (SearchSingleValue(&compression, 0, vekzcanontags::kCompression) == 0 && compression == 6 &&
      SearchSingleValue(&width, 0, vekzcanontags::kImageWidth) == 0 && width > 639) {
    const int64_t o = SingleStripValue(0, true);
    if (o >= 0 && o <= INT32_MAX) return static_cast<int32_t>(o);
  }
  return -1;
}

// The source depends on the container: the CIFF tree for CRW, the single strip of IFD 3 for CR2,
// and maker-note tag 0x0081 otherwise.
int32_t VekZTiffExifCanon::GetRawImageOffset() const {
  if (CRW()) return CRW()->GetRawImageOffset();
  if (m_bCR2) {
    const int64_t o = SingleStripValue(3, true);
    return o >= 0 && o <= INT32_MAX ? static_cast<int32_t>(o) : -1;
  }
  int32_t value = 0;
  return SearchMakerNoteSingleValue(&value, 0, 0x0081) == 0 ? value : -1;
}

// For CR2 the width is the first value GetCensorInfo returns, which is element 1 of tag 0x00E0;
// the height is the second. Other TIFF and Exif data fall back to the Exif pixel dimensions.
int32_t VekZTiffExifCanon::GetRawImageWidth() const {
  if (CRW()) return CRW()->GetRawImageWidth();
  if (m_bCR2) {
    _VEKCIFF_CENSOR_INFO info;
    return GetCensorInfo(&info) == 0 ? info.value[0] : -1;
  }
  return GetExifPixelXDimension();
}

int32_t VekZTiffExifCanon::GetRawImageHeight() const {
  if (CRW()) return CRW()->GetRawImageHeight();
  if (m_bCR2) {
    _VEKCIFF_CENSOR_INFO info;
    return GetCensorInfo(&info) == 0 ? info.value[1] : -1;
  }
  return GetExifPixelYDimension();
}

int16_t VekZTiffExifCanon::GetImageSize(VekZSize* out) const {
  if (!out) return -1;
  if (CRW()) return CRW()->GetImageSize(out);
  const int32_t w = GetRawImageWidth();
  const int32_t h = GetRawImageHeight();
  // A missing dimension arrives as -1, so this one test covers both absent and zero sizes. The
  // caller's size is left unchanged then.
  if (w <= 0 || h <= 0) return -1;
  out->cx = w;
  out->cy = h;
  return 0;
}

// Without a CIFF tree this reports success and leaves the buffer alone, so a 0 here does not prove
// that a table was delivered.
int16_t VekZTiffExifCanon::GetDecorderTable(VekZBuffer<uint8_t>* out) const {
  return CRW() ? CRW()->GetDecorderTable(out) : 0;
}

int32_t VekZTiffExifCanon::GetRawLosslessJpegOffset() const {
  int32_t value = 0;
  return SearchMakerNoteSingleValue(&value, 0, 0x0081) == 0 ? value : kMissing;
}

VekZString VekZTiffExifCanon::GetMakerNoteModel() const {
  VekZString text;
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(0x0006);
  if (!tag || tag->GetASCII(&text) != 0) return VekZString();
  return text;
}

int16_t VekZTiffExifCanon::GetCensorInfo(_VEKCIFF_CENSOR_INFO* out) const {
  if (CRW()) return CRW()->GetCensorInfo(out);
  VekZBuffer<uint16_t> v;
  // Seventeen values are needed because element 0 is skipped: value[0] comes from element 1 and
  // value[15] from element 16.
  if (!out || MakerNoteShorts(0x00E0, &v) != 0 || v.GetCount() < 17) return -1;
  for (int i = 0; i < 16; ++i) out->value[i] = v[i + 1];
  return 0;
}

int16_t VekZTiffExifCanon::GetCensorInfo2(_VEKCIFF_CENSOR_INFO2* out) const {
  return CRW() ? CRW()->GetCensorInfo2(out) : -1;
}

int16_t VekZTiffExifCanon::GetExposureInfo(_VEKCIFF_EXPOSURE_INFO* out) const {
  if (CRW()) return CRW()->GetExposureInfo(out);
  VekZBuffer<uint16_t> v;
  if (!out || MakerNoteShorts(0x0004, &v) != 0 || v.GetCount() < 1) return -1;
  // A short record is padded with zeros. A tag of 11 values fills value[0] to value[9] from
  // elements 1 to 10, and the rest stay 0. At most 32 values are taken.
  std::fill(std::begin(out->value), std::end(out->value), int16_t{0});
  const int32_t k = std::min(v.GetCount() - 1, 32);
  for (int32_t i = 0; i < k; ++i) out->value[i] = static_cast<int16_t>(v[i + 1]);
  return 0;
}

// Accepts the record as signed or unsigned shorts, trying signed first. Element 0 is skipped as in
// GetExposureInfo, so value[i] comes from element i + 1.
int16_t VekZTiffExifCanon::GetShotInfo(_VEKCIFF_SHOT_INFO* out) const {
  if (CRW()) return CRW()->GetShotInfo(out);
  if (!out) return -1;
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(0x0001);
  VekZBuffer<int16_t> s;
  VekZBuffer<uint16_t> u;
  int32_t n = 0;
  if (tag && tag->GetSSHORT(&s) == 0) {
    n = s.GetCount();
  } else if (tag && tag->GetSHORT(&u) == 0) {
    n = u.GetCount();
  } else {
    return -1;
  }
  if (n < 1) return -1;
  std::fill(std::begin(out->value), std::end(out->value), int16_t{0});
  const int32_t k = std::min(n - 1, 46);
  // The signed buffer is used when it holds values. Otherwise the unsigned ones are converted, so
  // callers get the same signed layout from either type.
  for (int32_t i = 0; i < k; ++i) out->value[i] = s.GetCount() ? s[i + 1] : static_cast<int16_t>(u[i + 1]);
  return 0;
}

int16_t VekZTiffExifCanon::GetFocalInfo(_VEKCIFF_FOCAL_INFO* out) const {
  if (CRW()) return CRW()->GetFocalInfo(out);
  VekZBuffer<uint16_t> v;
  if (!out || MakerNoteShorts(0x0002, &v) != 0) return -1;
  std::fill(std::begin(out->value), std::end(out->value), uint16_t{0});
  // Unlike the shot and exposure records, this one is copied from element 0. Up to four values are
  // taken and missing ones stay 0.
  const int32_t k = std::min(v.GetCount(), 4);
  for (int32_t i = 0; i < k; ++i) out->value[i] = v[i];
  return 0;
}

int16_t VekZTiffExifCanon::GetCR2SplitInfo(VekZBuffer<uint16_t>* out) const {
  VekZTiffExifTag tag;
  if (!out || SearchTag(&tag, 3, 0xC640, nullptr) != 0) return -1;
  VekZBuffer<uint16_t> v;
  // The values go to a local buffer first and are swapped out only when there are exactly three,
  // so a failure leaves the caller's buffer as it was.
  if (tag.GetSHORT(&v) != 0 || v.GetCount() != 3) return -1;
  out->Swap(v);
  return 0;
}

bool VekZTiffExifCanon::IssRAW() const {
  int32_t value = 0;
  return SearchSingleValue(&value, 3, 0xC6C5) == 0 && value == 4;
}

int16_t VekZTiffExifCanon::GetWBParam(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const {
  return CRW() ? CRW()->GetWBParam(out) : -1;
}

// Splits tag 0x00A4 into rows of 24 shorts (48 bytes). At least 11 rows are required, that is 264
// values; a remainder shorter than a row is ignored.
int16_t VekZTiffExifCanon::GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM>* out) const {
  VekZBuffer<uint16_t> v;
  if (!out || MakerNoteShorts(0x00A4, &v) != 0) return -1;
  const int32_t rows = (2 * v.GetCount()) / 48;
  if (rows < 11 || !out->Alloc(rows)) return -1;
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy((*out)[r].value, v.GetPtr() + 24 * r, sizeof(_VEKTIFFEXIFCANON_WB_PARAM));
  return 0;
}

int16_t VekZTiffExifCanon::GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2>* out) const {
  VekZBuffer<uint16_t> v;
  if (!out || MakerNoteShorts(0x4001, &v) != 0) return -1;
  _VEKCIFF_CAMERA_INFO info;
  // The table of 28 rows starts at an element that depends on the camera model. 24 is used when
  // the model is unknown or in neither list.
  int32_t s = 24;
  if (GetCameraInfo(&info) == 0) {
    const uint32_t id = info.value[0];
    if (VekZCiffModelIn(id, {0x02230000, 0x80000169, 0x80000190, 0x80000213, 0x80000215, 0x80000232, 0x80000234, 0x80000236}))
      s = 63;
    else if (VekZCiffModelIn(id, {0x80000175, 0x80000189}))
      s = 25;
  }
  // Row r begins at s + 5 * r, so the last element copied is s + 139. With s = 24 the tag must
  // hold at least 165 values.
  if (s + 140 >= v.GetCount() || !out->Alloc(28)) return -1;
  for (int32_t r = 0; r < 28; ++r)
    std::memcpy((*out)[r].value, v.GetPtr() + s + 5 * r, sizeof(_VEKTIFFEXIFCANON_WB_PARAM_CR2));
  return 0;
}

// Fills the cache on first use, even through a const object, from the CIFF tree or from maker-note
// tag 0x0010. Once a lookup has failed, later calls return -1 without searching again until Read,
// or an assignment from another object, resets the flag.
int16_t VekZTiffExifCanon::GetCameraInfo(_VEKCIFF_CAMERA_INFO* out) const {
  if (!m_bCameraInfoUnavailable && !m_pCameraInfo) {
    auto* info = new (std::nothrow) _VEKCIFF_CAMERA_INFO{};
    int16_t status = -1;
    if (info) {
      if (CRW()) {
        status = CRW()->GetCameraInfo(info);
      } else {
        int32_t id = 0;
        status = SearchMakerNoteSingleValue(&id, 0, 0x0010);
        // The ID arrives as a signed value. The cast restores IDs such as 0x80000169, which are
        // negative as int32_t.
        info->value[0] = static_cast<uint32_t>(id);
        info->value[1] = 0;
      }
    }
    if (status != 0) {
      delete info;
      m_bCameraInfoUnavailable = 1;
    } else {
      m_pCameraInfo = info;
      m_bCameraInfoOwned = 1;
    }
  }
  if (!m_pCameraInfo) return -1;
  if (out) *out = *m_pCameraInfo;
  return 0;
}

uint32_t VekZTiffExifCanon::GetCameraID() const {
  // The call with null fills the cache without copying. The pointer may be followed only because a
  // result of 0 means it is set.
  return GetCameraInfo(nullptr) == 0 ? m_pCameraInfo->value[0] : 0;
}

int16_t VekZTiffExifCanon::GetColorSpace(int32_t* out) const {
  if (!out) return -1;
  if (CRW()) {
    uint16_t value = 0;
    if (CRW()->GetColorSpace(&value) != 0) return -1;
    *out = value;
    return 0;
  }
  const int32_t value = GetExifColorSpace();
  // Both -1 and 0xFFFF are reported as having no colour space; 0xFFFF is the Exif value for
  // uncalibrated.
  if (value == -1 || value == 0xFFFF) return -1;
  *out = value;
  return 0;
}

int16_t VekZTiffExifCanon::GetD30WBTable(_VEKCIFF_D30_WB_TABLE* out) const {
  return CRW() ? CRW()->GetD30WBTable(out) : -1;
}

int16_t VekZTiffExifCanon::GetD30WBTable2(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const {
  return CRW() ? CRW()->GetD30WBTable2(out) : -1;
}

int16_t VekZTiffExifCanon::GetGainBase(uint16_t* out) const {
  return CRW() ? CRW()->GetGainBase(out) : -1;
}

// Rows of 18 shorts (36 bytes), at least five of them, so 90 values is the minimum. Excess values
// short of a full row are dropped.
int16_t VekZTiffExifCanon::GetColorMatrix(VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM>* out) const {
  VekZBuffer<uint16_t> v;
  if (!out || MakerNoteShorts(0x00A6, &v) != 0) return -1;
  const int32_t rows = (2 * v.GetCount()) / 36;
  if (rows < 5 || !out->Alloc(rows)) return -1;
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy((*out)[r].value, v.GetPtr() + 18 * r, sizeof(_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM));
  return 0;
}

int16_t VekZTiffExifCanon::GetDevelopParam(_VEKTIFFEXICCANON_DEV_PARAM* out) const {
  VekZBuffer<uint16_t> v;
  // Element 0 is skipped here too, so eleven results need twelve values.
  if (!out || MakerNoteShorts(0x00A0, &v) != 0 || v.GetCount() < 12) return -1;
  for (int i = 0; i < 11; ++i) out->value[i] = v[i + 1];
  return 0;
}

int16_t VekZTiffExifCanon::GetTrimmingRect(VekZRect* out) const {
  VekZBuffer<uint32_t> v;
  if (!out || MakerNoteLongs(0x009A, &v) != 0 || v.GetCount() < 5) return -1;
  const int32_t left = static_cast<int32_t>(v[3]);
  const int32_t top = static_cast<int32_t>(v[4]);
  *out = VekZRect(left, top, static_cast<int32_t>(v[3] + v[1]), static_cast<int32_t>(v[4] + v[2]));
  return 0;
}

int16_t VekZTiffExifCanon::GetCunstomFunctionInfo(VekZBuffer<uint32_t>* out) const {
  VekZBuffer<uint32_t> v;
  if (!out || MakerNoteLongs(0x0099, &v) != 0) return -1;
  out->Swap(v);
  return 0;
}

bool VekZTiffExifCanon::IsHighlightPriority() const {
  VekZBuffer<uint32_t> v;
  if (GetCunstomFunctionInfo(&v) != 0) return false;
  const uint32_t id = GetCameraID();
  // The element to look at is known for two models. For other models it stays -1 and the answer is
  // false, as it is when the tag has too few values.
  int32_t element = -1;
  if (id == 0x80000169) element = 76;
  if (id == 0x80000190) element = 37;
  return element >= 0 && element < v.GetCount() && v[element] == 1;
}

int16_t VekZTiffExifCanon::GetLensName(VekZString* out) const {
  if (!out) return -1;
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(0x0095);
  VekZString text;
  if (tag && tag->GetASCII(&text) == 0 && !text.IsEmpty()) {
    *out = text;
    return 0;
  }
  _VEKCIFF_SHOT_INFO shot;
  // With no usable text the name is sought by focal range. value[24] is the number of units per
  // millimetre, so it must be positive before the division: 1, with 24 in value[23] and 70 in
  // value[22], gives 24 and 70.
  if (GetShotInfo(&shot) == 0 && shot.value[24] > 0) {
    const double unit = shot.value[24];
    SetLensInfoInternal(shot.value[23] / unit, shot.value[22] / unit, 0, 0);
    // The qualified call goes straight to the base class. An unqualified one would enter this
    // override again.
    return VekZTiffExif::GetLensName(out);
  }
  return -1;
}

// Always answers 1 or 2. The CIFF tree is asked first, then maker-note tag 0x00B4, and values
// other than 1 and 2 are passed over. Last comes the Exif colour space, where a value present but
// not 1 gives 2; without one the answer is 1.
int32_t VekZTiffExifCanon::GetColorSpace4Develop() const {
  if (CRW()) {
    uint16_t value = 0;
    if (CRW()->GetColorSpace(&value) == 0 && (value == 1 || value == 2)) return value;
  }
  int32_t value = 0;
  if (SearchMakerNoteSingleValue(&value, 0, 0x00B4) == 0 && (value == 1 || value == 2)) return value;
  if (SearchExifSingleValue(&value, 0, vekzcanontags::kColorSpace) == 0 && value != 1) return 2;
  return 1;
}

// ---- white-balance index ----

int32_t VekZTiffExifCanon::CnvWBIndex(int16_t index, uint32_t modelID) {
  struct Rows {
    std::initializer_list<uint32_t> models;
    std::initializer_list<int8_t> rows;
  };
  // Each entry pairs a list of models with the row for each setting, and -1 marks a setting
  // without a row. For model 0x80000190, setting 8 gives row 5, setting 7 gives -1, and setting 10
  // lies past the end and also gives -1.
  static const Rows kTables[] = {
      {{0x01100000, 0x01190000, 0x01210000, 0x01290000, 0x01310000},
       {0, 1, 7, 4, 5, 6, 1, -1, -1, -1, -1, -1, -1, -1, 3}},
      {{0x01110000, 0x01120000}, {8, 3, 6, 4, 5, 7, 3, -1, -1, -1, -1, -1, -1, -1, 1}},
      {{0x01380000, 0x01390000, 0x01400000}, {0, 1, 2, 9, 4, 3, 6, 7, 8, 9, 10, 0, 0, 0, 7, 0, 0, 8}},
      {{0x02230000, 0x80000169, 0x80000190, 0x80000215}, {1, 4, 6, 7, 8, 10, 15, -1, 5, 9}},
      {{0x80000213, 0x80000232, 0x80000234, 0x80000236}, {1, 3, 5, 6, 7, 9, 13, -1, 4, 2}},
      {{0x80000175, 0x80000189}, {1, 2, 4, 5, 6, 7, 8, -1, 3, 9}},
      {{0x80000174, 0x80000188}, {0, 3, 5, 6, 7, 9, 27, -1, 4, 8, 24, 25, 26}},
      {{0x80000168}, {0, 1, 3, 4, 5, 6, 7, -1, 2, 8}},
  };
  // Negative settings have to be refused first, since the index is later used to step into a table
  // whose upper end alone is checked.
  if (index < 0) return -1;
  // These models use the setting itself as the row, with no upper limit here, so the caller must
  // check the result against its own table size.
  if (VekZCiffModelIn(modelID, {0x01370000, 0x80000001, 0x80000167})) return index;
  if (modelID == 0x01140000) return index <= 6 ? index : -1;
  if (modelID == 0x01668000) return index <= 7 ? index : -1;
  for (const Rows& table : kTables) {
    if (!VekZCiffModelIn(modelID, table.models)) continue;
    if (index >= static_cast<int32_t>(table.rows.size())) return -1;
    return table.rows.begin()[index];
  }
  return -1;
}
