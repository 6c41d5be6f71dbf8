// Inputs over a tiled buffer: image files that no input of the library reads are read by the
// host's image-file service (the platform's importers, installed by the facade) into a
// tiled buffer, and VekEImageServerInputTccbBase serves that buffer to the chain with the
// file's image information and TIFF/Exif data.
//
// These servers fill themselves only from a file: OpenFile reads it; the buffer, the
// source server and the image information cannot be given from outside (-1). They are not
// storage inputs: they derive from the tiled-buffer server, and their file operations are
// their own.
//
// Threads: as the tiled-buffer server, one consumer at a time; OpenFile must not run while
// another thread reads the server.
#pragma once

#include <cstdint>

#include "VekEImageServerTccb.h"

class VekEImageServerInputTccbBase : public VekEImageServerTccb {
 public:
  VekEImageServerInputTccbBase() = default;
  ~VekEImageServerInputTccbBase() override = default;

  // 1500.
  int32_t GetObjectType() const override;
  // -1: the record is set only by OpenFile. Nothing changes.
  int16_t SetImageInfo(const VekEImageInfo* info) override;

  // -1: the buffer cannot be set from outside. Nothing changes.
  virtual int16_t SetTccb(VekZTccb* tccb, const _VEKZRECT* rect, const _VEKZPIXEL64* minimum,
                          const _VEKZPIXEL64* maximum);
  // -1: no server can be copied in from outside. Nothing changes.
  virtual int16_t SetIS(VekEImageServer* server, _VEKZRECT* rect);
  // Reads the file (file: the platform's file reference, a const tOSXFileSpec*) into the
  // served buffer. format must be 32 or -2. The file's image information (additional
  // information, TIFF/Exif data when the file has readable ones) is installed before the
  // pixels are read, so a file the reader refuses leaves its metadata in the server but no
  // image. 0; -1 for another format, a null file, no image-information prototype or no
  // buffer from the reader; otherwise the tiled-buffer server's status.
  virtual int16_t OpenFile(const void* file, VekEImageTypeDefine::_PIXEL_FORMAT format, uint8_t flag);
  // 0: the served buffer stays until the server is released or the next OpenFile.
  virtual int16_t CloseFile();
  // Reads the file into a new tiled buffer that the caller disposes of through its
  // section; null on failure. The flag belongs to the reader.
  virtual VekZTccb* ReadInternal(const void* file, uint8_t flag) = 0;

 protected:
  // The tiled-buffer server's own forms, for OpenFile and derived inputs only.
  using VekEImageServerTccb::SetIS;
  using VekEImageServerTccb::SetTccb;
};

// The tiled-buffer input whose reader is the host's image-file service
// (VekEImageBasicFunctions::ReadImageFile); without that service every OpenFile fails with -1.
class VekEImageServerInputX : public VekEImageServerInputTccbBase {
 public:
  VekEImageServerInputX() = default;
  ~VekEImageServerInputX() override = default;

  // 1510.
  int32_t GetObjectType() const override;
  // The host service's buffer (4 bytes a pixel), or null.
  VekZTccb* ReadInternal(const void* file, uint8_t flag) override;
};
