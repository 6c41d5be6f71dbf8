// One TIFF image file directory: an ordered list of tags with the offset it was read from.
//
// Reading and every insertion without an explicit position keep the tags in ascending
// tag-number order (equal numbers in arrival order); explicit positions may place a tag
// anywhere and nothing re-sorts. Searches scan from position 0 and take the first match.
//
// In a file: a 2-byte entry count, 12-byte entries, the 4-byte next-IFD offset, then the
// values of more than 4 bytes in entry order, each padded to an even length.
//
// Statuses: 0 success, -1 failure, storage statuses passed up. No lock: the container's
// owner serialises access.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VekZBuffer.h"
#include "VekZString.h"
#include "VekZTiffExifTag.h"

struct _VEKZVECTOR2;
struct _VEKZMATRIX3;
struct _VEKZRECT;

class VekZTiffExifIFD : public VekZTiffExifBasicFunctions {
 public:
  // The most tags an IFD holds (the width of the entry count).
  static constexpr int32_t kMaxTags = 65535;
  // On (the default), Read leaves tags that came in number order where they are and sorts only
  // an IFD that is out of order; off, every IFD read goes through the stable sort, as before.
  // Both give the same order.
  static std::atomic<bool> s_bSortOnlyUnordered;
  // Read lays the values of its tags out in two blocks, one for the values held in the
  // entries and one for the values of up to kBlockValueBytes stored elsewhere (true, the
  // default); false gives every value its own allocation, the former form.
  static bool s_bOneValueBlock;
  // On (the default), FindTag searches a list in number order by halves; off, tag by tag, as
  // before. Both find the first tag of the number.
  static std::atomic<bool> s_bFindByHalves;
  static constexpr uint32_t kBlockValueBytes = 256;

  VekZTiffExifIFD() = default;
  VekZTiffExifIFD(const VekZTiffExifIFD& other) = default;
  VekZTiffExifIFD& operator=(const VekZTiffExifIFD& other) = default;
  VekZTiffExifIFD(VekZTiffExifIFD&& other) noexcept = default;
  VekZTiffExifIFD& operator=(VekZTiffExifIFD&& other) noexcept = default;
  virtual ~VekZTiffExifIFD() = default;

  int32_t GetTagCount() const { return static_cast<int32_t>(m_Tags.size()); }
  // Where the IFD's entry count lay relative to the origin when read; 0 for a new IFD.
  int32_t GetIFDOffset() const { return m_IFDOffset; }

  // Tag access by position (-1 outside 0 .. count - 1).
  int16_t GetTag(VekZTiffExifTag* tag, int32_t position) const;
  int16_t SetTag(const VekZTiffExifTag& tag, int32_t position);
  int16_t DeleteTag(int32_t position);
  int16_t DeleteTagAll();
  // The tag at a position without copying, or null; valid until the IFD changes.
  const VekZTiffExifTag* GetConstTagPtr(int32_t position) const;

  // Inserts a copy: -2 in tag-number order (after the last tag of a number less than or
  // equal), -1 appends, 0 .. count before that position. -1 for any other position and
  // when the IFD already holds 65535 tags.
  int16_t InsertTag(const VekZTiffExifTag& tag, int32_t position);
  // 0 without change when a tag of that number exists; else the sorted insert.
  int16_t InsertIfNoneTag(const VekZTiffExifTag& tag);
  // The first tag of that number is replaced in place; else the sorted insert.
  int16_t InsertOrReplaceTag(const VekZTiffExifTag& tag);

  // The first tag of the number, copied out and its position stored (each when given); -1
  // when absent.
  int16_t SearchTag(VekZTiffExifTag* tag, uint16_t number, int32_t* position) const;
  // The first tag of the number without copying, or null.
  const VekZTiffExifTag* FindTag(uint16_t number) const;
  // Deletes the first tag of the number: 0, or 1 when there is none.
  int16_t SearchAndDeleteTag(uint16_t number);
  // The first element of the tag (VekZTiffExifTag::GetSingleValue); -1 when absent.
  int16_t SearchSingleValue(int32_t* out, uint16_t number) const;
  int16_t SearchSingleValue(double* out, uint16_t number) const;

  // The bytes Write produces: 2 + 12 x tags + 4 plus every even value size above 4.
  int32_t CalcWriteBytes() const;

  // Reads one IFD at the storage's marker. origin is the storage position of the TIFF
  // header; lenient skips bad entries (strict stops at the first with -1); shift is added
  // to every out-of-line value offset; readValues reads those values. Every count and
  // offset is checked against the storage's length before anything is allocated. The
  // marker is left on the next-IFD offset.
  int16_t Read(VekZStorage* storage, uint8_t bigEndian, int32_t origin, uint8_t lenient, int32_t shift,
               uint8_t readValues);
  // Writes the IFD at the storage's marker; the next-IFD offset is 0 when isLast, else the
  // position right behind the values plus nextGap. Every tag's value offset is updated.
  // -1 for an IFD without tags or with a tag that cannot be written.
  int16_t Write(VekZStorage* storage, uint8_t bigEndian, int32_t origin, uint8_t isLast, uint32_t nextGap);
  // The same into a new buffer whose first byte lies at origin-relative position -origin.
  int16_t Write(VekZBuffer<uint8_t>* out, uint8_t bigEndian, int32_t origin, uint8_t isLast, uint32_t nextGap);

  // The furthest origin-relative byte the IFD's entries, values, strips, JPEG data and
  // tiles reach. -1 for mismatched or wrongly typed strip and tile tags, or an end past
  // 2^31 - 1; -2 for an empty IFD that was not read from a file.
  virtual int16_t GetValidDataLangth(int32_t* out) const;

  // Single fields as numbers (element 0, any numeric type): when the tag is missing or
  // gives no number, INT32_MIN for sizes, counts and offsets, -1 for codes.
  // Bit 0 of NewSubfileType (1: a reduced-resolution image).
  int32_t GetNewSubFileType() const;
  int32_t GetImageWidth() const;
  int32_t GetImageLength() const;
  // The first value.
  int32_t GetBitsPerSample() const;
  int32_t GetCompression() const;
  int32_t GetPhotometricInterpretation() const;
  int32_t GetOrientation() const;
  int32_t GetSamplesPerPixel() const;
  int32_t GetRowsPerStrip() const;
  int32_t GetResolutionUnit() const;
  int32_t GetTileWidth() const;
  int32_t GetTileLength() const;
  int32_t GetJpegInterchangeFormat() const;
  int32_t GetJpegInterchangeFormatLength() const;
  int32_t GetDNGCFALayout() const;
  int32_t GetDNGCalibrationIlluminant1() const;
  int32_t GetDNGCalibrationIlluminant2() const;

  // Typed getters of single fields: -1 when the tag is absent, of a type not accepted or of
  // the wrong number of values; outputs written only on success.
  int16_t GetDNGBaselineExposure(double* out) const;
  int16_t GetDNGAsShotWhitexy(_VEKZVECTOR2* out) const;
  int16_t GetDNGAsShotNeutral(VekZBuffer<double>* out) const;
  int16_t GetDNGAnalogBalance(VekZBuffer<double>* out) const;
  int16_t GetDNGCameraCalibration2(_VEKZMATRIX3* out) const;
  int16_t GetDNGCameraCalibration1(_VEKZMATRIX3* out) const;
  int16_t GetDNGColorMatrix2(_VEKZMATRIX3* out) const;
  int16_t GetDNGColorMatrix1(_VEKZMATRIX3* out) const;
  int16_t GetDNGDefaultCropSize(int32_t* width, int32_t* height) const;
  int16_t GetDNGDefaultCropOrigin(int32_t* x, int32_t* y) const;
  int16_t GetDNGDefaultScale(double* horizontal, double* vertical) const;
  int16_t GetDNGWhiteLevel(VekZBuffer<uint32_t>* out) const;
  int16_t GetDNGBlackLevelDeltaV(VekZBuffer<double>* out) const;
  int16_t GetDNGBlackLevelDeltaH(VekZBuffer<double>* out) const;
  int16_t GetDNGBlackLevel(VekZBuffer<double>* out) const;
  int16_t GetDNGBlackLevelRepeatDim(int32_t* rows, int32_t* columns) const;
  int16_t GetDNGLinearizationTable(VekZBuffer<uint16_t>* out) const;
  int16_t GetDNGCFAPlaneColor(VekZBuffer<uint8_t>* out) const;
  // ActiveArea (top, left, bottom, right in the file). Four values of another numeric type
  // give 0 and leave the rectangle as the caller filled it.
  int16_t GetDNGActiveArea(_VEKZRECT* out) const;
  // The first argument receives the repeat columns, the second the repeat rows.
  int16_t GetCFARepeatPatternDim(int32_t* columns, int32_t* rows) const;
  int16_t GetCFAPattern(VekZBuffer<uint8_t>* out) const;
  int16_t GetStripOffsets(VekZBuffer<uint32_t>* out) const;
  int16_t GetStripByteCounts(VekZBuffer<uint32_t>* out) const;
  int16_t GetTileOffsets(VekZBuffer<uint32_t>* out) const;
  int16_t GetTileByteCounts(VekZBuffer<uint32_t>* out) const;
  int16_t GetReferenceBlackWhite(VekZBuffer<uint32_t>* out) const;
  int16_t GetMinSampleValue(VekZBuffer<uint16_t>* out) const;
  int16_t GetMaxSampleValue(VekZBuffer<uint16_t>* out) const;
  int16_t GetMake(VekZString* out) const;
  int16_t GetModel(VekZString* out) const;
  // -10000000000.0 when absent or unreadable.
  double GetXResolution() const;
  double GetYResolution() const;
  // Empty when absent, not ASCII or without value.
  VekZString GetDateTime() const;
  VekZString GetSoftware() const;
  // The 2 x 2 pattern code; -1 when it cannot be determined (fewer than four values too).
  int32_t GetCFATopLeftColor() const;

  // The first Orientation tag becomes SHORT 1 holding the code: 0; 1 when there is none
  // (nothing inserted); -1 on allocation failure.
  int16_t ReplaceOrientation(int32_t orientation);
  int16_t InsertOrReplaceSoftware(const char* text);
  // Without text the current local date and time.
  int16_t InsertOrReplaceDateTime(const char* text);

 private:
  int16_t GetMatrix(uint16_t number, _VEKZMATRIX3* out) const;
  int16_t GetPairLong(uint16_t number, int32_t* first, int32_t* second) const;

  // Whether the tags at positions - 1, position and + 1 keep number order.
  bool InOrderAround(int32_t position) const;

  std::vector<VekZTiffExifTag> m_Tags;
  // The tags are in number order (as Read leaves them): FindTag may search by halves. Kept by
  // every change of the list; once out of order it stays false until the list is read anew or
  // emptied.
  bool m_bInOrder = true;
  int32_t m_IFDOffset = 0;
};
