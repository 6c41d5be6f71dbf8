// The frame of image import and export: the format code, detection of a stream's format from
// its first bytes, and the two abstract bases every concrete importer and exporter derives
// from, with their progress and cancel hook.
//
// An importer reads one image from a stream (positioned by the caller at the image's start)
// into a canvas: it calls the canvas's Initialize, then delivers rows. An exporter writes a
// canvas to a stream. Both do all their work in Execute and throw LException on failure:
// 'asrt' for malformed or unsupported data and for a cancel through Yield, 'nilP' for a
// missing object, 1 for a decoder error or unsupported variant, platform codes unchanged.
// Neither base owns its stream, canvas or progress receiver.
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "VekMCanvas.h"

enum EImageType : int32_t {
  kImageType_Unknown = -1,  // as an argument of a factory: detect it first
  kImageType_Pict = 0,
  kImageType_Bmp = 1,
  kImageType_Tiff = 2,
  kImageType_Jpeg = 3,
  kImageType_PhotoCD = 4,
  kImageType_Photoshop = 5,
  kImageType_Gif = 6,
  kImageType_FlashPix = 7,
};

class VekMImporter {
 public:
  VekMImporter(LStream& stream, VekMCanvas& canvas) : m_stream(stream), m_canvas(canvas) {}
  virtual ~VekMImporter() = default;
  VekMImporter(const VekMImporter&) = delete;
  VekMImporter& operator=(const VekMImporter&) = delete;

  // Reads the whole image into the canvas; throws LException (see above).
  virtual void Execute() = 0;

  // The progress receiver (null for none, not owned) and the value handed back to it.
  void SetYieldFunc(VekMCallBackReceiver* receiver, uint32_t refCon) {
    m_receiver = receiver;
    m_refCon = refCon;
  }
  // True to go on: always without a receiver, else the receiver's answer.
  bool Yield(uint32_t done, uint32_t total) const;

  // The stream's format from its first 8 bytes, then from the 8 bytes at 128 (data behind a
  // 128-byte header), then from the file: a file stream holding a picture (version opcode at
  // byte 522) is a PICT. A hit at 0 or the file test leaves the marker where it was, a hit at
  // 128 leaves it at 128 past that. Never throws: -1 for anything else.
  static EImageType GetImageType(LStream& stream);

  // A new importer for the type (-1: detected first), owned by the caller; null when none
  // fits or construction fails. Never throws. GIF files get one only while s_enableGif is on;
  // TIFF needs a file stream.
  static VekMImporter* CreateImporter(LStream& stream, VekMCanvas& canvas, EImageType type);
  // The importer over the platform's graphics importers (whose construction may fail).
  static VekMImporter* CreateQTCodecIfAvailable(LStream& stream, VekMCanvas& canvas);
  static bool s_enableGif;

 protected:
  VekMCallBackReceiver* m_receiver = nullptr;
  uint32_t m_refCon = 0;
  LStream& m_stream;
  VekMCanvas& m_canvas;
};

class VekMExporter {
 public:
  VekMExporter(VekMCanvas& canvas, LStream& stream, int32_t parameter)
      : m_stream(stream), m_canvas(canvas), m_parameter(parameter) {}
  virtual ~VekMExporter() = default;
  VekMExporter(const VekMExporter&) = delete;
  VekMExporter& operator=(const VekMExporter&) = delete;

  // Writes the whole canvas to the stream; throws LException (see above).
  virtual void Execute() = 0;

  void SetYieldFunc(VekMCallBackReceiver* receiver, uint32_t refCon) {
    m_receiver = receiver;
    m_refCon = refCon;
  }
  bool Yield(uint32_t done, uint32_t total) const;

  // A new exporter for PICT (the own writer), BMP, TIFF (writes nothing) or JPEG, owned by the
  // caller; null for any other type. Never throws.
  static VekMExporter* CreateExporter(VekMCanvas& canvas, LStream& stream, EImageType type, int32_t parameter);

 protected:
  VekMCallBackReceiver* m_receiver = nullptr;
  uint32_t m_refCon = 0;
  LStream& m_stream;
  VekMCanvas& m_canvas;
  int32_t m_parameter;  // the JPEG exporter's quality 0-100; ignored by the others
};

namespace imageio {
// Reads up to count bytes at the stream's marker; answers the count read (never throws).
int32_t ReadSome(LStream& stream, void* buffer, int32_t count);
// Reads exactly count bytes or throws 'asrt'.
void ReadExactly(LStream& stream, void* buffer, int32_t count);
// Writes count bytes; the stream's errors are not reported (as the exporters want).
void WriteIgnoringErrors(LStream& stream, const void* buffer, int32_t count);
}  // namespace imageio
