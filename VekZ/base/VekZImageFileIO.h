// The record that travels with an image between the library and the readers and writers of
// layered image files (layer offset, image and sub-image sizes, twenty free-form blocks of
// writer parameters, the TRP and PSD layer blocks, the Photo CD rotation), and the
// interface of an image-file reader that the host application supplies. Only GetImageSize
// of the reader is the library's; the library itself supplies no reader.
#pragma once

#include <cstdint>

struct CTrpLayerInfo2 {
  int32_t m_Words[15];
};

struct CPsdLayerInfo {
  unsigned char m_Bytes[268];
};

class VekZImageFileIOLayerInfo {
 public:
  static constexpr int32_t kBlockCount = 20;

  VekZImageFileIOLayerInfo() { Init(); }
  VekZImageFileIOLayerInfo(const VekZImageFileIOLayerInfo& other);
  virtual ~VekZImageFileIOLayerInfo();

  virtual int16_t SetLayerOffset(int32_t x, int32_t y);
  virtual int16_t GetLayerOffset(int32_t* x, int32_t* y) const;
  // n zero sizes (the old arrays freed); -10001 when memory cannot be had (count 0).
  virtual int16_t SetImageSizeCount(int32_t n);
  virtual int32_t GetImageSizeCount() const { return m_SizeCount; }
  // Index -1: the whole image; 0 to n - 1: a sub-image; -10001 for any other index.
  virtual int16_t SetImageSize(int32_t width, int32_t height, int32_t index);
  virtual int16_t GetImageSize(int32_t* width, int32_t* height, int32_t index) const;
  // The size of block index (0 to 19); 0 for other indexes.
  virtual int32_t GetMiscInfoBufSize(int32_t index) const;
  // -10002 for an index outside 0 to 19 or an empty block; -10001 for a null out.
  virtual int16_t GetMiscInfo(int32_t index, void* out) const;
  // A copy of size bytes (the size is kept also for null data, the block then empty);
  // -10002 for a bad index or a negative size, -10001 when memory cannot be had.
  virtual int16_t SetMiscInfo(int32_t index, const void* data, int32_t size);
  // The offset, the sub-image sizes and the non-empty blocks of other; the rest stays.
  virtual VekZImageFileIOLayerInfo& operator=(const VekZImageFileIOLayerInfo& other);
  virtual int16_t SetTrpInfo(const CTrpLayerInfo2& info);
  // -10005 when none was set.
  virtual int16_t GetTrpInfo(CTrpLayerInfo2* info) const;
  virtual int16_t SetPCDRotate90(int32_t quarterTurns);
  virtual int32_t GetPCDRotate90() const { return m_Rotate90; }
  virtual int16_t SetPsdInfo(const CPsdLayerInfo& info);
  virtual int16_t GetPsdInfo(CPsdLayerInfo* info) const;
  // Prepares a fresh record: everything 0 or null; frees nothing.
  virtual void Init();
  // A copy that the caller owns (null when memory is short).
  virtual VekZImageFileIOLayerInfo* Dup() const;

 private:
  int32_t m_OffsetX, m_OffsetY;
  int32_t m_SizeCount;
  int32_t* m_pWidths;
  int32_t* m_pHeights;
  int32_t m_ImageWidth, m_ImageHeight;
  int32_t m_BlockSizes[kBlockCount];
  unsigned char* m_pBlocks[kBlockCount];
  CTrpLayerInfo2 m_Trp;
  uint8_t m_bTrp;
  CPsdLayerInfo m_Psd;
  uint8_t m_bPsd;
  int32_t m_Rotate90;
};

class VekZImageFileIORead {
 public:
  virtual ~VekZImageFileIORead() = default;
  virtual VekZImageFileIOLayerInfo* CreateLayerInfo() = 0;
  virtual void DeleteLayerInfo(VekZImageFileIOLayerInfo* info) = 0;
  virtual VekZImageFileIORead* CreateReader() = 0;
  virtual void DeleteReader(VekZImageFileIORead* reader) = 0;
  virtual int16_t Open(const char* path) = 0;
  virtual void Close() = 0;
  // The number of layers of the open file (the tile host's layered readings); -1 when the
  // reader does not know.
  virtual int32_t GetLayerCount() { return -1; }
  virtual int16_t ReadLayerInfo(VekZImageFileIOLayerInfo* info, int32_t imageIndex) = 0;
  virtual int16_t BeginReadLines(int32_t bitsPerPixel, int32_t zero, int32_t minusOne) = 0;
  virtual const void* ReadLine() = 0;
  virtual void EndReadLines() = 0;
  // Opens the file, reads the record of image 0 and gives the size of its sub-image 0:
  // Open's status when it fails; -1 without a record; else ReadLayerInfo's or the size's.
  virtual int16_t GetImageSize(const char* path, int32_t* width, int32_t* height);
  virtual int16_t OpenMemory(const void* data, uint32_t size, const char* kind) = 0;
  // Not called by the library.
  virtual int16_t Reserved2() { return -1; }
};

// The writer the host application may supply: the same making, releasing, opening and closing
// as the reader, and in the places of its line operations begin writing (the layer record,
// bits per pixel), one line, end writing. The library supplies no writer.
class VekZImageFileIOWrite {
 public:
  virtual ~VekZImageFileIOWrite() = default;
  virtual VekZImageFileIOLayerInfo* CreateLayerInfo() = 0;
  virtual void DeleteLayerInfo(VekZImageFileIOLayerInfo* info) = 0;
  virtual VekZImageFileIOWrite* CreateWriter() = 0;
  virtual void DeleteWriter(VekZImageFileIOWrite* writer) = 0;
  virtual int16_t Open(const char* path) = 0;
  virtual void Close() = 0;
  virtual int16_t BeginWriteLines(const VekZImageFileIOLayerInfo* info, int32_t bitsPerPixel) = 0;
  virtual int16_t WriteLine(const void* pixels) = 0;
  virtual void EndWriteLines() = 0;
};
