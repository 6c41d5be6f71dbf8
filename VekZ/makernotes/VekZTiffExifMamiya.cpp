// Mamiya's MEF container.
#include "VekZTiffExifMamiya.h"

#include <cstring>
#include <new>

#include "VekZPixelDefects.h"
#include "VekZStorage.h"

namespace {
// Reads the maker note of a MEF file and turns its tags into typed values, matrices, tone tables,
// white-balance gains and defect maps. Read fills two IFDs, the ICC one owned by this class and
// the main one kept by the base class, and the getters then search them by tag number. Most
// getters go through a few private helpers that check type and length before anything is decoded.
// After a failed maker-note read both IFDs are empty, so lookups answer -1, while the matrix and
// extended-tone getters fall back to built-in defaults and still answer 0.
constexpr uint16_t kMefExposureMode = 0x0090;
constexpr uint16_t kMefReleaseMode = 0x0091;
constexpr uint16_t kMefFocusMode = 0x0092;
constexpr uint16_t kMefBracket = 0x0093;
constexpr uint16_t kMefMirrorUp = 0x0094;
constexpr uint16_t kMefISO = 0x0095;
constexpr uint16_t kMefCompress = 0x0096;
constexpr uint16_t kMefLensData = 0x0097;
constexpr uint16_t kMefQualityImage = 0x0098;
constexpr uint16_t kMefColorSpace = 0x0099;
constexpr uint16_t kMefBKLevel = 0x009B;
constexpr uint16_t kMefWTLevel = 0x009C;
constexpr uint16_t kMefOptLowpass = 0x009D;
constexpr uint16_t kMefImageTrans = 0x009E;
constexpr uint16_t kMefPowerClass = 0x009F;
constexpr uint16_t kMefContinuNumber = 0x00A0;
constexpr uint16_t kMefNoiseReduction = 0x00A1;
constexpr uint16_t kMefWBSet = 0x00A2;
constexpr uint16_t kMefWBFine = 0x00A3;
constexpr uint16_t kMefColor = 0x00A4;
constexpr uint16_t kMefTone = 0x00A5;
constexpr uint16_t kMefSharpness = 0x00A7;
constexpr uint16_t kMefThumbOrient = 0x00A8;
constexpr uint16_t kMefIndexNumber = 0x00A9;
constexpr uint16_t kMefCCDNumber = 0x00AA;
constexpr uint16_t kMefSerialNumber = 0x00AB;
constexpr uint16_t kMefCameraFirmware = 0x00AC;
constexpr uint16_t kMefFirmware = 0x00AD;
constexpr uint16_t kMefReserved = 0x00AE;
constexpr uint16_t kMefOmissionPixel = 0x00AF;
constexpr uint16_t kMefExtColor = 0x00B0;
constexpr uint16_t kMefExtTone = 0x00B1;
constexpr uint16_t kMefWBCalcData = 0x00B2;
constexpr uint16_t kMefWBCorrectFact = 0x00B3;
constexpr uint16_t kMefLTimeExpInf = 0x00B4;
constexpr uint16_t kMefCromaNRLevel = 0x00B5;
constexpr uint16_t kMefSimpleDefects = 0x00B6;
constexpr uint16_t kMefColumnDefects = 0x00B7;
constexpr uint16_t kMefMakerNote = 37500;
// Rows 0 to 62 hold nine presets of seven fine steps each, and rows 63 to 135 hold 2800 K to 10000
// K in steps of 100 K: 63 + 73 = 136.
constexpr int32_t kMefWBRows = 136;
// Each stored entry is a 16-bit word, so one table takes 8192 bytes.
constexpr int32_t kMefToneEntries = 4096;

// Fills the matrix row by row: e[5] goes to row 5 / 3 = 1, component 5 % 3 = 2. The array e must
// hold nine values; a null m is ignored.
void MamiyaSetMatrix(_VEKZMATRIX3* m, const double* e) {
  if (!m) return;
  for (int k = 0; k < 9; ++k) VekZVector3Component(m->v[k / 3], k % 3) = e[k];
}
void MamiyaIdentity(_VEKZMATRIX3* m) {
  const double e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  MamiyaSetMatrix(m, e);
}
}  // namespace

// Row-major, as MamiyaSetMatrix reads it; each column adds up to 1 within 0.0001, for example
// -0.1125 + 1.2135 - 0.101 = 1. It is also the fallback of GetColorSpaceMatrix.
const double VekZTiffExifMamiya::s_FixedMatrix[9] = {1.2976, -0.1125, -0.0202, -0.1976, 1.2135,
                                                     -0.7581, -0.0999, -0.101, 1.7783};

// The entry with number 0 closes the list, so new names go before it. The numbers are not in
// ascending order (0x009D comes before 0x0097), which rules out a binary search.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifMamiya::s_TagStringTbl[] = {
    {0x0081, "ProfileDescription"}, {0x0082, "RedColorant"},      {0x0083, "GreenColorant"},
    {0x0084, "BlueColorant"},       {0x0085, "RedTRC"},           {0x0086, "GreenTRC"},
    {0x0087, "BlueTRC"},            {0x0088, "MediaWhitePoint"},  {0x0089, "Copyright"},
    {0x0090, "ExposureMode"},       {0x0091, "RereaseMode"},      {0x0092, "FocusMode"},
    {0x0093, "Bracket"},            {0x0094, "MirrorUp"},         {0x0095, "ISO"},
    {0x0098, "QualityImage"},       {0x0099, "ColorSpace"},       {0x009D, "OptLowpass"},
    {0x0097, "LenzData"},           {0x009B, "BKLevelLinear"},    {0x009C, "WTLevelLinear"},
    {0x009E, "ImageTrans"},         {0x009F, "PowerClass"},       {0x00A0, "ContinuNumber"},
    {0x00A1, "NoiseReduction"},     {0x00A2, "WhiteBalanceSet"},  {0x00A3, "WhiteBalanceFine"},
    {0x00A4, "ColorSet"},           {0x00A5, "ToneSet"},          {0x00A7, "Sharpness"},
    {0x00AF, "OmissionPixel"},      {0x00A8, "ThumbOrientation"}, {0x00A9, "IndexNumber"},
    {0x00AA, "CCDNumber"},          {0x00AB, "SerialNumber"},     {0x00AC, "CameraFirmwareNo"},
    {0x00AD, "FirmwareNo"},         {0x00AE, "Reserved"},         {0x00B0, "ExtColorSet"},
    {0x00B1, "ExtToneSet"},         {0x00B2, "WBCalcData"},       {0, ""},
};

VekZTiffExifMamiya::VekZTiffExifMamiya() = default;
// m_ICCIFD is the one data member this class adds to its base; a new member has to be added here
// and in operator= as well.
VekZTiffExifMamiya::VekZTiffExifMamiya(const VekZTiffExifMamiya& other)
    : VekZTiffExifWithMakerNote(other), m_ICCIFD(other.m_ICCIFD) {}
VekZTiffExifMamiya::~VekZTiffExifMamiya() { m_ICCIFD.DeleteTagAll(); }

VekZTiffExifMamiya& VekZTiffExifMamiya::operator=(const VekZTiffExifMamiya& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_ICCIFD = other.m_ICCIFD;
  return *this;
}

// The caller owns the copy. A failed allocation of the object gives null instead of an exception.
VekZTiffExif* VekZTiffExifMamiya::Dup() const { return new (std::nothrow) VekZTiffExifMamiya(*this); }

// A null table selects the built-in names, so after this call the pointer is never null and Dump
// prints the ICC IFD too.
int16_t VekZTiffExifMamiya::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifMamiya::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// ---- reading ----

int16_t VekZTiffExifMamiya::Read(VekZStorage* storage) {
  // Both IFDs are emptied before anything can fail, so a reused object never shows tags of the
  // file it read before.
  m_ICCIFD.DeleteTagAll();
  m_MakerNoteIFD.DeleteTagAll();
  const int16_t status = VekZTiffExif::Read(storage);
  if (status != 0) return status;
  // The maker note has no header and so no byte-order mark of its own; it takes the order of the
  // file. This has to be set before the order is queried for the IFD reads below.
  m_bMakerNoteIndeanBig = IsIndeanBig();
  bool failed = false;
  // Takes the first Exif IFD whose tag 37500 is of type UNDEFINED. Every path past the type check
  // ends in a break, so no second maker note is tried.
  for (int32_t i = 0; i < GetExifIFDCount(); ++i) {
    VekZTiffExifTag tag;
    if (SearchExifTag(&tag, i, kMefMakerNote, nullptr) != 0 || tag.GetFieldType() != FT_UNDEFINED) continue;
    const int32_t judged = JudgeMakerNoteHeader(nullptr, 0);
    // Summed in 64 bits so that a large value offset cannot wrap round to a small, plausible
    // position; anything above INT32_MAX is refused before the seek.
    const int64_t at = int64_t{GetTiffHeaderOffset()} + tag.GetValueOffset() + judged;
    m_MakerNoteDefineOrigin = GetMakerNoteDefineOrigin(GetTiffHeaderOffset(), static_cast<int32_t>(tag.GetValueOffset()));
    const uint8_t big = IsMakerNoteIndeanBig();
    if (at > INT32_MAX || SeekStorageAt(storage, 0, static_cast<uint64_t>(at)) != 0 ||
        m_ICCIFD.Read(storage, big, m_MakerNoteDefineOrigin, 0, 0, 1) != 0) {
      failed = true;
      break;
    }
    // The link to the next IFD is the four bytes at the position where m_ICCIFD.Read leaves the
    // storage, so no other seek or read may come between the two.
    uint8_t next[4];
    if (ReadStorage(storage, next, 4) != 0) {
      failed = true;
      break;
    }
    // The bytes 00 00 12 34 in big-endian order and 34 12 00 00 in little-endian order both give
    // 0x1234. The casts to uint32_t keep a top byte of 0x80 or more from overflowing a signed int.
    const uint32_t offset = big ? (uint32_t{next[0]} << 24) | (uint32_t{next[1]} << 16) | (uint32_t{next[2]} << 8) | next[3]
                                : (uint32_t{next[3]} << 24) | (uint32_t{next[2]} << 16) | (uint32_t{next[1]} << 8) | next[0];
    // A zero link ends the chain: the single IFD holds all the tags, so it is copied and both
    // kinds of lookup find them.
    if (offset == 0) {
      m_MakerNoteIFD = m_ICCIFD;
      break;
    }
    // The link is used as a storage position as it stands; the TIFF header offset is not added to
    // it.
    if (SeekStorageAt(storage, 0, offset) != 0 ||
        m_MakerNoteIFD.Read(storage, big, m_MakerNoteDefineOrigin, 0, 0, 1) != 0)
      failed = true;
    break;
  }
  // If either IFD fails, both are dropped, so callers never see an ICC IFD without its main IFD.
  if (failed) {
    m_ICCIFD.DeleteTagAll();
    m_MakerNoteIFD.DeleteTagAll();
  }
  // A damaged maker note is not an error of the file: the plain TIFF data stays usable and the
  // caller still gets 0.
  return 0;
}

int16_t VekZTiffExifMamiya::GetMakerNoteICCTag(VekZTiffExifTag* tag, int32_t position) const {
  return m_ICCIFD.GetTag(tag, position);
}

int16_t VekZTiffExifMamiya::SearchMakerNoteICCTag(VekZTiffExifTag* tag, uint16_t number) const {
  return m_ICCIFD.SearchTag(tag, number, nullptr);
}

int16_t VekZTiffExifMamiya::SearchMakerNoteICCSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  // There is a single ICC IFD, so 0 is the one valid index.
  if (index != 0) return -1;
  return m_ICCIFD.SearchSingleValue(out, number);
}

// ---- fixed answers ----

int16_t VekZTiffExifMamiya::GetWhiteBalance(double* first, double* second) const {
  if (!first || !second) return -1;
  *first = *second = 1.0;
  return 0;
}

int16_t VekZTiffExifMamiya::GetColorMatrix(_VEKZMATRIX3* out) const {
  if (!out) return -1;
  MamiyaSetMatrix(out, s_FixedMatrix);
  return 0;
}

// out4 must have room for four values.
int16_t VekZTiffExifMamiya::GetOBCorrect(uint16_t* out4) const {
  if (!out4) return -1;
  for (int i = 0; i < 4; ++i) out4[i] = 0;
  return 0;
}

int16_t VekZTiffExifMamiya::GetToneMode(uint16_t* out) const {
  if (!out) return -1;
  *out = 1;
  return 0;
}

// Both tags are read before either output is written, so on failure width and height keep their
// old values.
int16_t VekZTiffExifMamiya::GetRawValidImageXYSize(uint16_t* width, uint16_t* height) const {
  if (!width || !height) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> w, h;
  if (SearchSubTag(&tag, 0, 256, nullptr) != 0 || tag.GetSHORT(&w) != 0 || w.GetCount() < 1) return -1;
  if (SearchSubTag(&tag, 0, 257, nullptr) != 0 || tag.GetSHORT(&h) != 0 || h.GetCount() < 1) return -1;
  *width = w[0];
  *height = h[0];
  return 0;
}

// Tag 40961 is the Exif ColorSpace: 1 means sRGB and 0xFFFF uncalibrated. They map to 1 and 2; a
// missing tag or another value gives -1.
int32_t VekZTiffExifMamiya::GetColorSpace4Develop() const {
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return -1;
  return value == 1 ? 1 : value == 0xFFFF ? 2 : -1;
}

// ---- typed getters ----

int16_t VekZTiffExifMamiya::FirstShort(uint16_t number, uint16_t* out) const {
  // Shared by the 16-bit getters. It hands out the first value of the tag unchanged and without a
  // range check, ignores further values, and leaves out untouched on failure.
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> values;
  if (SearchMakerNoteTag(&tag, number) != 0 || tag.GetSHORT(&values) != 0 || values.GetCount() < 1) return -1;
  *out = values[0];
  return 0;
}

// least is a minimum, not an exact size: a longer tag is accepted and handed over whole. Callers
// rely on this check when they index the bytes directly.
int16_t VekZTiffExifMamiya::UndefinedAtLeast(uint16_t number, int32_t least, VekZBuffer<uint8_t>* out) const {
  if (!out) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> bytes;
  if (SearchMakerNoteTag(&tag, number) != 0 || tag.GetUNDEFINED(&bytes) != 0 || bytes.GetCount() < least ||
      !bytes.GetPtr())
    return -1;
  *out = bytes;
  return 0;
}

int16_t VekZTiffExifMamiya::AsciiOf(uint16_t number, VekZString* out) const {
  // Success means that the tag exists. The string is written for an ASCII tag; with another type
  // out stays as it was and the status is still 0.
  if (!out) return -1;
  VekZTiffExifTag tag;
  if (SearchMakerNoteTag(&tag, number) != 0) return -1;
  if (tag.GetFieldType() == FT_ASCII) tag.GetASCII(out);
  return 0;
}

// The mode types below are all typedefs of uint16_t, which is why one helper can serve them; the
// compiler will not notice if two of them are mixed up.
int16_t VekZTiffExifMamiya::GetExposureMode(_MEF_EXPOSURE_MODE* out) const { return FirstShort(kMefExposureMode, out); }
int16_t VekZTiffExifMamiya::GetReleaseMode(_MEF_RELEASE_MODE* out) const { return FirstShort(kMefReleaseMode, out); }
int16_t VekZTiffExifMamiya::GetFocusMode(_MEF_FOCUS_MODE* out) const { return FirstShort(kMefFocusMode, out); }
int16_t VekZTiffExifMamiya::GetBlacket(_MEF_BLACKET* out) const { return FirstShort(kMefBracket, out); }
int16_t VekZTiffExifMamiya::GetMirrorUp(_MEF_MIRRORUP* out) const { return FirstShort(kMefMirrorUp, out); }
int16_t VekZTiffExifMamiya::GetISOSpeed(uint16_t* out) const { return FirstShort(kMefISO, out); }
int16_t VekZTiffExifMamiya::GetCompress(_MEF_COMPRESS* out) const { return FirstShort(kMefCompress, out); }
int16_t VekZTiffExifMamiya::GetQualityImage(_MEF_QUALITYIMAGE* out) const { return FirstShort(kMefQualityImage, out); }
int16_t VekZTiffExifMamiya::GetBKLevelLinear(uint16_t* out) const { return FirstShort(kMefBKLevel, out); }
int16_t VekZTiffExifMamiya::GetWTLevelLinear(uint16_t* out) const { return FirstShort(kMefWTLevel, out); }
int16_t VekZTiffExifMamiya::GetOptLowpass(_MEF_OPTLOWPASS* out) const { return FirstShort(kMefOptLowpass, out); }
int16_t VekZTiffExifMamiya::GetImageTrans(_MEF_IMAGETRANS* out) const { return FirstShort(kMefImageTrans, out); }
int16_t VekZTiffExifMamiya::GetPowerClass(_MEF_POWERCLASS* out) const { return FirstShort(kMefPowerClass, out); }
int16_t VekZTiffExifMamiya::GetContinuNumber(_MEF_CONTINUNUMBER* out) const {
  return FirstShort(kMefContinuNumber, out);
}
int16_t VekZTiffExifMamiya::GetNoiseReduction(_MEF_NOISEREDUCTION* out) const {
  return FirstShort(kMefNoiseReduction, out);
}
int16_t VekZTiffExifMamiya::GetColor(_MEF_COLOR* out) const { return FirstShort(kMefColor, out); }
int16_t VekZTiffExifMamiya::GetTone(_MEF_TONE* out) const { return FirstShort(kMefTone, out); }
int16_t VekZTiffExifMamiya::GetSharpness(_MEF_SHARPNESS* out) const { return FirstShort(kMefSharpness, out); }
int16_t VekZTiffExifMamiya::GetThumbOrient(_MEF_THUMBORIENT* out) const { return FirstShort(kMefThumbOrient, out); }
int16_t VekZTiffExifMamiya::GetLTimeExpInf(MEF_LT_EXPINF* out) const { return FirstShort(kMefLTimeExpInf, out); }
int16_t VekZTiffExifMamiya::GetCromaNRLevel(uint16_t* out) const { return FirstShort(kMefCromaNRLevel, out); }
int16_t VekZTiffExifMamiya::GetIndexNumber(VekZString* out) const { return AsciiOf(kMefIndexNumber, out); }
int16_t VekZTiffExifMamiya::GetCCDNumber(VekZString* out) const { return AsciiOf(kMefCCDNumber, out); }
int16_t VekZTiffExifMamiya::GetSerialNumber(VekZString* out) const { return AsciiOf(kMefSerialNumber, out); }
int16_t VekZTiffExifMamiya::GetLensData(VekZBuffer<uint8_t>* out) const {
  return UndefinedAtLeast(kMefLensData, 20, out);
}
int16_t VekZTiffExifMamiya::GetOmissionPixel(VekZBuffer<uint8_t>* out) const {
  return UndefinedAtLeast(kMefOmissionPixel, 4, out);
}
int16_t VekZTiffExifMamiya::GetCameraFirmwareNumber(VekZBuffer<uint8_t>* out) const {
  return UndefinedAtLeast(kMefCameraFirmware, 4, out);
}
int16_t VekZTiffExifMamiya::GetFirmwareNumber(VekZBuffer<uint8_t>* out) const {
  return UndefinedAtLeast(kMefFirmware, 4, out);
}
int16_t VekZTiffExifMamiya::GetReserveTag(VekZBuffer<uint8_t>* out) const {
  return UndefinedAtLeast(kMefReserved, 1024, out);
}

// The flag is the lowest bit of the first byte of the reserved tag. GetReserveTag demands at least
// 1024 bytes, so bytes[0] exists once it succeeds.
int16_t VekZTiffExifMamiya::GetRTCheckTag(uint8_t* out) const {
  if (!out) return -1;
  VekZBuffer<uint8_t> bytes;
  const int16_t status = GetReserveTag(&bytes);
  if (status != 0) return status;
  *out = bytes[0] & 1;
  return 0;
}

// The 16-bit value is widened without sign, so a stored 0xFFFF becomes 65535 and never -1.
int16_t VekZTiffExifMamiya::GetWBSetInternal(_MEF_WBSET_INTERNAL* out) const {
  if (!out) return -1;
  uint16_t v = 0;
  if (FirstShort(kMefWBSet, &v) != 0) return -1;
  out->value = v;
  return 0;
}

int16_t VekZTiffExifMamiya::GetWBSet(_MEF_WBSET* out) const {
  if (!out) return -1;
  _MEF_WBSET_INTERNAL stored;
  const int16_t status = GetWBSetInternal(&stored);
  if (status != 0) return status;
  // 52 becomes 5200, while 27 and 101 stay as they are. The bounds 28 and 100 turn into 2800 and
  // 10000, the very range that GetWBFromCalcData treats as kelvin.
  out->value = stored.value >= 28 && stored.value <= 100 ? stored.value * 100 : stored.value;
  return 0;
}

// The step is stored as sign and size: the two low bits are the size and bit 2 is the sign. 6
// (binary 110) gives -2, 3 gives 3 and 4 gives 0, so the result lies between -3 and 3; higher bits
// are ignored.
int16_t VekZTiffExifMamiya::GetWBFine(int16_t* out) const {
  if (!out) return -1;
  uint16_t w = 0;
  if (FirstShort(kMefWBFine, &w) != 0) return -1;
  const int16_t step = static_cast<int16_t>(w & 3);
  *out = (w & 4) ? static_cast<int16_t>(-step) : step;
  return 0;
}

// ---- numbers inside the UNDEFINED tags ----

double VekZTiffExifMamiya::Cnv_s15Fixed16Number(const VekZBuffer<uint8_t>& data, int32_t at) const {
  // Signed 16-bit whole part plus an unsigned fraction, big-endian. 00 01 80 00 gives 1 + 0.5 =
  // 1.5, and FF FF 80 00 gives -1 + 0.5 = -0.5, because the fraction is added for negative numbers
  // too. A position outside the data gives 0.0.
  if (at < 0 || !data.GetPtr() || int64_t{at} + 4 > data.GetCount()) return 0.0;
  const uint8_t* p = data.GetPtr() + at;
  const int16_t whole = static_cast<int16_t>((p[0] << 8) | p[1]);
  return whole + ((p[2] << 8) | p[3]) / 65536.0;
}

// Uses the low ten bits of the last two bytes, in units of 1/256; the first two bytes are ignored.
// 00 00 01 80 gives 384 / 256 = 1.5, and the largest result is 1023 / 256. A position outside the
// data gives 1.0, which is neutral in a product.
double VekZTiffExifMamiya::Cnv4BytesFLT64(const VekZBuffer<uint8_t>& data, int32_t at) const {
  if (at < 0 || !data.GetPtr() || int64_t{at} + 4 > data.GetCount()) return 1.0;
  const uint8_t* p = data.GetPtr() + at;
  return (((p[2] << 8) | p[3]) & 0x3FF) / 256.0;
}

// One byte in units of 1/128: 192 gives 1.5, and 255 gives the largest result, just under 2.
// Outside the data the answer is the neutral 1.0.
double VekZTiffExifMamiya::CnvTblFLT64(const VekZBuffer<uint8_t>& data, int32_t at) const {
  if (at < 0 || !data.GetPtr() || at >= data.GetCount()) return 1.0;
  return data.GetPtr()[at] / 128.0;
}

// ---- white balance ----

int16_t VekZTiffExifMamiya::GetWBCorrectFact(_MEF_WBCALC_DATA* out) const {
  if (!out) return -1;
  VekZBuffer<uint8_t> bytes;
  if (UndefinedAtLeast(kMefWBCorrectFact, 16, &bytes) != 0) return -1;
  for (int j = 0; j < 4; ++j) out->value[j] = Cnv4BytesFLT64(bytes, 4 * j);
  return 0;
}

int16_t VekZTiffExifMamiya::GetWBCalcData(VekZBuffer<_MEF_WBCALC_DATA>* out) const {
  if (!out) return -1;
  _MEF_WBCALC_DATA factors;
  // The correction factors are optional: without them the table is used uncorrected. The table
  // itself is required.
  if (GetWBCorrectFact(&factors) != 0)
    for (double& f : factors.value) f = 1.0;
  VekZBuffer<uint8_t> bytes;
  // 136 rows of four 4-byte values make 2176 bytes, so every offset in the loop below lies inside
  // the data.
  if (UndefinedAtLeast(kMefWBCalcData, kMefWBRows * 16, &bytes) != 0) return -1;
  _MEF_WBCALC_DATA* rows = out->Alloc(kMefWBRows);
  if (!rows) return -1;
  // Column j of each row is scaled by factor j. Row 63, column 2 is read at byte 16 * 63 + 4 * 2 =
  // 1016.
  for (int32_t k = 0; k < kMefWBRows; ++k)
    for (int j = 0; j < 4; ++j) rows[k].value[j] = Cnv4BytesFLT64(bytes, 16 * k + 4 * j) * factors.value[j];
  return 0;
}

// Picks one row of the table made by GetWBCalcData and reduces it to two ratios and their
// reference. The outputs are written once the row is known to exist.
int16_t VekZTiffExifMamiya::GetWBFromCalcData(const VekZBuffer<_MEF_WBCALC_DATA>& table, _MEF_WBSET set,
                                             int16_t fine, double* first, double* second, double* reference) {
  if (!first || !second || !reference) return -1;
  int64_t row;
  // Kelvin settings sit behind the presets: 2800 gives row 63, 5200 row 87 and 10000 row 135. The
  // division drops the remainder, so 5250 also uses row 87.
  if (set.value >= 2800 && set.value <= 10000)
    row = set.value / 100 + 35;
  else if (set.value == -1)
    return -1;
  else
    row = int64_t{set.value} * 7 + fine + 3;
  // Preset 3 with fine -2 gives 21 - 2 + 3 = row 22. This test covers the table bounds, not the
  // range of fine: preset 1 with fine 4 lands on row 14, which is preset 2 with fine -3.
  if (row < 0 || row >= table.GetCount() || !table.GetPtr()) return -1;
  const _MEF_WBCALC_DATA& r = table.GetPtr()[row];
  // The two middle values are averaged and the outer ones are divided by that mean: 3.0, 1.9, 2.1,
  // 1.0 gives reference 2.0, first 1.5 and second 0.5.
  const double g = (r.value[1] + r.value[2]) * 0.5;
  *reference = g;
  *first = r.value[0] / g;
  *second = r.value[3] / g;
  return 0;
}

// ---- matrices and tone tables ----

int16_t VekZTiffExifMamiya::GetColorSpaceMatrix(_VEKZMATRIX3* first, _VEKZMATRIX3* second,
                                               _MEF_QUALITYIMAGE quality) const {
  if (!first || !second) return -1;
  VekZBuffer<uint8_t> bytes;
  // Without a usable tag both outputs get the fixed matrix and the call succeeds, so the status
  // does not tell stored matrices from default ones.
  if (UndefinedAtLeast(kMefColorSpace, 72, &bytes) != 0) {
    MamiyaSetMatrix(first, s_FixedMatrix);
    MamiyaSetMatrix(second, s_FixedMatrix);
    return 0;
  }
  // The stored value is 16-bit: a value of 0x8000 and above was a negative quality.
  const int16_t q16 = static_cast<int16_t>(quality);
  // Qualities 1 and 2 select their own group, anything lower group 0 and anything higher group 3.
  // With the signed cast 0xFFFF counts as -1 and selects group 0; unsigned it would select group
  // 3.
  const int32_t group = q16 < 1 ? 0 : q16 > 2 ? 3 : q16;
  // The stored order is transposed with rows and columns both reversed: the target of value n is 8
  // - (3 * (n % 3) + n / 3). Value 0 goes to element 8, value 1 to element 5 and value 3 to
  // element 7.
  static const int kPlace[9] = {8, 5, 2, 7, 4, 1, 6, 3, 0};
  double a[9], b[9];
  // Each matrix takes 36 bytes; the four for first start at byte 0 and the four for second at byte
  // 144. For group 2, value 4 is read at bytes 88 and 232.
  for (int n = 0; n < 9; ++n) {
    a[kPlace[n]] = Cnv_s15Fixed16Number(bytes, 36 * group + 4 * n);
    b[kPlace[n]] = Cnv_s15Fixed16Number(bytes, 144 + 36 * group + 4 * n);
  }
  MamiyaSetMatrix(first, a);
  MamiyaSetMatrix(second, b);
  return 0;
}

int16_t VekZTiffExifMamiya::GetExtColorMatrix(_VEKZMATRIX3* m0, _VEKZMATRIX3* m1, _VEKZMATRIX3* m2) const {
  if (!m0 || !m1 || !m2) return -1;
  _VEKZMATRIX3* out[3] = {m0, m1, m2};
  VekZBuffer<uint8_t> bytes;
  // A missing or short tag is no error here: three identity matrices are handed out, which leave
  // colours unchanged.
  if (UndefinedAtLeast(kMefExtColor, 108, &bytes) != 0) {
    for (_VEKZMATRIX3* m : out) MamiyaIdentity(m);
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    double e[9];
    // These matrices are stored by columns, so they are transposed but not reversed as in
    // GetColorSpaceMatrix: value 1 goes to e[3] and value 3 to e[1].
    for (int n = 0; n < 9; ++n) e[3 * (n % 3) + n / 3] = Cnv_s15Fixed16Number(bytes, 36 * i + 4 * n);
    MamiyaSetMatrix(out[i], e);
  }
  return 0;
}

int16_t VekZTiffExifMamiya::GetExtTone(VekZBuffer<unsigned short>* t1, VekZBuffer<unsigned short>* t2,
                                      VekZBuffer<unsigned short>* t3, VekZBuffer<unsigned short>* t4,
                                      VekZBuffer<unsigned short>* t5, VekZBuffer<unsigned short>* t6,
                                      VekZBuffer<unsigned short>* t7, VekZBuffer<unsigned short>* t8,
                                      VekZBuffer<unsigned short>* t9) const {
  VekZBuffer<unsigned short>* outs[9] = {t1, t2, t3, t4, t5, t6, t7, t8, t9};
  for (auto* o : outs)
    if (!o) return -1;
  // Stored table k goes to output kOutput[k].
  static const int kOutput[9] = {3, 4, 5, 0, 1, 2, 6, 7, 8};
  // The first six tables change places in threes: stored tables 0 to 2 go to t4 to t6 and stored
  // tables 3 to 5 to t1 to t3, while the last three keep their places.
  VekZBuffer<uint8_t> bytes;
  // The tag must hold all nine tables, 9 * 4096 * 2 = 73728 bytes. Otherwise none of it is used
  // and every output becomes the ramp p[i] = i, which maps a value to itself.
  const bool stored = UndefinedAtLeast(kMefExtTone, 9 * kMefToneEntries * 2, &bytes) == 0;
  for (int k = 0; k < 9; ++k) {
    unsigned short* p = outs[kOutput[k]]->Alloc(kMefToneEntries);
    // Tables filled in earlier rounds stay changed when a later allocation fails, so on -1 the
    // outputs must not be used as a set.
    if (!p) return -1;
    for (int32_t i = 0; i < kMefToneEntries; ++i) {
      // Table 3, entry 1 is read at byte 8192 * 3 + 2 = 24578 and ends up in t1[1].
      const uint8_t* b = stored ? bytes.GetPtr() + 8192 * k + 2 * i : nullptr;
      p[i] = b ? static_cast<unsigned short>((b[0] << 8) | b[1]) : static_cast<unsigned short>(i);
    }
  }
  return 0;
}

// ---- defects ----

int16_t VekZTiffExifMamiya::WordsOf(uint16_t number, int32_t least, VekZBuffer<unsigned short>* out) const {
  // Turns a big-endian byte tag into words in the host's own order. An odd last byte is dropped:
  // 129 bytes give 64 words.
  if (!out) return -1;
  VekZBuffer<uint8_t> bytes;
  if (UndefinedAtLeast(number, least, &bytes) != 0) return -1;
  const int32_t n = bytes.GetCount() / 2;
  unsigned short* p = out->Alloc(n);
  if (!p) return -1;
  for (int32_t i = 0; i < n; ++i)
    p[i] = static_cast<unsigned short>((bytes.GetPtr()[2 * i] << 8) | bytes.GetPtr()[2 * i + 1]);
  return 0;
}

int16_t VekZTiffExifMamiya::GetSimpleDefects(VekZBuffer<unsigned short>* out) const {
  return WordsOf(kMefSimpleDefects, 16384, out);
}
int16_t VekZTiffExifMamiya::GetColumnDefects(VekZBuffer<unsigned short>* out) const {
  return WordsOf(kMefColumnDefects, 128, out);
}

int16_t VekZTiffExifMamiya::DecodeDefects(VekZPixelDefects* defects, const unsigned short* words, int32_t bytes,
                                         int32_t xLimit, int32_t yLimit, uint8_t bigEndian, uint8_t pointMode) const {
  // The list is a kind word, a count word and then x, y pairs. The size is given in bytes, not
  // words, and fewer than four bytes cannot hold the two leading words, so nothing is registered
  // and 0 is returned.
  if (!defects || !words || bytes < 4) return 0;
  auto word = [&](int64_t i) -> uint32_t {
    const unsigned short w = words[i];
    // Swaps the two bytes, 0x1234 to 0x3412, for callers whose words are still in the opposite
    // order. Words from WordsOf are already converted and must be passed with bigEndian 0.
    return bigEndian ? static_cast<uint16_t>((w >> 8) | (w << 8)) : w;
  };
  const uint32_t kind = word(0);
  int64_t count = word(1);
  // The stored count is cut to the pairs that fit: with 20 bytes a count of 100 becomes (20 - 4) /
  // 4 = 4, so word() never reads past the end.
  if (4 * count + 4 > bytes) count = (int64_t{bytes} - 4) / 4;
  // Holds the status of the last entry registered; skipped entries do not change it.
  int16_t result = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t x = static_cast<int32_t>(word(2 + 2 * k)), y = static_cast<int32_t>(word(3 + 2 * k));
    // Coordinates come from unsigned 16-bit words and cannot be negative, so testing the upper
    // limits is enough. An entry outside the image is skipped, not treated as an error.
    if (x >= xLimit || y >= yLimit) continue;
    // In point mode the kind word has no effect; each pair marks one pixel.
    if (pointMode) {
      result = defects->SetDefectPoint(x, y);
      continue;
    }
    _VEKZRECT r;
    // The kind says to which edge the one-pixel-wide line runs. With x = 10, y = 20 and limits 100
    // and 80, kind 1 gives {10, 20, 11, 80} and kind 4 gives {10, 20, 100, 21}. In the default
    // case continue acts on the loop, so an unknown kind registers nothing.
    switch (kind) {
      case 1: r = {x, y, x + 1, yLimit}; break;
      case 2: r = {0, y, x, y + 1}; break;
      case 3: r = {x, 0, x + 1, y + 1}; break;
      case 4: r = {x, y, xLimit, y + 1}; break;
      default: continue;
    }
    result = defects->SetDefectRect(r);
  }
  return result;
}

int16_t VekZTiffExifMamiya::Get_PixelDefects(VekZPixelDefects* defects) const {
  if (!defects) return -1;
  VekZBuffer<unsigned short> simple, column;
  // Both lists must be present before registration begins; if one is missing, defects is left
  // untouched.
  if (GetSimpleDefects(&simple) != 0 || GetColumnDefects(&column) != 0) return -1;
  int32_t orientation = 0;
  // Tag 274 is the TIFF Orientation; when it is missing, the image is treated as 6, the case in
  // which the sides are not swapped.
  if (SearchSubSingleValue(&orientation, 0, 274) != 0) orientation = 6;
  const int32_t w = GetSubImageWidth(0), h = GetSubImageLength(0);
  // For a 4000 by 3000 sub-image the limits are 4000 and 3000 with orientation 6, and 3000 and
  // 4000 with any other value.
  const int32_t xLimit = orientation == 6 ? w : h, yLimit = orientation == 6 ? h : w;
  if (xLimit < 1 || yLimit < 1) return -1;
  // Takes the highest valid coordinates, hence the limits less one. If it fails, registration has
  // not begun and EndRegistration is not called.
  int16_t status = defects->BeginRegistration(xLimit - 1, yLimit - 1, 65536);
  if (status != 0) return status;
  DecodeDefects(defects, simple.GetPtr(), simple.GetCount() * 2, xLimit, yLimit, 0, 1);
  // The second pass adds the line defects to the points, and its status is the one the caller
  // gets.
  status = DecodeDefects(defects, column.GetPtr(), column.GetCount() * 2, xLimit, yLimit, 0, 0);
  // Closes the registration whatever the status of the column pass, so the object is not left in
  // the middle of one.
  defects->EndRegistration();
  return status;
}

// ---- dump ----

int16_t VekZTiffExifMamiya::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  // The ICC part is left out when the shared dump fails or when no name table has been set.
  if (status != 0 || !m_pMakerNoteTagDumpStringTbl) return status;
  VekZString line;
  line.Format("MakerNote ICC IFD [%s] (Tag Count = %d)\n", GetObjectTypeString(), m_ICCIFD.GetTagCount());
  DumpPuts(line, func, context);
  for (int32_t i = 0; i < m_ICCIFD.GetTagCount(); ++i) {
    m_ICCIFD.GetConstTagPtr(i)->FormatStr(&line, m_pMakerNoteTagDumpStringTbl);
    DumpPuts(line, func, context);
  }
  return status;
}
