// Sony's SR2 and ARW containers.
#include "VekZTiffExifSony.h"

#include <cstring>
#include <new>

#include "VekZMakerNoteChecks.h"
#include "VekZStorage.h"

using VekZMakerNoteChecks::ExifColorSpace;
using VekZMakerNoteChecks::LastByteReadable;

namespace {
// Reads the two TIFF-based raw formats SR2 and ARW and answers size, colour and raw-data queries
// from what the read left in the object. SR2 takes its image size from tags of the first sub-IFD.
// ARW takes it from record blocks stored behind the thumbnail, and the raw length from a second
// maker-note IFD. Read has to run first, because the size getters look at stored tags and blocks
// and give a negative value when these are absent. IsValidSR2 and IsValidARW call Read themselves,
// then test the required values and hand out a length on success. The PreCheck functions need just
// a buffer of first bytes.
constexpr uint16_t kSonyTagMakerNote = 37500;
constexpr uint16_t kSonyTagPrivateData = 0xC634;
constexpr uint16_t kSonyTagSubMakerNote = 0xB028;
constexpr uint16_t kTagSonyRequired = 0xB020;

// A little-endian TIFF of at least 512 bytes in which "SONY" and the model both start at a
// position from 2 to last.
int16_t SonyFirstBytes(const VekZBuffer<uint8_t>& bytes, const char* model, int32_t last) {
  static constexpr uint8_t kHead[4] = {0x49, 0x49, 0x2A, 0x00};
  const uint8_t* b = bytes.GetPtr();
  // The count is tested before the bytes are compared, and the 512-byte minimum is also what keeps
  // the scan below inside the buffer.
  if (!b || bytes.GetCount() < 512 || std::memcmp(b, kHead, 4) != 0) return -1;
  const size_t n = std::strlen(model);
  bool sony = false, camera = false;
  // The two names may come in either order and anywhere in the range, so both flags are kept
  // across the whole scan. The callers choose last so that a model name starting there still ends
  // within 512 bytes.
  for (int32_t at = 2; at <= last; ++at) {
    if (std::memcmp(b + at, "SONY", 4) == 0)
      sony = true;
    else if (std::memcmp(b + at, model, n) == 0)
      camera = true;
    if (sony && camera) return 0;
  }
  return -1;
}

}  // namespace

// ---- SR2 ----

VekZTiffExif* VekZTiffExifSony::Dup() const { return new (std::nothrow) VekZTiffExifSony(*this); }

VekZTiffExifSony& VekZTiffExifSony::operator=(const VekZTiffExifSony& other) {
  VekZTiffExifWithMakerNote::operator=(other);
  return *this;
}

// The match covers five bytes including the zero, but the result 7 is the header size, so the two
// bytes after the zero may hold anything.
int32_t VekZTiffExifSony::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  if (!bytes || count < GetMakerNoteHeaderBytes()) return -1;
  return std::memcmp(bytes, "SONY\0", 5) == 0 ? 7 : -1;
}

int16_t VekZTiffExifSony::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  std::memcpy(out, "SONY\0", 5);
  return 0;
}

int16_t VekZTiffExifSony::Read(VekZStorage* storage) {
  // Old maker-note tags go first, so that a read that fails early does not leave those of a
  // previous file behind.
  m_MakerNoteIFD.DeleteTagAll();
  // This calls VekZTiffExif::Read and passes over the direct base class, because the maker note is
  // read further down as a plain IFD without a header judgement.
  int16_t status = VekZTiffExif::Read(storage);
  if (status != 0) return status;
  m_bMakerNoteIndeanBig = IsIndeanBig();
  VekZTiffExifTag tag;
  VekZBuffer<uint8_t> offset;
  // The private tag counts only as exactly four BYTE values, which together form one 32-bit offset
  // from the TIFF header. In any other shape it is passed over without an error.
  if (GetIFDCount() > 0 && SearchTag(&tag, 0, kSonyTagPrivateData, nullptr) == 0 &&
      tag.GetFieldType() == FT_BYTE && tag.GetCount() == 4 && tag.GetBYTE(&offset) == 0 && offset.GetCount() == 4) {
    const uint32_t at = Cnv_LongToINT32U(offset.GetPtr(), 0);
    status = SeekStorageAt(storage, static_cast<uint32_t>(m_TiffHeaderOffset), at);
    VekZTiffExifIFD privateIFD;
    if (status == 0) status = privateIFD.Read(storage, IsIndeanBig(), 0, 0, 0, 1);
    if (status == 0) status = InsertIFD(privateIFD, -1);
  }
  // Without a maker note the status of the private IFD is the result. With one, the statuses of
  // the maker-note steps replace it.
  if (GetExifIFDCount() == 0 || SearchExifTag(&tag, 0, kSonyTagMakerNote, nullptr) != 0) return status;
  if ((status = SeekStorageAt(storage, static_cast<uint32_t>(m_TiffHeaderOffset), tag.GetValueOffset())) != 0)
    return status;
  m_MakerNoteDefineOrigin = 0;
  status = m_MakerNoteIFD.Read(storage, IsIndeanBig(), 0, 0, 0, 1);
  // A partly read IFD is emptied, so maker-note searches after a failure find nothing instead of a
  // fragment.
  if (status != 0) m_MakerNoteIFD.DeleteTagAll();
  return status;
}

// Two failures are told apart: -1 means there is no sub-IFD, and the smallest 32-bit integer means
// that the sub-IFD lacks the tag. Both are below 1, so the single comparison in IsValidSR2 rejects
// either. The width and height getters below work the same way.
int32_t VekZTiffExifSony::GetRowsPerStrip(int32_t) const {
  if (GetSubIFDCount() < 1) return -1;
  int32_t value = 0;
  return SearchSubSingleValue(&value, 0, 278) == 0 ? value : static_cast<int32_t>(0x80000000u);
}

int32_t VekZTiffExifSony::GetRawImageWidth() const {
  if (GetSubIFDCount() < 1) return -1;
  int32_t value = 0;
  return SearchSubSingleValue(&value, 0, 256) == 0 ? value : static_cast<int32_t>(0x80000000u);
}

int32_t VekZTiffExifSony::GetRawImageHeight() const {
  if (GetSubIFDCount() < 1) return -1;
  int32_t value = 0;
  return SearchSubSingleValue(&value, 0, 257) == 0 ? value : static_cast<int32_t>(0x80000000u);
}

// Neutral factors are reported with status 0 whatever was read, and either pointer may be null.
int16_t VekZTiffExifSony::GetWhiteBalance(double* first, double* second) const {
  if (first) *first = 1.0;
  if (second) *second = 1.0;
  return 0;
}

int32_t VekZTiffExifSony::GetColorSpace4Develop() const { return ExifColorSpace(*this); }

// The model name has six characters, so a match starting at 505 ends at byte 510, inside the 512
// bytes required.
int16_t VekZTiffExifSony::PreCheckSR2(const VekZBuffer<uint8_t>& bytes) { return SonyFirstBytes(bytes, "DSC-R1", 505); }

int16_t VekZTiffExifSony::IsValidSR2(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  // The start has to be taken before Read, which moves the storage position, because the final
  // length check is made relative to it.
  const int32_t start = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  if (GetRawImageWidth() < 1 || GetRawImageHeight() < 1 || GetRowsPerStrip(0) < 1) return -1;
  if ((status = SearchMakerNoteTag(nullptr, kTagSonyRequired)) != 0) return status;
  // These two tags describe the colour filter array. Passing null for the tag asks for presence
  // alone, and the contents are not examined.
  if ((status = SearchSubTag(nullptr, 0, 0x828D, nullptr)) != 0) return status;
  if ((status = SearchSubTag(nullptr, 0, 0x828E, nullptr)) != 0) return status;
  int32_t bits = 0;
  if ((status = SearchSubSingleValue(&bits, 0, 258)) != 0) return status;
  // Tag 258 is the bits per sample, and anything below 14 is refused.
  if (bits < 14) return -1;
  int32_t length = 0;
  if ((status = GetValidDataLangth(&length)) != 0) return status;
  if (length < 1) return -1;
  if ((status = LastByteReadable(storage, start, length)) != 0) return status;
  if (validLength) *validLength = length;
  return 0;
}

// ---- ARW ----

const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifSonyARW::s_TagStringTbl[] = {
    {kSonyTagSubMakerNote, "SubMakerNoteOffset"}, {0, ""}};
// This table holds just its end entry, so it supplies no names for the second maker-note IFD.
const VekZTiffExifTypeDefine::_TAG_STRING_TBL VekZTiffExifSonyARW::s_SubTagStringTbl[] = {{0, ""}};

VekZTiffExifSonyARW::VekZTiffExifSonyARW() {
  m_pMakerNoteTagDumpStringTbl = s_TagStringTbl;
  // Tag 330 usually points to sub-IFDs, but GetRawOffset uses its value as the position of the raw
  // data. Following it as an IFD would parse image data as tags.
  m_bReadSubIFD = 0;
}

VekZTiffExifSonyARW::VekZTiffExifSonyARW(const VekZTiffExifSonyARW& other)
    : VekZTiffExifWithMakerNote(other),
      m_SubMakerNoteIFD(other.m_SubMakerNoteIFD),
      m_PrdBlock(other.m_PrdBlock),
      m_WbgBlock(other.m_WbgBlock),
      m_RifBlock(other.m_RifBlock),
      m_CameraId(other.m_CameraId) {}

VekZTiffExifSonyARW::~VekZTiffExifSonyARW() = default;

VekZTiffExifSonyARW& VekZTiffExifSonyARW::operator=(const VekZTiffExifSonyARW& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  m_SubMakerNoteIFD = other.m_SubMakerNoteIFD;
  m_PrdBlock = other.m_PrdBlock;
  m_WbgBlock = other.m_WbgBlock;
  m_RifBlock = other.m_RifBlock;
  // The cached id was derived from m_PrdBlock, so the two are copied together, here and in the
  // copy constructor.
  m_CameraId = other.m_CameraId;
  return *this;
}

VekZTiffExif* VekZTiffExifSonyARW::Dup() const { return new (std::nothrow) VekZTiffExifSonyARW(*this); }

// Twelve bytes must be present although eight are compared, because the result tells the caller to
// step over a 12-byte header.
int32_t VekZTiffExifSonyARW::JudgeMakerNoteHeader(const void* bytes, int32_t count) {
  if (!bytes || count < 12) return -1;
  return std::memcmp(bytes, "SONY DSC", 8) == 0 ? 12 : -1;
}

int16_t VekZTiffExifSonyARW::MakeMakerNoteHeader(void* out) const {
  if (!out) return -1;
  std::memcpy(out, "SONY DSC \0\0\0", 12);
  return 0;
}

int16_t VekZTiffExifSonyARW::SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
  // Null selects the built-in table, so the pointer set here is not null.
  m_pMakerNoteTagDumpStringTbl = table ? table : s_TagStringTbl;
  return 0;
}

int16_t VekZTiffExifSonyARW::Read(VekZStorage* storage) {
  m_SubMakerNoteIFD.DeleteTagAll();
  const int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  int32_t at = 0;
  // The second maker-note IFD is optional, so its absence still counts as a successful read.
  if (SearchMakerNoteSingleValue(&at, 0, kSonyTagSubMakerNote) != 0) return 0;
  // The IFD and the records are accepted together. If any step fails, the tags are dropped and
  // Read still returns 0. GetRawLength then gives -1, which makes IsValidARW refuse the file.
  if (SeekStorageAt(storage, static_cast<uint32_t>(m_TiffHeaderOffset), static_cast<uint32_t>(at)) != 0 ||
      m_SubMakerNoteIFD.Read(storage, IsMakerNoteIndeanBig(), m_TiffHeaderOffset, 0, 0, 1) != 0 ||
      ReadRecords(storage) != 0)
    m_SubMakerNoteIFD.DeleteTagAll();
  return 0;
}

int16_t VekZTiffExifSonyARW::ReadRecords(VekZStorage* storage) {
  if (GetIFDCount() < 2) return -1;
  const int32_t offset = GetJpegInterchangeFormat(1);
  const int32_t length = GetJpegInterchangeFormatLength(1);
  if (offset <= 0 || length <= 0) return -1;
  // The thumbnail's SOI at the stated offset, or 0x10000 or 0x20000 bytes past it.
  int64_t found = -1;
  // For a stated offset of 0x0800 the loop tries 0x0800, 0x10800 and 0x20800, and stops at the
  // first place that begins with FF D8. A failed seek or read just moves on to the next candidate.
  for (int32_t t = 0; t < 3 && found < 0; ++t) {
    const int64_t at = int64_t{offset} + int64_t{t} * 0x10000;
    uint8_t soi[2];
    if (SeekStorageAt(storage, static_cast<uint32_t>(m_TiffHeaderOffset), static_cast<uint64_t>(at)) == 0 &&
        ReadStorage(storage, soi, 2) == 0 && soi[0] == 0xFF && soi[1] == 0xD8)
      found = at;
  }
  // Without a marker tag 513 stays as it is and the walk fails.
  if (found < 0 || found > INT32_MAX) return -1;
  // When the thumbnail was found further on, tag 513 of the second IFD is corrected, so that later
  // users of the tag get the position that was verified here.
  if (found != offset) {
    VekZTiffExifTag tag;
    tag.SetLONG(513, static_cast<uint32_t>(found));
    if (InsertOrReplaceTag(tag, 1) != 0) return -1;
  }
  uint8_t head[8];
  // The record area starts directly behind the thumbnail, so this depends on the corrected
  // position and not on the stated one. The name begins with a zero byte, which is why memcmp is
  // used with a fixed length.
  if (SeekStorageAt(storage, static_cast<uint32_t>(m_TiffHeaderOffset), static_cast<uint64_t>(found + length)) != 0 ||
      ReadStorage(storage, head, 8) != 0 || std::memcmp(head, "\0MRI", 4) != 0)
    return -1;
  const int64_t total = Cnv_LongToINT32U(head + 4, 0);
  if (total < 8) return -1;
  int64_t position = 0;
  // Position counts from behind the 8-byte area header. With a total of 40, a first record of 24
  // data bytes brings it to 32, which leaves room for one more record header with size 0. With 25
  // data bytes it reaches 33, the loop ends and the last 7 bytes are ignored.
  while (position <= total - 8) {
    uint8_t record[8];
    if (ReadStorage(storage, record, 8) != 0) return -1;
    position += 8;
    const uint32_t size = Cnv_LongToINT32U(record + 4, 0);
    // The size is compared with what is left of the area in 64 bits, so a large value cannot wrap
    // around and pass.
    if (size > INT32_MAX || int64_t{size} > total - position) return -1;
    // The record's data must lie inside the storage before memory is taken for it.
    if (int64_t{storage->GetMarker()} + size > storage->GetLength()) return -1;
    VekZBuffer<uint8_t>* block = nullptr;
    if (std::memcmp(record, "\0PRD", 4) == 0)
      block = &m_PrdBlock;
    else if (std::memcmp(record, "\0WBG", 4) == 0)
      block = &m_WbgBlock;
    else if (std::memcmp(record, "\0RIF", 4) == 0)
      block = &m_RifBlock;
    else
      return -1;
    // Each block keeps the record's 4-byte size word in front of its data. That is why the getters
    // add 4 to both their offsets and their minimum counts.
    if (!block->Alloc(static_cast<int32_t>(size) + 4)) return -1;
    std::memcpy(block->GetPtr(), record + 4, 4);
    if (size > 0 && ReadStorage(storage, block->GetPtr() + 4, static_cast<int32_t>(size)) != 0) return -1;
    position += size;
  }
  return 0;
}

int16_t VekZTiffExifSonyARW::GetSubMakerNoteTag(VekZTiffExifTag* tag, int32_t index) const {
  return m_SubMakerNoteIFD.GetTag(tag, index);
}

int16_t VekZTiffExifSonyARW::SearchSubMakerNoteTag(VekZTiffExifTag* tag, uint16_t number) const {
  return m_SubMakerNoteIFD.SearchTag(tag, number, nullptr);
}

int16_t VekZTiffExifSonyARW::SearchSubMakerNoteSingleValue(int32_t* out, int32_t index, uint16_t number) const {
  if (index != 0) return -1;
  return m_SubMakerNoteIFD.SearchSingleValue(out, number);
}

int32_t VekZTiffExifSonyARW::GetRawImageWidth() const {
  // The width is the 16-bit value at data offset 10, so 12 data bytes are needed. The height at
  // offset 8 needs 10.
  if (m_PrdBlock.GetCount() < 4 + 12) return -1;
  return Cnv_ShortToINT16U(m_PrdBlock.GetPtr() + 4 + 10, 0);
}

int32_t VekZTiffExifSonyARW::GetRawImageHeight() const {
  if (m_PrdBlock.GetCount() < 4 + 10) return -1;
  return Cnv_ShortToINT16U(m_PrdBlock.GetPtr() + 4 + 8, 0);
}

int16_t VekZTiffExifSonyARW::GetWhiteBalance(double* first, double* second) const {
  if (m_WbgBlock.GetCount() < 4 + 12) return -1;
  const uint8_t* d = m_WbgBlock.GetPtr() + 4;
  double v[4];
  for (int k = 0; k < 4; ++k) {
    // The data begins with four shift bytes, followed by four signed 16-bit levels. A level of 512
    // with shift 2 gives 512 / (64 << 2) = 2.0, and a level of 256 with the same shift gives 1.0,
    // so their ratio is 2.0. The mask limits the shift to 31, which keeps the divisor within 64
    // bits.
    const int16_t level = static_cast<int16_t>(Cnv_ShortToINT16U(d + 4 + 2 * k, 0));
    v[k] = level / static_cast<double>(uint64_t{64} << (d[k] & 31));
  }
  if (first) *first = v[0] / v[1];
  if (second) *second = v[3] / v[2];
  return 0;
}

int16_t VekZTiffExifSonyARW::GetColorAddress(int32_t* out) const {
  if (!out) return -1;
  *out = 0;
  return 0;
}

int32_t VekZTiffExifSonyARW::GetRawOffset() const {
  int32_t value = 0;
  return GetIFDCount() > 0 && SearchSingleValue(&value, 0, 330) == 0 ? value : -1;
}

int32_t VekZTiffExifSonyARW::GetRawLength() const {
  int32_t value = 0;
  return m_SubMakerNoteIFD.SearchSingleValue(&value, 0x40) == 0 ? value : -1;
}

int32_t VekZTiffExifSonyARW::GetCameraID() const {
  // The value -1 means not yet determined. A mismatch is stored as -2, so it is cached as well,
  // and the first call should therefore come after Read has filled m_PrdBlock.
  if (m_CameraId != -1) return m_CameraId;
  m_CameraId = m_PrdBlock.GetCount() >= 8 && std::memcmp(m_PrdBlock.GetPtr() + 4, "2187", 4) == 0 ? 0 : -2;
  return m_CameraId;
}

int32_t VekZTiffExifSonyARW::GetColorSpace4Develop() const { return ExifColorSpace(*this); }

int16_t VekZTiffExifSonyARW::PreCheckARW(const VekZBuffer<uint8_t>& bytes) {
  // With nine characters in the model name, the last start is 502, which again ends at byte 510.
  return SonyFirstBytes(bytes, "DSLR-A100", 502);
}

int16_t VekZTiffExifSonyARW::IsValidARW(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int32_t start = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  if (GetRawImageWidth() < 1 || GetRawImageHeight() < 1) return -1;
  if ((status = SearchMakerNoteTag(nullptr, kTagSonyRequired)) != 0) return status;
  const int32_t offset = GetRawOffset();
  const int32_t length = GetRawLength();
  if (offset < 1 || length < 1) return -1;
  // The sum is formed in 64 bits because two valid positive values can exceed the 32-bit range:
  // 2,000,000,000 + 200,000,000 is refused by the next test instead of turning negative.
  const int64_t end = int64_t{offset} + length;
  if (end > INT32_MAX) return -1;
  if ((status = LastByteReadable(storage, start, end)) != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(end);
  return 0;
}

int16_t VekZTiffExifSonyARW::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExifWithMakerNote::Dump(func, context);
  if (status != 0) return status;
  VekZString line;
  line.Format("SubMakerNote IFD [%s] (Tag Count = %d)\n", GetObjectTypeString(), m_SubMakerNoteIFD.GetTagCount());
  DumpPuts(line, func, context);
  for (int32_t i = 0; i < m_SubMakerNoteIFD.GetTagCount(); ++i) {
    m_SubMakerNoteIFD.GetConstTagPtr(i)->FormatStr(&line, s_SubTagStringTbl);
    DumpPuts(line, func, context);
  }
  return status;
}

int16_t VekZTiffExifSonyARW::MakeDumpMapping(VekZMapAnalize* map) const {
  const int16_t status = VekZTiffExifWithMakerNote::MakeDumpMapping(map);
  // An empty second IFD adds no entry to the map, and a failure of the base class leaves it out
  // too.
  if (status == 0 && m_SubMakerNoteIFD.GetTagCount() > 0)
    MakeDumpMappingIFD(map, &m_SubMakerNoteIFD, "SubMakerNote IFD", m_TiffHeaderOffset, s_SubTagStringTbl);
  return status;
}
