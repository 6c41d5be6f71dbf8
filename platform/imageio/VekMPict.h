// Pictures: read by drawing them into a 32-bit off-screen world; written either byte by byte
// as a version-2 picture holding one uncompressed 32-bit image (with a text fallback for
// readers that cannot show it), or as the picture the drawing layer records of the canvas.
#pragma once

#include <cstdint>

#include "QuickDraw.h"
#include "VekMImportExport.h"

// Reads a picture into the canvas, its frame moved to (0, 0). A file stream skips its
// 512-byte file header (shorter files are 'asrt'); any other stream is read from its marker.
// Throws memFullErr when the picture cannot be held, the world's error when no world can be
// made, 'asrt' for a picture without a frame or with an empty or oversized one. No progress.
class VekMImporter_Pict : public VekMImporter {
 public:
  VekMImporter_Pict(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas) {}
  void Execute() override;
};

// Writes the canvas as a version-2 picture of one uncompressed 32-bit image behind a 512-byte
// zero header; 'asrt' on cancel (the rows so far stay in the stream). Write errors are ignored.
class VekMExporter_Pict : public VekMExporter {
 public:
  VekMExporter_Pict(VekMCanvas& canvas, LStream& stream, int32_t parameter) : VekMExporter(canvas, stream, parameter) {}
  void Execute() override;

 protected:
  void Write512Bytes();
  void WriteWord(uint16_t value);
  void WriteLong(uint32_t value);
  void WriteRect(const Rect& r);
  void WriteBytes(const void* buffer, int32_t count);
};

// Writes the picture the drawing layer records of the canvas, behind a 512-byte zero header;
// falls back to the byte-by-byte writer when no off-screen world can be made.
class VekMExporter_Pict2 : public VekMExporter_Pict {
 public:
  VekMExporter_Pict2(VekMCanvas& canvas, LStream& stream, int32_t parameter)
      : VekMExporter_Pict(canvas, stream, parameter) {}
  void Execute() override;

 protected:
  void Write512Bytes();
  void WriteBytes(const void* buffer, int32_t count);
};
