// The six host callbacks through which the library asks its host for tiled buffers, layer
// bitmaps, platform image files and styled-text creators. The facade keeps one copy
// (VekE::ms_invokeFunctions); any entry may be null, and the facade's entry points then answer
// null (creators, reader) or 0 (writer).
#pragma once

#include <cstdint>

class VekFBSBitmap;
class VekZStyledTextDocument;
class VekZTccb;

struct VekEInvokeFunctions {
  // 0 = success; called by VekE::Init when asked.
  typedef int16_t (*InitializeFunc)();
  // A new empty tiled buffer of that many bytes per pixel, or null. The caller disposes of it
  // through its section.
  typedef VekZTccb* (*CreateTccbFunc)(int32_t bytesPerPixel);
  // A new bitmap layer object over the image, or null.
  typedef VekFBSBitmap* (*CreateBSBitmapFunc)(VekZTccb* image);
  // A new tiled buffer holding the file's picture, or null. The file is the platform's file
  // reference (tOSXFileSpec on this platform).
  typedef VekZTccb* (*ReadImageFileFunc)(const void* file, uint8_t optimiseMode);
  // Writes the image into the file: 0 or a status.
  typedef int16_t (*WriteImageFileFunc)(VekZTccb* image, const void* file);
  // Installs the platform's styled-text creators in a new document.
  typedef void (*SetStyledTextCreatorFunc)(VekZStyledTextDocument& document);

  InitializeFunc initialize = nullptr;
  CreateTccbFunc createTccb = nullptr;
  CreateBSBitmapFunc createBSBitmap = nullptr;
  ReadImageFileFunc readImageFile = nullptr;
  WriteImageFileFunc writeImageFile = nullptr;
  SetStyledTextCreatorFunc setStyledTextCreator = nullptr;
};
