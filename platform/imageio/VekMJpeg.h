// JPEG through the system's libjpeg (the 6b interface): our source and destination managers
// read and write through the class library's streams in pieces of 4096 bytes.
//
// libjpeg's fatal errors leave its C frames by longjmp, and only then is the code 1 thrown:
// no C++ exception ever crosses the library. Warnings and messages are silent.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "VekMImportExport.h"

namespace VEK_JPEG6b {
// Installs a source manager reading the stream from its marker (4096-byte buffer). An empty
// stream is the library's fatal "empty input"; a stream that ends early gets an end-of-image
// marker and a silent warning.
void jpeg_stdio_src(j_decompress_ptr cinfo, LStream* stream);
// Installs a destination manager writing 4096-byte pieces and the remainder at the end; a
// short write is the library's fatal "write failed".
void jpeg_stdio_dest(j_compress_ptr cinfo, LStream* stream);
// The bytes read or written; whatever the stream throws counts as none.
unsigned long j_mac_fread(LStream* stream, void* buffer, unsigned long count);
unsigned long j_mac_fwrite(LStream* stream, void* buffer, unsigned long count);
}  // namespace VEK_JPEG6b

// Decodes a JPEG into the canvas. Throws 1 for any decoder error and for CMYK and YCCK files
// (before Initialize), 'asrt' on cancel; the decompressor is always released.
class VekMImporter_Jpeg : public VekMImporter {
 public:
  VekMImporter_Jpeg(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas) {}
  void Execute() override;

  static void JpegErrorExit(j_common_ptr cinfo);
  static void JpegOutputMessage(j_common_ptr cinfo);
  static void JpegProgress(j_common_ptr cinfo);
};

// Encodes the canvas as a JPEG of the given quality (0-100, baseline tables), progressive
// when asked. Throws 1 for an encoder or write error, 'asrt' on cancel.
class VekMExporter_Jpeg : public VekMExporter {
 public:
  VekMExporter_Jpeg(VekMCanvas& canvas, LStream& stream, int32_t quality) : VekMExporter(canvas, stream, quality) {}
  void SetProgressive(bool progressive) { m_progressive = progressive; }
  void Execute() override;

  static void JpegErrorExit(j_common_ptr cinfo);
  static void JpegOutputMessage(j_common_ptr cinfo);

 protected:
  bool m_progressive = false;
};
