// Kodak's DCR and KDC containers.
#include "VekZTiffExifKodak.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "VekZStorage.h"

namespace {
// The first two tags belong in the Exif IFD and the third in IFD 0; ConvertDCR2TiffExif fills all
// of them from one text.
constexpr uint16_t kKodakTagDateTimeOriginal = 36867;
constexpr uint16_t kKodakTagDateTimeDigitized = 36868;
constexpr uint16_t kKodakTagDateTime = 306;
constexpr char kKodakCompany[] = "EASTMAN KODAK COMPANY";

// Both first and last are starting positions, and first must not be negative. A word that would
// run past count is not compared: in 512 bytes a 21-letter word can start at 491 at the latest.
// Case matters.
bool FindWord(const uint8_t* bytes, int32_t count, const char* word, int32_t first, int32_t last) {
  const size_t n = std::strlen(word);
  for (int32_t at = first; at <= last; ++at)
    if (at + static_cast<int64_t>(n) <= count && std::memcmp(bytes + at, word, n) == 0) return true;
  return false;
}
// Accepts the little-endian TIFF mark, "II" and 42, in at least 512 bytes, which also gives the
// word searches of both pre-checks a full block to scan.
bool LittleTiff(const VekZBuffer<uint8_t>& bytes) {
  static constexpr uint8_t kHead[4] = {0x49, 0x49, 0x2A, 0x00};
  return bytes.GetPtr() && bytes.GetCount() >= 512 && std::memcmp(bytes.GetPtr(), kHead, 4) == 0;
}
}  // namespace

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifKodak::s_TagStringTbl[] = {
    {1001, "RawFilename"}, {1003, "ImageOffset-X"},     {1004, "ImageOffset-Y"}, {1005, "ImageWidth"},
    {1006, "ImageHeight"}, {2316, "CurveReverseTable"}, {2317, "CurveTable"},    {0, ""},
};

// The names are those of the base class's table plus 64772, the tag GetSubStripOffsetsKDC works
// from.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifKodakKDC::s_TagStringTbl[] = {
    {1001, "RawFilename"}, {1003, "ImageOffset-X"},     {1004, "ImageOffset-Y"}, {1005, "ImageWidth"},
    {1006, "ImageHeight"}, {2316, "CurveReverseTable"}, {2317, "CurveTable"},    {64772, "KDC RawInfo"},
    {0, ""},
};

// ---- Kodak ----

VekZTiffExifKodak::VekZTiffExifKodak() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }
VekZTiffExifKodak::VekZTiffExifKodak(const VekZTiffExifKodak& other)
    : VekZTiffExifWithMakerNote(other), m_CameraID(other.m_CameraID) {}
VekZTiffExifKodak::~VekZTiffExifKodak() = default;

VekZTiffExifKodak& VekZTiffExifKodak::operator=(const VekZTiffExifKodak& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_CameraID = other.m_CameraID;
  return *this;
}

VekZTiffExif* VekZTiffExifKodak::Dup() const { return new (std::nothrow) VekZTiffExifKodak(*this); }

int32_t VekZTiffExifKodak::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count) {
  if (!bytes || count < 8) return -1;
  // The header counts as 8 bytes though only five letters are compared, so shorter input is
  // refused above.
  return strncasecmp(static_cast<const char*>(bytes), "Kodak", 5) == 0 ? 8 : -1;
}

int32_t VekZTiffExifKodak::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  return JudgeMakerNoteHeaderStatic(bytes, count);
}

int16_t VekZTiffExifKodak::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // Writes five letters without a terminator; the rest of the header is left as the buffer had it.
  std::memcpy(out, "Kodak", 5);
  return 0;
}

int16_t VekZTiffExifKodak::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifKodak::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// After the base class has read the TIFF structure, the maker-note IFD is replaced by the one at
// byte 12, and the tags of IFD 0 are then copied to where Exif readers look for them.
int16_t VekZTiffExifKodak::Read(VekZStorage* storage) {
  int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  // The Kodak IFD at byte 12, its offsets counting from the storage's start.
  m_MakerNoteIFD.DeleteTagAll();
  status = SeekStorage(storage, 12, STORAGE_FROM_BEGIN);
  if (status == 0) status = m_MakerNoteIFD.Read(storage, IsIndeanBig(), 0, 0, 0, 1);
  if (status != 0) {
    // A read that failed partway may have added tags, so they are dropped and no half-read IFD
    // stays behind.
    m_MakerNoteIFD.DeleteTagAll();
    return status;
  }
  // Origin and byte order must describe the IFD just read, not what the base Read left, or later
  // value lookups would use the wrong place or order.
  m_MakerNoteDefineOrigin = 0;
  m_bMakerNoteIndeanBig = IsIndeanBig();
  return ConvertDCR2TiffExif(this);
}

// Index 1 is the second sub-image, counted from 0; its size serves as the output size.
int32_t VekZTiffExifKodak::GetOutputImageWidth() const { return GetSubImageWidth(1); }
int32_t VekZTiffExifKodak::GetOutputImageHeight() const { return GetSubImageLength(1); }

int32_t VekZTiffExifKodak::GetCameraID() const {
  // Only a recognised model is cached. A missing Model gives -3 and an unknown one -2, and both
  // are looked up again on the next call.
  if (m_CameraID != -1) return m_CameraID;
  VekZString model;
  if (GetModel(&model, 0) != 0) return -3;
  static const struct {
    const char* text;
    bool anyCase;
    int32_t id;
  } kModels[] = {
      {"DCS Pro 14N", false, 0},
      {"DCS Pro SLR/n", false, 1},
      {"DCS Pro 14nx", true, 2},
      {"KODAK P850 ZOOM DIGITAL CAMERA", true, 3},
      {"KODAK P880 ZOOM DIGITAL CAMERA", true, 4},
      {"DCS Pro SLR/c", false, 5},
      {"ProBack", false, 7},
      {"Camerz ZDS 14", false, 8},
  };
  for (const auto& m : kModels) {
    // The whole name has to match. Each row says whether case matters: "dcs pro 14NX" gives 2, but
    // "dcs pro 14n" matches no row.
    const bool same = m.anyCase ? strcasecmp(model, m.text) == 0 : std::strcmp(model, m.text) == 0;
    if (same) return m_CameraID = m.id;
  }
  return -2;
}

int16_t VekZTiffExifKodak::IsValidDCR(VekZStorage*, int32_t*) { return -1; }

int16_t VekZTiffExifKodak::PreCheckDCR(const VekZBuffer<uint8_t>& bytes) {
  // The test works by exclusion: 0 means a little-endian TIFF head with none of the words below
  // starting at bytes 2 to 501. Since case matters, "Kodak" does not count as "KODAK".
  if (!LittleTiff(bytes)) return -1;
  static const char* const kMakers[] = {"KODAK", "Canon",   "Nikon",    "Velmor",  "Olympus", "Panasonic",
                                        "Leica", "Torvane", "Leaf", "Fujifilm", "Minolta", "Sigma"};
  for (const char* word : kMakers)
    if (FindWord(bytes.GetPtr(), bytes.GetCount(), word, 2, 501)) return -1;
  return 0;
}

// Copies exposure data and dates from IFD 0 into the first Exif IFD, replacing tags already there.
// Exposure time and original date are required. A failure stops at once, and the tags inserted
// before it stay.
int16_t VekZTiffExifKodak::ConvertDCR2TiffExif(VekZTiffExifKodak* c) {
  if (!c || c->GetIFDCount() < 1) return -1;
  // The inserts below address Exif IFD 0, so an empty one is added when the file has none.
  if (c->GetExifIFDCount() == 0 && c->InsertExifIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  VekZTiffExifTag found;
  VekZTiffExifTag out;
  int16_t status = 0;
  // Takes the status of building out and inserts the tag only if that worked, so one test covers
  // both steps.
  auto put = [&](int16_t made) -> int16_t { return made != 0 ? made : c->InsertOrReplaceExifTag(out, 0); };
  // A single RATIONAL value, or -1.
  auto rational = [&](uint16_t number, bool* present, VekZTiffExifRational* r) -> int16_t {
    *present = c->SearchTag(&found, 0, number, nullptr) == 0;
    // An absent tag gives 0 with present false, which lets callers tell it from a malformed one.
    if (!*present) return 0;
    VekZBuffer<VekZTiffExifRational> v;
    if (found.GetRATIONAL(&v) != 0 || v.GetCount() != 1) return -1;
    *r = v[0];
    return 0;
  };
  auto copyRational = [&](uint16_t number, bool required) -> int16_t {
    bool present = false;
    VekZTiffExifRational r{};
    const int16_t s = rational(number, &present, &r);
    // For a required tag the search is repeated just to pass its own status up; an optional one is
    // skipped without error.
    if (!present) return required ? c->SearchTag(nullptr, 0, number, nullptr) : 0;
    if (s != 0) return s;
    return put(out.SetRATIONAL(number, r.numerator, r.denominator));
  };
  auto copyShort = [&](uint16_t number) -> int16_t {
    // Searching first separates an absent tag, which is fine, from one without a usable single
    // value, which fails. The value is then cut to 16 bits.
    if (c->SearchTag(&found, 0, number, nullptr) != 0) return 0;
    int32_t value = 0;
    const int16_t s = c->SearchSingleValue(&value, 0, number);
    if (s != 0) return s;
    return put(out.SetSHORT(number, static_cast<uint16_t>(value)));
  };
  {
    bool present = false;
    VekZTiffExifRational r{};
    // The ratio 37397 becomes the whole-number ISO tag 34855: 1600/10 gives 160 and 799/2 gives
    // 399. A missing or malformed ratio or a zero denominator skips the step; only a failed insert
    // is passed up.
    if (rational(37397, &present, &r) == 0 && present && r.denominator != 0 &&
        (status = put(out.SetSHORT(34855, static_cast<uint16_t>(r.numerator / r.denominator)))) != 0)
      return status;
  }
  if ((status = copyRational(33434, true)) != 0) return status;
  if ((status = copyRational(33437, false)) != 0) return status;
  if ((status = copyShort(34850)) != 0) return status;
  if (c->SearchTag(&found, 0, 37380, nullptr) == 0) {
    VekZBuffer<VekZTiffExifSrational> v;
    if (found.GetSRATIONAL(&v) != 0 || v.GetCount() != 1) return -1;
    // A zero denominator is replaced by 1, so 0/0 is stored as 0/1 and readers need not divide by
    // zero.
    const int32_t den = v[0].denominator == 0 ? 1 : v[0].denominator;
    if ((status = put(out.SetSRATIONAL(37380, v[0].numerator, den))) != 0) return status;
  }
  if ((status = copyRational(37381, false)) != 0) return status;
  for (uint16_t number : {37383, 37384, 37385})
    if ((status = copyShort(number)) != 0) return status;
  {
    bool present = false;
    VekZTiffExifRational r{};
    // Unlike the rationals copied above, a malformed focal length is passed over rather than
    // failing the conversion.
    if (rational(37386, &present, &r) == 0 && present &&
        (status = put(out.SetRATIONAL(37386, r.numerator, r.denominator))) != 0)
      return status;
  }
  // From here nothing is optional: without the original date the conversion fails. Its text also
  // serves as digitized and file date.
  if ((status = c->SearchTag(&found, 0, kKodakTagDateTimeOriginal, nullptr)) != 0) return status;
  VekZString text;
  if ((status = found.GetASCII(&text)) != 0) return status;
  if ((status = put(out.SetASCII(kKodakTagDateTimeOriginal, text))) != 0) return status;
  if ((status = put(out.SetASCII(kKodakTagDateTimeDigitized, text))) != 0) return status;
  if ((status = out.SetASCII(kKodakTagDateTime, text)) != 0) return status;
  // DateTime goes into IFD 0 itself, which is why it does not pass through put.
  return c->InsertOrReplaceTag(out, 0);
}

// ---- KDC ----

VekZTiffExifKodakKDC::VekZTiffExifKodakKDC() {
  m_bReadIOIFD = 0;
  m_pMakerNoteTagDumpStringTbl = s_TagStringTbl;
}
VekZTiffExifKodakKDC::VekZTiffExifKodakKDC(const VekZTiffExifKodakKDC& other) : VekZTiffExifKodak(other) {}
VekZTiffExifKodakKDC::~VekZTiffExifKodakKDC() = default;

VekZTiffExifKodakKDC& VekZTiffExifKodakKDC::operator=(const VekZTiffExifKodakKDC& other) {
  // The base of the Kodak class is assigned directly, and the camera id is then reset, so
  // GetCameraID looks at the newly assigned Model instead of a cached answer.
  VekZTiffExifWithMakerNote::operator=(other);
  m_CameraID = -1;
  return *this;
}

VekZTiffExif* VekZTiffExifKodakKDC::Dup() const { return new (std::nothrow) VekZTiffExifKodakKDC(*this); }

// Goes past the Kodak Read on purpose of layout: no IFD is looked for at byte 12 and no tags are
// converted.
int16_t VekZTiffExifKodakKDC::Read(VekZStorage* storage) { return VekZTiffExifWithMakerNote::Read(storage); }

int16_t VekZTiffExifKodakKDC::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  // The override is needed because s_TagStringTbl here means this class's own table, so null
  // restores the one with 64772.
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

int32_t VekZTiffExifKodakKDC::GetColorSpace4Develop() const {
  int32_t value = 0;
  // Tag 40961 is the Exif ColorSpace; a missing tag and any value but 1 and 65535 give the same
  // -1.
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return -1;
  if (value == 1) return 1;
  if (value == 65535) return 2;
  return -1;
}

int16_t VekZTiffExifKodakKDC::GetSubStripOffsetsKDC(VekZBuffer<uint32_t>* out) const {
  VekZTiffExifTag tag;
  int16_t status = SearchSubTag(&tag, 0, 64772, nullptr);
  // The search status takes precedence, so a null out gives -1 only when the tag exists.
  if (status != 0 || !out) return status != 0 ? status : -1;
  VekZBuffer<uint32_t> v;
  if ((status = tag.GetLONG(&v)) != 0) return status;
  // Index 12 is read, so 13 values are needed. The one offset is the sum of two of them: 1000 and
  // 24 give 1024. With fewer values the result is still 0 and out keeps its content.
  if (v.GetCount() > 12) {
    if (!out->Alloc(1)) return -1;
    (*out)[0] = v[4] + v[12];
  }
  return 0;
}

int16_t VekZTiffExifKodakKDC::PreCheckKDC(const VekZBuffer<uint8_t>& bytes) {
  if (!LittleTiff(bytes)) return -1;
  // The last start, 490, plus the 21 letters ends at byte 511, just inside the smallest block
  // accepted.
  return FindWord(bytes.GetPtr(), bytes.GetCount(), kKodakCompany, 2, 490) ? 0 : -1;
}

int16_t VekZTiffExifKodakKDC::IsValidKDC(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // The JPEG position below is counted from this marker, so it is saved before Read moves the
  // storage.
  const int32_t p = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString make;
  if ((status = GetMake(&make, 0)) != 0) return status;
  if (make.GetLength() < 21 || strncasecmp(make, kKodakCompany, 21) != 0) return -1;
  if (GetExifPixelXDimension() <= 0 || GetExifPixelYDimension() <= 0) return -1;
  // With a null tag pointer the search only tests that the tag exists.
  if ((status = SearchSubTag(nullptr, 0, 64768, nullptr)) != 0) return status;
  if ((status = SearchSubTag(nullptr, 0, 64769, nullptr)) != 0) return status;
  if (GetIFDCount() != 1 || GetSubIFDCount() != 1) return -1;
  VekZTiffExifIFD ifd0;
  if ((status = GetIFD(&ifd0, 0)) != 0) return status;
  int32_t j = 0;
  int32_t n = 0;
  int64_t end = 0;
  // Tags 513 and 514 give the JPEG's start and length in IFD 0. If either is missing or below 1,
  // end stays 0.
  if (ifd0.SearchSingleValue(&j, 513) == 0 && ifd0.SearchSingleValue(&n, 514) == 0 && j >= 1 && n >= 1) {
    end = int64_t{j} + n;
    uint8_t mark[2];
    status = SeekStorageAt(storage, static_cast<uint32_t>(p), static_cast<uint32_t>(j));
    if (status == 0) status = ReadStorage(storage, mark, 2);
    if (status != 0) return status;
    // The JPEG has to open with its start marker FF D8, otherwise the file is refused.
    if (mark[0] != 0xFF || mark[1] != 0xD8) return -1;
    // With start 1000 and length 500, bytes 1498 and 1499 are tested for the end marker FF D9. Its
    // absence does not fail the file; it only leaves validLength unset.
    if (n >= 2 && SeekStorageAt(storage, static_cast<uint32_t>(p), static_cast<uint64_t>(end - 2)) == 0 &&
        ReadStorage(storage, mark, 2) == 0 && mark[0] == 0xFF && mark[1] == 0xD9 && validLength)
      *validLength = static_cast<int32_t>(end);
  }
  int32_t length = 0;
  if ((status = GetValidDataLangth(&length)) != 0) return status;
  // The JPEG must end exactly where the file's valid data ends. validLength may already be set
  // when this gives -1, so the caller has to go by the status.
  return end == length ? 0 : -1;
}
