// The library's own maker note: header, origin, version and develop-parameter tags.
#include "VekZTiffExifVEK.h"

#include <cstdio>
#include <cstring>

namespace {
// Recognises and writes the header in front of the maker-note IFD and keeps two values in that IFD
// as tags. Reading comes first: JudgeMakerNoteHeader stores the byte order and header size it
// finds, and MakeMakerNoteHeader later writes a header from that same state. The version and the
// develop parameters are wrapped as UNDEFINED tags and looked up again in m_MakerNoteIFD.
constexpr char kVekSignature[16] = "VEKMAKERNOTE000";
constexpr uint16_t kVekTagVersion = 1;
constexpr uint16_t kVekTagDevelopParam = 256;
}  // namespace

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifVEK::s_TagStringTbl[] = {
    {1, "Version"},
    {256, "DevelopedParameter(BVD)"},
    {0, ""},
};

VekZTiffExifVEK::VekZTiffExifVEK() { m_pMakerNoteTagDumpStringTbl = s_TagStringTbl; }

// Takes over any container; the header size keeps its default of 24, as the source's type has none
// to offer.
VekZTiffExifVEK::VekZTiffExifVEK(const VekZTiffExif& other) : VekZTiffExifWithMakerNote(other) {
  m_pMakerNoteTagDumpStringTbl = s_TagStringTbl;
}

VekZTiffExifVEK::VekZTiffExifVEK(const VekZTiffExifVEK& other)
    : VekZTiffExifWithMakerNote(other), m_HeaderBytes(other.m_HeaderBytes) {}

VekZTiffExifVEK::~VekZTiffExifVEK() = default;

VekZTiffExifVEK& VekZTiffExifVEK::operator=(const VekZTiffExifVEK& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  m_HeaderBytes = other.m_HeaderBytes;
  return *this;
}

VekZTiffExif* VekZTiffExifVEK::Dup() const {
  try {
    return new VekZTiffExifVEK(*this);
  } catch (...) {
    return nullptr;
  }
}

// The length test comes first because the checks read up to byte 23. bigEndian is written only on
// success.
int32_t VekZTiffExifVEK::JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t* bigEndian) {
  if (!bytes || count < kHeaderBytes) return -1;
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Sixteen bytes take in the zero after the 15 characters, so a longer text with the same
  // beginning fails.
  if (std::memcmp(b, kVekSignature, 16) != 0) return -1;
  if ((b[16] != 'I' && b[16] != 'M') || b[17] != b[16]) return -1;
  const uint8_t big = b[16] == 'M' ? 1 : 0;
  // Read in the order the letters claim: "II" needs the bytes 34 12, "MM" needs 12 34.
  if (Cnv_ShortToINT16U(b + 18, big) != 0x1234) return -1;
  // The IFD must start behind the 8 bytes of the small header and inside the maker note.
  const int64_t start = int64_t{Cnv_LongToINT32U(b + 20, big)} + 16;
  // A stored 8 gives 24, the smallest start accepted; a stored 7 gives 23, inside the header. The
  // sum is 64-bit, so a huge offset cannot wrap into range.
  if (start < kHeaderBytes || start > count) return -1;
  if (bigEndian) *bigEndian = big;
  return static_cast<int32_t>(start);
}

int32_t VekZTiffExifVEK::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  uint8_t big = 0;
  const int32_t start = JudgeMakerNoteHeaderStatic(bytes, count, &big);
  if (start < 0) return start;
  // Reached only for a good header, so a failed check leaves the earlier byte order and size in
  // place.
  m_bMakerNoteIndeanBig = big;
  if (start > 0) m_HeaderBytes = start;
  return start;
}

// out must have room for m_HeaderBytes bytes, which may exceed 24 after a file was read. A smaller
// size is refused, as the fill length below would turn negative.
int16_t VekZTiffExifVEK::MakeMakerNoteHeader(void* out) const {
  if (!out || m_HeaderBytes < kHeaderBytes) return -1;
  auto* b = static_cast<uint8_t*>(out);
  const uint8_t big = IsMakerNoteIndeanBig();
  std::memcpy(b, kVekSignature, 16);
  b[16] = b[17] = big ? 'M' : 'I';
  Cnv_INT16UToShort(b + 18, 0x1234, big);
  // The IFD follows the whole header; spare header bytes are zero.
  Cnv_INT32UToLong(b + 20, static_cast<uint32_t>(m_HeaderBytes - 16), big);
  std::memset(b + kHeaderBytes, 0, static_cast<size_t>(m_HeaderBytes - kHeaderBytes));
  return 0;
}

// Offsets count from byte 16 of the value. With 12 and 1000 the origin is 1028, and a stored IFD
// offset of 8 leads to 1036, which is byte 24 of the value. Sums too large for 32 bits stop at
// INT32_MAX.
int32_t VekZTiffExifVEK::GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const {
  const int64_t origin = int64_t{headerOffset} + valueOffset + 16;
  return origin > INT32_MAX ? INT32_MAX : static_cast<int32_t>(origin);
}

int16_t VekZTiffExifVEK::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL* VekZTiffExifVEK::GetMakerNoteTagDumpStringTbl() const {
  return m_pMakerNoteTagDumpStringTbl;
}

int32_t VekZTiffExifVEK::GetMakerNoteVersion() const {
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(kVekTagVersion);
  if (!tag || tag->GetCount() != 4 || tag->GetValueBytes() != 4) return -1;
  char text[5];
  std::memcpy(text, tag->GetValuePtr(), 4);
  // The tag holds four characters without an end mark, which sscanf needs. "%d" reads decimal
  // despite leading zeros, so "0100" gives 100.
  text[4] = 0;
  int version = 0;
  return std::sscanf(text, "%d", &version) == 1 ? version : -1;
}

int16_t VekZTiffExifVEK::SetMakerNoteVersion(int32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(version));
  VekZTiffExifTag tag;
  // Just four characters are stored: 100 becomes "0100", while 12345 is cut to "1234" and reads
  // back as 1234.
  const int16_t status = tag.SetUNDEFINED(kVekTagVersion, text, 4);
  return status != 0 ? status : InsertOrReplaceMakerNoteTag(tag, 0);
}

int16_t VekZTiffExifVEK::GetDevelopedParamBVD(VekZBuffer<uint8_t>* out) const {
  const VekZTiffExifTag* tag = m_MakerNoteIFD.FindTag(kVekTagDevelopParam);
  if (!tag) return -1;
  // A null out turns the call into a test for the tag's presence.
  if (!out) return 0;
  const int32_t n = tag->GetValueBytes();
  if (n <= 0 || !tag->GetValuePtr()) {
    // An empty value counts as success and clears out, so the caller does not keep old bytes.
    out->DeleteFunc();
    return 0;
  }
  if (!out->Alloc(n)) return -1;
  std::memcpy(out->GetPtr(), tag->GetValuePtr(), static_cast<size_t>(n));
  return 0;
}

int16_t VekZTiffExifVEK::SetDevelopedParamBVD(const void* bytes, int32_t length) {
  VekZTiffExifTag tag;
  const int16_t status = tag.SetUNDEFINED(kVekTagDevelopParam, bytes, length);
  return status != 0 ? status : InsertOrReplaceMakerNoteTag(tag, 0);
}
