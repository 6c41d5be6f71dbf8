// Fuji's RAF container.
#include "VekZTiffExifFuji.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "VekZBase.h"
#include "VekZMakerNoteChecks.h"
#include "VekZMapAnalize.h"
#include "VekZStorage.h"

namespace {
// Header fields (big-endian 32-bit values) by their offsets.
constexpr int32_t kJpegImageOffset = 84;
// These positions index m_RafHeader. RawLength at 104 is the last field inside the 108-byte
// header; those from 108 on are filled from the storage only for the extended form.
constexpr int32_t kParamOffset = 92;
constexpr int32_t kParamLength = 96;
constexpr int32_t kRawOffset = 100;
constexpr int32_t kRawLength = 104;
constexpr int32_t kCompressType = 108;
constexpr int32_t kExtParamOffset = 120;
constexpr int32_t kExtParamLength = 124;
constexpr int32_t kRawROffset = 128;
constexpr int32_t kRawRLength = 132;

// The second argument picks the byte order: 1 for big-endian as here, 0 for the little-endian
// maker-note offset.
uint16_t FujiBE16(const uint8_t* p) { return VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(p, 1); }
uint32_t FujiBE32(const uint8_t* p) { return VekZTiffExifBasicFunctions::Cnv_LongToINT32U(p, 1); }

// Values of a record, as many as lie within its size.
void Values(uint16_t* out, int32_t n, const uint8_t* data, uint32_t size) {
  // A value is taken only if both its bytes lie within size. With n 4 and size 6, three values are
  // stored and the fourth keeps what it held.
  for (int32_t i = 0; i < n && uint32_t(2 * i + 2) <= size; ++i) out[i] = FujiBE16(data + 2 * i);
}

// Each row compares its first bytes letters with the camera name at header byte 28, and the first
// match wins. Trailing spaces belong to the comparison, so a longer name with the same beginning
// does not match. The byte count must not pass the end of the text.
const struct {
  const char* prefix;
  int32_t bytes;
  int32_t id;
} kCameras[] = {
    {"FinePix S3Pro  ", 15, 0}, {"FinePix S5Pro  ", 15, 3}, {"FinePixS2Pro", 12, 1},    {"FinePix F700", 12, 2},
    {"FinePix F710   ", 15, 4}, {"FinePix E550   ", 15, 6}, {"FinePix E900   ", 15, 7}, {"FinePix S20Pro ", 15, 8},
    {"FinePix S5000  ", 15, 8}, {"FinePix S5100  ", 15, 9}, {"FinePix S5200  ", 15, 10}, {"FinePix S9000  ", 15, 11},
};

// The rows marked extended are those from byte 108 on, which a short header does not carry;
// MakeDumpMapping leaves them out there.
const struct {
  int32_t offset;
  int32_t width;
  const char* label;
  bool extended;
} kHeaderFields[] = {
    {84, 4, "JpegImageOffset", false},  {88, 4, "JpegImageLength", false},   {92, 4, "ParamOffset", false},
    {96, 4, "ParamLength", false},      {100, 4, "RawOffset", false},        {104, 4, "RawLength", false},
    {108, 4, "CompressType", true},     {112, 4, "SegmentSize", true},       {116, 4, "SegmentLength", true},
    {120, 4, "ExtParamOffset", true},   {124, 4, "ExtParamLength", true},    {128, 4, "RawR_Offset", true},
    {132, 4, "RawR_Length", true},      {136, 4, "ExtCompressType", true},   {140, 4, "ExtSegmentSize", true},
    {144, 4, "ExtSegmentLength", true},
};
}  // namespace

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifFuji::s_TagStringTbl[] = {{1, "Version"}, {0, ""}};

namespace {
// Gives each object its own record, since a unique_ptr cannot be shared. Null stays null, and a
// failed allocation also gives null, so a copy may lack a record its source has.
std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM> CopyRecord(
    const std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM>& from) {
  if (!from) return nullptr;
  return std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM>(new (std::nothrow) _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM(*from));
}
}  // namespace

VekZTiffExifFuji::VekZTiffExifFuji() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }

VekZTiffExifFuji::VekZTiffExifFuji(const VekZTiffExifFuji& other)
    : VekZTiffExifWithMakerNote(other),
      m_HeaderValid(other.m_HeaderValid),
      m_MakerNoteHeaderBytes(other.m_MakerNoteHeaderBytes),
      m_PlaybackParam(CopyRecord(other.m_PlaybackParam)),
      m_ExtPlaybackParam(CopyRecord(other.m_ExtPlaybackParam)),
      m_ExtendedHeader(other.m_ExtendedHeader),
      m_CameraId(other.m_CameraId) {
  // The whole array is copied, the zeros past a short header included, so HeaderValue gives the
  // same results on the copy.
  std::memcpy(m_RafHeader, other.m_RafHeader, sizeof m_RafHeader);
}

VekZTiffExifFuji::~VekZTiffExifFuji() = default;

VekZTiffExifFuji& VekZTiffExifFuji::operator=(const VekZTiffExifFuji& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  m_HeaderValid = other.m_HeaderValid;
  std::memcpy(m_RafHeader, other.m_RafHeader, sizeof m_RafHeader);
  m_MakerNoteHeaderBytes = other.m_MakerNoteHeaderBytes;
  m_PlaybackParam = CopyRecord(other.m_PlaybackParam);
  m_ExtPlaybackParam = CopyRecord(other.m_ExtPlaybackParam);
  m_ExtendedHeader = other.m_ExtendedHeader;
  m_CameraId = other.m_CameraId;
  return *this;
}

VekZTiffExif* VekZTiffExifFuji::Dup() const { return new (std::nothrow) VekZTiffExifFuji(*this); }

int32_t VekZTiffExifFuji::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count) {
  // Eight letters and the four-byte offset are both read, hence the minimum of 12.
  if (!bytes || count < 12) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (std::memcmp(p, "FUJIFILM", 8) != 0) return -1;
  // The bytes 0C 00 00 00 give 12, an IFD right behind the header. A stored value of 0x80000000 or
  // more comes out negative.
  return static_cast<int32_t>(VekZTiffExifBasicFunctions::Cnv_LongToINT32U(p + 8, 0));
}

int32_t VekZTiffExifFuji::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  const int32_t start = JudgeMakerNoteHeaderStatic(bytes, count);
  // Zero and negative results are returned but not kept, so the last good offset stays in place.
  if (start > 0) m_MakerNoteHeaderBytes = start;
  return start;
}

int16_t VekZTiffExifFuji::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  // The last four bytes are the number 12 in little-endian order, the header's own length, which
  // the static test reads back as the IFD's offset.
  static constexpr uint8_t kHeader[12] = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0};
  std::memcpy(out, kHeader, sizeof kHeader);
  return 0;
}

int16_t VekZTiffExifFuji::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifFuji::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

// There is no check here: offset + 4 must not exceed 148, and callers look at m_HeaderValid first.
// Bytes that were not read count as zero.
uint32_t VekZTiffExifFuji::HeaderValue(int32_t offset) const { return FujiBE32(m_RafHeader + offset); }

// The unsigned field is returned as signed, so an offset of 2^31 or more shows as a negative
// number.
int32_t VekZTiffExifFuji::GetScreennailJpegOffset() const {
  return m_HeaderValid ? static_cast<int32_t>(HeaderValue(kJpegImageOffset)) : -1;
}
int32_t VekZTiffExifFuji::GetRawImageOffset() const {
  return m_HeaderValid ? static_cast<int32_t>(HeaderValue(kRawOffset)) : -1;
}
int32_t VekZTiffExifFuji::GetRawImageLength() const {
  return m_HeaderValid ? static_cast<int32_t>(HeaderValue(kRawLength)) : -1;
}
// This field starts just past the short header, so for that form the result is 0 from the cleared
// array, not -1.
int32_t VekZTiffExifFuji::GetCompressType() const {
  return m_HeaderValid ? static_cast<int32_t>(HeaderValue(kCompressType)) : -1;
}
int32_t VekZTiffExifFuji::GetExtRawImageOffset() const {
  return m_HeaderValid && m_ExtendedHeader ? static_cast<int32_t>(HeaderValue(kRawROffset)) : -1;
}
int32_t VekZTiffExifFuji::GetExtRawImageLength() const {
  return m_HeaderValid && m_ExtendedHeader ? static_cast<int32_t>(HeaderValue(kRawRLength)) : -1;
}

uint32_t VekZTiffExifFuji::GetCompatibleCodeID() const {
  if (!m_HeaderValid) return 0xFFFFFFFFu;
  // The field has no terminator of its own; the ninth byte, left at zero, ends the text for the
  // parser.
  char text[9] = {};
  std::memcpy(text, m_RafHeader + 20, 8);
  uint32_t value = 0;
  return VekZBase::StrHex2INT32U(&value, text, 8) == 0 ? value : 0xFFFFFFFFu;
}

// The block is a big-endian 32-bit count followed by records, each a 16-bit tag, a 16-bit data
// length and the data. When a tag appears twice, the later record overwrites the values it covers.
int16_t VekZTiffExifFuji::ReadPlayBackParam(_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* record,
                                           const VekZBuffer<uint8_t>& block) {
  const uint8_t* b = block.GetPtr();
  const int64_t size = block.GetCount();
  if (!record || !b || size < 4) return -1;
  const uint32_t count = FujiBE32(b);
  // A count of zero is a valid empty block; the record is left as it came in.
  if (count == 0) return 0;
  if (size <= 8) return -1;
  // Positions are 64-bit so that adding a record's length cannot overflow.
  int64_t at = 4;
  // The loop has no condition of its own: it ends when the counted records are done or a bound
  // fails.
  for (uint32_t number = 1;; ++number) {
    if (at + 4 > size) return -1;
    const uint16_t tag = FujiBE16(b + at);
    const uint32_t length = FujiBE16(b + at + 2);
    // A first record with 4 data bytes runs from 4 to 12, and the next one starts at 12.
    const int64_t end = at + 4 + length;
    if (end > size) return -1;
    const uint8_t* data = b + at + 4;
    switch (tag) {
      case 0x100:
        Values(&record->fullHeight, 1, data, length);
        // The second value starts two bytes in. The test keeps the unsigned subtraction from
        // wrapping: a length of 2 leaves size 0, and the width is not touched.
        Values(&record->fullWidth, 1, data + 2, length >= 2 ? length - 2 : 0);
        break;
      case 0x110:
        // This record stores top before left, the reverse of the order in which the struct
        // declares them.
        Values(&record->cropTop, 1, data, length);
        Values(&record->cropLeft, 1, data + 2, length >= 2 ? length - 2 : 0);
        break;
      case 0x111:
        Values(&record->croppedHeight, 1, data, length);
        Values(&record->croppedWidth, 1, data + 2, length >= 2 ? length - 2 : 0);
        break;
      case 0x130:
        std::memcpy(record->layout, data, length < 4 ? length : 4);
        break;
      case 0x2000: Values(record->wbLevels2000, 4, data, length); break;
      case 0x2FF0: Values(record->wbLevels2FF0, 4, data, length); break;
      case 0x2100: Values(record->wbLevels2100, 4, data, length); break;
      case 0x2200: Values(record->wbLevels2200, 4, data, length); break;
      case 0x2300: Values(record->wbLevels2300, 4, data, length); break;
      case 0x2301: Values(record->wbLevels2301, 4, data, length); break;
      case 0x2302: Values(record->wbLevels2302, 4, data, length); break;
      case 0x2400: Values(record->wbLevels2400, 4, data, length); break;
      // Unknown tags are stepped over by their length but still use up one of the count.
      default: break;
    }
    // Bytes behind the last counted record are ignored; this test must come before the next one,
    // which demands more data.
    if (number == count) return 0;
    // Another record is due, so its 4-byte head and at least one further byte must remain.
    if (size - end <= 4) return -1;
    at = end;
  }
}

int16_t VekZTiffExifFuji::ReadPlaybackBlock(VekZStorage* storage, uint32_t offset, uint32_t length,
                                           std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM>* out) {
  int16_t status = SeekStorageAt(storage, 0, offset);
  if (status != 0) return status;
  // The block must lie inside the storage before memory is taken for it.
  if (uint64_t{offset} + length > static_cast<uint64_t>(storage->GetLength()) || length > INT32_MAX) return -1;
  VekZBuffer<uint8_t> block;
  // A zero length skips both allocation and reading; the empty block is then refused by
  // ReadPlayBackParam as shorter than 4 bytes.
  if (length > 0 && !block.Alloc(static_cast<int32_t>(length))) return -1;
  if (length > 0 && (status = ReadStorage(storage, block.GetPtr(), static_cast<int32_t>(length))) != 0) return status;
  // The parentheses zero-fill the record, so values without a tag read as 0. It is handed to out
  // before decoding, so a block that fails midway leaves the values decoded until then.
  out->reset(new (std::nothrow) _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM());
  if (!*out) return -1;
  return ReadPlayBackParam(out->get(), block);
}

int16_t VekZTiffExifFuji::Read(VekZStorage* storage) {
  // Everything from an earlier file is cleared before the first possible failure, so a failed Read
  // cannot leave old header values or records behind.
  m_HeaderValid = 0;
  std::memset(m_RafHeader, 0, sizeof m_RafHeader);
  m_MakerNoteHeaderBytes = 0;
  m_CameraId = -1;
  m_ExtendedHeader = 0;
  m_PlaybackParam.reset();
  m_ExtPlaybackParam.reset();
  if (!storage) return -1;
  int16_t status = ReadStorage(storage, m_RafHeader, kHeaderBytes);
  if (status != 0) return status;
  if (std::memcmp(m_RafHeader, "FUJIFILMCCD-RAW", 15) != 0) return -1;
  // A name in none of the rows leaves the id at -1 and is no error.
  for (const auto& c : kCameras) {
    if (std::memcmp(m_RafHeader + 28, c.prefix, size_t(c.bytes)) == 0) {
      m_CameraId = c.id;
      break;
    }
  }
  // The extra 40 bytes are read straight on from byte 108, so this has to happen before a seek
  // moves the storage.
  if (std::memcmp(m_RafHeader + 16, "0201", 4) == 0) {
    status = ReadStorage(storage, m_RafHeader + kHeaderBytes, kExtendedHeaderBytes - kHeaderBytes);
    if (status != 0) return status;
    m_ExtendedHeader = 1;
  }
  // Set only once the signature and all header bytes are in. The getters work from here on, even
  // if a later step fails.
  m_HeaderValid = 1;
  status = ReadPlaybackBlock(storage, HeaderValue(kParamOffset), HeaderValue(kParamLength), &m_PlaybackParam);
  if (m_ExtendedHeader && HeaderValue(kExtParamLength) != 0)
    status = ReadPlaybackBlock(storage, HeaderValue(kExtParamOffset), HeaderValue(kExtParamLength),
                               &m_ExtPlaybackParam);
  if (status != 0) return status;
  // The base Read starts at the storage's current position, and reading the playback blocks has
  // moved it, so it is put on the embedded JPEG first.
  if ((status = SeekStorageAt(storage, 0, HeaderValue(kJpegImageOffset))) != 0) return status;
  return VekZTiffExifWithMakerNote::Read(storage);
}

int32_t VekZTiffExifFuji::GetDynamicRangeSetting() const {
  const int32_t camera = GetCameraID();
  if (camera != 0 && camera != 3) return -1;
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> v;
  // The type is tested as well as the count, so a single value of another integer type is not
  // accepted.
  if (SearchMakerNoteTag(&tag, 0x1402) != 0 || tag.GetFieldType() != VekZTiffExifTypeDefine::FT_SHORT ||
      tag.GetSHORT(&v) != 0 || v.GetCount() != 1)
    return -1;
  // The mask keeps bits 0, 8 and 9 and drops the rest: 0x8201 becomes 0x201 and gives 2. The
  // combinations 0x300 and 0x301 have no code and give -1.
  switch (v[0] & 0x301) {
    case 0: return 0;
    case 0x200: return 1;
    case 0x201: return 2;
    case 0x100: return 3;
    case 0x001: return 4;
    default: return -1;
  }
}

int32_t VekZTiffExifFuji::GetDynamicRangeSettingValue() const {
  VekZTiffExifTag tag;
  VekZBuffer<uint16_t> v;
  if (SearchMakerNoteTag(&tag, 0x1403) != 0 || tag.GetFieldType() != VekZTiffExifTypeDefine::FT_SHORT ||
      tag.GetSHORT(&v) != 0 || v.GetCount() != 1)
    return -1;
  return v[0];
}

int32_t VekZTiffExifFuji::GetColorSpace4Develop() const {
  // The index comes first: a file marked R03 gives 2 even if its ColorSpace says 1. The local copy
  // keeps the text alive through both comparisons.
  const VekZString index = GetIOIndex();
  if (std::strcmp(index, "R98") == 0) return 1;
  if (std::strcmp(index, "R03") == 0) return 2;
  return VekZMakerNoteChecks::ExifColorSpace(*this);
}

int16_t VekZTiffExifFuji::PreCheckRAF(const VekZBuffer<uint8_t>& bytes) {
  // Sixteen bytes are needed because the space after the signature is compared too, while Read
  // settles for the 15 letters.
  if (!bytes.GetPtr() || bytes.GetCount() < 16) return -1;
  return std::memcmp(bytes.GetPtr(), "FUJIFILMCCD-RAW ", 16) == 0 ? 0 : -1;
}

int16_t VekZTiffExifFuji::IsValidRAF(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // Taken before Read moves the marker; the final check needs the file's starting point.
  const int32_t start = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString make;
  if ((status = GetMake(&make, 0)) != 0) return status;
  // Only the beginning has to match, in any case, so text after the eight letters is allowed.
  if (make.GetLength() < 8 || strncasecmp(make, "FUJIFILM", 8) != 0) return -1;
  const int32_t offset = GetRawImageOffset();
  const int32_t length = GetRawImageLength();
  if (offset <= 0 || length <= 0) return -1;
  // The sum is 64-bit, as two large 32-bit fields could overflow.
  int64_t end = int64_t{offset} + length;
  int64_t ext = GetExtRawImageOffset();
  // With a first area from 1000 to 1500 and a second at 1200 of 300 bytes, the second is moved to
  // 1500 and the end becomes 1800. Without an extended header the offset is -1 and both steps are
  // passed over.
  if (ext > 0 && ext <= end) ext = end;
  const int64_t extLength = GetExtRawImageLength();
  if (ext > 0 && extLength > 0 && end < ext + extLength) end = ext + extLength;
  // The result is handed out as a 32-bit length, so a larger end is refused before the cast.
  if (end > INT32_MAX) return -1;
  if ((status = VekZMakerNoteChecks::LastByteReadable(storage, start, end)) != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}

int16_t VekZTiffExifFuji::MakeDumpMapping(VekZMapAnalize* map) const {
  if (!map) return -1;
  if (m_HeaderValid) {
    char label[96];
    auto text = [&](int32_t offset, int32_t width, const char* name) {
      // The header's text fields need not be terminated, so the width limits how many bytes are
      // printed.
      std::snprintf(label, sizeof label, "RAFHEADER %s : %.*s\n", name, int(width),
                    reinterpret_cast<const char*>(m_RafHeader + offset));
      map->AddMap(offset, width, label);
    };
    text(0, 8, "Marker");
    text(8, 8, "Format");
    text(16, 4, "Version");
    text(20, 8, "CompatibleCode");
    text(28, 32, "CameraName");
    for (const auto& f : kHeaderFields) {
      if (f.extended && !m_ExtendedHeader) continue;
      std::snprintf(label, sizeof label, "RAFHEADER %s : 0x%08x\n", f.label, HeaderValue(f.offset));
      map->AddMap(f.offset, f.width, label);
    }
  }
  // The base mapping is made even when no RAF header was read.
  return VekZTiffExifWithMakerNote::MakeDumpMapping(map);
}
