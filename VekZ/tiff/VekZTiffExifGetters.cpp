// The container's field getters by meaning, with one missing value per family, the few
// setters beside them, the colour-space decision, the CFA helpers, the lens information and
// the nearest value on a ratio scale.
#include <cmath>
#include <cstring>

#include "VekZString.h"
#include "VekZTiffExif.h"

// Each literal spells out a full eight-byte character code, its zero padding included. They must
// be compared and copied with a fixed length of 8, because a string function would stop at the
// first zero byte: strlen gives 5 for the ASCII one.
const char* const VekZTiffExif::s_pCCODE_UNDEFINED = "\0\0\0\0\0\0\0\0";
const char* const VekZTiffExif::s_pCCODE_ASCII = "ASCII\0\0\0";
const char* const VekZTiffExif::s_pCCODE_JIS = "JIS\0\0\0\0\0";
const char* const VekZTiffExif::s_pCCODE_UNICODE = "UNICODE\0";

namespace {

// Stands for "no value" in sizes, offsets and speeds, while fields that hold a small code use -1
// instead. Callers have to test for the one that the getter in question passes to IntOf.
constexpr int32_t kMissingInt = INT32_MIN;

// The 2 x 2 cells of the top-left colour codes 0 .. 11.
const uint8_t kTopLeftCells[12][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0},
                                      {3, 4, 5, 1}, {4, 3, 1, 5}, {5, 1, 3, 4}, {1, 5, 4, 3},
                                      {3, 5, 4, 1}, {5, 3, 1, 4}, {4, 1, 3, 5}, {1, 4, 5, 3}};

// A null IFD, an absent tag and a value that SearchSingleValue cannot deliver all end in the
// caller's missing value, so the three cases cannot be told apart afterwards.
int32_t IntOf(const VekZTiffExifIFD* ifd, uint16_t number, int32_t missing) {
  int32_t v = 0;
  return ifd && ifd->SearchSingleValue(&v, number) == 0 ? v : missing;
}

// Works like IntOf, but with the one fixed missing value kMissingReal. Callers may compare against
// it exactly, since the constant itself is returned and not a computed number.
double RealOf(const VekZTiffExifIFD* ifd, uint16_t number) {
  double v = 0;
  return ifd && ifd->SearchSingleValue(&v, number) == 0 ? v : VekZTiffExif::kMissingReal;
}

// An ASCII text up to its first zero byte or its count; empty otherwise.
VekZString AsciiOf(const VekZTiffExifIFD* ifd, uint16_t number) {
  VekZString s;
  const VekZTiffExifTag* tag = ifd ? ifd->FindTag(number) : nullptr;
  // The field type is tested before the bytes are taken as characters. The byte count goes along
  // because a text in a file need not end in a zero byte.
  if (tag && tag->GetFieldType() == VekZTiffExifTypeDefine::FT_ASCII && tag->HasValue())
    s.SetString(reinterpret_cast<const char*>(tag->GetValuePtr()), tag->GetValueBytes());
  return s;
}

// The status of a search: -1 for an absent IFD or tag.
const VekZTiffExifTag* Find(const VekZTiffExifIFD* ifd, uint16_t number) { return ifd ? ifd->FindTag(number) : nullptr; }

// Delivers the stored fraction itself instead of its quotient, and therefore insists on the
// RATIONAL type. A null out is allowed and turns the call into a test for a readable value.
int16_t FirstRational(const VekZTiffExifIFD* ifd, uint16_t number, VekZTiffExifRational* out) {
  const VekZTiffExifTag* tag = Find(ifd, number);
  if (!tag) return -1;
  // One rational takes 8 bytes, 4 for the numerator and 4 for the denominator, so a shorter value
  // cannot hold even the first.
  if (tag->GetFieldType() != VekZTiffExifTypeDefine::FT_RATIONAL || tag->GetCount() < 1 ||
      tag->GetValueBytes() < 8)
    return -1;
  VekZBuffer<VekZTiffExifRational> v;
  if (tag->GetRATIONAL(&v) != 0 || v.GetCount() < 1) return -1;
  if (out) *out = v[0];
  return 0;
}

// A zero denominator yields 0.0 instead of a division by zero. A GPS position whose seconds are
// stored as 0/0 thus still reads as whole degrees and minutes.
double Quotient(const VekZTiffExifRational& r) {
  return r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

// Compares with the first four rows of the table only, those made of the colours 0, 1 and 2. Cells
// 1, 0, 2, 1 give code 1, while 3, 4, 5, 1 give -1 although the table has them as row 4.
int32_t TopLeftOf(const uint8_t* cells) {
  for (int32_t code = 0; code < 4; ++code)
    if (std::memcmp(cells, kTopLeftCells[code], 4) == 0) return code;
  return -1;
}

// Shared path of the text setters: build an ASCII tag, then let the container insert it or replace
// the one of that number in the chain IFD at index. A null text is refused and does not remove an
// existing tag.
int16_t PutText(VekZTiffExif* exif, uint16_t number, const char* text, int32_t index) {
  if (!text) return -1;
  VekZTiffExifTag tag;
  if (tag.SetASCII(number, text) != 0) return -1;
  return exif->InsertOrReplaceTag(tag, index);
}

}  // namespace

// --- chain ---

int32_t VekZTiffExif::GetNewSubFileType(int32_t index) const {
  // Only bit 0 is handed out, so a stored 3 gives 1 and a stored 2 gives 0. The missing value must
  // be tested before the mask, because -1 & 1 would turn "absent" into 1.
  const int32_t v = IntOf(SetIFDPtr(SET_CHAIN, index), 254, -1);
  return v == -1 ? -1 : (v & 1);
}
int32_t VekZTiffExif::GetPhotometricInterpretation(int32_t index) const {
  return IntOf(SetIFDPtr(SET_CHAIN, index), 262, -1);
}
// Passes on the status of the IFD's own getter; the -1 here covers only an index for which there
// is no IFD.
int16_t VekZTiffExif::GetMake(VekZString* out, int32_t index) const {
  const VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, index);
  return ifd ? ifd->GetMake(out) : -1;
}
int16_t VekZTiffExif::GetModel(VekZString* out, int32_t index) const {
  const VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, index);
  return ifd ? ifd->GetModel(out) : -1;
}
int16_t VekZTiffExif::GetMinSampleValue(VekZBuffer<uint16_t>* out, int32_t index) const {
  const VekZTiffExifIFD* ifd = SetIFDPtr(SET_CHAIN, index);
  return ifd ? ifd->GetMinSampleValue(out) : -1;
}
double VekZTiffExif::GetXResolution(int32_t index) const { return RealOf(SetIFDPtr(SET_CHAIN, index), 282); }
double VekZTiffExif::GetYResolution(int32_t index) const { return RealOf(SetIFDPtr(SET_CHAIN, index), 283); }
int32_t VekZTiffExif::GetResolutionUnit(int32_t index) const { return IntOf(SetIFDPtr(SET_CHAIN, index), 296, -1); }
// An absent tag and one of another type than ASCII both give an empty text, so emptiness is the
// only sign of a missing field.
VekZString VekZTiffExif::GetSoftware(int32_t index) const { return AsciiOf(SetIFDPtr(SET_CHAIN, index), 305); }
VekZString VekZTiffExif::GetDateTime(int32_t index) const { return AsciiOf(SetIFDPtr(SET_CHAIN, index), 306); }
int16_t VekZTiffExif::InsertOrReplaceSoftware(const char* text, int32_t index) { return PutText(this, 305, text, index); }
int16_t VekZTiffExif::InsertOrReplaceMake(const char* text, int32_t index) { return PutText(this, 271, text, index); }
int16_t VekZTiffExif::InsertOrReplaceModel(const char* text, int32_t index) { return PutText(this, 272, text, index); }
// Unlike the other text setters, a null text is valid here and stands for the current time, which
// the tag fills in itself. This is why the null case has to be split off before PutText, which
// would refuse it.
int16_t VekZTiffExif::InsertOrReplaceDateTime(const char* text, int32_t index) {
  if (text) return PutText(this, 306, text, index);
  VekZTiffExifTag tag;
  const int16_t status = tag.SetASCII_NowDateTime(306);
  if (status != 0) return status;
  return InsertOrReplaceTag(tag, index);
}
// Returns the stored offset only; it does not tell whether an IFD can be read there.
int32_t VekZTiffExif::GetExifIFDOffset(int32_t index) const {
  return IntOf(SetIFDPtr(SET_CHAIN, index), 34665, kMissingInt);
}
// Takes an index for the Exif IFD, whereas the other getters of Exif fields look in the one at
// index 0.
int32_t VekZTiffExif::GetExifWhiteBalance(int32_t index) const {
  return IntOf(SetIFDPtr(SET_EXIF, index), 41987, -1);
}

// Formats the four values kept by SetLensInfo, in the order shortest, longest, then the two
// f-numbers. Without a positive focal length there the call fails with -1.
int16_t VekZTiffExif::GetLensName(VekZString* out) const {
  return GetLensName(out, m_LensInfo[0], m_LensInfo[1], m_LensInfo[2], m_LensInfo[3]);
}

// Builds the name in a local string, so out is written only on success. 24, 70, 2.8 and 4 give
// "24-70mm F/2.8-4.0"; 50, 50, 1.8 and 1.8 give "50mm F/1.8". The tests are written as !(x > 0) so
// that a NaN is refused as well.
int16_t VekZTiffExif::GetLensName(VekZString* out, double focalMin, double focalMax, double fMin, double fMax) {
  if (!out || !(focalMin > 0) || !(focalMax > 0)) return -1;
  VekZString s;
  // The unrounded lengths decide between one number and a range, and the casts then cut off the
  // fraction: 18.9 is printed as 18.
  if (focalMin == focalMax)
    s.Format("%dmm", static_cast<int>(focalMin));
  else
    s.Format("%d-%dmm", static_cast<int>(focalMin), static_cast<int>(focalMax));
  // The aperture part needs both f-numbers. If either is zero or negative, the name ends after the
  // focal length and the call still succeeds.
  if (fMin > 0 && fMax > 0) {
    VekZString f;
    if (fMin == fMax)
      f.Format(" F/%0.1f", fMin);
    else
      f.Format(" F/%0.1f-%0.1f", fMin, fMax);
    s += f;
  }
  *out = s;
  return 0;
}


// --- Exif ---

double VekZTiffExif::GetExifExposureTime() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 33434); }
// The fraction as stored, for callers that want to show 1/125 rather than 0.008. It asks for the
// RATIONAL type, which the overload returning a double does not check itself.
int16_t VekZTiffExif::GetExifExposureTime(VekZTiffExifRational* out) const {
  return FirstRational(SetIFDPtr(SET_EXIF, 0), 33434, out);
}
double VekZTiffExif::GetExifFNumber() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 33437); }
int32_t VekZTiffExif::GetExifExposureProgram() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 34850, -1); }
// SearchSingleValue reads the value at position 0, so of a tag with several speeds only the first
// is seen.
int32_t VekZTiffExif::GetExifISOSpeedRatings() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 34855, kMissingInt); }
// The version is a run of UNDEFINED bytes counted by the tag, not a terminated text, so it is put
// together byte by byte: the bytes '0', '2', '3', '0' become "0230".
VekZString VekZTiffExif::GetExifVersion() const {
  VekZString s;
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_EXIF, 0), 36864);
  if (tag && tag->GetFieldType() == FT_UNDEFINED && tag->HasValue())
    for (int32_t i = 0; i < tag->GetValueBytes(); ++i) s += static_cast<char>(tag->GetValuePtr()[i]);
  return s;
}
VekZString VekZTiffExif::GetExifDateTimeOriginal() const { return AsciiOf(SetIFDPtr(SET_EXIF, 0), 36867); }
VekZString VekZTiffExif::GetExifDateTimeDigitized() const { return AsciiOf(SetIFDPtr(SET_EXIF, 0), 36868); }
double VekZTiffExif::GetExifShutterSpeedValue() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 37377); }
// The shutter speed value is signed, so it needs the SRATIONAL type and cannot go through
// FirstRational. As there, out may be null.
int16_t VekZTiffExif::GetExifShutterSpeedValue(VekZTiffExifSrational* out) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_EXIF, 0), 37377);
  if (!tag) return -1;
  VekZBuffer<VekZTiffExifSrational> v;
  if (tag->GetFieldType() != FT_SRATIONAL || tag->GetSRATIONAL(&v) != 0 || v.GetCount() < 1) return -1;
  if (out) *out = v[0];
  return 0;
}
double VekZTiffExif::GetExifApertureValue() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 37378); }
double VekZTiffExif::GetExifExposureBiasValue() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 37380); }
double VekZTiffExif::GetExifSubjectDistance() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 37382); }
int32_t VekZTiffExif::GetExifMeteringMode() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 37383, -1); }
// Splits one bit field. The result is the low three bits, while bits 3-4, 5 and 6 go to the
// pointers that are not null. A stored 93 (binary 1011101) returns 5, with strobeMode 3, noFlash 0
// and redEye 1. On -1 the outputs stay as they were.
int32_t VekZTiffExif::GetExifFlash(_EXIF_FLASH_STORBEMODE* strobeMode, _EXIF_FLASH_STORBEEXIST* noFlash,
                                   _EXIF_FLASH_REDEYE* redEye) const {
  int32_t v = 0;
  const VekZTiffExifIFD* ifd = SetIFDPtr(SET_EXIF, 0);
  if (!ifd || ifd->SearchSingleValue(&v, 37385) != 0) return -1;
  if (strobeMode) *strobeMode = static_cast<_EXIF_FLASH_STORBEMODE>((v >> 3) & 3);
  if (noFlash) *noFlash = static_cast<_EXIF_FLASH_STORBEEXIST>((v >> 5) & 1);
  if (redEye) *redEye = static_cast<_EXIF_FLASH_REDEYE>((v >> 6) & 1);
  return v & 7;
}
double VekZTiffExif::GetExifFocalLength() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 37386); }

// Hands out the raw note and, if asked, the offset recorded for its value. The offset is written
// only once the bytes have been fetched, and out is required even if just the offset is wanted.
int16_t VekZTiffExif::GetExifMakerNote(VekZBuffer<uint8_t>* out, int32_t* valueOffset) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_EXIF, 0), 37500);
  if (!tag) return -1;
  if (tag->GetFieldType() != FT_UNDEFINED || !tag->HasValue() || !out) return -1;
  if (tag->GetUNDEFINED(out) != 0) return -1;
  if (valueOffset) *valueOffset = static_cast<int32_t>(tag->GetValueOffset());
  return 0;
}

// Gives the whole value, with the eight-byte character code still in front;
// GetStringExifUserComment is the one that takes it off.
int16_t VekZTiffExif::GetExifUserComment(VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_EXIF, 0), 37510);
  if (!tag) return -1;
  if (tag->GetFieldType() != FT_UNDEFINED || !tag->HasValue() || !out) return -1;
  return tag->GetUNDEFINED(out) == 0 ? 0 : -1;
}

// Returns the character code found in the first eight bytes, or -1 if the value is shorter than
// that or starts with none of the known codes. A null out asks for the code alone.
int32_t VekZTiffExif::GetStringExifUserComment(VekZString* out) const {
  VekZBuffer<uint8_t> bytes;
  if (GetExifUserComment(&bytes) != 0 || bytes.GetCount() < 8) return -1;
  const struct {
    const char* prefix;
    int32_t code;
  } codes[] = {{s_pCCODE_ASCII, CCODE_ASCII},
               {s_pCCODE_JIS, CCODE_JIS},
               {s_pCCODE_UNICODE, CCODE_UNICODE},
               {s_pCCODE_UNDEFINED, CCODE_UNDEFINED}};
  for (const auto& c : codes) {
    if (std::memcmp(bytes.GetPtr(), c.prefix, 8) != 0) continue;
    if (out) {
      // The bytes after the code go to SetString as they are, whatever the code says, so the
      // caller needs the result to interpret them. A value of exactly 8 bytes is a valid comment
      // with an empty text.
      if (bytes.GetCount() > 8)
        out->SetString(reinterpret_cast<const char*>(bytes.GetPtr() + 8), bytes.GetCount() - 8);
      else
        out->Empty();
    }
    return c.code;
  }
  return -1;
}

// Writes the eight-byte code followed by the text without a terminator. A null text counts as an
// empty one, which leaves a value of 8 bytes.
int16_t VekZTiffExif::InsertOrReplaceStringExifUserComment(int32_t code, const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  // CCODE_AUTO settles on ASCII if the text has nothing outside 0x20 to 0x7E. One tab, line break
  // or byte such as 0xE9 makes it UNDEFINED. A code given explicitly is not checked against the
  // text.
  if (code == CCODE_AUTO) {
    code = CCODE_ASCII;
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c > 0x7E) {
        code = CCODE_UNDEFINED;
        break;
      }
    }
  }
  const char* prefix = nullptr;
  // This must come after the automatic choice, because CCODE_AUTO has no prefix of its own. An
  // unknown code fails here, before anything is allocated.
  switch (code) {
    case CCODE_UNDEFINED: prefix = s_pCCODE_UNDEFINED; break;
    case CCODE_ASCII: prefix = s_pCCODE_ASCII; break;
    case CCODE_JIS: prefix = s_pCCODE_JIS; break;
    case CCODE_UNICODE: prefix = s_pCCODE_UNICODE; break;
    default: return -1;
  }
  // Keeps length + 8 within the 32-bit count that Alloc is given below.
  if (length > static_cast<size_t>(INT32_MAX - 8)) return -1;
  VekZBuffer<uint8_t> bytes;
  uint8_t* p = bytes.Alloc(static_cast<int32_t>(length + 8));
  if (!p) return -1;
  std::memcpy(p, prefix, 8);
  // The test matters for a null text: memcpy may not be given a null pointer even for zero bytes.
  if (length > 0) std::memcpy(p + 8, text, length);
  VekZTiffExifTag tag;
  if (tag.SetUNDEFINED(37510, bytes) != 0) return -1;
  return InsertOrReplaceExifTag(tag, 0);
}

VekZString VekZTiffExif::GetExifSubSecTimeOriginal() const { return AsciiOf(SetIFDPtr(SET_EXIF, 0), 37521); }
VekZString VekZTiffExif::GetExifSubSecTimeDigitized() const { return AsciiOf(SetIFDPtr(SET_EXIF, 0), 37522); }
int32_t VekZTiffExif::GetExifColorSpace() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 40961, -1); }
// The pixel dimensions report absence as kMissingInt, unlike the colour space just above, which
// uses -1.
int32_t VekZTiffExif::GetExifPixelXDimension() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 40962, kMissingInt); }
int32_t VekZTiffExif::GetExifPixelYDimension() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 40963, kMissingInt); }
double VekZTiffExif::GetExifFocalPlaneXResolution() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 41486); }
int16_t VekZTiffExif::GetExifFocalPlaneXResolution(VekZTiffExifRational* out) const {
  return FirstRational(SetIFDPtr(SET_EXIF, 0), 41486, out);
}
double VekZTiffExif::GetExifFocalPlaneYResolution() const { return RealOf(SetIFDPtr(SET_EXIF, 0), 41487); }
int16_t VekZTiffExif::GetExifFocalPlaneYResolution(VekZTiffExifRational* out) const {
  return FirstRational(SetIFDPtr(SET_EXIF, 0), 41487, out);
}
int32_t VekZTiffExif::GetExifFocalPlaneResolutionUnit() const { return IntOf(SetIFDPtr(SET_EXIF, 0), 41488, -1); }

// The value holds a 16-bit column count, a 16-bit row count and then one byte for each cell. The
// two counts are read in the container's byte order, and the outputs for them are set only when
// the call succeeds.
int16_t VekZTiffExif::GetExifCFAPattern(int32_t* columns, int32_t* rows, VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_EXIF, 0), 41730);
  if (!tag) return -1;
  if (tag->GetFieldType() != FT_UNDEFINED || !tag->HasValue() || tag->GetValueBytes() < 4 || !out) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const int64_t n = tag->GetValueBytes();
  const int32_t c = Cnv_ShortToINT16U(p, m_bIndeanBig);
  const int32_t r = Cnv_ShortToINT16U(p + 2, m_bIndeanBig);
  int32_t cols = c, rws = r;
  // The product is taken in 64 bits, as 65535 x 65535 does not fit in 32. A swapped 2 x 2 pattern
  // reads as 512 x 512 and would need 262148 bytes; with just 8 bytes present it is taken as 2 x
  // 2.
  if (n < 4 + int64_t{c} * r) {
    // A 2 x 2 pattern whose dimensions were written big-endian into a little-endian file.
    if (m_bIndeanBig || c != 512 || r != 512 || n != 8) return -1;
    cols = rws = 2;
  }
  // This 32-bit product relies on the check above, which has shown that the value really holds
  // this many cells or has replaced the counts by 2.
  const int32_t cells = cols * rws;
  if (cells > 0) {
    uint8_t* dst = out->Alloc(cells);
    if (!dst) return -1;
    std::memcpy(dst, p + 4, static_cast<size_t>(cells));
  } else {
    // A zero column or row count is no error: the buffer is emptied and the call succeeds with the
    // counts as stored.
    out->DeleteFunc();
  }
  if (columns) *columns = cols;
  if (rows) *rows = rws;
  return 0;
}

// Only a 2 x 2 pattern can have a top-left code. Because TopLeftOf does the matching, the result
// lies in 0 .. 3 or is -1.
int32_t VekZTiffExif::GetExifCFATopLeftColor() const {
  int32_t c = 0, r = 0;
  VekZBuffer<uint8_t> cells;
  if (GetExifCFAPattern(&c, &r, &cells) != 0 || c != 2 || r != 2 || cells.GetCount() < 4) return -1;
  return TopLeftOf(cells.GetPtr());
}

// Stored values 0 to 2 are kept and others become 3. The lookup uses kMissingInt so that a stored
// -1 also becomes 3 and is not mistaken for an absent tag.
int32_t VekZTiffExif::GetExifExposureMode() const {
  const int32_t v = IntOf(SetIFDPtr(SET_EXIF, 0), 41986, kMissingInt);
  if (v == kMissingInt) return -1;
  return v >= 0 && v <= 2 ? v : 3;
}

// Prefers the exposure time and falls back on the shutter speed value s as 2^-s seconds, so s = 7
// gives 1/128 = 0.0078125. Both must lie in 1e-5 .. 10000 seconds. The fallback works for an
// absent time only as long as kMissingReal lies outside that range.
double VekZTiffExif::GetExif_ExposureTime() const {
  double t = GetExifExposureTime();
  if (t >= 1e-5 && t <= 10000) return t;
  const double s = GetExifShutterSpeedValue();
  // The missing value has to be caught before pow, which would otherwise treat it as a real
  // exponent.
  if (s != kMissingReal) {
    t = std::pow(2.0, -s);
    if (t >= 1e-5 && t <= 10000) return t;
  }
  return kMissingReal;
}

// Prefers the stored f-number and falls back on the aperture value a as 2^(a/2), so a = 4 gives
// 4.0. Results outside 0.1 .. 100 count as missing.
double VekZTiffExif::GetExif_FNumber() const {
  double f = GetExifFNumber();
  if (f >= 0.1 && f <= 100) return f;
  const double a = GetExifApertureValue();
  if (a == kMissingReal) return kMissingReal;
  // The formula would give 2^2.5 = 5.657 here, while the customary name of this stop is 5.6.
  if (a == 5.0) return 5.6;
  f = std::pow(2.0, a * 0.5);
  return f >= 0.1 && f <= 100 ? f : kMissingReal;
}

namespace {
// Accepts only a text of 19 characters, the length of "YYYY:MM:DD HH:MM:SS"; others give an empty
// result. With the subseconds "25" that form becomes "YYYY/MM/DD HH:MM:SS.25". The date comes by
// value because it is changed in place.
VekZString DateWithSubseconds(VekZString d, const VekZString& sub) {
  if (d.GetLength() != 19) return VekZString();
  char* p = d.GetBufferSetLength(19);
  // Only the two date separators are replaced, and only if both are colons. The colons of the time
  // stay, and a date written with other separators is kept as it is.
  if (p[4] == ':' && p[7] == ':') p[4] = p[7] = '/';
  if (!sub.IsEmpty()) {
    d += ".";
    d += sub;
  }
  return d;
}
}  // namespace

VekZString VekZTiffExif::GetExif_DateTimeOriginal() const {
  return DateWithSubseconds(GetExifDateTimeOriginal(), GetExifSubSecTimeOriginal());
}
VekZString VekZTiffExif::GetExif_DateTimeDigitized() const {
  return DateWithSubseconds(GetExifDateTimeDigitized(), GetExifSubSecTimeDigitized());
}

// --- Interoperability ---

VekZString VekZTiffExif::GetIOIndex() const { return AsciiOf(SetIFDPtr(SET_IO, 0), 1); }
// Put together byte by byte for the same reason as the Exif version: the value is a counted run of
// UNDEFINED bytes.
VekZString VekZTiffExif::GetIOVersion() const {
  VekZString s;
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_IO, 0), 2);
  if (tag && tag->GetFieldType() == FT_UNDEFINED && tag->HasValue())
    for (int32_t i = 0; i < tag->GetValueBytes(); ++i) s += static_cast<char>(tag->GetValuePtr()[i]);
  return s;
}
int32_t VekZTiffExif::GetIORelatedImageWidth() const { return IntOf(SetIFDPtr(SET_IO, 0), 4097, -1); }
int32_t VekZTiffExif::GetIORelatedImageLength() const { return IntOf(SetIFDPtr(SET_IO, 0), 4098, -1); }

// --- Sub IFDs ---

int32_t VekZTiffExif::GetSubNewSubFileType(int32_t index) const {
  // Same order as in GetNewSubFileType: test for the missing value first, then keep bit 0.
  const int32_t v = IntOf(SetIFDPtr(SET_SUB, index), 254, -1);
  return v == -1 ? -1 : (v & 1);
}
int32_t VekZTiffExif::GetSubImageWidth(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 256, kMissingInt); }
int32_t VekZTiffExif::GetSubImageLength(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 257, kMissingInt); }
// Gives the first of the stored depths only; a tag with one depth for each sample is not checked
// for equal values.
int32_t VekZTiffExif::GetSubBitsPerSample(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 258, kMissingInt); }
int32_t VekZTiffExif::GetSubCompression(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 259, -1); }
int32_t VekZTiffExif::GetSubPhotometricInterpretation(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 262, -1); }
int32_t VekZTiffExif::GetSubOrientation(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 274, -1); }
int32_t VekZTiffExif::GetSubSamplesPerPixel(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 277, kMissingInt); }
int32_t VekZTiffExif::GetSubRowsPerStrip(int32_t i) const { return IntOf(SetIFDPtr(SET_SUB, i), 278, kMissingInt); }
int32_t VekZTiffExif::GetSubJpegInterchangeFormat(int32_t i) const {
  return IntOf(SetIFDPtr(SET_SUB, i), 513, kMissingInt);
}
// The file stores rows before columns, the reverse of the parameters: stored 2, 4 means 2 rows and
// 4 columns, hence the crossed indices below.
int16_t VekZTiffExif::GetSubCFARepeatPatternDim(int32_t* columns, int32_t* rows, int32_t index) const {
  if (!columns || !rows) return -1;
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_SUB, index), 33421);
  if (!tag) return -1;
  VekZBuffer<uint16_t> v;
  if (tag->GetFieldType() != FT_SHORT || tag->GetSHORT(&v) != 0 || v.GetCount() != 2) return -1;
  *columns = v[1];
  *rows = v[0];
  return 0;
}
// Only the BYTE type is accepted here, unlike the Exif pattern, which is UNDEFINED and carries its
// own dimensions.
int16_t VekZTiffExif::GetSubCFAPattern(VekZBuffer<uint8_t>* out, int32_t index) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_SUB, index), 33422);
  if (!tag) return -1;
  if (!out || tag->GetFieldType() != FT_BYTE || !tag->HasValue()) return -1;
  return tag->GetBYTE(out) == 0 ? 0 : -1;
}
// The dimensions and the cells are two separate tags here, and both are taken from the same sub
// IFD. The cells mean nothing to TopLeftOf unless the dimensions are 2 x 2.
int32_t VekZTiffExif::GetSubCFATopLeftColor(int32_t index) const {
  int32_t c = 0, r = 0;
  VekZBuffer<uint8_t> cells;
  if (GetSubCFARepeatPatternDim(&c, &r, index) != 0 || GetSubCFAPattern(&cells, index) != 0) return -1;
  if (c != 2 || r != 2 || cells.GetCount() < 4) return -1;
  return TopLeftOf(cells.GetPtr());
}

// The way back from a code to its cells, for all codes 0 .. 11. The caller provides room for 4
// bytes, which are filled row by row: code 0 gives 0, 1 over 1, 2.
int16_t VekZTiffExif::ConvCFATopLeftColorTo2x2Array(int32_t code, uint8_t* cells) {
  if (code < 0 || code > 11 || !cells) return -1;
  std::memcpy(cells, kTopLeftCells[code], 4);
  return 0;
}

// --- GPS ---

namespace {
// Unlike AsciiOf this reports a status, so an absent tag can be told from an empty text.
int16_t GPSText(const VekZTiffExifIFD* ifd, uint16_t number, VekZString* out) {
  const VekZTiffExifTag* tag = Find(ifd, number);
  if (!tag) return -1;
  if (!out || tag->GetFieldType() != VekZTiffExifTypeDefine::FT_ASCII || !tag->HasValue()) return -1;
  out->SetString(reinterpret_cast<const char*>(tag->GetValuePtr()), tag->GetValueBytes());
  return 0;
}
// A position needs three rationals, for degrees, minutes and seconds. With fewer the call fails,
// although out has been filled by then; callers must go by the status.
int16_t GPSRationals(const VekZTiffExifIFD* ifd, uint16_t number, VekZBuffer<VekZTiffExifRational>* out) {
  const VekZTiffExifTag* tag = Find(ifd, number);
  if (!tag) return -1;
  if (!out || tag->GetFieldType() != VekZTiffExifTypeDefine::FT_RATIONAL || tag->GetRATIONAL(out) != 0) return -1;
  return out->GetCount() < 3 ? -1 : 0;
}
// Divides each part on its own and carries nothing over: 35/1, 4050/100, 0/1 gives 35, 40.5 and 0.
// Null pointers skip the parts that are not wanted.
int16_t GPSPosition(const VekZTiffExifIFD* ifd, uint16_t number, double* d, double* m, double* s) {
  VekZBuffer<VekZTiffExifRational> v;
  const int16_t status = GPSRationals(ifd, number, &v);
  if (status != 0) return status;
  if (d) *d = Quotient(v[0]);
  if (m) *m = Quotient(v[1]);
  if (s) *s = Quotient(v[2]);
  return 0;
}
// Clearing bit 0x20 turns a lower-case letter into its capital, so 'n' (0x6E) matches 'N' (0x4E).
// The result is 0 for the positive side, 1 for the negative and -1 for neither.
int32_t Hemisphere(const VekZString& ref, char positive, char negative) {
  if (ref.IsEmpty()) return -1;
  const char c = static_cast<char>(ref.GetAt(0) & ~0x20);
  return c == positive ? 0 : c == negative ? 1 : -1;
}
}  // namespace

// The caller must provide room for four bytes. A longer value is cut to its first four.
int16_t VekZTiffExif::GetGPSVerisonID(uint8_t* out) const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_GPS, 0), 0);
  if (!tag) return -1;
  if (!out || tag->GetFieldType() != FT_BYTE || tag->GetValueBytes() < 4) return -1;
  std::memcpy(out, tag->GetValuePtr(), 4);
  return 0;
}
int16_t VekZTiffExif::GetGPSLatitudeRef(VekZString* out) const { return GPSText(SetIFDPtr(SET_GPS, 0), 1, out); }
// Reduces the text to 0 for north and 1 for south. The sign is not applied by GetGPSLatitude, so
// callers must combine the two.
int32_t VekZTiffExif::GetGPSLatitudeRef() const {
  VekZString s;
  return GetGPSLatitudeRef(&s) == 0 ? Hemisphere(s, 'N', 'S') : -1;
}
int16_t VekZTiffExif::GetGPSLatitude(VekZBuffer<VekZTiffExifRational>* out) const {
  return GPSRationals(SetIFDPtr(SET_GPS, 0), 2, out);
}
int16_t VekZTiffExif::GetGPSLatitude(double* degrees, double* minutes, double* seconds) const {
  return GPSPosition(SetIFDPtr(SET_GPS, 0), 2, degrees, minutes, seconds);
}
int16_t VekZTiffExif::GetGPSLongitudeRef(VekZString* out) const { return GPSText(SetIFDPtr(SET_GPS, 0), 3, out); }
int32_t VekZTiffExif::GetGPSLongitudeRef() const {
  VekZString s;
  return GetGPSLongitudeRef(&s) == 0 ? Hemisphere(s, 'E', 'W') : -1;
}
int16_t VekZTiffExif::GetGPSLongitude(VekZBuffer<VekZTiffExifRational>* out) const {
  return GPSRationals(SetIFDPtr(SET_GPS, 0), 4, out);
}
int16_t VekZTiffExif::GetGPSLongitude(double* degrees, double* minutes, double* seconds) const {
  return GPSPosition(SetIFDPtr(SET_GPS, 0), 4, degrees, minutes, seconds);
}
int32_t VekZTiffExif::GetGPSAltitudeRef() const {
  const VekZTiffExifTag* tag = Find(SetIFDPtr(SET_GPS, 0), 5);
  if (!tag || tag->GetFieldType() != FT_BYTE || tag->GetValueBytes() < 1) return -1;
  return tag->GetValuePtr()[0] == 0 ? 0 : -1;
}
// The stored rational is unsigned and the altitude reference is not consulted here. A zero
// denominator gives 0.0 and not kMissingReal, because Quotient decides that case.
double VekZTiffExif::GetGPSAltitude() const {
  VekZTiffExifRational r;
  return FirstRational(SetIFDPtr(SET_GPS, 0), 6, &r) == 0 ? Quotient(r) : kMissingReal;
}

// --- colour space, nearest value, lens ---

int32_t VekZTiffExif::JudgeColorSpace() const {
  if (!IsTIFF()) {
    const VekZString index = GetIOIndex();
    if (std::strcmp(index, "R98") == 0) return COLORSPACE_SRGB;
    if (std::strcmp(index, "R03") == 0) return COLORSPACE_ADOBERGB;
  }
  if (GetExifColorSpace() == 1) return COLORSPACE_SRGB;
  const VekZTiffExifIFD* ifd0 = SetIFDPtr(SET_CHAIN, 0);
  const VekZTiffExifTag* white = Find(ifd0, 318);
  const VekZTiffExifTag* primaries = Find(ifd0, 319);
  VekZBuffer<double> w, p;
  if (!white || white->GetFLT64(&w) != 0 || w.GetCount() < 2) return COLORSPACE_UNKNOWN;
  auto in = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  // The limits are one percent around the D65 white point x = 0.3127, y = 0.3290: 0.3127 x 0.99 =
  // 0.309573 and 0.3127 x 1.01 = 0.315827.
  if (!in(w[0], 0.309573, 0.315827) || !in(w[1], 0.32571, 0.33229)) return COLORSPACE_UNKNOWN;
  if (!primaries || primaries->GetFLT64(&p) != 0 || p.GetCount() < 6) return COLORSPACE_UNKNOWN;
  // One percent around the Adobe RGB primaries, x before y, in the order red, green, blue: red x
  // is 0.64, which gives 0.6336 .. 0.6464. All six numbers must fit.
  const double bounds[6][2] = {{0.6336, 0.6464}, {0.3267, 0.3333}, {0.2079, 0.2121},
                               {0.7029, 0.7171}, {0.1485, 0.1515}, {0.0594, 0.0606}};
  for (int i = 0; i < 6; ++i)
    if (!in(p[i], bounds[i][0], bounds[i][1])) return COLORSPACE_UNKNOWN;
  return COLORSPACE_ADOBERGB;
}

// Expects positive values in ascending order. The border between two neighbours is their geometric
// mean, so distances count as ratios: between 100 and 200 it is 141.4, and 140 picks the first,
// 142 the second. An empty list gives -1, a null one with a non-zero count 0.
int32_t VekZTiffExif::SearchNearest(const int32_t* values, int32_t count, double x) {
  if (count == 0) return -1;
  if (count < 0 || !values) return 0;
  if (x <= values[0]) return 0;
  int32_t i = 1;
  while (i < count && values[i] < x) ++i;
  // x lies above the last value, so there is no upper neighbour to take a mean with.
  if (i >= count) return count - 1;
  // The product in 64 bits: neighbouring values of any size give their true mean.
  const double mean = std::sqrt(static_cast<double>(int64_t{values[i - 1]} * int64_t{values[i]}));
  // An x exactly on the mean goes to the upper value: between 100 and 400 the mean is 200, and x =
  // 200 picks 400.
  return mean > x ? i - 1 : i;
}

void VekZTiffExif::SetLensInfo(double shortest, double longest, double fShortest, double fLongest) {
  SetLensInfoInternal(shortest, longest, fShortest, fLongest);
}

// A longest value that is not positive is replaced by the shortest one, which describes a fixed
// lens: 50, 0, 1.8, 0 is kept as 50, 50, 1.8, 1.8, and GetLensName makes "50mm F/1.8" of it. Being
// const, it depends on m_LensInfo being mutable.
void VekZTiffExif::SetLensInfoInternal(double shortest, double longest, double fShortest, double fLongest) const {
  m_LensInfo[0] = shortest;
  m_LensInfo[1] = longest > 0 ? longest : shortest;
  m_LensInfo[2] = fShortest;
  m_LensInfo[3] = fLongest > 0 ? fLongest : fShortest;
}
