// Shared helpers of the codec's tests: fixtures made by the test with ImageMagick's convert
// and cjpeg (never checked in), djpeg's output as the reference, and decoding through the
// library into plain RGB pictures.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSizes.h"
#include "VekBHJImageWriter.h"
#include "VekBHJPEGEncoder.h"
#include "VekBHJpegReadStorage.h"
#include "VekZDIB.h"
#include "VekZStorageMemory.h"

namespace vekbhtest {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;  // 3: RGB, 1: grey
  std::vector<uint8_t> pixels;
};

// djpeg, cjpeg and jpegtran (Debian libjpeg-turbo-progs) and convert (Debian imagemagick).
#define VEKBH_REQUIRE_TOOLS() TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "jpegtran", "convert")

// A private folder for the files of this test program.
inline const std::string& WorkFolder() {
  static std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/vekbh-tests-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

inline bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  return tavrintest::ReadFileBytes(path);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A plasma picture of w x h as an 8-bit PPM (cached by its arguments).
inline std::string PlasmaPPM(int32_t seed, int32_t w, int32_t h) {
  const std::string path =
      WorkFolder() + "/plasma-" + std::to_string(seed) + "-" + std::to_string(w) + "x" + std::to_string(h) + ".ppm";
  if (!std::filesystem::exists(path)) {
    Run("convert -seed " + std::to_string(seed) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
        " plasma:fractal -depth 8 ppm:" + path + " 2>/dev/null");
  }
  return path;
}

// The picture of the comparisons with the tools: 641 x 483 in the plain build, 163 x 139
// under the sanitizers. Both have several MCU rows and columns in every sampling, partial
// MCUs at the right and bottom edges, several 32 x 32 tiles with partial ones at the edges,
// a 1/8 picture taller than 16 lines, and at high quality files larger than the decoder's
// 8 KB read buffer.
inline constexpr int32_t kPhotoWidth = tavrintest::FullOrSmall(641, 163);
inline constexpr int32_t kPhotoHeight = tavrintest::FullOrSmall(483, 139);

// The plasma picture of kPhotoWidth x kPhotoHeight: under the sanitizers a crop from the
// middle of the full-size one, so that it has the same detail per pixel and the quality
// bounds of the comparisons hold for both.
inline std::string PhotoPPM(int32_t seed) {
  const std::string full = PlasmaPPM(seed, 641, 483);
  if (!tavrintest::kSanitizerBuild) return full;
  const std::string path = WorkFolder() + "/photo-" + std::to_string(seed) + ".ppm";
  if (!std::filesystem::exists(path)) {
    Run("convert " + full + " -crop " + std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight) + "+" +
        std::to_string((641 - kPhotoWidth) / 2) + "+" + std::to_string((483 - kPhotoHeight) / 2) +
        " +repage -depth 8 ppm:" + path + " 2>/dev/null");
  }
  return path;
}

// The plasma picture of w x h for tables of sizes: the photo picture at its size.
inline std::string PlasmaOrPhotoPPM(int32_t seed, int32_t w, int32_t h) {
  return w == kPhotoWidth && h == kPhotoHeight ? PhotoPPM(seed) : PlasmaPPM(seed, w, h);
}

// cjpeg with the given options over a PPM; the JPEG bytes (empty on failure).
inline std::vector<uint8_t> Cjpeg(const std::string& ppm, const std::string& options) {
  static int counter = 0;
  const std::string out = WorkFolder() + "/c" + std::to_string(++counter) + ".jpg";
  if (!Run("cjpeg " + options + " " + ppm + " > " + out + " 2>/dev/null")) return {};
  return ReadFile(out);
}

// cjpeg's options for three quantisers, a component each (ramps from 3, 5 and 9), so that a
// component's blocks dequantised by another's table show.
inline std::string ThreeQuantisers() {
  static const std::string options = [] {
    std::string tables;
    for (const int32_t base : {3, 5, 9}) {
      for (int32_t i = 0; i < 64; ++i) tables += std::to_string(base + i % 8 + i / 8) + (i == 63 ? "\n" : " ");
    }
    const std::string file = WorkFolder() + "/three-quantisers.txt";
    WriteFile(file, std::vector<uint8_t>(tables.begin(), tables.end()));
    return "-qtables " + file + " -qslots 0,1,2";
  }();
  return options;
}

inline std::vector<uint8_t> Jpegtran(const std::vector<uint8_t>& jpeg, const std::string& options) {
  static int counter = 0;
  const std::string in = WorkFolder() + "/t" + std::to_string(++counter) + "-in.jpg";
  const std::string out = WorkFolder() + "/t" + std::to_string(counter) + "-out.jpg";
  WriteFile(in, jpeg);
  if (!Run("jpegtran " + options + " " + in + " > " + out + " 2>/dev/null")) return {};
  return ReadFile(out);
}

// Reads a binary PPM (P6) or PGM (P5) of maxval 255.
inline Picture ParsePNM(const std::vector<uint8_t>& bytes) {
  Picture p;
  std::string header;
  size_t pos = 0;
  int fields[4] = {};
  int got = 0;
  while (got < 4 && pos < bytes.size()) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    if (pos < bytes.size() && bytes[pos] == '#') {
      while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      continue;
    }
    if (got == 0) {
      if (pos + 1 >= bytes.size() || bytes[pos] != 'P') return p;
      fields[0] = bytes[pos + 1] - '0';
      pos += 2;
    } else {
      int v = 0;
      while (pos < bytes.size() && std::isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
      fields[got] = v;
    }
    ++got;
  }
  ++pos;
  p.width = fields[1];
  p.height = fields[2];
  p.channels = fields[0] == 5 ? 1 : 3;
  const size_t n = static_cast<size_t>(p.width) * p.height * p.channels;
  if (pos + n > bytes.size()) return Picture{};
  p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return p;
}

// djpeg with options; the decoded picture.
inline Picture Djpeg(const std::vector<uint8_t>& jpeg, const std::string& options) {
  static int counter = 0;
  const std::string in = WorkFolder() + "/d" + std::to_string(++counter) + ".jpg";
  const std::string out = WorkFolder() + "/d" + std::to_string(counter) + ".pnm";
  WriteFile(in, jpeg);
  if (!Run("djpeg " + options + " " + in + " > " + out + " 2>/dev/null")) return {};
  return ParsePNM(ReadFile(out));
}

// Turns bottom-up or top-down BGR lines of w pixels into an RGB picture.
inline void AppendBGRLine(Picture* p, const uint8_t* bgr, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    p->pixels.push_back(bgr[3 * x + 2]);
    p->pixels.push_back(bgr[3 * x + 1]);
    p->pixels.push_back(bgr[3 * x]);
  }
}

// The first w x h pixels of a top-down 24-bit bitmap as RGB.
inline Picture ReadBitmap(const VekZDIB& dib, int32_t w, int32_t h) {
  // An empty picture for a bitmap that does not hold them (a decode that failed).
  if (!dib.GetPixelPointer() || dib.GetBitCount() != 24 || dib.GetWidth() < w || std::abs(dib.GetHeight()) < h) {
    return Picture{};
  }
  Picture p;
  p.width = w;
  p.height = h;
  for (int32_t y = 0; y < h; ++y) AppendBGRLine(&p, dib.GetPixelPointer() + static_cast<size_t>(y) * dib.GetLineBytes(), w);
  return p;
}

// A growable memory storage holding the bytes: it hands out its block, so the decoder
// borrows the memory and the fast path reads it in place.
struct MemoryStorage : VekZStorageMemoryWrite {
  explicit MemoryStorage(const std::vector<uint8_t>& bytes) {
    int32_t n = static_cast<int32_t>(bytes.size());
    if (n) Write(bytes.data(), &n);
    SetMarker(0, STORAGE_FROM_BEGIN);
  }
};

// The whole decode through Decompress and LRead into bitmap lines; unit420 false takes 4:2:0
// units as planes with the chroma upsampled first.
// inPlace: the lines taken where the writer holds them (LRead's in-place form); wholeUnits:
// the writer's m_wholeUnits.
inline Picture DecodeLines(const std::vector<uint8_t>& jpeg, bool smooth, bool* ok = nullptr, bool unit420 = true,
                           bool pairCodes = true, bool inPlace = false, bool wholeUnits = true) {
  Picture p;
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  decoder.m_pairCodes = pairCodes;
  VEKBHJIMAGEINFO info;
  bool good = decoder.Open(&storage, 1) && decoder.GetImageInfo(&info, false);
  if (good) {
    decoder.Rewind();
    decoder.SetSmoothing(smooth);
    VekBHJDIBWriter writer(&info);
    writer.m_unit420 = unit420;
    writer.m_wholeUnits = wholeUnits;
    decoder.SetImageWriter(&writer);
    std::vector<uint8_t> line(static_cast<size_t>(info.width) * 3);
    p.width = info.width;
    for (int32_t y = 0; y < info.height; ++y) {
      const uint8_t* held = nullptr;
      if (!(inPlace ? decoder.LRead(line.data(), &held) : decoder.LRead(line.data()))) {
        good = false;
        break;
      }
      AppendBGRLine(&p, held != nullptr ? held : line.data(), info.width);
      ++p.height;
    }
  }
  if (ok) *ok = good;
  return p;
}

// Grey pictures compare by one channel of the RGB decode.
inline Picture ToGrey(const Picture& rgb) {
  Picture g;
  g.width = rgb.width;
  g.height = rgb.height;
  g.channels = 1;
  for (size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) g.pixels.push_back(rgb.pixels[i]);
  return g;
}

struct Difference {
  double psnr = 0;
  int32_t maxDiff = 0;
  bool sameSize = false;
  // PSNR of each channel alone (red, green, blue of an RGB picture).
  double channelPsnr[3] = {0, 0, 0};
};

// PSNR and the largest difference over the common area of equal-sized pictures.
inline Difference Compare(const Picture& a, const Picture& b) {
  Difference d;
  d.sameSize = a.width == b.width && a.height == b.height && a.channels == b.channels &&
               a.pixels.size() == b.pixels.size() && !a.pixels.empty();
  if (!d.sameSize) return d;
  const auto psnr = [](double se, double n) {
    const double mse = se / n;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  };
  const size_t channels = a.channels >= 1 && a.channels <= 3 ? static_cast<size_t>(a.channels) : 1;
  double se = 0, channelSe[3] = {0, 0, 0};
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int32_t e = static_cast<int32_t>(a.pixels[i]) - b.pixels[i];
    se += static_cast<double>(e) * e;
    channelSe[i % channels] += static_cast<double>(e) * e;
    d.maxDiff = std::max(d.maxDiff, std::abs(e));
  }
  d.psnr = psnr(se, static_cast<double>(a.pixels.size()));
  for (size_t c = 0; c < channels; ++c) {
    d.channelPsnr[c] = psnr(channelSe[c], static_cast<double>(a.pixels.size() / channels));
  }
  return d;
}

// The encoder's standard Huffman tables (T.81 Annex K): tables 0 (luminance) and 1 (chrominance).
struct StandardHuffmanTables {
  VEKBHJHUFFMANTABLE dc[2];
  VEKBHJHUFFMANTABLE ac[2];
};
inline StandardHuffmanTables LoadStandardHuffmanTables() {
  struct Loader : VekBHJPEGEncoder {
    using VekBHJPEGEncoder::VekBHJPEGEncoder;
    void WriteNBytes(const uint8_t*, int32_t) override {}
  };
  VekZDIB dib;
  dib.Create(8, 8, 24);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  Loader loader(reader);
  loader.LoadStdHuffTable();
  StandardHuffmanTables tables;
  for (int32_t i = 0; i < 2; ++i) {
    tables.dc[i] = loader.GetInfo().dcTables[i];
    tables.ac[i] = loader.GetInfo().acTables[i];
  }
  return tables;
}

}  // namespace vekbhtest

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "TestSkip.h"

namespace vekbhtest {

// A paged store of 4096-byte pages (32 x 32 tiles of 4-byte pixels) in a private folder,
// with a section for tiled buffers.
class TiledStore {
 public:
  // maxPages: the most pages the store may hold (a small store runs out of them).
  explicit TiledStore(uint32_t pageBytes = 4096, int32_t maxPages = 1 << 16) {
    char pattern[] = "/tmp/vekbh-tiled-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_root = made ? made : "/tmp";
    m_manager.Init(pageBytes, 64, nullptr);
    const int32_t growth = maxPages < 64 ? maxPages : 64;
    m_store = m_manager.Create(16, VekZFileSpecify((m_root + "/Section.tmp").c_str()), nullptr, growth, maxPages);
    if (m_store) m_section = new VekZTccbSection(m_store);
  }
  ~TiledStore() {
    delete m_section;
    m_manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  TiledStore(const TiledStore&) = delete;
  TiledStore& operator=(const TiledStore&) = delete;

  // A new 4-byte buffer whose blocks read as the pattern (default: zeros).
  VekZTccb* New(uint32_t fill = 0) { return m_section ? m_section->CreateTccb(4, &fill, 4, -1, 1, nullptr) : nullptr; }
  // A new buffer of `bytes` bytes per pixel whose blocks read as zeros.
  VekZTccb* NewOfDepth(int32_t bytes) {
    static const uint8_t kZeros[8] = {};
    return m_section ? m_section->CreateTccb(bytes, kZeros, bytes, -1, 1, nullptr) : nullptr;
  }
  void Dispose(VekZTccb* t) {
    if (t && m_section) m_section->DisposeTccb(t);
  }
  // w x h pixels from (0, 0) as RGB; alpha values go to *alpha when given.
  static Picture Read(VekZTccb* t, int32_t w, int32_t h, std::vector<uint8_t>* alpha = nullptr) {
    Picture p;
    p.width = w;
    p.height = h;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    const _VEKZRECT r{0, 0, w, h};
    const _VEKZPOINT size{w, h};
    if (w > 0 && h > 0 && t->GetPixel(r, r, bgra.data(), size) != 0) return Picture{};
    for (size_t i = 0; i < bgra.size(); i += 4) {
      p.pixels.push_back(bgra[i + 2]);
      p.pixels.push_back(bgra[i + 1]);
      p.pixels.push_back(bgra[i]);
      if (alpha) alpha->push_back(bgra[i + 3]);
    }
    return p;
  }

 private:
  std::string m_root;
  VekZMemVirtualManager m_manager;
  VekZMemVirtual* m_store = nullptr;
  VekZTccbSection* m_section = nullptr;
};

// The common top-left area of two pictures (to compare outputs that round sizes apart).
inline Picture Crop(const Picture& p, int32_t w, int32_t h) {
  Picture c;
  c.width = w;
  c.height = h;
  c.channels = p.channels;
  for (int32_t y = 0; y < h; ++y) {
    const auto row = p.pixels.begin() + static_cast<std::ptrdiff_t>(y) * p.width * p.channels;
    c.pixels.insert(c.pixels.end(), row, row + static_cast<std::ptrdiff_t>(w) * p.channels);
  }
  return c;
}

// Reduced lines pulled after Open with the reduction; the lines the decoder answers.
inline Picture DecodeReduced(const std::vector<uint8_t>& jpeg, int32_t reduction, bool* ok = nullptr,
                             bool borrow = false) {
  Picture p;
  VekZStorageMemBrowse browse(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  MemoryStorage memory(jpeg);
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  bool good = decoder.Open(borrow ? static_cast<VekZStorage*>(&memory) : &browse, reduction) &&
              decoder.GetImageInfo(&info, false);
  if (good) {
    const int32_t w = info.outputWidth;
    std::vector<uint8_t> line(static_cast<size_t>(w) * 3 + 3);
    p.width = w;
    for (int32_t y = 0; y < info.outputHeight; ++y) {
      if (!decoder.LRead(line.data())) {
        good = false;
        break;
      }
      AppendBGRLine(&p, line.data(), w);
      ++p.height;
    }
  }
  if (ok) *ok = good;
  return p;
}

}  // namespace vekbhtest
