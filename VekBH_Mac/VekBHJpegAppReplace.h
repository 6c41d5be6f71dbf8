// Copies a JPEG stream from one storage to another while replacing its application
// segments, without touching the coded image: either the first Exif APP1 segment is
// replaced by a prepared one, or every APPn and COM segment is dropped and a container's
// segments are written after SOI. Results: 0, -1 (no SOI, a storage that cannot be bound,
// a marker out of place, any codec error), or the status the container or a storage
// answered. The storages are neither closed nor flushed; one object serves one call.
#pragma once

#include <cstdint>

#include "VekBHJpegXfer.h"
#include "VekZBuffer.h"

class VekZJpegAppContainer;
class VekZStorage;

class VekBHJpegAppReplace : public VekBHJpegXferStorage {
 public:
  // in to out with the container's first APP1 block in place of the first Exif APP1
  // segment (inserted before the first segment other than APP0 and non-Exif APP1 when there
  // is none). The container's status when it holds no APP1 block; -1 without SOI, in both
  // cases with nothing written.
  virtual int16_t ReplaceApp1(VekZStorage& in, VekZStorage& out, const VekZJpegAppContainer& container);
  // in to out with every APPn and COM dropped and the container's first block of each of
  // APP0..APP15 written after SOI (container may be null). -1 for a marker other than
  // SOF0, DHT, DQT, APPn and COM before SOS.
  virtual int16_t ReplaceApp(VekZStorage& in, VekZStorage& out, VekZJpegAppContainer* container);
  virtual int16_t StripAppData(VekZStorage& in, VekZStorage& out) { return ReplaceApp(in, out, nullptr); }

  // FF, E0 + n, the length and the data; 0, or -1 when a write fails or the data does not
  // fit a segment.
  int16_t WriteEXIFAPPX(int32_t n, VekZBuffer<unsigned char>& data);
  int16_t WriteEXIFAPP1(VekZBuffer<unsigned char>& data) { return WriteEXIFAPPX(1, data); }

 private:
  bool Bind(VekZStorage& in, VekZStorage& out);
  // The bytes buffered past the read position, then the rest of in; 0 or a storage status.
  int16_t CopyRest(VekZStorage& in, VekZStorage& out);
};
