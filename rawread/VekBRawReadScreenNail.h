// Reads, line by line, the large preview JPEG that a VRW raw file carries in IFD 2, in place
// of the raw frame: the host uses it for a quick look without the line developer.
//
// Lines are 32-bit pixels in the library's order (blue, green, red, then alpha 255), the
// preview's width long, owned by the reader until the next ReadLine or Close. Only a
// three-component YCbCr preview is read. Statuses: 0 success, -1 failure.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZTypes.h"

class VekBHJpegReadStorage;
class VekBHJDIBWriter;
struct VEKBHJIMAGEINFO;
class VekZStorage;

class VekBRawReadScreenNail {
 public:
  VekBRawReadScreenNail() = default;
  VekBRawReadScreenNail(const VekBRawReadScreenNail&) = delete;
  VekBRawReadScreenNail& operator=(const VekBRawReadScreenNail&) = delete;
  virtual ~VekBRawReadScreenNail();

  // Finds the preview through the file's TIFF structure and opens its decoder on storage
  // (not owned; it must outlive the reader's use). -1 when the file has no readable preview,
  // when the preview is not a YCbCr JPEG, or when the reader is already open (it then stays
  // open as it was).
  virtual int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height);
  // 0 when it was open, else -1; the decoder and its buffers are released in both cases.
  virtual int16_t Close();
  // The next line; null when not open or when the decoder cannot give it.
  virtual _VEKZPIXEL32* ReadLine();

 private:
  void ReleaseDecoder();

  VekBHJpegReadStorage* m_Jpeg = nullptr;
  uint8_t m_bOwnJpeg = 0;
  VekBHJDIBWriter* m_Writer = nullptr;
  uint8_t m_bOwnWriter = 0;
  VEKBHJIMAGEINFO* m_ImageInfo = nullptr;
  uint8_t m_bOwnImageInfo = 0;
  VekZBuffer<_VEKZPIXEL24> m_Line24;
  VekZBuffer<_VEKZPIXEL32> m_Line32;
  uint8_t m_bOpen = 0;
};
