// Nikon's NEF container.
#include "VekZTiffExifNikon.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "VekZStorage.h"

namespace {
constexpr uint16_t kNikonVersion = 0x0001;
constexpr uint16_t kNikonISO = 0x0002;
constexpr uint16_t kNikonFileFormat = 0x0004;
constexpr uint16_t kNikonWBGain = 0x000C;
constexpr uint16_t kNikonSubImage = 0x0011;
constexpr uint16_t kNikonISO2 = 0x0013;
constexpr uint16_t kNikonSerial = 0x001D;
constexpr uint16_t kNikonColorSpace = 0x001E;
constexpr uint16_t kNikonLensType = 0x0083;
constexpr uint16_t kNikonLensInfo = 0x0084;
constexpr uint16_t kNikonCurve = 0x008C;
constexpr uint16_t kNikonColorMode = 0x008D;
constexpr uint16_t kNikonDecodeTable = 0x0096;
constexpr uint16_t kNikonWBTable = 0x0097;
constexpr uint16_t kNikonShotCount = 0x00A7;
constexpr uint16_t kNikonNC4 = 0x0E01;
constexpr uint16_t kNikonScanIFD = 0x0E10;
constexpr uint16_t kExifISOSpeedRatings = 34855;

// The embedded TIFF header lies at byte 10 of the "Nikon" layout; its IFD offset at 14.
constexpr int32_t kEmbeddedHeader = 10;
constexpr int32_t kFullHeader = 18;

uint32_t Get16(const uint8_t* p, bool big) { return big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
uint32_t Get32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
double Quotient(const VekZTiffExifRational& r) {
  return r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
}
}  // namespace

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifNikon::s_TagStringTbl[] = {
    {0x0001, "Version"},
    {0x0002, "ISO"},
    {0x0004, "FileFormat"},
    {0x0005, "WhiteBalance"},
    {0x0006, "EdgeEnhance"},
    {0x0007, "FocusMode"},
    {0x0008, "FlashSyncMode"},
    {0x0009, "FlashAutoMode"},
    {0x000B, "WhiteBalanceCompensation"},
    {0x000C, "WhiteBalanceGain"},
    {0x000D, "FlexibleProgram"},
    {0x000E, "ExposureDeviation"},
    {0x000F, "SensitibityMode"},
    {0x0011, "SubImageIFD Pointer"},
    {0x0012, "FlashCompensation"},
    {0x0013, "ISO Vol.2"},
    {0x001D, "SerialNumber"},
    {0x001E, "ColorSpace"},
    {0x0080, "BRTCNTCompensation"},
    {0x0081, "GammaTable"},
    {0x0082, "ConverterLens"},
    {0x0083, "LensType"},
    {0x0084, "LensInfo"},
    {0x0085, "ManualFocusDistance"},
    {0x0086, "ElectricZoom"},
    {0x0087, "Flash"},
    {0x0088, "AF-FocusPosition"},
    {0x0089, "Bracketing"},
    {0x008A, "AF-AreaMode"},
    {0x008B, "AF-PreferedArea"},
    {0x008C, "UserDefinedCurve"},
    {0x008D, "ColorRecurrence"},
    {0x008E, "ColorMatrixModulus"},
    {0x0090, "LightType"},
    {0x0092, "ColorAdjustment"},
    {0x0094, "ChromaAdjustment"},
    {0x0095, "NoiseReduction"},
    {0x0096, "DecodeTable"},
    {0x0097, "WB Table"},
    {0x009A, "PixelInterval"},
    {0x009D, "DateTimePrint"},
    {0x00A5, "RecordCount"},
    {0x00A6, "DeleteCount"},
    {0x00A7, "ShotCount"},
    {0x00A9, "ColorSet"},
    {0x0E01, "NC4 Parameter"},
    {0, ""},
};

VekZTiffExifNikon::VekZTiffExifNikon() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }
VekZTiffExifNikon::VekZTiffExifNikon(const VekZTiffExifNikon& other)
    : VekZTiffExifWithMakerNote(other), m_HeaderLength(other.m_HeaderLength), m_SubImageIFD(other.m_SubImageIFD) {}
VekZTiffExifNikon::~VekZTiffExifNikon() = default;

VekZTiffExifNikon& VekZTiffExifNikon::operator=(const VekZTiffExifNikon& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_HeaderLength = other.m_HeaderLength;
  m_SubImageIFD = other.m_SubImageIFD;
  return *this;
}

VekZTiffExif* VekZTiffExifNikon::Dup() const { return new (std::nothrow) VekZTiffExifNikon(*this); }

VekZTiffExif* VekZTiffExifNikon::WithoutImagePointers(VekZTiffExif* copy) {
  if (!copy || copy->GetObjectType() != OBJTYPE_NIKON) return copy;
  auto* nikon = static_cast<VekZTiffExifNikon*>(copy);
  nikon->SearchAndDeleteMakerNoteTag(0, kNikonSubImage);
  nikon->SearchAndDeleteMakerNoteTag(0, kNikonScanIFD);
  nikon->m_SubImageIFD.DeleteTagAll();
  return copy;
}

VekZTiffExif* VekZTiffExifNikon::DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample,
                                           int32_t samplesPerPixel, const _VEKZPIXEL64* minSample,
                                           const _VEKZPIXEL64* maxSample, int32_t xResolution, int32_t yResolution,
                                           int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                           uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB, int32_t exifVersion,
                                           uint8_t deleteDNGTags, const VekZTiffExifTagList* tagList) const {
  // The pointers go before the copy is laid out: its strips are placed behind the container as
  // it will be written.
  std::unique_ptr<VekZTiffExif> source(WithoutImagePointers(Dup()));
  if (!source) return nullptr;
  return static_cast<const VekZTiffExifNikon*>(source.get())->VekZTiffExifWithMakerNote::DupForTIFF(
      width, height, bitsPerSample, samplesPerPixel, minSample, maxSample, xResolution, yResolution, thumbWidth,
      thumbHeight, thumbnail, thumbIsJpeg, withExif, adobeRGB, exifVersion, deleteDNGTags, tagList);
}

VekZTiffExif* VekZTiffExifNikon::DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                                           int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                                           uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB,
                                           uint16_t ycbcrPositioning, int32_t exifVersion,
                                           const VekZTiffExifTagList* tagList) const {
  return WithoutImagePointers(VekZTiffExifWithMakerNote::DupForJPEG(width, height, xResolution, yResolution,
                                                                    thumbWidth, thumbHeight, thumbnail, thumbIsJpeg,
                                                                    withExif, adobeRGB, ycbcrPositioning, exifVersion,
                                                                    tagList));
}

// ---- header ----

int32_t VekZTiffExifNikon::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t bigEndian) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (!p || count <= 4 || strncasecmp(reinterpret_cast<const char*>(p), "Nikon", 5) != 0) return 0;
  if (count < kFullHeader) return -1;
  bool big;
  if (p[10] == 'I' && p[11] == 'I')
    big = false;
  else if (p[10] == 'M' && p[11] == 'M')
    big = true;
  else
    return -1;
  if (big != (bigEndian != 0)) return -1;
  const int64_t start = int64_t{kEmbeddedHeader} + Get32(p + 14, big);
  return start > INT32_MAX ? -1 : static_cast<int32_t>(start);
}

int32_t VekZTiffExifNikon::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  m_HeaderLength = JudgeMakerNoteHeaderStatic(bytes, count, IsIndeanBig());
  return m_HeaderLength;
}

int16_t VekZTiffExifNikon::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  if (m_HeaderLength <= 0) return 0;
  // "Nikon", version 2.10 and the embedded TIFF header; bytes up to the length stay zero.
  uint8_t header[kFullHeader] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  const bool big = IsIndeanBig() != 0;
  const uint32_t ifd = static_cast<uint32_t>(m_HeaderLength - kEmbeddedHeader);
  header[10] = header[11] = big ? 'M' : 'I';
  header[12] = big ? 0 : 0x2A;
  header[13] = big ? 0x2A : 0;
  for (int i = 0; i < 4; ++i) header[14 + i] = uint8_t(big ? ifd >> (24 - 8 * i) : ifd >> (8 * i));
  std::memcpy(out, header, static_cast<size_t>(m_HeaderLength < kFullHeader ? m_HeaderLength : kFullHeader));
  return 0;
}

int32_t VekZTiffExifNikon::GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const {
  if (m_HeaderLength == 0) return headerOffset;
  const int64_t origin = int64_t{headerOffset} + valueOffset + kEmbeddedHeader;
  return origin > INT32_MAX ? headerOffset : static_cast<int32_t>(origin);
}

int16_t VekZTiffExifNikon::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifNikon::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// ---- reading ----

int16_t VekZTiffExifNikon::Read(VekZStorage* storage) {
  m_SubImageIFD.DeleteTagAll();
  int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  int32_t offset = 0;
  if (SearchMakerNoteSingleValue(&offset, 0, kNikonSubImage) == 0 &&
      SeekStorageAt(storage, static_cast<uint32_t>(m_MakerNoteDefineOrigin), static_cast<uint32_t>(offset)) == 0)
    m_SubImageIFD.Read(storage, IsIndeanBig(), m_MakerNoteDefineOrigin, 1, 0, 1);
  return ConvertNEF2TiffExif();
}

int16_t VekZTiffExifNikon::ConvertNEF2TiffExif() {
  if (GetExifISOSpeedRatings() != INT32_MIN) return 0;
  VekZTiffExifTag tag;
  if (SearchMakerNoteTag(&tag, kNikonISO) != 0 && SearchMakerNoteTag(&tag, kNikonISO2) != 0) return 0;
  VekZBuffer<uint16_t> values;
  if (tag.GetSHORT(&values) != 0 || values.GetCount() != 2) return 0;
  VekZTiffExifTag iso;
  const int16_t status = iso.SetSHORT(kExifISOSpeedRatings, values[1]);
  if (status != 0) return status;
  if (GetExifIFDCount() == 0 && InsertExifIFD(VekZTiffExifIFD(), -1) != 0) return -1;
  return InsertOrReplaceExifTag(iso, 0);
}

// ---- sub-image IFD ----

const VekZTiffExifIFD* VekZTiffExifNikon::GetConstSubImageIFDPtr(int32_t* origin, int32_t index) const {
  if (index != 0 || m_SubImageIFD.GetTagCount() == 0) return nullptr;
  if (origin) *origin = m_MakerNoteDefineOrigin;
  return &m_SubImageIFD;
}

int16_t VekZTiffExifNikon::SearchSubImageTag(VekZTiffExifTag* tag, int32_t index, uint16_t number,
                                             int32_t* position) const {
  if (index != 0) return -1;
  return m_SubImageIFD.SearchTag(tag, number, position);
}

int16_t VekZTiffExifNikon::SearchSubImageSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  if (index != 0) return -1;
  return m_SubImageIFD.SearchSingleValue(out, number);
}

// ---- getters ----

int32_t VekZTiffExifNikon::GetMakerNoteVersion() const {
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> bytes;
  if (SearchMakerNoteTag(&tag, kNikonVersion) != 0 || tag.GetUNDEFINED(&bytes) != 0 || bytes.GetCount() != 4)
    return -1;
  char text[5] = {};
  std::memcpy(text, bytes.GetPtr(), 4);
  if (static_cast<signed char>(text[0]) < 0x30)
    for (int i = 0; i < 4; ++i) text[i] = char(text[i] + 0x30);
  int version = -1;
  return std::sscanf(text, "%d", &version) == 1 ? version : -1;
}

int16_t VekZTiffExifNikon::GetOBCorrect(int16_t* out4) const {
  if (!out4) return -1;
  for (int i = 0; i < 4; ++i) out4[i] = 0;
  return 0;
}

int16_t VekZTiffExifNikon::GetColorMatrix(double matrix[3][3]) const {
  if (!matrix) return -1;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r][c] = r == c ? 1.0 : 0.0;
  return 0;
}

double VekZTiffExifNikon::WBValue(const VekZBuffer<uint8_t>& table, int32_t at) const {
  return double(Get16(table.GetPtr() + at, IsIndeanBig() != 0));
}

int16_t VekZTiffExifNikon::GetWhiteBalance(double* red, double* blue, double* green) const {
  if (!red || !blue || !green) return -1;
  auto store = [&](double r, double b, int16_t result) {
    *red = r;
    *blue = b;
    *green = 1.0;
    return result;
  };
  const int32_t id = GetCameraID();
  if (GetMakerNoteVersion() <= 100) return id == 0 ? store(0.838, 1.095, 0) : store(1.0, 1.0, 1);
  VekZTiffExifTag tag;
  VekZBuffer<VekZTiffExifRational> gains;
  if (SearchMakerNoteTag(&tag, kNikonWBGain) == 0 && tag.GetRATIONAL(&gains) == 0 && gains.GetCount() >= 2)
    return store(Quotient(gains[0]), Quotient(gains[1]), 0);
  if (SearchMakerNoteTag(&tag, kNikonWBTable) != 0) return store(1.0, 1.0, 1);
  VekZBuffer<uint8_t> table;
  if (tag.GetUNDEFINED(&table) != 0) return 0;
  // The furthest byte each model's offsets reach; a shorter table counts as absent.
  auto reaches = [&](int32_t end) { return table.GetPtr() && table.GetCount() >= end; };
  switch (id) {
    case 3:
    case 7: {
      if (SearchMakerNoteTag(nullptr, kNikonNC4) == 0) return store(1.0, 1.0, 1);
      if (!reaches(542)) return store(1.0, 1.0, 1);
      int32_t r = 0, b = 0;
      CalcD2XWB(int32_t(WBValue(table, 534)), int32_t(WBValue(table, 540)), GetSerialNumber(), GetShotCount(), &r,
                &b);
      // Without the camera's tables the deciphering gives 1.0: nothing usable.
      return store(r / 256.0, b / 256.0, 1);
    }
    case 4:
      if (!reaches(18)) return store(1.0, 1.0, 1);
      return store(WBValue(table, 10) / WBValue(table, 12), WBValue(table, 16) / WBValue(table, 14), 0);
    case 5:
      if (!reaches(76)) return store(1.0, 1.0, 1);
      return store(WBValue(table, 72) / 256.0, WBValue(table, 74) / 256.0, 0);
    case 6:
    case 9:
      if (!reaches(28)) return store(1.0, 1.0, 1);
      return store(WBValue(table, 20) / WBValue(table, 22), WBValue(table, 24) / WBValue(table, 26), 0);
    case 8:
      return store(1.0, 1.0, 0);
    case -1:
      return -1;
    default:
      return 0;
  }
}

void VekZTiffExifNikon::CalcD2XWB(int32_t, int32_t, int32_t, int32_t, int32_t* red, int32_t* blue) const {
  if (red) *red = 256;
  if (blue) *blue = 256;
}

int16_t VekZTiffExifNikon::GetDecodeData(VekZTiffExifNikonDecodeData* data) const {
  if (!data) return -1;
  VekZTiffExifTag tag;
  int32_t start = 2;
  int16_t status = SearchMakerNoteTag(&tag, kNikonDecodeTable);
  if (status != 0) {
    start = 2112;
    status = SearchMakerNoteTag(&tag, kNikonCurve);
    if (status != 0) return status;
  }
  VekZBuffer<uint8_t> bytes;
  if (tag.GetUNDEFINED(&bytes) != 0 || !bytes.GetPtr()) return 0;
  const int64_t size = bytes.GetCount();
  if (size <= int64_t{start} + 10) return 0;
  const bool big = IsIndeanBig() != 0;
  const uint8_t* p = bytes.GetPtr() + start;
  const int32_t n = static_cast<int32_t>(Get16(p + 8, big));
  if (int64_t{start} + 10 + 2 * int64_t{n} > size) return 0;
  VekZBuffer<unsigned short> curve;
  const bool reachesEnd = n > 0 && Get16(p + 8 + 2 * n, big) > 4094;
  const int32_t entries = reachesEnd ? n : n + 1;
  if (!curve.Alloc(entries)) return -1;
  for (int32_t i = 0; i < n; ++i) curve[i] = static_cast<unsigned short>(Get16(p + 10 + 2 * i, big));
  if (!reachesEnd) curve[n] = 4095;
  for (int i = 0; i < 4; ++i) data->m_PredictorStart[i] = static_cast<int32_t>(Get16(p + 2 * i, big));
  data->m_Curve = curve;
  return 0;
}

int32_t VekZTiffExifNikon::GetSerialNumber() const {
  VekZTiffExifTag tag;
  VekZString text;
  if (SearchMakerNoteTag(&tag, kNikonSerial) != 0 || tag.GetASCII(&text) != 0) return -1;
  uint32_t n = 0;
  for (const char* c = text; c && *c; ++c) n = n * 10u + static_cast<uint32_t>(static_cast<int32_t>(*c) - 0x30);
  return static_cast<int32_t>(n);
}

int32_t VekZTiffExifNikon::GetShotCount() const {
  int32_t count = 0;
  return SearchMakerNoteSingleValue(&count, 0, kNikonShotCount) == 0 ? count : -1;
}

int32_t VekZTiffExifNikon::GetCameraID() const {
  VekZString model;
  if (GetModel(&model, 0) != 0) return -1;
  static const struct {
    const char* text;
    int32_t id;
  } kModels[] = {
      {"NIKON D1 ", 0},   {"NIKON D1X", 1},  {"NIKON D1H", 2},  {"NIKON D2X", 3},    {"NIKON D2H", 4},
      {"NIKON D100 ", 5}, {"NIKON D70", 6},  {"NIKON D2Hs", 7}, {"NIKON D50", 8},    {"NIKON D70s", 9},
      {"NIKON D200", 10}, {"NIKON D2Xs", 11}, {"NIKON D80", 12}, {"NIKON D40", 13},   {"NIKON D40X", 14},
      {"E5000", 100},     {"E5700", 101},    {"E8700", 102},    {"E5400", 103},      {"E8400", 104},
      {"E8800", 105},
  };
  for (const auto& m : kModels)
    if (std::strcmp(model, m.text) == 0) return m.id;
  return -1;
}

int32_t VekZTiffExifNikon::GetColorSpace4Develop() const {
  int32_t space = 0;
  if (SearchMakerNoteSingleValue(&space, 0, kNikonColorSpace) == 0 && (space == 1 || space == 2)) return space;
  VekZTiffExifTag tag;
  VekZString text;
  if (SearchMakerNoteTag(&tag, kNikonColorMode) != 0 || tag.GetASCII(&text) != 0) return -1;
  return std::strncmp(text, "MODE2", 5) == 0 ? 2 : -1;
}

int16_t VekZTiffExifNikon::GetLensName(VekZString* out) const {
  int32_t type = 0;
  int16_t status = SearchMakerNoteSingleValue(&type, 0, kNikonLensType);
  if (status != 0) return status;
  VekZTiffExifTag tag;
  if ((status = SearchMakerNoteTag(&tag, kNikonLensInfo)) != 0) return status;
  VekZBuffer<VekZTiffExifRational> values;
  if (tag.GetRATIONAL(&values) != 0 || values.GetCount() != 4) return -1;
  return GetLensName(out, type, values);
}

int16_t VekZTiffExifNikon::GetLensName(VekZString* out, int32_t lensType,
                                       const VekZBuffer<VekZTiffExifRational>& values) {
  if (!out || values.GetCount() != 4) return -1;
  const double f1 = Quotient(values[0]), f2 = Quotient(values[1]);
  const double a1 = Quotient(values[2]), a2 = Quotient(values[3]);
  if (!(f1 > 0) || !(f2 > 0) || !(a1 > 0) || !(a2 > 0)) return -1;
  VekZString focal, aperture;
  if (f1 == f2)
    focal.Format("%dmm", int(f1));
  else
    focal.Format("%d-%dmm", int(f1), int(f2));
  if (a1 == a2)
    aperture.Format("F/%0.1f", a1);
  else
    aperture.Format("F/%0.1f-%0.1f", a1, a2);
  const char* form = lensType == 6 ? "%s %s G" : lensType == 10 ? "VR %s %s D" : lensType == 2 ? "%s %s D" : "%s %s";
  out->Format(form, static_cast<const char*>(focal), static_cast<const char*>(aperture));
  return 0;
}

// ---- checks ----

int16_t VekZTiffExifNikon::PreCheckNEF(const VekZBuffer<uint8_t>& bytes) {
  const uint8_t* p = bytes.GetPtr();
  if (!p || bytes.GetCount() < 512) return -1;
  if (!((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return -1;
  for (int32_t at = 2; at <= 506; ++at)
    if (std::memcmp(p + at, "NIKON", 5) == 0) return 0;
  return -1;
}

int16_t VekZTiffExifNikon::IsValidNEF(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int32_t p = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString text;
  if ((status = GetMake(&text, 0)) != 0) return status;
  if (strncasecmp(text, "NIKON", 5) != 0) return -1;
  VekZTiffExifTag tag;
  if ((status = SearchMakerNoteTag(&tag, kNikonFileFormat)) != 0) return status;
  if ((status = tag.GetASCII(&text)) != 0) return status;
  if (strncasecmp(text, "RAW", 3) != 0) return -1;
  int32_t length = 0;
  if ((status = GetValidDataLangth(&length)) != 0) return status;
  int64_t end = length;
  if (GetSubIFDCount() < 1) return -3;
  bool strips = false;
  for (int32_t i = 0; i < GetSubIFDCount(); ++i) {
    VekZTiffExifIFD sub;
    if ((status = GetSubIFD(&sub, i)) != 0) return status;
    VekZBuffer<uint32_t> offsets, counts;
    if (sub.GetStripOffsets(&offsets) != 0 || sub.GetStripByteCounts(&counts) != 0) continue;
    if (offsets.GetCount() != counts.GetCount()) return -1;
    strips = true;
    if (offsets.GetCount() == 0) continue;
    const int64_t last = int64_t{offsets[offsets.GetCount() - 1]} + counts[counts.GetCount() - 1];
    if (last > end) end = last;
  }
  if (!strips) return -2;
  if (end < 1 || int64_t{p} + end > INT32_MAX) return -1;
  uint8_t byte = 0;
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(p), static_cast<uint64_t>(end - 1))) != 0) return status;
  if ((status = ReadStorage(storage, &byte, 1)) != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}

// ---- dump ----

int16_t VekZTiffExifNikon::Dump(DumpPutsFunc func, void* context) const {
  return VekZTiffExifWithMakerNote::Dump(func, context);
}

int16_t VekZTiffExifNikon::MakeDumpMapping(VekZMapAnalize* map) const {
  const int16_t status = VekZTiffExifWithMakerNote::MakeDumpMapping(map);
  if (status != 0 || m_SubImageIFD.GetTagCount() == 0) return status;
  MakeDumpMappingIFD(map, &m_SubImageIFD, "SubImageIFD", m_MakerNoteDefineOrigin, GetTagDumpStringTbl());
  return status;
}
