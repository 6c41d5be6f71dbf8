// The platform's graphics importers, ours: an importer opened on a file reads the image
// whole, describes it (kind, size, resolution, depth), keeps a quality and a transformation
// matrix, and draws the image through the matrix into a port with the drawing layer's matrix
// copy. Kinds read: PNG (libpng), JPEG, TIFF, BMP and pictures (this folder's importers);
// every other kind has no importer. Images are at most 32767 pixels a side and 2^27 pixels.
// An importer is used by one thread at a time.
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "QuickDraw.h"
#include "VekYMacTypes.h"

typedef uint32_t CodecType;
typedef uint32_t CodecQ;

constexpr CodecType kCodecTypePng = 0x706E6720;   // 'png '
constexpr CodecType kCodecTypeJpeg = 0x6A706567;  // 'jpeg'
constexpr CodecType kCodecTypeTiff = 0x74696666;  // 'tiff'
constexpr CodecType kCodecTypeBmp = 0x57524C45;   // 'WRLE'
constexpr CodecType kCodecTypePict = 0x71647277;  // 'qdrw'
constexpr CodecQ codecNormalQuality = 0x200;

// No importer knows the file's kind.
constexpr OSErr noGraphicsImporterForFileErr = -2003;
// The file is of a known kind but cannot be read.
constexpr OSErr codecErr = -8960;

// The part of the platform's image description the system reads.
struct ImageDescription {
  int32_t idSize;
  CodecType cType;
  int16_t width;
  int16_t height;
  Fixed hRes;  // dots per inch, 72 where the file gives none
  Fixed vRes;
  int16_t depth;  // 32 with an alpha channel, else 24
};
typedef ImageDescription** ImageDescriptionHandle;

struct GraphicsImporterRecord;
typedef GraphicsImporterRecord* GraphicsImportComponent;

// The importers' version (high 16 bits major and minor, as 0x0700 for 7.0); 0 when absent.
int32_t GetQuickTimeVersion();

// Opens an importer on the file and reads the image: noErr, fnfErr or the file's code when
// it cannot be opened, noGraphicsImporterForFileErr for a kind no importer knows, codecErr
// for a file that cannot be read, memFullErr. The caller closes the importer.
OSErr GetGraphicsImporterForFile(const FSSpec* file, GraphicsImportComponent* importer);
OSErr CloseComponent(GraphicsImportComponent importer);
// A new handle the caller disposes of.
OSErr GraphicsImportGetImageDescription(GraphicsImportComponent importer, ImageDescriptionHandle* description);
OSErr GraphicsImportGetQuality(GraphicsImportComponent importer, CodecQ* quality);
OSErr GraphicsImportSetQuality(GraphicsImportComponent importer, CodecQ quality);
OSErr GraphicsImportGetMatrix(GraphicsImportComponent importer, MatrixRecord* matrix);
OSErr GraphicsImportSetMatrix(GraphicsImportComponent importer, const MatrixRecord* matrix);
// The port drawn into (null: the current port at drawing time).
OSErr GraphicsImportSetGWorld(GraphicsImportComponent importer, CGrafPtr port, GDHandle device);
// Draws the image through the matrix into the port, clipped as the port clips.
OSErr GraphicsImportDraw(GraphicsImportComponent importer);

namespace graphicsimport {
// Tests: the version GetQuickTimeVersion answers.
void SetVersion(int32_t version);
}  // namespace graphicsimport
