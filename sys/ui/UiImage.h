// Pictures: shared, immutable pixels, found by name in the resource folder.
//
// Pictures are read once from the resource folder (UiResources.h) and kept until the folder
// is set again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UiResources.h"
#include "UiTypes.h"

namespace ui {

class Image {
 public:
  Image();  // empty: draws nothing, measures (0, 0)
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);

  // The picture "<name>.<type>" of the resource folder; a name that already ends in an
  // extension is taken as it is; an "ico" picture falls back to a "png" of the same name.
  // Empty when there is no such file or it cannot be read.
  static Image Named(const std::string& name, const std::string& type = "png");
  // As Named, but a missing picture gives a drawn stand-in of the given size (a framed grey
  // square with the name's first letters), for faces that must show something.
  static Image NamedOrPlaceholder(const std::string& name, const std::string& type = "png",
                                  Size placeholderSize = {24, 24});
  static Image FromFile(const std::string& path);
  // Straight (non-premultiplied) 8-bit RGBA rows, top row first.
  static Image FromRgba(int width, int height, const uint8_t* rgba, int bytesPerRow);
  static Image Filled(Size size, Color color);
  // Forgets the pictures read so far (tests change the resource folder).
  static void ClearCache();

  bool IsNull() const;
  Size GetSize() const;
  double Width() const { return GetSize().width; }
  double Height() const { return GetSize().height; }
  // The pixel at (x, y), counted from the top-left corner; clear outside the picture.
  Color PixelAt(int x, int y) const;
  // The whole picture as 8-bit RGB, 3 x width bytes a row, top row first, copied a row at a
  // time (alpha dropped); empty for an empty picture.
  std::vector<uint8_t> RgbRows() const;
  // True when both are the same picture object (not merely equal pixels).
  bool SameAs(const Image& other) const;
  bool SavePng(const std::string& path) const;

  struct Impl;
  std::shared_ptr<const Impl> d_;
};

}  // namespace ui
