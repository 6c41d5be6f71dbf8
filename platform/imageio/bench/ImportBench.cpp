// Import throughput of 24-Mpixel (6000 × 4000) files against their anchors measured in the
// same run: JPEG against a plain libjpeg scan-line loop (goal ≥ 0.8×), TIFF against a plain
// TIFFReadScanline loop (goal ≥ 0.8×), BMP against memcpy of the file (goal ≥ 0.3×). Each
// import and its anchor run in turn a few times and the fastest of each counts, so that a
// shared machine's pauses fall on neither side; pin the program to one core (taskset).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "VekMBmp.h"
#include "VekMJpeg.h"
#include "VekMTiff.h"
#include "tOSXFileSpec.h"

namespace {

constexpr uint32_t kBenchWidth = 6000, kBenchHeight = 4000;
constexpr double kBenchMpixels = kBenchWidth * double(kBenchHeight) / 1e6;
constexpr int kBenchRounds = 11;

double BenchSeconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A canvas in memory of 256 × 256 blocks. Its memory is kept between imports of one size, so
// that a second import measures the importer rather than the first touch of fresh pages; as
// the paged canvas, whose blocks are made as they are first locked, Initialize of that size
// costs nothing (the import fills every pixel).
class BenchCanvas : public VekMCanvas {
 public:
  using VekMCanvas::operator=;
  void* LockBlock(uint32_t block) const override { return const_cast<uint8_t*>(&m_pixels[size_t(block) << 18]); }
  void UnlockBlock(uint32_t) const override {}
  void Initialize(uint32_t w, uint32_t h) override {
    m_width = w;
    m_height = h;
    m_pixels.resize(size_t(GetBlockCount_X()) * GetBlockCount_Y() << 18);
  }
  void Dispose() override { m_pixels.clear(); }
  bool IsEmpty() const override { return m_pixels.empty(); }
  void Serialize(LStream&) const override {}
  void Realize(LStream&) override {}
  uint32_t GetBlockWidth() const override { return 256; }
  uint32_t GetBlockHeight() const override { return 256; }
  uint32_t GetBlockCount_X() const override { return (m_width + 255) / 256; }
  uint32_t GetBlockCount_Y() const override { return (m_height + 255) / 256; }
  uint32_t GetBlockRowBytes() const override { return 1024; }
  void DirtyBlock(uint32_t, bool) override {}

 private:
  std::vector<uint8_t> m_pixels;
};

void FillBench(BenchCanvas& c) {
  c.Initialize(kBenchWidth, kBenchHeight);
  std::vector<uint8_t> row(size_t(kBenchWidth) * 4);
  for (uint32_t y = 0; y < kBenchHeight; ++y) {
    for (uint32_t x = 0; x < kBenchWidth; ++x) {
      uint8_t* p = &row[size_t(x) * 4];
      p[0] = 0;
      p[1] = uint8_t(x / 23 + y / 17);
      p[2] = uint8_t((x * y) >> 9);
      p[3] = uint8_t(y / 15);
    }
    c.SetPixels(0, int32_t(y), int32_t(kBenchWidth), row.data());
  }
}

// The best rates of the anchor and the import, run in turn.
struct BenchBest {
  double anchor = 0;
  double import = 0;
  void Keep(double a, double i) {
    anchor = std::max(anchor, a);
    import = std::max(import, i);
  }
};

double PlainJpegLoop(const std::vector<uint8_t>& file) {
  auto start = std::chrono::steady_clock::now();
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(size_t(cinfo.output_width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return kBenchMpixels / BenchSeconds(start);
}

double PlainTiffLoop(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < kBenchHeight; ++y) TIFFReadScanline(tif, line.data(), y, 0);
  TIFFClose(tif);
  return kBenchMpixels / BenchSeconds(start);
}

void WriteBenchTiff(const std::string& path, const BenchCanvas& c) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kBenchWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kBenchHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> px(size_t(kBenchWidth) * 4), line(size_t(kBenchWidth) * 3);
  for (uint32_t y = 0; y < kBenchHeight; ++y) {
    c.GetPixels(0, int32_t(y), int32_t(kBenchWidth), px.data());
    for (uint32_t x = 0; x < kBenchWidth; ++x) std::memcpy(&line[size_t(x) * 3], &px[size_t(x) * 4 + 1], 3);
    TIFFWriteScanline(tif, line.data(), y, 0);
  }
  TIFFClose(tif);
}

void BenchReport(const char* what, double rate, double anchor, const char* anchorName, double goal) {
  std::printf("%-5s import %7.1f Mpixel/s; %s %7.1f Mpixel/s; ratio %.2f× (goal ≥ %.1f×)\n", what, rate, anchorName,
              anchor, anchor > 0 ? rate / anchor : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  // One line alone when named (jpeg, tiff, bmp), so that a profile holds that import only.
  const std::string only = argc > 1 ? argv[1] : "";
  if (!only.empty() && only != "jpeg" && only != "tiff" && only != "bmp") {
    std::fprintf(stderr, "usage: %s [jpeg|tiff|bmp]\n", argv[0]);
    return 2;
  }
  auto runs = [&only](const char* what) { return only.empty() || only == what; };
  BenchCanvas source;
  FillBench(source);

  if (runs("jpeg")) {  // JPEG
    LDataStream out;
    VekMExporter_Jpeg(source, out, 90).Execute();
    const std::vector<uint8_t>& file = out.GetBytesVector();
    BenchCanvas target;
    LDataStream warm(file.data(), int32_t(file.size()));
    VekMImporter_Jpeg(warm, target).Execute();
    BenchBest best;
    for (int round = 0; round < kBenchRounds; ++round) {
      const double anchor = PlainJpegLoop(file);
      LDataStream in(file.data(), int32_t(file.size()));
      auto start = std::chrono::steady_clock::now();
      VekMImporter_Jpeg(in, target).Execute();
      best.Keep(anchor, kBenchMpixels / BenchSeconds(start));
    }
    BenchReport("JPEG", best.import, best.anchor, "libjpeg loop", 0.8);
  }
  if (runs("tiff")) {  // TIFF
    const std::string path = "/tmp/imageio_bench_" + std::to_string(getpid()) + ".tif";
    WriteBenchTiff(path, source);
    FSSpec spec;
    tOSXFileSpec(path.c_str()).GetFSSpec(&spec);
    BenchCanvas target;
    {
      VekMImporter_Tiff_v34 importer(spec, target);
      importer.Execute();
    }
    BenchBest best;
    for (int round = 0; round < kBenchRounds; ++round) {
      const double anchor = PlainTiffLoop(path);
      auto start = std::chrono::steady_clock::now();
      {
        VekMImporter_Tiff_v34 importer(spec, target);
        importer.Execute();
      }
      best.Keep(anchor, kBenchMpixels / BenchSeconds(start));
    }
    BenchReport("TIFF", best.import, best.anchor, "TIFFReadScanline loop", 0.8);
    unlink(path.c_str());
  }
  if (runs("bmp")) {  // BMP
    LDataStream out;
    VekMExporter_Bmp(source, out, 0).Execute();
    const std::vector<uint8_t>& file = out.GetBytesVector();
    std::vector<uint8_t> copy(file.size());
    std::memcpy(copy.data(), file.data(), file.size());
    BenchCanvas target;
    LDataStream warm(file.data(), int32_t(file.size()));
    VekMImporter_Bmp(warm, target).Execute();
    BenchBest best;
    for (int round = 0; round < kBenchRounds; ++round) {
      auto copyStart = std::chrono::steady_clock::now();
      std::memcpy(copy.data(), file.data(), file.size());
      const double anchor = kBenchMpixels / BenchSeconds(copyStart);
      LDataStream in(file.data(), int32_t(file.size()));
      auto start = std::chrono::steady_clock::now();
      VekMImporter_Bmp(in, target).Execute();
      best.Keep(anchor, kBenchMpixels / BenchSeconds(start));
    }
    BenchReport("BMP", best.import, best.anchor, "memcpy of the file", 0.3);
  }
  return 0;
}
