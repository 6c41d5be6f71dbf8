// Decoding speed of the CR2 and NEF inputs on generated 24-Mpixel files (6000 x 4000): a CR2
// whose sensor data are one lossless JPEG in three slices (written by our lossless encoder,
// decoded whole by the input), and a NEF of Huffman-coded 12-bit lines (compression 34713)
// with a decode table of 4096 curve values. Open and every line pulled, against
// `dcraw -D -4 -c` on the same file (Debian dcraw), timed in the same run; before timing, a
// few rows of ours are checked against dcraw's over its output area. Goal: at least 1.2 x
// dcraw for both.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DngBenchFolder.h"
#include "LosslessPairReader.h"
#include "NikonTestEncoder.h"
#include "TestCommands.h"
#include "VekBHJLossLessEncoder.h"
#include "VekEISInputBayerCR2.h"
#include "VekEISInputBayerNEF.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
// The CR2's slices: two of 2000 columns and the rest.
constexpr int32_t kSliceCount = 2;
constexpr int32_t kSliceWidth = 2000;

// ---- a small TIFF writer: IFDs whose sizes do not depend on the offsets they hold ----

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndef = 7, kSShort = 8 };

struct BenchTag {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> data;  // the value's bytes in the file's order
};

struct BenchTiff {
  bool big;

  void Put16(std::vector<uint8_t>& b, uint32_t v) const {
    if (big) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  }
  void Put32(std::vector<uint8_t>& b, uint32_t v) const {
    if (big) {
      Put16(b, v >> 16);
      Put16(b, v & 0xFFFF);
    } else {
      Put16(b, v & 0xFFFF);
      Put16(b, v >> 16);
    }
  }
  BenchTag Shorts(uint16_t tag, const std::vector<uint32_t>& values, uint16_t type = kShort) const {
    BenchTag t{tag, type, uint32_t(values.size()), {}};
    for (uint32_t v : values) Put16(t.data, v);
    return t;
  }
  BenchTag Longs(uint16_t tag, const std::vector<uint32_t>& values, uint16_t type = kLong) const {
    BenchTag t{tag, type, uint32_t(values.size()), {}};
    for (uint32_t v : values) Put32(t.data, v);
    return t;
  }
  static BenchTag Ascii(uint16_t tag, const std::string& text) {
    BenchTag t{tag, kAscii, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
    t.data.push_back(0);
    return t;
  }
  static BenchTag Bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes) {
    return BenchTag{tag, type, uint32_t(bytes.size()), bytes};
  }

  // The IFD at file position at (offsets counted from base), values longer than four bytes
  // behind it; *where gets each such value's file position.
  std::vector<uint8_t> Ifd(std::vector<BenchTag> tags, uint32_t at, uint32_t next = 0, uint32_t base = 0,
                           std::map<uint16_t, uint32_t>* where = nullptr) const {
    std::sort(tags.begin(), tags.end(), [](const BenchTag& a, const BenchTag& b) { return a.tag < b.tag; });
    std::vector<uint8_t> head, tail;
    Put16(head, uint32_t(tags.size()));
    const uint32_t dataAt = at + 2 + 12 * uint32_t(tags.size()) + 4;
    for (const BenchTag& t : tags) {
      Put16(head, t.tag);
      Put16(head, t.type);
      Put32(head, t.count);
      if (t.data.size() <= 4) {
        std::vector<uint8_t> inline4 = t.data;
        inline4.resize(4, 0);
        head.insert(head.end(), inline4.begin(), inline4.end());
      } else {
        if (where) (*where)[t.tag] = dataAt + uint32_t(tail.size());
        Put32(head, dataAt + uint32_t(tail.size()) - base);
        tail.insert(tail.end(), t.data.begin(), t.data.end());
        if (tail.size() % 2) tail.push_back(0);
      }
    }
    Put32(head, next);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
};

uint32_t Size32(const std::vector<uint8_t>& b) { return uint32_t(b.size()); }

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
  if (out.size() % 2) out.push_back(0);
}

// Sensor-like samples: a smooth ramp with noise in the low bits.
std::vector<uint16_t> MakeSamples(int32_t bits, uint32_t seed) {
  std::vector<uint16_t> s(size_t(kW) * kH);
  const uint32_t top = (1u << bits) - 1;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t ramp = uint32_t(x * 3 + y * 2) % (top / 2);
      s[size_t(y) * kW + x] = uint16_t(std::min(top, ramp + (x & 1) * (top / 8) + ((seed >> 20) & 127)));
    }
  }
  return s;
}

// ---- CR2 ----

// The samples in the order of the camera's stream: each slice's rows in turn.
std::vector<uint16_t> SliceOrder(const std::vector<uint16_t>& samples) {
  std::vector<uint16_t> stream(samples.size());
  size_t k = 0;
  for (int32_t s = 0, left = 0; s <= kSliceCount; ++s) {
    const int32_t w = s < kSliceCount ? kSliceWidth : kW - kSliceCount * kSliceWidth;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < w; ++x) stream[k++] = samples[size_t(y) * kW + left + x];
    left += w;
  }
  return stream;
}

std::vector<uint8_t> Cr2MakerNote(const BenchTiff& t, uint32_t at) {
  std::vector<uint32_t> shot(30, 0), exposure(11, 0), wbTable(11 * 24), matrices(5 * 18), develop(14);
  shot[0] = 60;
  shot[22] = 55, shot[23] = 18, shot[24] = 1;
  exposure[0] = 22, exposure[2] = 160, exposure[3] = 128;
  for (size_t i = 0; i < wbTable.size(); ++i) wbTable[i] = (i * 3) & 0xFFFF;
  for (size_t i = 0; i < matrices.size(); ++i) matrices[i] = (i * 5) & 0xFFFF;
  develop[0] = 28;
  for (size_t i = 1; i < develop.size(); ++i) develop[i] = uint32_t(100 + i);
  std::vector<uint32_t> wbValues(25 + 141);
  for (size_t i = 0; i < wbValues.size(); ++i) wbValues[i] = uint32_t(i);
  std::vector<uint32_t> sensor = {34, kW, kH, 1, 1, 2, 2, kW - 2, kH - 2, 0, 0, 0, 0, 0, 0, 0, 0};
  return t.Ifd({t.Shorts(0x0001, shot, kSShort), t.Shorts(0x0002, {0, 50, 914, 610}), t.Shorts(0x0004, exposure),
                BenchTiff::Ascii(0x0006, "Canon EOS TEST CR2"), t.Longs(0x0010, {0x80000215}),
                BenchTiff::Ascii(0x0095, "EF-S18-55mm f/3.5-5.6"), t.Longs(0x009A, {0, 3456, 2304, 42, 14}),
                t.Shorts(0x00A0, develop), t.Shorts(0x00A4, wbTable), t.Shorts(0x00A6, matrices),
                t.Shorts(0x00B4, {2}), t.Shorts(0x00E0, sensor), t.Shorts(0x4001, wbValues)},
               at);
}

// A little-endian CR2: IFD0 (make, model, the Exif IFD with Canon's maker note), IFD1 (a
// stand-in thumbnail), IFD2 (a small RGB image) and IFD3, the raw IFD, which the header names
// too; the raw strip behind them. Empty on failure.
std::vector<uint8_t> MakeCr2(const std::vector<uint16_t>& samples) {
  // The stream's lines are kW samples each, read as pairs (two components of kW / 2 columns).
  const std::vector<uint16_t> stream = SliceOrder(samples);
  tavrintest::LosslessPairReader reader(stream, kW, kH, 14);
  VekBHJLossLessEncoder encoder(reader);
  VekZStorageMemoryWrite coded;
  if (!encoder.Open(&coded) || !encoder.WriteLosslessJpeg(VekBHJLossLessEncoder::kEncodePairs)) return {};
  encoder.Close();
  const std::vector<uint8_t> raw(coded.GetPointer(), coded.GetPointer() + coded.GetLength());

  const BenchTiff t{false};
  std::vector<uint8_t> thumb = {0xFF, 0xD8, 0xFF, 0xDB};
  thumb.resize(14, 0x11);
  thumb.insert(thumb.end(), {0xFF, 0xD9});
  const std::vector<uint8_t> rgb(24, 0x40);
  // Positions: sizes do not depend on them, so one pass with zeros gives the layout.
  uint32_t ifd1At = 0, ifd2At = 0, rawIfdAt = 0, exifAt = 0, thumbAt = 0, rgbAt = 0, rawAt = 0;
  const auto ifd0 = [&](uint32_t at) {
    return t.Ifd({BenchTiff::Ascii(271, "Canon"), BenchTiff::Ascii(272, "Canon EOS TEST CR2"), t.Shorts(274, {1}),
                  t.Longs(34665, {exifAt})},
                 at, ifd1At);
  };
  const auto ifd1 = [&](uint32_t at) {
    return t.Ifd({t.Shorts(259, {6}), t.Longs(513, {thumbAt}), t.Longs(514, {Size32(thumb)})}, at, ifd2At);
  };
  const auto ifd2 = [&](uint32_t at) {
    return t.Ifd({t.Shorts(256, {4}), t.Shorts(257, {2}), t.Shorts(258, {8, 8, 8}), t.Shorts(259, {1}),
                  t.Shorts(262, {2}), t.Longs(273, {rgbAt}), t.Shorts(277, {3}), t.Shorts(278, {2}),
                  t.Longs(279, {Size32(rgb)})},
                 at, rawIfdAt);
  };
  const auto rawIfd = [&](uint32_t at) {
    return t.Ifd({t.Shorts(259, {6}), t.Longs(273, {rawAt}), t.Longs(279, {Size32(raw)}),
                  t.Shorts(0xC640, {kSliceCount, kSliceWidth, kW - kSliceCount * kSliceWidth}), t.Longs(0xC6C5, {3})},
                 at);
  };
  const auto exif = [&](uint32_t at, uint32_t makerAt, std::map<uint16_t, uint32_t>* where) {
    return t.Ifd({t.Longs(33434, {1, 60}, kRational), t.Shorts(34855, {100}),
                  BenchTiff::Bytes(36864, kUndef, {'0', '2', '2', '1'}),
                  BenchTiff::Bytes(37500, kUndef, Cr2MakerNote(t, makerAt)), t.Shorts(40961, {1}),
                  t.Longs(40962, {3456}), t.Longs(40963, {2304})},
                 at, 0, 0, where);
  };
  const auto behind = [](uint32_t at, uint32_t bytes) { return (at + bytes + 1) / 2 * 2; };
  const uint32_t ifd0At = 16;
  ifd1At = behind(ifd0At, Size32(ifd0(ifd0At)));
  ifd2At = behind(ifd1At, Size32(ifd1(ifd1At)));
  rawIfdAt = behind(ifd2At, Size32(ifd2(ifd2At)));
  exifAt = behind(rawIfdAt, Size32(rawIfd(rawIfdAt)));
  std::map<uint16_t, uint32_t> where;
  thumbAt = behind(exifAt, Size32(exif(exifAt, 0, &where)));
  const uint32_t makerAt = where[37500];
  rgbAt = behind(thumbAt, Size32(thumb));
  rawAt = behind(rgbAt, Size32(rgb));

  // The header names the raw IFD (the fourth of the chain) too.
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  t.Put32(out, ifd0At);
  out.insert(out.end(), {'C', 'R', 2, 0});
  t.Put32(out, rawIfdAt);
  Append(out, ifd0(ifd0At));
  Append(out, ifd1(ifd1At));
  Append(out, ifd2(ifd2At));
  Append(out, rawIfd(rawIfdAt));
  Append(out, exif(exifAt, makerAt, nullptr));
  Append(out, thumb);
  Append(out, rgb);
  if (out.size() != rawAt) return {};
  out.reserve(out.size() + raw.size());
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// ---- NEF ----

constexpr int32_t kNefPredictors[4] = {2048, 2048, 2048, 2048};

uint16_t NefCurve(uint32_t v) { return uint16_t(v * 3 + v * v / 4096); }

// A big-endian NEF of a D200: IFD0 with a 4 x 4 RGB thumbnail, the raw sub-IFD and the Exif
// IFD with the maker note (its own TIFF header; the decode table of 4096 curve values).
std::vector<uint8_t> MakeNef(const std::vector<uint16_t>& samples) {
  tavrintest::NikonTestEncoder encoder;
  encoder.Rows(samples, kW, kH, kNefPredictors);
  const std::vector<uint8_t> raw = encoder.Finish();

  const BenchTiff t{true};
  std::vector<uint8_t> decode = {0, 0};  // the table's versions: the 12-bit lossy tree
  for (int32_t p : kNefPredictors) t.Put16(decode, uint32_t(p));
  t.Put16(decode, 4096);
  for (uint32_t v = 0; v < 4096; ++v) t.Put16(decode, NefCurve(v));
  const auto makerNote = [&](uint32_t at) {
    std::vector<uint8_t> out = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    const std::vector<uint8_t> ifd =
        t.Ifd({BenchTiff::Bytes(0x0001, kUndef, {'0', '2', '1', '0'}), t.Shorts(0x0002, {0, 400}),
               BenchTiff::Ascii(0x0004, "RAW   "), BenchTiff::Ascii(0x001D, "3001234"),
               BenchTiff::Bytes(0x0096, kUndef, decode), t.Longs(0x00A7, {3619})},
              at + 18, 0, at + 10);
    out.insert(out.end(), ifd.begin(), ifd.end());
    return out;
  };
  const std::vector<uint8_t> thumb(48, 0x80);
  uint32_t subAt = 0, exifAt = 0, thumbAt = 0, rawAt = 0;
  const auto ifd0 = [&](uint32_t at) {
    return t.Ifd({t.Longs(254, {1}), t.Shorts(256, {4}), t.Shorts(257, {4}), t.Shorts(258, {8, 8, 8}),
                  t.Shorts(259, {1}), t.Shorts(262, {2}), BenchTiff::Ascii(271, "NIKON CORPORATION"),
                  BenchTiff::Ascii(272, "NIKON D200"), t.Longs(273, {thumbAt}), t.Shorts(277, {3}),
                  t.Shorts(278, {4}), t.Longs(279, {48}), t.Longs(330, {subAt}), t.Longs(34665, {exifAt})},
                 at);
  };
  const auto sub = [&](uint32_t at) {
    return t.Ifd({t.Longs(254, {0}), t.Longs(256, {kW}), t.Longs(257, {kH}), t.Shorts(258, {12}),
                  t.Shorts(259, {34713}), t.Shorts(262, {32803}), t.Longs(273, {rawAt}), t.Shorts(277, {1}),
                  t.Longs(278, {kH}), t.Longs(279, {Size32(raw)}), t.Shorts(33421, {2, 2}),
                  BenchTiff::Bytes(33422, kByte, {1, 2, 0, 1})},
                 at);
  };
  const auto exif = [&](uint32_t at, uint32_t makerAt, std::map<uint16_t, uint32_t>* where) {
    return t.Ifd({t.Longs(33434, {1, 125}, kRational), BenchTiff::Bytes(36864, kUndef, {'0', '2', '2', '1'}),
                  BenchTiff::Bytes(37500, kUndef, makerNote(makerAt))},
                 at, 0, 0, where);
  };
  const uint32_t ifd0At = 8;
  subAt = ifd0At + Size32(ifd0(ifd0At));
  subAt += subAt % 2;
  exifAt = subAt + Size32(sub(subAt));
  exifAt += exifAt % 2;
  std::map<uint16_t, uint32_t> where;
  thumbAt = exifAt + Size32(exif(exifAt, 0, &where));
  thumbAt += thumbAt % 2;
  const uint32_t makerAt = where[37500];
  rawAt = thumbAt + 48;

  std::vector<uint8_t> out = {'M', 'M', 0, 42};
  t.Put32(out, ifd0At);
  Append(out, ifd0(ifd0At));
  Append(out, sub(subAt));
  Append(out, exif(exifAt, makerAt, nullptr));
  if (out.size() != thumbAt) return {};
  out.insert(out.end(), thumb.begin(), thumb.end());
  out.reserve(out.size() + raw.size());
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// ---- timing and the check ----

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Open, every line of the image into rows (when given), close: the seconds taken, -1 on a
// failure.
template <class Input>
double OursOnce(std::vector<unsigned char>& bytes, std::vector<uint16_t>* rows) {
  const auto t = std::chrono::steady_clock::now();
  VekZStorageMemory storage(bytes.data(), uint32_t(bytes.size()));
  Input input;
  int16_t st = input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE);
  if (st != 0) {
    std::printf("    the open answered %d\n", st);
    return -1;
  }
  const VekZRect image = input.GetImageRect();
  st = image.Width() != kW || image.Height() != kH ? int16_t{-1} : input.OpenSequentialRead(nullptr, nullptr);
  if (st != 0) {
    std::printf("    image %d x %d, the sequential open answered %d\n", int(image.Width()), int(image.Height()), st);
    input.Close();
    return -1;
  }
  std::vector<uint16_t> row(kW);
  for (int32_t y = 0; st == 0 && y < kH; ++y) {
    uint16_t* into = rows ? rows->data() + size_t(y) * kW : row.data();
    st = input.GetLine(into);
    if (st != 0) std::printf("    line %d answered %d\n", y, st);
  }
  const bool ok = st == 0;
  input.CloseSequentialRead();
  input.Close();
  return ok ? Seconds(t) : -1;
}

double DcrawOnce(const std::string& path) {
  const auto t = std::chrono::steady_clock::now();
  if (std::system(("dcraw -D -4 -c '" + path + "' >/dev/null 2>&1").c_str()) != 0) return -1;
  return Seconds(t);
}

// dcraw's output area inside ours: the offset where its first row lies in our image (margins
// up to 32), then every sample of a few rows there; the reason printed when they differ.
bool DcrawAgrees(const std::string& path, const std::vector<uint16_t>& ours) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.channels != 1) {
    std::printf("    dcraw could not read the file\n");
    return false;
  }
  const auto theirs = [&](int32_t x, int32_t y) { return pnm.samples[size_t(y) * pnm.width + x]; };
  const auto rowEqual = [&](int32_t dx, int32_t dy, int32_t y) {
    for (int32_t x = 0; x < pnm.width; ++x)
      if (theirs(x, y) != ours[size_t(y + dy) * kW + x + dx]) return false;
    return true;
  };
  for (int32_t dy = 0; dy <= std::min(32, kH - pnm.height); ++dy) {
    for (int32_t dx = 0; dx <= std::min(32, kW - pnm.width); ++dx) {
      if (!rowEqual(dx, dy, 0)) continue;
      for (int32_t y : {1, 2, 3, pnm.height / 2, pnm.height / 2 + 1, pnm.height - 1}) {
        if (!rowEqual(dx, dy, y)) {
          std::printf("    dcraw's row %d differs from ours (offset %d, %d)\n", y, dx, dy);
          return false;
        }
      }
      std::printf("    dcraw %d x %d at (%d, %d) of ours: rows 0-3, %d, %d and %d equal\n", pnm.width, pnm.height, dx,
                  dy, pnm.height / 2, pnm.height / 2 + 1, pnm.height - 1);
      return true;
    }
  }
  std::printf("    dcraw's first row is nowhere in ours\n");
  return false;
}

template <class Input>
int RunOne(const char* name, std::vector<uint8_t> file, const std::vector<uint16_t>& samples, bool haveDcraw) {
  if (file.empty()) {
    std::printf("  %s: the file could not be made\n", name);
    return 1;
  }
  serverbench::DngBenchFolder folder;
  if (!folder.Open("/tmp/veke_rawinput_bench_cr2nef_XXXXXX", file, size_t(kW) * kH * 2)) return 1;
  file.clear();
  file.shrink_to_fit();
  std::vector<uint16_t> decoded(size_t(kW) * kH);
  if (OursOnce<Input>(folder.Bytes(), &decoded) < 0) {
    std::printf("  %s: our read failed\n", name);
    return 1;
  }
  if (decoded != samples) {
    std::printf("  %s: our samples differ from the ones written\n", name);
    return 1;
  }
  if (haveDcraw && !DcrawAgrees(folder.Dng(), decoded)) return 1;
  double ours = 1e30, dcraw = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double o = OursOnce<Input>(folder.Bytes(), nullptr);
    if (o < 0) {
      std::printf("  %s: our read failed\n", name);
      return 1;
    }
    ours = std::min(ours, o);
    if (haveDcraw) dcraw = std::min(dcraw, DcrawOnce(folder.Dng()));
  }
  std::printf("  %s (%.1f MB): ours %.3f s (%.1f Mpixel/s)", name, folder.Bytes().size() / 1e6, ours,
              kW * double(kH) / 1e6 / ours);
  if (haveDcraw && dcraw > 0) {
    std::printf(", dcraw %.3f s: %.2f x dcraw (goal >= 1.2)\n", dcraw, dcraw / ours);
  } else {
    std::printf(", dcraw absent (Debian package dcraw): no ratio\n");
  }
  return 0;
}

}  // namespace

int main() {
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  std::printf("CR2 and NEF decode, %d x %d (%.1f Mpixel), best of 3, all lines pulled\n", kW, kH, kW * kH / 1e6);
  int failed = 0;
  {
    const std::vector<uint16_t> samples = MakeSamples(14, 7);
    failed |= RunOne<VekEISInputBayerCR2>("CR2 lossless, 3 slices, whole decoding", MakeCr2(samples), samples,
                                          haveDcraw);
  }
  {
    const std::vector<uint16_t> values = MakeSamples(12, 11);
    std::vector<uint16_t> samples(values.size());
    std::transform(values.begin(), values.end(), samples.begin(), [](uint16_t v) { return NefCurve(v); });
    failed |= RunOne<VekEISInputBayerNEF>("NEF Huffman-coded lines with a curve", MakeNef(values), samples, haveDcraw);
  }
  return failed;
}
