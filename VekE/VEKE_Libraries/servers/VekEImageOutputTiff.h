// VekEImageOutputTiff: the storage writer of TIFF files: RGB of 8 or 16 bits per sample (or
// the source's one 16-bit sample), one strip per row, uncompressed or LZW with horizontal
// differencing (write format 48), with the source's Exif information, an ICC profile, an
// IFD1 thumbnail and, for the camera maker's maker note, a screennail JPEG. For the DNG
// write formats (130 with 3 samples, 266 with 1) it writes the DNG tag set with the strips
// in sub-IFD 0, using GetDNGWriteInfo (VekEImageOutputDNG supplies one).
//
// The container (VekZTiffExif) is written first, the rows after it, back to back. A strip
// table that does not describe the converted rows (one entry per row, each the row's byte
// count) is refused with -1 before anything is written.
//
// A source of 64-bit pixels that is no tiled buffer, written uncompressed as plain TIFF with
// a made thumbnail of both sides given (or none) and no screennail, is written as its lines
// come (DoOutputStreamed): the container with a black thumbnail of the thumbnail's size goes
// first, each row to its strip as the thumbnail's reduction reads it through, then the
// container again with the thumbnail made. The same file as rendering the source first.
#pragma once

#include "VekEImageOutput.h"

class VekZTiffExifDNGWriteInfo;

class VekEImageOutputTiff : public VekEImageOutputStorage {
 public:
  VekEImageOutputTiff() = default;
  ~VekEImageOutputTiff() override { CloseFileFromDestructor(); }

  // Resolves -3 through the source's record; accepts -2 with source formats 16, 17, 32, 64,
  // 25 with 32, 49 with 64 or 32, 17 with 16 or 17. Else -1.
  int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) override;
  // 0; -1 for the refusals of the thumbnail mode, tag output method and write format, a
  // strip table that does not fit the rows, a storage position past the next strip; the
  // container's, storage's, encoder's and server's statuses unchanged.
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t format,
                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                           VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t writeFormat) override;
  int16_t DoOutputStreamed(const _VEKZRECT& rect, VekZProgress* progress, bool* taken) override;
  int16_t CloseInternal() override { return 0; }
  // Only screennail mode 2 over a record whose Exif object is the camera maker's: the maker
  // note is the one place the file keeps a screennail.
  bool TakesScreennail(VekEImageServerTccb* server, int32_t screennailMode) override;
  // The DNG values for DupForDNG; none here.
  virtual const VekZTiffExifDNGWriteInfo* GetDNGWriteInfo() const { return nullptr; }

  // 8 or 16 bits per output sample for the request on the server's format, -1 when refused.
  int32_t CalcBitsPerSample(const VekEImageServer* server, int32_t format) const;

  uint8_t m_writeICCProfile = 1;
  // 16-bit rows of 64-bit pixels are moved by byte shuffles where the processor has them; 0
  // moves them sample by sample (the same bytes).
  uint8_t m_bShuffledWideRows = 1;

 private:
  struct Container;
  static int32_t ResolveRequest(const VekEImageServer* server, int32_t format);
  // Steps 1 to 10 of the output: the container to write over server's description and the
  // strip tables checked against the rows. 0 or the status DoOutputInternal returns.
  int16_t MakeContainer(VekEImageServer* server, const _VEKZRECT& rect, int32_t format, int32_t tagOutputMethod,
                        int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode, VekZTccb* screennail,
                        const _VEKZRECT& screennailRect, int32_t writeFormat, Container* made);
};
