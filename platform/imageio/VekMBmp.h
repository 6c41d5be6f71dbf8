// Uncompressed Windows bitmaps: 1, 4, 8 and 24 bits per pixel with the 40-byte information
// header in, 24 bits out. Header fields are little-endian on any host.
#pragma once

#include <cstdint>

#include "VekMImportExport.h"

// Reads a bitmap into the canvas. Throws 'asrt' before Initialize for a wrong signature, a
// header size other than 40, more than 256 colours, compression, a negative width, an image
// of more than 2^31 bytes or pixels that start past the stream's end; code 1 after Initialize
// for a depth other than 1, 4, 8 or 24; 'asrt' on cancel. Rows the stream cuts short stay
// zero; palette entries the file does not define are black.
class VekMImporter_Bmp : public VekMImporter {
 public:
  VekMImporter_Bmp(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas) {}
  void Execute() override;

  static void Swap(uint32_t& v);
  static void Swap(int32_t& v);
  static void Swap(uint16_t& v);
  static void Swap(int16_t& v);

 protected:
  // Reads both headers and the palette; answers the pixel data's offset from the stream start.
  int32_t GetHeaderAndPalette();
  void LoadImage_BW();
  void LoadImage_4bitPalette();
  void LoadImage_8bitPalette();
  void LoadImage_RGB();
  int32_t ReadBytes(void* buffer, int32_t count);

  struct FileHeader {
    uint16_t signature;
    uint32_t fileSize;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t offset;
  };
  struct InfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
  };

  FileHeader m_fileHeader = {};
  InfoHeader m_infoHeader = {};
  uint32_t m_palette[256] = {};  // canvas pixels: bytes alpha 0xFF, red, green, blue

 private:
  // Reads every row, converting each through convert(row bytes, pixel row).
  template <typename Convert>
  void LoadRows(Convert convert);
};

// Writes the canvas as a 24-bit bottom-up bitmap of 72 dots per inch; 'asrt' on cancel.
class VekMExporter_Bmp : public VekMExporter {
 public:
  VekMExporter_Bmp(VekMCanvas& canvas, LStream& stream, int32_t parameter) : VekMExporter(canvas, stream, parameter) {}
  void Execute() override;

 protected:
  void WriteBytes(const void* buffer, int32_t count);
};
