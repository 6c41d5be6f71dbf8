// TIFF import through the TIFF code library, one scan line at a time: palette and grey
// images of 1, 2, 4 and 8 bits, RGB of 24 and 32 bits. All importers share one library
// binding, made with the first importer alive and released with the last.
#pragma once

#include <cstdint>
#include <vector>

#include "VekMImportExport.h"
#include "VekMLibTiff.h"

class VekMImporter_Tiff_v34 : public VekMImporter {
 public:
  typedef uint32_t TiffPalette;  // a canvas pixel: alpha, red, green, blue

  // Opens the file through the shared binding (made when no importer is alive). Throws what
  // binding throws, 'nilP' when the file is no TIFF; a failed construction is not counted.
  VekMImporter_Tiff_v34(const FSSpec& file, VekMCanvas& canvas);
  ~VekMImporter_Tiff_v34() override;

  // Throws 'asrt' for a missing tag or colour map, 1 for LZW and Pixar film compression
  // (before Initialize) and for a failed scan-line read, -4 for variants it cannot show
  // (mask, separated, YCbCr, 48-bit RGB, grey or palette with more than one sample), -128
  // on cancel.
  void Execute() override;

  static void YCbCr2RGB(unsigned char& r, unsigned char& g, unsigned char& b, unsigned char y, unsigned char cb,
                        unsigned char cr);
  static int32_t GetLibraryReferenceCount() { return s_tifflibRefereceCount; }
  // How the strips of plain uncompressed files are read (ReadOwnStrips): from the file mapped
  // into memory unless TAVRIN_IMAGEIO_OWN_STRIPS is 0 (every row through the library) or
  // read (pieces of rows by pread, as when the file cannot be mapped). All give the same
  // pixels, progress and errors.
  enum class StripReading { kLibrary, kRead, kMapped };
  static StripReading& OwnStrips();
  static bool IsLibraryBound() { return s_tifflib != nullptr; }

 protected:
  void Prepare_MINISWHITE();
  void Prepare_MINISBLACK();
  void Prepare_PALETTE();
  void Prepare_RGB() {}
  void Prepare_YCBCR() {}
  void Prepare_SEPARATED() {}
  // One row of the file's bytes at in into m_pixels (into the canvas itself: DecodeRow).
  void Decode_PALETTE(const uint8_t* in);
  void Decode_MINISBLACK(const uint8_t* in) { Decode_PALETTE(in); }
  void Decode_MINISWHITE(const uint8_t* in) { Decode_PALETTE(in); }
  void Decode_RGB(const uint8_t* in);
  void Decode_YCBCR();
  void Decode_SEPARATED();
  // Row row of the canvas from the file's bytes of that row at in.
  void DecodeRow(const uint8_t* in, uint32_t row, bool stream);
  // Row row through the library's scan-line read into the scan buffer; throws as Execute.
  void ReadLibraryRow(uint32_t row, bool lineHoldsRow, bool stream);
  // Reads the whole image from the file's strips itself when it is uncompressed 8-bit grey,
  // RGB or RGBA in one plane whose strips the library describes; false (nothing read) for
  // every other file. A strip whose place or length cannot hold its rows goes through
  // ReadLibraryRow, so that a cut or damaged file gives the rows and the error it gives.
  bool ReadOwnStrips(int32_t lineSize, bool stream);
  void NewScanBuffer(long size);
  void DisposeScanBuffer();

  LDataStream m_emptyStream;
  VekMLibTiffImageSession* m_session = nullptr;
  uint8_t* m_scanBuffer = nullptr;
  std::vector<uint32_t> m_pixels;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint16_t m_samplesPerPixel = 0;
  uint16_t m_bitsPerSample = 0;
  uint16_t m_planarConfig = 0;
  uint16_t m_photometric = 0;
  uint16_t m_compression = 0;
  uint32_t m_bitsPerPixel = 0;
  std::vector<TiffPalette> m_palette;  // 256 entries, zero where the file defines none

  static VekMLibTiff* s_tifflib;
  static int32_t s_tifflibRefereceCount;

 private:
  void PrepareGreyRamp(bool whiteIsZero);
};

// Registered as the TIFF exporter; writes nothing.
class VekMExporter_Tiff : public VekMExporter {
 public:
  VekMExporter_Tiff(VekMCanvas& canvas, LStream& stream, int32_t parameter) : VekMExporter(canvas, stream, parameter) {}
  void Execute() override {}
};
