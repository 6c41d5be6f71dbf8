// Shared helpers of the encoder's tests: bitmaps made from pictures, encoding into memory,
// a walk over a stream's segments, and the judging tools (djpeg, jpeginfo, rdjpgcom,
// exiftool), each skipped with a message when absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JpegFixture.h"
#include "TestFiles.h"
#include "VekBHJFDCT.h"
#include "VekBHJImageReader.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZDIB.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"

namespace vekbhenc {

using vekbhtest::Picture;

// A picture made by the test: smooth gradients with some texture, RGB.
inline Picture Pattern(int32_t w, int32_t h, uint32_t seed = 1) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<size_t>(w) * h * 3);
  uint32_t s = seed * 2654435761u + 1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int32_t noise = static_cast<int32_t>((s >> 24) & 15) - 8;
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(std::clamp(x * 255 / std::max(w - 1, 1) + noise, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(y * 255 / std::max(h - 1, 1) + noise, 0, 255));
      px[2] = static_cast<uint8_t>(std::clamp(((x / 4 + y / 4) & 1) * 160 + 40 + noise, 0, 255));
    }
  }
  return p;
}

// A bitmap of the picture at 24 or 32 bits, top-down or bottom-up.
inline void FillDIB(VekZDIB* dib, const Picture& p, int32_t bits = 24, bool topDown = true) {
  ASSERT_TRUE(dib->Create(p.width, topDown ? -p.height : p.height, bits));
  uint8_t* base = dib->GetPixelPointer();
  const int32_t stride = dib->GetLineBytes();
  for (int32_t y = 0; y < p.height; ++y) {
    uint8_t* row = base + static_cast<ptrdiff_t>(topDown ? y : p.height - 1 - y) * stride;
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
      row[x * (bits / 8)] = px[2];
      row[x * (bits / 8) + 1] = px[1];
      row[x * (bits / 8) + 2] = px[0];
      if (bits == 32) row[x * 4 + 3] = 0;
    }
  }
}

// The picture's pixels as blue, green, red, alpha 255.
inline std::vector<uint8_t> BgraPixels(const Picture& p) {
  std::vector<uint8_t> bgra(static_cast<size_t>(p.width) * p.height * 4);
  for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
    bgra[i * 4] = p.pixels[i * 3 + 2];
    bgra[i * 4 + 1] = p.pixels[i * 3 + 1];
    bgra[i * 4 + 2] = p.pixels[i * 3];
    bgra[i * 4 + 3] = 255;
  }
  return bgra;
}

// The picture into a tiled buffer of 4-byte pixels, its valid rectangle set.
inline void PutPicture(VekZTccb* t, const Picture& p) {
  const std::vector<uint8_t> bgra = BgraPixels(p);
  const _VEKZRECT r{0, 0, p.width, p.height};
  const _VEKZPOINT size{p.width, p.height};
  ASSERT_EQ(t->SetPixel(r, r, bgra.data(), size), 0);
  t->UpdateValidRect(r);
}

// The quantiser of the transforms made while it lives; the default (0) again afterwards.
class QuantiserGuard {
 public:
  explicit QuantiserGuard(int32_t mode) { Set(mode); }
  ~QuantiserGuard() { Set(0); }
  QuantiserGuard(const QuantiserGuard&) = delete;
  QuantiserGuard& operator=(const QuantiserGuard&) = delete;

 private:
  static void Set(int32_t mode) {
    VekBHJFDCT::ms_Lock.Lock();
    VekBHJFDCT::ms_DefaultProcessQuality = mode;
    VekBHJFDCT::ms_Lock.Unlock();
  }
};

inline std::vector<uint8_t> StorageBytes(VekZStorageMemoryWrite& storage) {
  const int32_t n = storage.GetLength();
  std::vector<uint8_t> out(static_cast<size_t>(n));
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  int32_t count = n;
  if (n > 0) storage.Read(out.data(), &count);
  return out;
}

struct EncodeOptions {
  int32_t quality = 75;
  int32_t scanType = 1;
  int32_t restartRows = 0;
  VekBHJPEGEncoder::JPEG_FORMAT format = VekBHJPEGEncoder::FORMAT_JFIF_420;
  bool standardTables = true;
  bool centred = true;
  const VekZBuffer<uint8_t>* thumbnail = nullptr;
  VekZJpegAppContainer* container = nullptr;
};

// Encodes the picture through the bitmap reader; the stream, or empty on failure (the
// encoder's status in *status).
inline std::vector<uint8_t> EncodePicture(const Picture& p, const EncodeOptions& o, int16_t* status = nullptr) {
  VekZDIB dib;
  FillDIB(&dib, p);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(o.quality);
  const bool ok = writer.Compress2(q, o.scanType, true, o.restartRows, o.format, o.container, o.thumbnail,
                                   o.centred, o.standardTables);
  writer.Close();
  if (status) *status = writer.GetStatus();
  return ok ? StorageBytes(storage) : std::vector<uint8_t>{};
}

// One marker of a stream: its code and its payload (after the length bytes; empty for
// markers without one). Entropy-coded data is skipped; restart markers are listed.
struct Segment {
  int32_t marker;
  std::vector<uint8_t> payload;
};

inline std::vector<Segment> Segments(const std::vector<uint8_t>& s) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] != 0xFF || s[i + 1] == 0x00 || s[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    const int32_t m = s[i + 1];
    i += 2;
    if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7)) {
      out.push_back({m, {}});
      continue;
    }
    if (i + 2 > s.size()) break;
    const size_t len = static_cast<size_t>(s[i] << 8 | s[i + 1]);
    if (len < 2 || i + len > s.size()) break;
    out.push_back({m, std::vector<uint8_t>(s.begin() + static_cast<ptrdiff_t>(i + 2),
                                           s.begin() + static_cast<ptrdiff_t>(i + len))});
    i += len;
  }
  return out;
}

inline std::vector<int32_t> Markers(const std::vector<uint8_t>& s) {
  std::vector<int32_t> m;
  for (const Segment& g : Segments(s)) m.push_back(g.marker);
  return m;
}

// Runs a command over the stream in a file; its exit status, stdout and stderr.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string SlurpText(const std::string& path) {
  const std::vector<uint8_t> b = vekbhtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

inline ToolRun RunOnStream(const std::vector<uint8_t>& jpeg, const std::string& command) {
  static int counter = 0;
  const std::string base = vekbhtest::WorkFolder() + "/enc" + std::to_string(++counter);
  vekbhtest::WriteFile(base + ".jpg", jpeg);
  ToolRun r;
  const std::string cmd = command + " " + base + ".jpg > " + base + ".out 2> " + base + ".err";
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = SlurpText(base + ".out");
  r.err = SlurpText(base + ".err");
  return r;
}

// RGB pixels of the stream as djpeg decodes it (empty when it fails).
inline Picture DjpegPicture(const std::vector<uint8_t>& jpeg) { return vekbhtest::Djpeg(jpeg, "-ppm"); }

}  // namespace vekbhenc
