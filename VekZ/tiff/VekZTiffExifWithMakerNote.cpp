/*
 * Keeps a maker-note IFD beside a TIFF/Exif container and converts it from and to the bytes of the
 * MakerNote tag. Reading parses the container first, then asks the brand's overrides where the IFD
 * starts and where its offsets count from. Writing turns the IFD back into bytes, wraps them in a
 * tag and writes the container twice, since the offsets depend on where the first pass put the
 * value. m_bMakerNoteTagPlaced tells CalcWriteBytes to leave that tag alone meanwhile.
 */
#include "VekZTiffExifWithMakerNote.h"
#include "VekZStorageMemory.h"
#include "VekZTiffTagNumbers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
}

// The copy starts with m_bMakerNoteTagPlaced false, as that flag describes a Write in progress on
// one object. A new field must be added here and in operator=.
VekZTiffExifWithMakerNote::VekZTiffExifWithMakerNote(const VekZTiffExifWithMakerNote& other)
    : VekZTiffExif(other),
      m_MakerNoteDefineOrigin(other.m_MakerNoteDefineOrigin),
      m_MakerNoteIFD(other.m_MakerNoteIFD),
      m_bMakerNoteIndeanBig(other.m_bMakerNoteIndeanBig),
      m_pMakerNoteTagDumpStringTbl(other.m_pMakerNoteTagDumpStringTbl) {}

VekZTiffExifWithMakerNote::VekZTiffExifWithMakerNote(const VekZTiffExif& other)
    : VekZTiffExif(other), m_bMakerNoteIndeanBig(other.IsIndeanBig() ? 1 : 0) {}

VekZTiffExifWithMakerNote& VekZTiffExifWithMakerNote::operator=(const VekZTiffExifWithMakerNote& other) {
  if (this == &other) return *this;
  VekZTiffExif::operator=(other);
  m_MakerNoteDefineOrigin = other.m_MakerNoteDefineOrigin;
  m_MakerNoteIFD = other.m_MakerNoteIFD;
  m_bMakerNoteIndeanBig = other.m_bMakerNoteIndeanBig;
  m_pMakerNoteTagDumpStringTbl = other.m_pMakerNoteTagDumpStringTbl;
  return *this;
}

int32_t VekZTiffExifWithMakerNote::JudgeMakerNoteHeader(const void*, int32_t) { return 0x7FFFFFFF; }

int16_t VekZTiffExifWithMakerNote::Read(VekZStorage* storage) {
  int16_t status = VekZTiffExif::Read(storage);
  if (status != 0) return status;
  // Has to follow the container's Read, because it works from the Exif IFDs, byte order and header
  // offset found there.
  ReadMakerNote(storage);
  return 0;
}

int16_t VekZTiffExifWithMakerNote::ReadMakerNote(VekZStorage* storage) {
  // Set before the header is judged, so that a brand's JudgeMakerNoteHeader can still change the
  // flag.
  m_bMakerNoteIndeanBig = IsIndeanBig();
  int16_t result = -1;
  for (int32_t i = 0; i < GetExifIFDCount() && storage; ++i) {
    VekZTiffExifTag tag;
    // An IFD without a usable MakerNote, or with one the brand rejects by a negative start, passes
    // the search on to the next. Any later outcome ends the loop.
    if (SearchExifTag(&tag, i, kTagMakerNote, nullptr) != 0) continue;
    if (tag.GetFieldType() != FT_UNDEFINED || !tag.HasValue()) continue;
    VekZBuffer<uint8_t> bytes;
    if (tag.GetUNDEFINED(&bytes) != 0) continue;
    const int32_t start = JudgeMakerNoteHeader(bytes.GetPtr(), bytes.GetCount());
    if (start == 0x7FFFFFFF) break;
    if (start < 0) continue;
    // The IFD, its entries and every value under it must lie inside the maker note's own
    // bytes: they are read from those bytes, positions counted as in the file.
    const int64_t first = int64_t{GetTiffHeaderOffset()} + tag.GetValueOffset();
    // The two bytes are the IFD's entry count: in a 10-byte value a start of 8 passes and 9 does
    // not.
    if (int64_t{start} + 2 > bytes.GetCount() || first > INT32_MAX) break;
    m_MakerNoteDefineOrigin = GetMakerNoteDefineOrigin(GetTiffHeaderOffset(), static_cast<int32_t>(tag.GetValueOffset()));
    // The origin as a position in the value's bytes, negative when it lies before them. With
    // header offset 12 and value offset 500, first is 512 and the default origin 12 gives -500, so
    // offset 520 in the IFD means byte 20 of the view.
    const int64_t origin = int64_t{m_MakerNoteDefineOrigin} - first;
    if (origin < INT32_MIN || origin > INT32_MAX) break;
    VekZStorageMemBrowse view(bytes.GetPtr(), static_cast<uint32_t>(bytes.GetCount()));
    result = SeekStorage(&view, start, STORAGE_FROM_BEGIN);
    if (result == 0) result = m_MakerNoteIFD.Read(&view, IsMakerNoteIndeanBig(), static_cast<int32_t>(origin), 0, 0, 1);
    break;
  }
  // Also clears tags left by an earlier read or by one that failed halfway.
  if (result != 0) m_MakerNoteIFD.DeleteTagAll();
  return result;
}

int16_t VekZTiffExifWithMakerNote::GetValidDataLangth(int32_t* out) const {
  if (!out) return -1;
  int32_t largest = 0;
  int16_t status = VekZTiffExif::GetValidDataLangth(&largest);
  if (status != 0) return status;
  int32_t end = 0;
  // If the maker note's length cannot be told, the container's length stands. Otherwise origin 12
  // and end 900 give 912, which counts only when it exceeds the container's length.
  if (m_MakerNoteIFD.GetTagCount() > 0 && m_MakerNoteIFD.GetValidDataLangth(&end) == 0) {
    const int64_t total = int64_t{m_MakerNoteDefineOrigin} + end;
    if (total > INT32_MAX) return -1;
    largest = std::max<int32_t>(largest, static_cast<int32_t>(total));
  }
  *out = largest;
  return 0;
}

int16_t VekZTiffExifWithMakerNote::SearchMakerNoteSingleValue(int32_t* out, int32_t set, uint16_t number) const {
  // There is one maker-note IFD per object, so 0 is the only valid set; the two methods below
  // check the same.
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

int16_t VekZTiffExifWithMakerNote::MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t shift) {
  if (!out) return -1;
  const int32_t header = GetMakerNoteHeaderBytes();
  if (header < 0) return -1;
  // The IFD writer's buffer starts at origin-relative position -origin.
  const int64_t origin = int64_t{shift} - header;
  // With header 8 and shift -500 the origin is -508, and byte 20 of the IFD gets offset 528: 500
  // to the value, 8 for the header, 20 within the IFD.
  if (origin < INT32_MIN || origin > INT32_MAX) return -1;
  VekZBuffer<uint8_t> ifd;
  int16_t status = m_MakerNoteIFD.Write(&ifd, IsMakerNoteIndeanBig(), static_cast<int32_t>(origin), 1, 0);
  if (status != 0) return status;
  const int64_t total = int64_t{header} + ifd.GetCount();
  if (total > INT32_MAX) return -1;
  // The brand writes into a zeroed scratch header; its first header bytes are kept.
  std::vector<uint8_t> scratch;
  try {
    scratch.assign(static_cast<size_t>(std::max(header, kMakerNoteHeaderScratchBytes)), 0);
  } catch (...) {
    return -1;
  }
  status = MakeMakerNoteHeader(scratch.data());
  if (status != 0) return status;
  // Allocated last, so that the failures above leave out as it was.
  uint8_t* p = out->Alloc(static_cast<int32_t>(total));
  if (!p) return -1;
  if (header > 0) std::memcpy(p, scratch.data(), static_cast<size_t>(header));
  if (ifd.GetCount() > 0) std::memcpy(p + header, ifd.GetPtr(), static_cast<size_t>(ifd.GetCount()));
  return 0;
}

int16_t VekZTiffExifWithMakerNote::MakeMakerNoteTag(VekZTiffExifTag* tag, int32_t shift) {
  if (!tag) return -1;
  VekZBuffer<uint8_t> bytes;
  const int16_t status = MakeMakerNote(&bytes, shift);
  if (status != 0) return status;
  if (bytes.GetCount() <= 0) return -1;
  return tag->SetUNDEFINED(kTagMakerNote, bytes);
}

int32_t VekZTiffExifWithMakerNote::CalcWriteBytes() {
  // Rebuilding the tag here with shift 0 would undo the offsets of Write's second pass. Outside
  // Write, shift 0 is enough for a length, since the shift alters offsets and not the byte count.
  if (m_bMakerNoteTagPlaced) return VekZTiffExif::CalcWriteBytes();
  VekZTiffExifTag tag;
  if (MakeMakerNoteTag(&tag, 0) != 0)
    SearchAndDeleteExifTag(0, kTagMakerNote);
  else if (InsertOrReplaceExifTag(tag, 0) != 0)
    return -1;
  return VekZTiffExif::CalcWriteBytes();
}

int16_t VekZTiffExifWithMakerNote::Write(VekZStorage* storage) {
  if (!storage) return -1;
  const int32_t start = TellStorage(storage);
  if (start < 0) return -1;
  m_bMakerNoteIndeanBig = IsIndeanBig();
  VekZTiffExifTag tag;
  // Shift 0 is provisional: the first pass needs the tag's length to settle the layout, not its
  // final offsets.
  if (MakeMakerNoteTag(&tag, 0) != 0) {
    SearchAndDeleteExifTag(0, kTagMakerNote);
    return VekZTiffExif::Write(storage);
  }
  int16_t status = InsertOrReplaceExifTag(tag, 0);
  if (status != 0) return status;
  m_bMakerNoteTagPlaced = true;
  status = VekZTiffExif::Write(storage);
  // Cleared before the status is checked, so that a failed pass does not keep later CalcWriteBytes
  // calls from rebuilding the tag.
  m_bMakerNoteTagPlaced = false;
  if (status != 0) return status;
  // The first pass put the maker note's value in place; its offsets now count from the
  // brand's origin. The length is unchanged, so nothing else moves.
  VekZTiffExifTag written;
  status = SearchExifTag(&written, 0, kTagMakerNote, nullptr);
  if (status != 0) return status;
  const int64_t value = int64_t{GetTiffHeaderOffset()} + written.GetValueOffset();
  if (value > INT32_MAX) return -1;
  m_MakerNoteDefineOrigin = GetMakerNoteDefineOrigin(GetTiffHeaderOffset(), static_cast<int32_t>(written.GetValueOffset()));
  // With the default origin this is minus the value offset: a value at offset 500 gives shift
  // -500.
  const int64_t shift = int64_t{m_MakerNoteDefineOrigin} - value;
  if (shift < INT32_MIN || shift > INT32_MAX) return -1;
  status = MakeMakerNoteTag(&tag, static_cast<int32_t>(shift));
  // Another length would move the data behind the value, so the write ends before the storage is
  // rewound.
  if (status == 0 && tag.GetCount() != written.GetCount()) status = -1;
  if (status == 0) status = SeekStorage(storage, start, STORAGE_FROM_BEGIN);
  if (status == 0) status = InsertOrReplaceExifTag(tag, 0);
  if (status != 0) return status;
  m_bMakerNoteTagPlaced = true;
  status = VekZTiffExif::Write(storage);
  m_bMakerNoteTagPlaced = false;
  return status;
}

int16_t VekZTiffExifWithMakerNote::EraseBrenvossInfoCommon() {
  const int16_t status = VekZTiffExif::EraseBrenvossInfoCommon();
  // A positive status counts as success and is returned as 0; a negative one keeps the maker-note
  // tags.
  if (status < 0) return status;
  m_MakerNoteIFD.DeleteTagAll();
  return 0;
}

int32_t VekZTiffExifWithMakerNote::JudgeColorSpace() const {
  const int32_t space = VekZTiffExif::JudgeColorSpace();
  return space == COLORSPACE_UNKNOWN ? COLORSPACE_ADOBERGB : space;
}

int16_t VekZTiffExifWithMakerNote::Dump(DumpPutsFunc func, void* context) const {
  const int16_t status = VekZTiffExif::Dump(func, context);
  if (status != 0 || !m_pMakerNoteTagDumpStringTbl) return status;
  VekZString line;
  line.Format("MakerNote IFD [%s] (Tag Count = %d)\n", GetObjectTypeString(), m_MakerNoteIFD.GetTagCount());
  DumpPuts(line, func, context);
  for (int32_t i = 0; i < m_MakerNoteIFD.GetTagCount(); ++i) {
    m_MakerNoteIFD.GetConstTagPtr(i)->FormatStr(&line, m_pMakerNoteTagDumpStringTbl);
    DumpPuts(line, func, context);
  }
  return status;
}
