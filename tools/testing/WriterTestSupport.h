// What the writer tests share: the reductions the subsystems above the engine install (a box
// zoom standing in for the display's stretch transfer, an 8-bit conversion standing in for
// the facade's), a file-storage factory over paths, a private folder, and the external
// judges (pngcheck, ImageMagick, libtiff's tools, exiftool) run through the shell.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEHostServices.h"
#include "VekEImageOutput.h"
#include "VekEImageServerTccb.h"
#include "VekZFile.h"
#include "VekZMapping2.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "TestSkip.h"
#include "TestFiles.h"

struct WriterStretchCallForTests {
  _VEKZRECT dstRect{0, 0, 0, 0};
  double factor = 0;
  int32_t factor16 = 0, offsetX = 0, offsetY = 0;
  int32_t method = -1, quality = -1;
  int32_t calls = 0;
};

class WriterEnvForTests : public ServerEnvForTests {
 public:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    VekEHostServices::Reductions reductions;
    reductions.stretchTransferEx = &WriterEnvForTests::BoxZoom;
    reductions.convert08Channel = &WriterEnvForTests::Convert08;
    VekEHostServices::SetReductions(reductions);
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = &WriterEnvForTests::MakeStorage;
    VekEHostServices::SetFactories(factories);
    s_LastStretch = WriterStretchCallForTests();
  }
  void TearDown() override {
    VekEHostServices::SetReductions(VekEHostServices::Reductions());
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = nullptr;
    VekEHostServices::SetFactories(factories);
    ServerEnvForTests::TearDown();
  }

  // The file reference the tests hand to OpenFile is the path text.
  static VekZStorageFile* MakeStorage(const void* file, uint8_t) {
    VekZFileSpecify4html spec;
    spec.SetFullPathName(static_cast<const char*>(file));
    return new VekZStorageFile(spec);
  }

  // Each destination pixel of dstRect is the mean of the source pixels its square covers
  // (at least the one it falls on).
  static int16_t BoxZoom(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, const VekZMapping2& mapping,
                         int32_t method, int32_t quality) {
    WriterStretchCallForTests& call = s_LastStretch;
    call.dstRect = dstRect;
    call.factor = mapping.GetFactor();
    call.factor16 = mapping.GetFactor16();
    call.offsetX = mapping.GetIntOffsetX();
    call.offsetY = mapping.GetIntOffsetY();
    call.method = method;
    call.quality = quality;
    ++call.calls;
    if (src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return -10402;
    const _VEKZRECT v = src->GetValidRect();
    const double s = mapping.GetFactor();
    const double ox = mapping.GetOffset().x, oy = mapping.GetOffset().y;
    // The source columns a destination column covers: [x0, x1), empty outside the source.
    auto columns = [&](int32_t dx, int32_t* x0, int32_t* x1) {
      *x0 = std::max(v.left, static_cast<int32_t>(std::floor((dx - ox) / s)));
      *x1 = std::min(v.right, std::max(*x0 + 1, static_cast<int32_t>(std::floor((dx + 1 - ox) / s))));
    };
    // The source rows of each destination row are read in one rectangle: the reduction of a
    // large picture read pixel by pixel cost minutes in the sanitizer builds.
    std::vector<unsigned char> rows;
    for (int32_t dy = dstRect.top; dy < dstRect.bottom; ++dy) {
      const int32_t y0 = std::max(v.top, static_cast<int32_t>(std::floor((dy - oy) / s)));
      const int32_t y1 = std::min(v.bottom, std::max(y0 + 1, static_cast<int32_t>(std::floor((dy + 1 - oy) / s))));
      int32_t left = 0, right = 0, unused = 0;
      columns(dstRect.left, &left, &unused);
      columns(dstRect.right - 1, &unused, &right);
      left = std::max(v.left, left);
      right = std::min(v.right, right);
      const int32_t width = right - left;
      const bool any = y1 > y0 && width > 0;
      if (any) {
        rows.assign(static_cast<size_t>(width) * static_cast<size_t>(y1 - y0) * 4, 0);
        const _VEKZRECT span{left, y0, right, y1};
        const _VEKZRECT packed{0, 0, width, y1 - y0};
        const int16_t st = src->GetPixel(span, packed, rows.data(), _VEKZPOINT{width, y1 - y0});
        if (st != 0) return st;
      }
      for (int32_t dx = dstRect.left; dx < dstRect.right; ++dx) {
        int32_t x0 = 0, x1 = 0;
        columns(dx, &x0, &x1);
        uint32_t sum[4] = {0, 0, 0, 0};
        uint32_t n = 0;
        if (any)
          for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x, ++n) {
              const size_t at = static_cast<size_t>(y - y0) * static_cast<size_t>(width) + static_cast<size_t>(x - left);
              const unsigned char* p = rows.data() + at * 4;
              for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
        unsigned char out[4] = {0, 0, 0, 0};
        if (n > 0)
          for (int c = 0; c < 4; ++c) out[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
        dst->SetPixel(dx, dy, out);
      }
    }
    return 0;
  }

  // 8-byte pixels to 4-byte ones by the server's maxima.
  static VekEImageServer* Convert08(VekEImageServer* server, const _VEKZRECT* rect) {
    const VekZRect r = rect != nullptr ? VekZRect(*rect) : server->GetImageValidRect();
    if (server->GetPixelBytes() != 8 || r.Width() <= 0 || r.Height() <= 0) return nullptr;
    std::vector<unsigned char> lines;
    if (ReadLines(server, &static_cast<const _VEKZRECT&>(r), r.Width(), r.Height(), &lines) != 0) return nullptr;
    VekZTccb* tccb = MakeTccb(4, nullptr, 0);
    if (tccb == nullptr) return nullptr;
    const _VEKZPIXEL64 mx = server->GetPixelMaxValue();
    const uint32_t maxima[4] = {mx.b, mx.g, mx.r, mx.a};
    const uint16_t* p = reinterpret_cast<const uint16_t*>(lines.data());
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x, p += 4) {
        unsigned char out[4];
        for (int c = 0; c < 4; ++c)
          out[c] = static_cast<unsigned char>(maxima[c] > 0 ? std::min<uint32_t>(255, p[c] * 255u / maxima[c]) : 0);
        tccb->SetPixel(x, y, out);
      }
    VekEImageServerTccb* out = new VekEImageServerTccb();
    const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
    const _VEKZPIXEL64 mn{0, 0, 0, 0}, m8{255, 255, 255, 255};
    const _VEKZRECT rr = r;
    out->SetTccb(tccb, &rr, &mn, &m8, &format, nullptr);
    VekEImageServer::DisposeTccbLocked(tccb);
    return out;
  }

  std::string PathFor(const std::string& name) const { return m_Root + "/" + name; }

  // The command's standard output (and error), and its exit status.
  static std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int st = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
  }
  // A binary PPM of B, G, R, A pixels (alpha dropped): ImageMagick's reference picture.
  static void WritePPM(const std::string& path, const std::vector<unsigned char>& bgra, int32_t w, int32_t h) {
    std::vector<uint8_t> ppm;
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.insert(ppm.end(), header.begin(), header.end());
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
      ppm.push_back(bgra[i + 2]);
      ppm.push_back(bgra[i + 1]);
      ppm.push_back(bgra[i]);
    }
    tavrintest::WriteFileBytes(path, ppm);
  }
  // ImageMagick's count of differing pixels between two pictures ("" when it cannot tell).
  static std::string CompareAE(const std::string& a, const std::string& b) {
    std::string out = Run("compare -metric AE '" + a + "' '" + b + "' null:");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A source of 29 x 40 pixels of format failing at row 0, 17 or 39, with no thumbnail and a
  // made one, written to name by a Writer that setup(writer, source) readies, the streamed rows
  // on and off: the source's status, the failure told as the source's, the file at the target
  // as it was before and nothing left beside it.
  template <class Writer, class Ready>
  void ExpectAFailingSourceLeavesNoFile(VekEImageTypeDefine::_PIXEL_FORMAT format, const std::string& name,
                                        Ready setup);

  static inline WriterStretchCallForTests s_LastStretch;
};

// The file with its time stamps ("YYYY:MM:DD HH:MM:SS", the time of writing) turned to zeros:
// two files written a second apart compare equal there.
inline void WriterTestMaskTimes(std::vector<uint8_t>* file) {
  std::vector<uint8_t>& f = *file;
  for (size_t i = 0; i + 19 <= f.size(); ++i)
    if (f[i + 4] == ':' && f[i + 7] == ':' && f[i + 10] == ' ' && f[i + 13] == ':' && f[i + 16] == ':')
      std::fill(f.begin() + static_cast<std::ptrdiff_t>(i), f.begin() + static_cast<std::ptrdiff_t>(i + 19),
                uint8_t{'0'});
}

// The line-by-line thumbnail reduction: the picture's lines (or only its part inside a
// one-pixel frame, as a reduction whose kernel needs no edge reads it) converted to 8 bits
// and box-zoomed; a 32-bit picture's lines, all of them, as they stand (its tiled buffer is
// box-zoomed whole on the rendered route). It notes the object type of the server it reduced.
struct LineReductionForTests {
  static inline bool s_Inner = false;
  // With s_Inner, a 4-byte picture's reduction reads the inner part too.
  static inline bool s_Inner32 = false;
  // Atomic: a streamed screennail is reduced on a thread of the writer's own beside the thumbnail.
  static inline std::atomic<int32_t> s_ReducedType{0};
  // r of a 4-byte server, read line by line into a new tiled-buffer server; null on failure.
  static VekEImageServer* AsItStands(VekEImageServer* server, const _VEKZRECT& r) {
    const VekZRect rr(r);
    if (rr.Width() <= 0 || rr.Height() <= 0) return nullptr;
    std::vector<unsigned char> lines;
    if (WriterEnvForTests::ReadLines(server, &r, rr.Width(), rr.Height(), &lines) != 0) return nullptr;
    VekZTccb* tccb = WriterEnvForTests::MakeTccb(4, nullptr, 0);
    if (tccb == nullptr) return nullptr;
    const unsigned char* p = lines.data();
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x, p += 4) tccb->SetPixel(x, y, p);
    VekEImageServerTccb* out = new VekEImageServerTccb();
    const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_32;
    const _VEKZPIXEL64 mn{0, 0, 0, 0}, m8{255, 255, 255, 255};
    out->SetTccb(tccb, &r, &mn, &m8, &format, nullptr);
    VekEImageServer::DisposeTccbLocked(tccb);
    return out;
  }
  static int16_t Reduce(VekEImageServer* server, const _VEKZRECT* rect, VekZTccb* dst, const _VEKZRECT& dstRect,
                        const VekZMapping2& mapping, int32_t method, int32_t quality) {
    s_ReducedType = server->GetObjectType();
    _VEKZRECT r = rect != nullptr ? *rect : static_cast<_VEKZRECT>(server->GetImageValidRect());
    if (s_Inner && (server->GetPixelBytes() != 4 || s_Inner32) && r.right - r.left > 2 && r.bottom - r.top > 2)
      r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    // A 32-bit server's lines as they stand, as the facade's form takes them.
    std::unique_ptr<VekEImageServer> converted(server->GetPixelBytes() == 4 ? AsItStands(server, r)
                                                                            : WriterEnvForTests::Convert08(server, &r));
    if (!converted || converted->OpenTccbRead(&r, nullptr, nullptr) != 0) return -1;
    VekZTccb* whole = converted->GetTccb();
    const int16_t st = whole != nullptr ? WriterEnvForTests::BoxZoom(whole, dst, dstRect, mapping, method, quality) : -1;
    converted->CloseTccbRead();
    return st;
  }
};

// A record of three IFDs and an Exif IFD, a Make in the first and the third, and thumbnail
// orientation 6 on src: IFDs past those a written file keeps, and a thumbnail to be turned.
inline void WriterTestGiveThreeIFDs(VekEImageServer* src) {
  VekZTiffExif exif;
  for (int i = 0; i < 3; ++i) exif.InsertIFD(VekZTiffExifIFD(), -1);
  exif.InsertExifIFD(VekZTiffExifIFD(), -1);
  ASSERT_EQ(0, exif.InsertOrReplaceMake("Maker of the test", 0));
  ASSERT_EQ(0, exif.InsertOrReplaceMake("Third IFD", 2));
  src->GetImageInfoPtr()->SetTiffExif(&exif);
  src->GetImageInfoPtr()->SetThumbnailOrientation(6);
}

// Holds the streamed rows' switch for the length of a scope.
struct StreamRowsSwitch {
  explicit StreamRowsSwitch(bool on) : was(VekEImageOutputStorage::s_bStreamRows.exchange(on)) {}
  ~StreamRowsSwitch() { VekEImageOutputStorage::s_bStreamRows.store(was); }
  bool was;
};

template <class Writer, class Ready>
void WriterEnvForTests::ExpectAFailingSourceLeavesNoFile(VekEImageTypeDefine::_PIXEL_FORMAT format,
                                                         const std::string& name, Ready setup) {
  using TD = VekEImageTypeDefine;
  VekEHostServices::Reductions reductions = VekEHostServices::GetReductions();
  reductions.stretchConverted08 = &LineReductionForTests::Reduce;
  VekEHostServices::SetReductions(reductions);
  for (int32_t thumbMode : {static_cast<int32_t>(TD::TM_NONE), static_cast<int32_t>(TD::TM_MAKE)})
    for (int32_t failAt : {0, 17, 39})
      for (int streamed = 0; streamed < 2; ++streamed) {
        SCOPED_TRACE("thumbnail " + std::to_string(thumbMode) + " failing at " + std::to_string(failAt) +
                     (streamed != 0 ? " streamed" : " rendered"));
        const StreamRowsSwitch on(streamed != 0);
        MemorySourceForTests src(VekZRect(0, 0, 29, 40), format);
        src.FillPattern();
        src.m_FailAt = failAt;
        const std::string target = PathFor(name);
        tavrintest::WriteFileBytes(target, std::vector<uint8_t>{'o', 'l', 'd'});
        Writer writer;
        writer.SetSrc(&src);
        setup(writer, src);
        writer.SetThumbnailMode(thumbMode, 160, 120);
        ASSERT_EQ(0, writer.OpenFile(target.c_str()));
        EXPECT_EQ(-7, writer.DoOutput(nullptr, nullptr));
        EXPECT_TRUE(writer.SourceFailed());
        writer.CloseFile();
        EXPECT_EQ(std::vector<uint8_t>({'o', 'l', 'd'}), tavrintest::ReadFileBytes(target));
        const std::string left = Run("ls -A '" + m_Root + "'");
        EXPECT_EQ(std::string::npos, left.find("partial")) << left;
      }
}
