// Encoding throughput against libjpeg-turbo through its 6b interface, measured in the same
// run on the same input: a 6000 x 4000 noisy plasma picture held as a 24-bit bitmap in
// memory, quality 90, 4:2:0, read through the bitmap reader; libjpeg-turbo takes the same
// rows as JCS_EXT_BGR with JDCT_ISLOW. Cases: standard tables against optimize_coding FALSE,
// optimised tables against TRUE, scan script 2 against jpeg_simple_progression. libjpeg-turbo
// runs as is (SIMD) and in a child process with JSIMD_FORCENONE=1 (its scalar path); ours
// runs beside it in both processes, the two taking samples in turns so that a change in the
// machine's load falls on both. Each side takes 5 samples of at least 0.4 s per case; the
// medians are printed as input MB/s (3 bytes a pixel) of the thread's processor time, with
// the ratios.
// Both sides must do the same work: the quantisation tables and the chroma sampling are the
// same (checked), and ours runs with its default quantiser, which rounds as libjpeg-turbo's
// does: files of the same size and PSNR (both printed, the PSNR checked to within 0.05 dB).
// Goal: the standard-table baseline encode at >= 1.0x the scalar path and >= 0.4x the SIMD
// path.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "VekBHJCoefReader.h"
#include "VekBHJFDCT.h"
#include "VekBHJHuffEncoder.h"
#include "VekBHJImageReader.h"
#include "VekBHJSimd.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZDIB.h"
#include "VekZStorageMemory.h"
#include "TestFiles.h"

namespace {

constexpr int32_t kEncWidth = 6000, kEncHeight = 4000;

// The calling thread's processor time in seconds: on a loaded machine it leaves out the time
// the thread waits for a core.
double EncThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// MB/s of one sample: the encode repeated for at least 0.4 s of the thread's processor time.
double EncSample(const std::function<bool()>& encode, double megabytes) {
  int n = 0;
  const double start = EncThreadSeconds();
  double seconds = 0;
  do {
    if (!encode()) return 0;
    ++n;
    seconds = EncThreadSeconds() - start;
  } while (seconds < 0.4);
  return megabytes * n / seconds;
}

// Median MB/s of five samples of each of two encodes, taken in turns so that a change in the
// machine's load falls on both alike.
std::pair<double, double> EncMeasurePair(const std::function<bool()>& first, const std::function<bool()>& second,
                                         double megabytes) {
  std::vector<double> a, b;
  for (int s = 0; s < 5; ++s) {
    a.push_back(EncSample(first, megabytes));
    b.push_back(EncSample(second, megabytes));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[2], b[2]};
}

struct EncBenchError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void EncBenchExit(j_common_ptr c) { longjmp(reinterpret_cast<EncBenchError*>(c->err)->jump, 1); }

// libjpeg-turbo over top-down BGR rows; the stream goes to *stream when given.
bool AnchorEncode(const uint8_t* bgr, int32_t stride, bool optimise, bool progressive, size_t* bytes,
                  std::vector<uint8_t>* stream = nullptr) {
  jpeg_compress_struct c;
  EncBenchError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = EncBenchExit;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = kEncWidth;
  c.image_height = kEncHeight;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = optimise ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr + static_cast<ptrdiff_t>(c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  *bytes = outSize;
  if (stream) stream->assign(out, out + outSize);
  free(out);
  return true;
}

// PSNR of a stream decoded by libjpeg-turbo against the top-down BGR picture; 0 when it
// does not decode to the picture's size.
double StreamPsnr(const std::vector<uint8_t>& jpeg, const uint8_t* bgr, int32_t stride) {
  jpeg_decompress_struct d;
  EncBenchError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = EncBenchExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  if (d.output_width != kEncWidth || d.output_height != kEncHeight || d.output_components != 3) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  std::vector<uint8_t> line(size_t{kEncWidth} * 3);
  double se = 0;
  while (d.output_scanline < d.output_height) {
    const uint8_t* src = bgr + static_cast<ptrdiff_t>(d.output_scanline) * stride;
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&d, &row, 1);
    for (size_t i = 0; i < line.size(); ++i) {
      const double e = static_cast<double>(line[i]) - src[i];
      se += e * e;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  const double mse = se / (double{kEncWidth} * kEncHeight * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The payloads of a stream's DQT segments, in order.
std::vector<uint8_t> QuantSegments(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> tables;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t len = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (len < 2 || i + 2 + len > jpeg.size()) break;
    if (jpeg[i + 1] == 0xDB) tables.insert(tables.end(), jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len);
    i += 2 + len;
  }
  return tables;
}

// The sampling factors of the frame's components (empty without a frame header).
std::vector<uint8_t> SamplingFactors(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> factors;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t len = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (len < 2 || i + 2 + len > jpeg.size()) break;
    const uint8_t m = jpeg[i + 1];
    if ((m == 0xC0 || m == 0xC1 || m == 0xC2) && len >= 8) {
      for (size_t c = i + 10; c + 1 < i + 2 + len; c += 3) factors.push_back(jpeg[c + 1]);
    }
    i += 2 + len;
  }
  return factors;
}

bool OursEncode(VekZDIB& dib, int32_t scanType, bool standard, size_t* bytes, std::vector<uint8_t>* stream = nullptr,
                VekBHJPEGEncoder::JPEG_FORMAT format = VekBHJPEGEncoder::FORMAT_JFIF_420) {
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  // Room for any stream of the picture from the start: past its estimate the memory storage
  // grows in small steps, copying all it holds each time, which would time the storage.
  storage.SetEstimateSize(kEncWidth * kEncHeight * 3);
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(90);
  const bool ok =
      writer.Compress2(q, scanType, true, 0, format, nullptr, nullptr, true, standard);
  writer.Close();
  *bytes = static_cast<size_t>(storage.GetLength());
  if (stream) {
    stream->resize(*bytes);
    int32_t n = static_cast<int32_t>(*bytes);
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    if (n > 0) storage.Read(stream->data(), &n);
  }
  return ok;
}

struct EncCase {
  const char* name;
  int32_t scanType;
  bool standard, progressive;
};
// Standard tables against optimize_coding FALSE, optimised against TRUE, scan script 2
// against jpeg_simple_progression.
const EncCase kEncCases[] = {{"standard", 1, true, false}, {"optimised", 1, false, false}, {"progressive", 2, false, true}};
constexpr int32_t kEncCaseCount = sizeof kEncCases / sizeof kEncCases[0];

// Ours and the anchor, in turns, on each case: MB/s of ours and of the anchor.
std::vector<std::pair<double, double>> EncRunCases(VekZDIB& dib) {
  const double mb = kEncWidth * double{kEncHeight} * 3 / 1e6;
  const uint8_t* bits = dib.GetPixelPointer();
  const int32_t stride = dib.GetLineBytes();
  std::vector<std::pair<double, double>> rates;
  for (const EncCase& c : kEncCases) {
    size_t bytes = 0;
    rates.push_back(EncMeasurePair([&] { return OursEncode(dib, c.scanType, c.standard, &bytes); },
                                   [&] { return AnchorEncode(bits, stride, !c.standard, c.progressive, &bytes); }, mb));
  }
  return rates;
}

// The picture as a top-down 24-bit bitmap.
bool LoadPicture(const std::string& ppm, VekZDIB* dib) {
  const std::vector<uint8_t> file = tavrintest::ReadFileBytes(ppm);
  const std::string header = "P6\n" + std::to_string(kEncWidth) + " " + std::to_string(kEncHeight) + "\n255\n";
  if (file.size() < header.size() + size_t{kEncWidth} * kEncHeight * 3) return false;
  if (!dib->Create(kEncWidth, -kEncHeight, 24)) return false;
  const uint8_t* src = file.data() + file.size() - size_t{kEncWidth} * kEncHeight * 3;
  for (int32_t y = 0; y < kEncHeight; ++y) {
    uint8_t* row = dib->GetPixelPointer() + static_cast<ptrdiff_t>(y) * dib->GetLineBytes();
    for (int32_t x = 0; x < kEncWidth; ++x, src += 3) {
      row[3 * x] = src[2];
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[0];
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = argc == 3 && std::string(argv[1]) == "--anchor";
  // --profile <picture.ppm> <case> [seconds]: ours alone on one case, for a profiler; cases
  // "bulk", "halved", "onestep", "counted", "zigzag", "wide", "rows" and "masks", a fast form
  // against its former one.
  const bool profile = argc >= 4 && std::string(argv[1]) == "--profile";
  std::string dir, ppm;
  if (profile) {
    VekZDIB dib;
    if (!LoadPicture(argv[2], &dib)) {
      std::printf("cannot read the picture\n");
      return 1;
    }
    const double seconds = argc >= 5 ? std::atof(argv[4]) : 10.0;
    // A fast form against its former one (its switch off), on the standard case: the same
    // bytes (checked), then three medians of turns and their ratio (goal > 1.0). "bulk": the
    // sequential coder's words; "halved": the chroma reduced by the reader as it converts
    // (4:2:2, where it applies); "onestep": the transform and the default quantiser in one;
    // "counted": the scan's MCUs walked by counting; "zigzag": the Huffman coder's zigzag
    // terms by vector shuffles; "wide": the transform, quantiser, zigzag scan and colour
    // conversion in their AVX-512 forms (where the processor has them); "rows": a row of
    // blocks transformed in one call (two at a time, where the AVX-512 forms run); "masks": a
    // block row's flat blocks found in one pass, the runs between them in row calls.
    const struct {
      const char* name;
      bool* on;
      VekBHJPEGEncoder::JPEG_FORMAT format;
    } forms[] = {{"bulk", &VekBHJHuffmanEncoder::s_bBulkWords, VekBHJPEGEncoder::FORMAT_JFIF_420},
                 {"halved", &VekBHJCoefReadBuffer::s_bHalvedRows, VekBHJPEGEncoder::FORMAT_JFIF_422},
                 {"onestep", &VekBHJFDCT::s_bOneStep, VekBHJPEGEncoder::FORMAT_JFIF_420},
                 {"counted", &VekBHJPEGEncoder::s_bCountedWalk, VekBHJPEGEncoder::FORMAT_JFIF_420},
                 {"zigzag", &VekBHJHuffmanEncoder::s_bVectorZigzag, VekBHJPEGEncoder::FORMAT_JFIF_422},
                 {"wide", &VekBHJSimd::s_bWideForms, VekBHJPEGEncoder::FORMAT_JFIF_422},
                 {"rows", &VekBHJFDCT::s_bRowCalls, VekBHJPEGEncoder::FORMAT_JFIF_422},
                 {"masks", &VekBHJCoefReadBuffer::s_bFlatMasks, VekBHJPEGEncoder::FORMAT_JFIF_422}};
    for (const auto& f : forms) {
      if (std::string(argv[3]) != f.name) continue;
      const double mb = kEncWidth * double{kEncHeight} * 3 / 1e6;
      size_t bytes = 0;
      std::vector<uint8_t> streams[2];
      for (int32_t form = 0; form < 2; ++form) {
        *f.on = form == 0;
        if (!OursEncode(dib, 1, true, &bytes, &streams[form], f.format)) return 1;
      }
      *f.on = true;
      if (streams[0] != streams[1]) {
        std::printf("%s: the streams differ\n", f.name);
        return 1;
      }
      std::printf("%s: the same %zu bytes as the former form\n", f.name, streams[0].size());
      auto form = [&](bool on) {
        return [&, on] {
          *f.on = on;
          return OursEncode(dib, 1, true, &bytes, nullptr, f.format);
        };
      };
      for (int32_t r = 0; r < 3; ++r) {
        const auto p = EncMeasurePair(form(true), form(false), mb);
        std::printf("%s %.1f MB/s, former %.1f MB/s: ratio %.3f (goal > 1.0)\n", f.name, p.first, p.second,
                    p.first / p.second);
      }
      *f.on = true;
      return 0;
    }
    for (const EncCase& c : kEncCases) {
      if (std::string(argv[3]) != c.name) continue;
      size_t bytes = 0;
      int32_t n = 0;
      const double start = EncThreadSeconds();
      do {
        if (!OursEncode(dib, c.scanType, c.standard, &bytes)) return 1;
        ++n;
      } while (EncThreadSeconds() - start < seconds);
      const double mb = kEncWidth * double{kEncHeight} * 3 / 1e6;
      std::printf("%s: %d encodes, %.1f MB/s, %zu bytes\n", c.name, n, mb * n / (EncThreadSeconds() - start), bytes);
      return 0;
    }
    std::printf("cases: standard, optimised, progressive, bulk, halved, onestep, counted, zigzag, wide, rows, masks\n");
    return 1;
  }
  if (child) {
    ppm = argv[2];
  } else {
    char pattern[] = "/tmp/vekbh-encbench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    dir = made;
    ppm = dir + "/picture.ppm";
    std::printf("making a %d x %d picture...\n", kEncWidth, kEncHeight);
    std::fflush(stdout);
    const std::string make = "convert -seed 4 -size " + std::to_string(kEncWidth) + "x" + std::to_string(kEncHeight) +
                             " plasma:fractal +noise Gaussian -depth 8 ppm:" + ppm;
    if (std::system(make.c_str()) != 0) {
      std::printf("needs convert (imagemagick)\n");
      return 1;
    }
  }
  VekZDIB dib;
  if (!LoadPicture(ppm, &dib)) {
    std::printf("cannot read the picture\n");
    return 1;
  }
  if (child) {
    for (const auto& [ours, anchor] : EncRunCases(dib)) std::printf("%f %f\n", ours, anchor);
    return 0;
  }
  // The scalar path in a child process, beside ours there; the SIMD path beside ours here.
  std::vector<std::pair<double, double>> scalar;
  {
    const std::string cmd = "JSIMD_FORCENONE=1 '" + std::string(argv[0]) + "' --anchor " + ppm;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      double ours, anchor;
      while (std::fscanf(p, "%lf %lf", &ours, &anchor) == 2) scalar.emplace_back(ours, anchor);
      pclose(p);
    }
  }
  scalar.resize(kEncCaseCount);
  const std::vector<std::pair<double, double>> simd = EncRunCases(dib);
  const uint8_t* bits = dib.GetPixelPointer();
  const int32_t stride = dib.GetLineBytes();
  std::printf("%-22s %9s %8s %7s %9s %8s %8s %11s %11s %7s %7s\n", "case", "ours MB/s", "SIMD", "/SIMD",
              "ours MB/s", "scalar", "/scalar", "our bytes", "its bytes", "our dB", "its dB");
  std::vector<double> ratioSimd, ratioScalar;
  bool equalTables = true, equalSampling = true, equalQuality = true;
  for (int32_t i = 0; i < kEncCaseCount; ++i) {
    const EncCase& c = kEncCases[i];
    size_t bytes = 0, anchorBytes = 0;
    std::vector<uint8_t> ours, theirs;
    OursEncode(dib, c.scanType, c.standard, &bytes, &ours);
    AnchorEncode(bits, stride, !c.standard, c.progressive, &anchorBytes, &theirs);
    equalTables = equalTables && QuantSegments(ours) == QuantSegments(theirs) && !QuantSegments(ours).empty();
    equalSampling = equalSampling && SamplingFactors(ours) == SamplingFactors(theirs) && !SamplingFactors(ours).empty();
    ratioSimd.push_back(simd[i].second > 0 ? simd[i].first / simd[i].second : 0);
    ratioScalar.push_back(scalar[i].second > 0 ? scalar[i].first / scalar[i].second : 0);
    const double ourPsnr = StreamPsnr(ours, bits, stride), itsPsnr = StreamPsnr(theirs, bits, stride);
    equalQuality = equalQuality && std::fabs(ourPsnr - itsPsnr) <= 0.05;
    std::printf("%-22s %9.1f %8.1f %6.2fx %9.1f %8.1f %7.2fx %11zu %11zu %7.2f %7.2f\n", c.name, simd[i].first,
                simd[i].second, ratioSimd[i], scalar[i].first, scalar[i].second, ratioScalar[i], ours.size(),
                theirs.size(), ourPsnr, itsPsnr);
  }
  std::printf("quantisation tables %s; chroma sampling %s; PSNR %s\n",
              equalTables ? "equal to the anchor's" : "DIFFER FROM THE ANCHOR'S",
              equalSampling ? "equal to the anchor's" : "DIFFERS FROM THE ANCHOR'S",
              equalQuality ? "within 0.05 dB of the anchor's" : "NOT WITHIN 0.05 dB OF THE ANCHOR'S");
  std::printf("standard, equal output, against the scalar path: ratio %.2f (goal >= 1.0)\n", ratioScalar[0]);
  std::printf("standard, equal output, against the SIMD path: ratio %.2f (goal >= 0.4)\n", ratioSimd[0]);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
