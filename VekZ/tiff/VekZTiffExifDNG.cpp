// The DNG container: recognition, validity and the repair after reading.
#include "VekZTiffExifDNG.h"

#include <new>

// Yields null when the object itself cannot be allocated, instead of throwing.
VekZTiffExif* VekZTiffExifDNG::Dup() const { return new (std::nothrow) VekZTiffExifDNG(*this); }

int32_t VekZTiffExifDNG::GetColorSpace4Develop() const {
  int32_t value = 0;
  if (SearchExifSingleValue(&value, 0, 40961) != 0) return COLORSPACE_UNKNOWN;
  if (value == 1) return COLORSPACE_SRGB;
  if (value == 0xFFFF) return COLORSPACE_ADOBERGB;
  return COLORSPACE_UNKNOWN;
}

int16_t VekZTiffExifDNG::ValidateTiffExif() {
  VekZTiffExifTag tag;
  if (SearchTag(&tag, 0, 36867, nullptr) != 0) return 0;
  if (SearchExifTag(nullptr, 0, 36867, nullptr) != 0) {
    // Inserting comes before the deletion below, so a failed insertion returns with the date still
    // in IFD0.
    const int16_t status = InsertOrReplaceExifTag(tag, 0);
    if (status != 0) return status;
  }
  return SearchAndDeleteTag(0, 36867);
}

int16_t VekZTiffExifDNG::PreCheckDNG(const VekZBuffer<uint8_t>& bytes) {
  if (bytes.GetCount() <= 7 || !bytes.GetPtr()) return -1;
  const uint8_t* b = bytes.GetPtr();
  // The byte-order mark decides how the number 42 must be stored: 2A 00 after II, 00 2A after MM.
  if (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) return 0;
  if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A) return 0;
  return -1;
}

int16_t VekZTiffExifDNG::IsValidDNG(VekZStorage* storage, int32_t* outLength) {
  if (!storage) return -1;
  // Taken before Read, because the end of the data is measured from where the container begins,
  // not from where reading stops.
  const int32_t start = TellStorage(storage);
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZTiffExifTag tag;
  status = SearchTag(&tag, 0, 50706, nullptr);
  if (status != 0) return status;
  if (tag.GetFieldType() != FT_BYTE) return -1;
  status = SearchTag(&tag, 0, 50708, nullptr);
  if (status != 0) return status;
  if (tag.GetFieldType() != FT_ASCII) return -1;
  int32_t length = 0;
  status = GetValidDataLangth(&length);
  if (status != 0) return status;
  // Computed in 64 bits: a length near the top of the range must not wrap.
  const int64_t even = (int64_t{length} + 1) & ~int64_t{1};
  // Position of the last byte, inclusive: start 100 and length 7 give even = 8 and last = 107.
  // Reading that single byte shows that the storage reaches so far.
  const int64_t last = int64_t{start} + even - 1;
  if (even > INT32_MAX || last > INT32_MAX) return -1;
  status = SeekStorage(storage, static_cast<int32_t>(last), STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  uint8_t byte = 0;
  status = ReadStorage(storage, &byte, 1);
  if (status != 0) return status;
  // Written only on full success; on an error the caller's variable keeps its value.
  if (outLength) *outLength = static_cast<int32_t>(even);
  return 0;
}
