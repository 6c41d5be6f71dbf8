// The container with a maker-note IFD: the base of every camera maker's class. A brand
// class tells where its maker note starts (JudgeMakerNoteHeader), where its offsets count
// from (GetMakerNoteDefineOrigin) and in which byte order it is written. This class itself
// knows no maker note: it reads none, and Dup of an object of exactly this class gives a
// plain container.
#pragma once

#include <cstdint>

#include "VekZTiffExif.h"

class VekZTiffExifWithMakerNote : public VekZTiffExif {
 public:
  VekZTiffExifWithMakerNote() = default;
  VekZTiffExifWithMakerNote(const VekZTiffExifWithMakerNote& other);
  // Any container as a maker-note container: an empty maker note in the source's byte order.
  explicit VekZTiffExifWithMakerNote(const VekZTiffExif& other);
  ~VekZTiffExifWithMakerNote() override = default;

  int32_t GetObjectType() const override { return OBJTYPE_WITHMAKERNOTE; }
  // The container's Read, then the maker note; 0 whatever the maker note gave.
  int16_t Read(VekZStorage* storage) override;
  // The container's length, extended by the maker-note IFD counted from its origin.
  int16_t GetValidDataLangth(int32_t* out) const override;
  // The MakerNote tag (37500) of the first Exif IFD is rebuilt from the maker-note IFD, or
  // removed when that IFD cannot be written (it is empty); then the container's length.
  int32_t CalcWriteBytes() override;
  // Writes twice: the first pass fixes where the maker note lies, the second rewrites the
  // same bytes with the maker note's offsets counted from its origin.
  int16_t Write(VekZStorage* storage) override;
  using VekZTiffExif::Write;
  // The container's erasure, and every maker-note tag with it.
  int16_t EraseBrenvossInfoCommon() override;
  // The container's dump, then the maker-note tags when a maker-note name table is set.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // The container's map, the MakerNote value range replaced by the maker-note IFD's entries
  // (at the brand's origin) when that IFD holds tags.
  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  // The container's decision, an undecided colour space taken as Adobe RGB.
  int32_t JudgeColorSpace() const override;

  // Where the maker-note IFD starts within the MakerNote bytes; negative when they are not
  // this brand's; 0x7FFFFFFF when the brand never reads its maker note (this class).
  virtual int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count);
  virtual int32_t GetMakerNoteHeaderBytes() const { return 0; }
  // Writes the header into out, a zeroed buffer of at least kMakerNoteHeaderScratchBytes and
  // at least GetMakerNoteHeaderBytes bytes; only the header length is kept, so bytes a brand
  // leaves unset are zero and bytes past its header go nowhere.
  virtual int16_t MakeMakerNoteHeader(void* out) const { return 0; }
  // The longest header any brand writes.
  static constexpr int32_t kMakerNoteHeaderScratchBytes = 24;
  // The origin of the maker note's offsets: by default the TIFF header.
  virtual int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const { return headerOffset; }
  // The maker note's bytes: the brand's header, then the maker-note IFD in the maker note's
  // byte order, a byte at position q of the IFD getting the offset q + header - shift.
  virtual int16_t MakeMakerNote(VekZBuffer<uint8_t>* out, int32_t shift);
  // Tag 37500 (UNDEFINED) holding MakeMakerNote's bytes.
  virtual int16_t MakeMakerNoteTag(VekZTiffExifTag* tag, int32_t shift);
  virtual VekZTiffExifWithMakerNote& operator=(const VekZTiffExifWithMakerNote& other);
  // A plain container assigned into this one gives its TIFF/Exif part; the maker note stays.
  using VekZTiffExif::operator=;

  // Reads the maker-note IFD of the first Exif IFD whose MakerNote the brand recognises;
  // -1 when there is none. The IFD and its values must lie inside the MakerNote value
  // (read from those bytes); on failure the maker-note IFD is left empty.
  int16_t ReadMakerNote(VekZStorage* storage);
  // The maker note's byte order, read by the shared reader after the header judgement and
  // used by the writer: by default the flag the reader set (a brand may fix its own).
  virtual uint8_t IsMakerNoteIndeanBig() const { return m_bMakerNoteIndeanBig; }
  int32_t GetMakerNoteOrigin() const { return m_MakerNoteDefineOrigin; }
  int32_t GetMakerNoteTagCount() const { return m_MakerNoteIFD.GetTagCount(); }
  int16_t GetMakerNoteTag(VekZTiffExifTag* tag, int32_t position) const { return m_MakerNoteIFD.GetTag(tag, position); }
  int16_t SearchMakerNoteTag(VekZTiffExifTag* tag, uint16_t number) const {
    return m_MakerNoteIFD.SearchTag(tag, number, nullptr);
  }
  // set must be 0.
  int16_t SearchMakerNoteSingleValue(int32_t* out, int32_t set, uint16_t number) const;
  int16_t InsertOrReplaceMakerNoteTag(const VekZTiffExifTag& tag, int32_t set);
  int16_t SearchAndDeleteMakerNoteTag(int32_t set, uint16_t number);
  int16_t DeleteMakerNoteTagAll() { return m_MakerNoteIFD.DeleteTagAll(); }
  // A brand's null table restores its own names.
  virtual int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) {
    m_pMakerNoteTagDumpStringTbl = table;
    return 0;
  }
  virtual const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const { return m_pMakerNoteTagDumpStringTbl; }

 protected:
  int32_t m_MakerNoteDefineOrigin = 0;
  VekZTiffExifIFD m_MakerNoteIFD;
  uint8_t m_bMakerNoteIndeanBig = 1;
  const _TAG_STRING_TBL* m_pMakerNoteTagDumpStringTbl = nullptr;

 private:
  // Set while Write has put the maker-note tag in place: the container's writer then keeps it.
  bool m_bMakerNoteTagPlaced = false;
};
