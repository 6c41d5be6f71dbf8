// The arithmetic of a bulb-timer composite: reading the shots (libjpeg), placing each one
// over the first, summing or averaging them, and writing the result as a JPEG file.
//
// Components are premultiplied red, green, blue and alpha in [0, 1], held as floats. The
// first shot is copied at a fraction (1 for the additive method, 1 / N for the average); every
// later shot is added at that fraction after its placement (rotation about its pivot, then a
// shift), clamped at 1 per component. A placed shot covers nothing outside itself. The canvas
// is flattened over black and written at quality 75 through a temporary file renamed over
// the target. Coordinates of placements are image pixels with y growing upwards from the
// bottom edge of the image, as the composite window measures them.
//
// Every function may be called from any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace composite {

// Results besides 0.
constexpr int32_t kNotJpeg = -1;        // the bytes are no JPEG stream libjpeg could decode
constexpr int32_t kTooLarge = -2;       // dimensions or file size beyond what we accept
constexpr int32_t kNoBaseImage = -3;    // nothing to compose: no shots, or the first unreadable
constexpr int32_t kEncodeFailed = -4;   // libjpeg could not encode the canvas
// File errors are the Mac codes of the failing call (-43 missing, -54 permission, ...).

// The largest picture accepted (each side, and in all) and the largest file read.
constexpr int32_t kMaxSide = 30000;
constexpr int64_t kMaxPixels = int64_t{120} << 20;
constexpr size_t kMaxFileBytes = size_t{256} << 20;

// 8-bit RGB pixels, rows top first, 3 bytes a pixel.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  bool empty() const { return width <= 0 || height <= 0; }
};

// Decodes a JPEG stream (greyscale, RGB or YCbCr; CMYK refused) into 8-bit RGB. Hostile
// bytes give kNotJpeg or kTooLarge and an empty image, never a crash.
int32_t DecodeJpeg(const uint8_t* data, size_t size, RgbImage* out);
// Reads and decodes a file; file errors as Mac codes.
int32_t ReadJpegFile(const std::string& path, RgbImage* out);
// Encodes RGB rows as a baseline JPEG of the quality (1 to 100).
int32_t EncodeJpeg(const uint8_t* rgb, int32_t width, int32_t height, int quality,
                   std::vector<uint8_t>* out);

// Where one shot lands on the canvas: rotated by `rotate` degrees (counter-clockwise) about
// its pivot, then moved by (x, y). Without a centre point the pivot is the picture's centre.
struct Placement {
  float x = 0;
  float y = 0;
  float rotate = 0;
  float centerX = 0;
  float centerY = 0;
  bool hasCenter = false;
};

// The lower-left corner of a picture of size (w, h) in bounds of size (bw, bh) at scale 1:
// centred (by the absolute differences) when the bounds are wider or taller, else (0, 0).
void DestinationOrigin(double w, double h, double bw, double bh, double* ox, double* oy);

class Canvas {
 public:
  Canvas(int32_t width, int32_t height);  // transparent
  // A canvas of the picture's size holding Copy(image, fraction), written once: a canvas
  // that starts transparent is filled twice.
  Canvas(const RgbImage& image, float fraction);
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  // The copy operation: every pixel becomes fraction x the picture (at the lower-left corner,
  // unplaced); outside the picture the canvas becomes transparent.
  void Copy(const RgbImage& image, float fraction);
  // The plus-lighter operation: adds fraction x the placed picture, clamped at 1. A placement
  // that moves by whole pixels without turning copies pixels; any other is sampled bilinearly.
  void PlusLighter(const RgbImage& image, const Placement& placement, float fraction);
  // Premultiplied RGBA of pixel (x, row), rows top first.
  const float* PixelAt(int32_t x, int32_t row) const {
    return &m_pixels[(static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(x)) * 4];
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // The canvas over black as 8-bit RGB rows (round to nearest).
  std::vector<uint8_t> FlattenOverBlack() const;
  // Rows [first, end) of FlattenOverBlack() into `out` (3 bytes a pixel, rows one after
  // another); rows outside the canvas are left out.
  void FlattenRowsOverBlack(int32_t first, int32_t end, uint8_t* out) const;

 private:
  void Allocate();  // the pixels, untouched
  void CopyRows(const RgbImage& image, float fraction, int32_t first, int32_t end);

  int32_t m_width;
  int32_t m_height;
  struct Release {
    void operator()(float* p) const;
  };
  size_t m_count = 0;                        // floats
  std::unique_ptr<float[], Release> m_pixels;  // premultiplied RGBA, in large pages where the system has them
};

// One shot of a composite: its file and its placement. Shot 0 is the base and is not placed.
struct Shot {
  std::string path;
  Placement placement;
};

// Composes the shots with method 1 (additive) or 2 (average) onto a canvas of the first
// shot's size; a shot that cannot be read counts in N and adds nothing. *unread (when given)
// receives the number of shots that could not be read. kNoBaseImage without shots, when the
// first one cannot be read, or for method 0.
int32_t ComposeFiles(int32_t method, const std::vector<Shot>& shots, RgbImage* flattened,
                     int32_t* unread = nullptr);

// ComposeFiles, then the JPEG at quality 75 written to `path` whole or not at all (a
// temporary file beside it renamed over it). 0 or the first failure.
int32_t WriteCompositeFile(int32_t method, const std::vector<Shot>& shots, const std::string& path);

}  // namespace composite
