#include "VekZTiffExifWithMakerNote.h"
#include "VekZTiffTagNumbers.h"

#include <algorithm>

namespace {
}

VekZTiffExifWithMakerNote::VekZTiffExifWithMakerNote(const VekZTiffExifWithMakerNote& other)
    : VekZTiffExif(other),
      m_MakerNoteOrigin(other.m_MakerNoteOrigin),
      m_MakerNoteIFD(other.m_MakerNoteIFD),
      m_bMakerNoteIndeanBig(other.m_bMakerNoteIndeanBig),
      m_pMakerNoteTagDumpStringTbl(other.m_pMakerNoteTagDumpStringTbl) {}

VekZTiffExifWithMakerNote::VekZTiffExifWithMakerNote(const VekZTiffExif& other)
    : VekZTiffExif(other), m_bMakerNoteIndeanBig(other.IsIndeanBig() ? 1 : 0) {}

VekZTiffExifWithMakerNote& VekZTiffExifWithMakerNote::operator=(const VekZTiffExifWithMakerNote& other) {
  if (this == &other) return *this;
  VekZTiffExif::operator=(other);
  m_MakerNoteOrigin = other.m_MakerNoteOrigin;
  m_MakerNoteIFD = other.m_MakerNoteIFD;
  m_bMakerNoteIndeanBig = other.m_bMakerNoteIndeanBig;
  m_pMakerNoteTagDumpStringTbl = other.m_pMakerNoteTagDumpStringTbl;
  return *this;
}

int32_t VekZTiffExifWithMakerNote::JudgeMakerNoteHeader(const void*, int32_t) { return 0x7FFFFFFF; }

int16_t VekZTiffExifWithMakerNote::Read(VekZStorage* storage) {
  int16_t status = VekZTiffExif::Read(storage);
  if (status != 0) return status;
  ReadMakerNote(storage);
  return 0;
}

int16_t VekZTiffExifWithMakerNote::ReadMakerNote(VekZStorage* storage) {
  m_bMakerNoteIndeanBig = IsIndeanBig();
  int16_t result = -1;
  for (int32_t i = 0; i < GetExifIFDCount() && storage; ++i) {
    VekZTiffExifTag tag;
    if (SearchExifTag(&tag, i, kTagMakerNote, nullptr) != 0) continue;
    if (tag.GetFieldType() != FT_UNDEFINED || !tag.HasValue()) continue;
    VekZBuffer<uint8_t> bytes;
    if (tag.GetUNDEFINED(&bytes) != 0) continue;
    const int32_t start = JudgeMakerNoteHeader(bytes.GetPtr(), bytes.GetCount());
    if (start == 0x7FFFFFFF) break;
    if (start < 0) continue;
    const int64_t at = int64_t{GetTiffHeaderOffset()} + tag.GetValueOffset() + start;
    if (at > INT32_MAX) break;
    result = SeekStorage(storage, static_cast<int32_t>(at), STORAGE_FROM_BEGIN);
    if (result == 0) {
      m_MakerNoteOrigin = GetMakerNoteDefineOrigin(GetTiffHeaderOffset(), static_cast<int32_t>(tag.GetValueOffset()));
      result = m_MakerNoteIFD.Read(storage, IsMakerNoteIndeanBig(), m_MakerNoteOrigin, 0, 0, 1);
    }
    break;
  }
  if (result != 0) m_MakerNoteIFD.DeleteTagAll();
  return result;
}

int16_t VekZTiffExifWithMakerNote::GetValidDataLangth(int32_t* out) const {
  if (!out) return -1;
  int32_t largest = 0;
  int16_t status = VekZTiffExif::GetValidDataLangth(&largest);
  if (status != 0) return status;
  int32_t end = 0;
  if (m_MakerNoteIFD.GetTagCount() > 0 && m_MakerNoteIFD.GetValidDataLangth(&end) == 0) {
    const int64_t total = int64_t{m_MakerNoteOrigin} + end;
    if (total > INT32_MAX) return -1;
    largest = std::max<int32_t>(largest, static_cast<int32_t>(total));
  }
  *out = largest;
  return 0;
}

int16_t VekZTiffExifWithMakerNote::SearchMakerNoteSingleValue(int32_t* out, int32_t set, uint16_t number) const {
  if (set != 0) return -1;
  return m_MakerNoteIFD.SearchSingleValue(out, number);
}

int16_t VekZTiffExifWithMakerNote::InsertOrReplaceMakerNoteTag(const VekZTiffExifTag& tag, int32_t set) {
  if (set != 0) return -1;
  return m_MakerNoteIFD.InsertOrReplaceTag(tag);
}

int16_t VekZTiffExifWithMakerNote::SearchAndDeleteMakerNoteTag(int32_t set, uint16_t number) {
  if (set != 0) return -1;
  return m_MakerNoteIFD.SearchAndDeleteTag(number);
}
