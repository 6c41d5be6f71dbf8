// Reading the camera maker's files into the container and its colour profile, and the
// check that a storage holds a whole VRW file.
#include <vector>

#include "VekZCnvPolyLine.h"
#include "VekZString.h"
#include "VekZTiffExifVelmor.h"

int16_t VekZTiffExifVelmor::Read(VekZStorage* storage) {
  const int16_t status = VekZTiffExifWithMakerNote::Read(storage);
  if (status != 0) return status;
  std::vector<uint8_t> tone(4096);
  if (GetToneTbl(tone.data()) == 0) {
    VekZCnvPolyLine curve;
    if (curve.SetByteTable(tone.data(), 4096) == 0) {
      m_Profile.SetTone(&curve);
      m_Profile.SetGamma(1.0);
    }
  }
  _VEKZMATRIX3 matrix;
  if (GetColorMatrixUserSelect(&matrix) == 0) m_Profile.SetFrontAfterMatrix(nullptr, &matrix);
  return 0;
}

int16_t VekZTiffExifVelmor::IsValidVRW(VekZStorage* storage, int32_t* validLength) {
  if (!storage) return -1;
  const int32_t start = storage->GetMarker();
  int16_t status = Read(storage);
  if (status != 0) return status;
  VekZString make;
  status = GetMake(&make, 0);
  if (status != 0) return status;
  if (VekZString::strnicmp(make, "VELMOR", 5) != 0 && VekZString::strnicmp(make, "TORVANE", 6) != 0) return -1;
  uint16_t a, b;
  if (GetRawValidImageTopLeft(&a, &b) != 0 || GetRawValidImageXYSize(&a, &b) != 0) return -1;
  VekZBuffer<uint32_t> strips;
  status = GetStripOffsets(&strips, 0);
  if (status != 0) return status;
  VekZTiffExifIFD preview;
  status = GetIFD(&preview, 2);
  if (status != 0) return status;

  // The preview JPEG of IFD 2 ends the file when it is whole; otherwise every IFD's data
  // gives the length.
  int64_t length = -1;
  const int32_t offset = preview.GetJpegInterchangeFormat();
  const int32_t bytes = preview.GetJpegInterchangeFormatLength();
  if (offset >= 1 && bytes >= 1) {
    const int64_t begin = int64_t{start} + offset;
    if (begin > INT32_MAX) return -1;
    uint8_t marker[2];
    status = SeekStorage(storage, static_cast<int32_t>(begin), STORAGE_FROM_BEGIN);
    if (status == 0) status = ReadStorage(storage, marker, 2);
    if (status != 0) return status;
    if (marker[0] != 0xFF || marker[1] != 0xD8) return -1;
    const int64_t last = begin + bytes - 2;
    if (last <= INT32_MAX && SeekStorage(storage, static_cast<int32_t>(last), STORAGE_FROM_BEGIN) == 0 &&
        ReadStorage(storage, marker, 2) == 0 && marker[0] == 0xFF && marker[1] == 0xD9)
      length = int64_t{offset} + bytes;
  }
  if (length < 0) {
    int32_t dataLength = 0;
    status = GetValidDataLangth(&dataLength);
    if (status != 0) return status;
    length = dataLength;
  }
  // The last valid byte must be there: a file cut short is not whole.
  const int64_t lastByte = int64_t{start} + length - 1;
  if (length < 1 || length > INT32_MAX || lastByte > INT32_MAX) return -1;
  uint8_t one;
  status = SeekStorage(storage, static_cast<int32_t>(lastByte), STORAGE_FROM_BEGIN);
  if (status == 0) status = ReadStorage(storage, &one, 1);
  if (status != 0) return status;
  if (validLength) *validLength = static_cast<int32_t>(length);
  return 0;
}
