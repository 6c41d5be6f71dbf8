// VekFBase: the interface of every line filter. A filter is opened on a source it never sees
// whole: it pulls source lines one at a time, from the top down, through a callback its caller
// supplies, and hands out its result one line at a time. Source and result are described by
// one record, _VekFImageInfo.
//
// Statuses are signed 16-bit, 0 for success; the line filters' own block is listed below
// (no other code of the -300xx block exists). Besides, -1 stands for a store, filter or
// parameter record that cannot be made or is missing. A non-zero status of the callback ends
// GetLine with that status; the caller then calls Close and End.
//
// Threads: a filter object is used by one thread at a time; the callback runs on the thread
// that calls GetLine or Scan.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

// The line filters' status codes.
enum : int16_t {
  VEKF_ERR_PIXEL_BITS = -30001,      // a pixel depth (or depth pair) the filter does not accept
  VEKF_ERR_NOT_SUPPORTED = -30002,   // Scan or PixelConvert of a filter without one
  VEKF_ERR_ROTATE_COPY = -30004,     // the rotate filter could not copy its source ahead
  VEKF_ERR_WINDOW_LINES = -30005,    // a line window outside 1 to 63 lines
  VEKF_ERR_RECORD_KIND = -30006,     // a source record whose kind is not 0
};

// What Init reports of a filter.
struct _VekFInfo {
  int32_t scan;         // 1 when the filter has a scan pass
  int32_t param_bytes;  // bytes of its parameter record (0: none)
};

// The description of the lines a filter reads or writes (300 bytes).
struct _VekFImageInfo {
  int32_t left;          // x of the processed rectangle in the whole image
  int32_t top;           // y of the processed rectangle
  int32_t width;         // pixels per line
  int32_t height;        // lines of the rectangle
  int32_t reserved1;     // 0
  int32_t reserved2;     // 0
  int32_t bits;          // bits per pixel: 24, 32, 48, 64 or 112
  int32_t image_width;   // the whole image
  int32_t image_height;
  uint8_t alpha;         // alpha handling code (0: none given)
  uint8_t kind;          // record kind, 0
  uint8_t reserved[262];
};
static_assert(sizeof(_VekFImageInfo) == 300, "the line filters' image record is 300 bytes");

// Writes the next source line (the source record's bits and width) into line: 0 or a status.
// The context is what the filter's caller handed to GetLine or Scan.
typedef int16_t (*VekFGetLineFunc)(void* context, void* line);

class VekFBase {
 public:
  VekFBase() = default;
  virtual ~VekFBase() = default;
  VekFBase(const VekFBase&) = delete;
  VekFBase& operator=(const VekFBase&) = delete;

  // Prepares the filter for passes; fills info when given.
  virtual int16_t Init(_VekFInfo* info) = 0;
  // A pass over all source lines before Open, for filters that gather data into param.
  virtual int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param,
                       int32_t option) = 0;
  // Fills the filter's parameter record with its defaults.
  virtual int16_t MakeDefaultParam(void* param) = 0;
  // Starts a pass: dst (when given) receives the output description; param null: defaults.
  virtual int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) = 0;
  // The next output line into dst, pulling source lines through the callback with context.
  virtual int16_t GetLine(void* context, void* dst) = 0;
  // Ends a pass; may be called when Open failed or was never called.
  virtual int16_t Close() = 0;
  // The counterpart of Init.
  virtual int16_t End() = 0;
  // 0 when the filter accepts lines of this depth, else -30001.
  virtual int16_t IsSupportedPixelBits(int32_t bits) = 0;
  // True when the filter is a pure per-pixel operation (PixelConvert in place). The base: 0.
  virtual uint8_t IsPixelConvert();
  // Converts count pixels in place. The base: -30002, pixels unchanged.
  virtual int16_t PixelConvert(void* pixels, int32_t count);
  // The source pixels one output pixel depends on, relative to it. The base: {0, 0, 1, 1}.
  virtual _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param);

  // Every field 0, the reserved bytes included, then bits 24.
  static void VekFImageInfoInit(_VekFImageInfo* info);
};
