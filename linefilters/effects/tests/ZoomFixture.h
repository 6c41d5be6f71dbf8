// Shared helpers of the zoom and area-base tests: an image in memory served line by line
// through the line-filter callbacks, pixels packed and unpacked by depth, and the runner of
// the numpy model of the zoom's arithmetic (model/zoom_model.py).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSkip.h"
#include "VekFAreaBase.h"

// An image of `channels` samples per pixel, 8- or 16-bit, as plain ints.
struct ZoomImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;
  bool wide = false;  // 16-bit samples
  std::vector<int32_t> samples;

  int32_t Bits() const { return channels * (wide ? 16 : 8); }
  int32_t& At(int32_t x, int32_t y, int32_t c) { return samples[(static_cast<size_t>(y) * width + x) * channels + c]; }
  int32_t At(int32_t x, int32_t y, int32_t c) const { return samples[(static_cast<size_t>(y) * width + x) * channels + c]; }

  static ZoomImage Make(int32_t w, int32_t h, int32_t ch, bool wide) {
    ZoomImage im;
    im.width = w;
    im.height = h;
    im.channels = ch;
    im.wide = wide;
    im.samples.assign(static_cast<size_t>(w) * h * ch, 0);
    return im;
  }
  // Random samples (12-bit values for 16-bit samples), smooth patches and steps alike.
  static ZoomImage Random(int32_t w, int32_t h, int32_t ch, bool wide, uint32_t seed) {
    ZoomImage im = Make(w, h, ch, wide);
    std::mt19937 rng(seed);
    const int32_t top = wide ? 4095 : 255;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < ch; ++c) {
          // Left half: a gentle ramp (smooth for the adaptive kernels); right half: noise.
          const int32_t v = x < w / 2 ? (x * 7 + y * 5 + c * 11) % (top / 4) : static_cast<int32_t>(rng() % (top + 1));
          im.At(x, y, c) = v;
        }
    if (ch == 4)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          // Alpha: transparent, opaque and in between in blocks, so both alpha paths run.
          im.At(x, y, 3) = ((x / 3 + y / 2) % 3 == 0) ? 0 : ((x + y) % 2 ? top : top / 2);
    return im;
  }

  // One line packed at the image's depth.
  void PackLine(int32_t y, void* out) const {
    const size_t n = static_cast<size_t>(width) * channels;
    for (size_t i = 0; i < n; ++i) {
      const int32_t v = samples[static_cast<size_t>(y) * n + i];
      if (wide) {
        const uint16_t w16 = static_cast<uint16_t>(v);
        std::memcpy(static_cast<unsigned char*>(out) + 2 * i, &w16, 2);
      } else {
        static_cast<unsigned char*>(out)[i] = static_cast<unsigned char>(v);
      }
    }
  }
};

// Serves an image's lines in order; fails with `failStatus` from line `failLine` on (only the
// first time that line is asked for, with failOnce).
struct ZoomSource {
  const ZoomImage* image = nullptr;
  int32_t next = 0;
  int32_t failLine = -1;
  int16_t failStatus = -5;
  bool failOnce = false;
  int32_t skipCalls = 0;
  static int16_t Read(void* context, void* line) {
    ZoomSource* s = static_cast<ZoomSource*>(context);
    if (s->next == s->failLine && s->failOnce) {
      s->failLine = -1;
      return s->failStatus;
    }
    if (s->next == s->failLine || s->next >= s->image->height) return s->failStatus;
    s->image->PackLine(s->next++, line);
    return 0;
  }
  static int32_t SkipLines(void* context, int32_t count) {
    ZoomSource* s = static_cast<ZoomSource*>(context);
    ++s->skipCalls;
    const int32_t n = std::min(count, s->image->height - s->next);
    s->next += n;
    return n;
  }
  static int16_t Rewind(void* context) {
    static_cast<ZoomSource*>(context)->next = 0;
    return 0;
  }
};

inline _VekFImageInfo ZoomRecord(const ZoomImage& im) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = im.width;
  info.height = info.image_height = im.height;
  info.bits = im.Bits();
  return info;
}

inline _VekFAreaParam ZoomParam(int32_t dstWidth, int32_t dstHeight, uint32_t mode = 0, int32_t dstBits = -1) {
  _VekFAreaParam p;
  VekFAreaBase area;  // MakeDefaultParam is the base's; any object will do
  area.MakeDefaultParam(&p);
  p.dstWidth = dstWidth;
  p.dstHeight = dstHeight;
  p.dstBits = dstBits;
  VekFAreaBase::SetFlags(&p, 0xFFFFFFFFu, mode);
  return p;
}

// Unpacks `count` lines of `width` pixels of `bits` into ints.
inline std::vector<int32_t> ZoomUnpack(const std::vector<unsigned char>& bytes, int32_t bits, size_t samples) {
  std::vector<int32_t> out(samples);
  const bool wide = bits >= 48 || bits == 16;
  for (size_t i = 0; i < samples; ++i) {
    if (wide) {
      uint16_t v;
      std::memcpy(&v, bytes.data() + 2 * i, 2);
      out[i] = v;
    } else {
      out[i] = bytes[i];
    }
  }
  return out;
}

// Runs the numpy model; empty when it fails.
class ZoomModel {
 public:
  static const char* Python() { return tavrintest::NumpyPython(); }
  static bool Available() { return Python() != nullptr; }

  static std::string Hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
  }

  static std::vector<int32_t> Run(const std::string& kind, const ZoomImage& src, bool dst8, int32_t dstW, int32_t dstH,
                                  double rx, double ry, double ox, double oy, bool linear, const std::string& tag) {
    const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/linefilters_zoom_model";
    std::system(("mkdir -p '" + folder + "'").c_str());
    const std::string in = folder + "/" + tag + ".in";
    const std::string out = folder + "/" + tag + ".out";
    {
      std::ofstream f(in, std::ios::binary);
      for (int32_t v : src.samples) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        f.write(reinterpret_cast<const char*>(b), 4);
      }
    }
    std::remove(out.c_str());
    const std::string command = std::string(Python()) + " '" + TAVRIN_SOURCE_DIR +
                                "/linefilters/effects/tests/model/zoom_model.py' " + kind + " " +
                                std::to_string(src.width) + " " + std::to_string(src.height) + " " +
                                std::to_string(src.channels) + " " + (src.wide ? "0" : "1") + " " +
                                (dst8 ? "1" : "0") + " " + std::to_string(dstW) + " " + std::to_string(dstH) + " " +
                                Hex(rx) + " " + Hex(ry) + " " + Hex(ox) + " " + Hex(oy) + " " + (linear ? "1" : "0") +
                                " '" + in + "' '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    std::vector<int32_t> values;
    unsigned char b[4];
    while (f.read(reinterpret_cast<char*>(b), 4))
      values.push_back(static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24)));
    return values;
  }
};
