// The DC pair in its three configurations and the isolated-pixel removal on a 24-megapixel
// image of BV1x pixels, against memcpy of the same 14-byte pixels row by row; the TMC stage on
// a 24-megapixel mosaic against memcpy of the mosaic; the distortion converter's line form with
// a curve and a rotation against memcpy of its point array; the raw noise reduction ("nr") on
// the mosaic against memcpy, in its eight-sample and one-sample forms, and against dcraw's
// bilinear develop of the same mosaic (goal: at least three times its rate). Each figure is
// measured in the same run as its anchor; machines are shared and noisy: compare ratios. The part "forms"
// times the DC line operations' fast forms against their plain forms. "dc3" also times the
// combined configuration through the work line (m_bPlanarHorizontal off) and without the group
// shortcuts, with the colour filter in three passes and read through the horizontal pass
// (its copy of each line into the main stage's window) right after it: the former forms,
// reference lines without a goal. Each DC
// configuration and the isolated-pixel removal take turns with the row copy run by run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "ServerBenchSupport.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopNR.h"
#include "VekEISDevelopRemoveIsolated.h"
#include "VekEISDevelopTMC.h"
#include "VekEImageServer.h"
#include "VekZDistortionCnv.h"

namespace {

constexpr int32_t kDCBenchWidth = 6000, kDCBenchHeight = 4000;
constexpr int kDCBenchRuns = 3;
constexpr double kDCGoal = 0.1, kTMCGoal = 0.2, kLineGoal = 0.1;  // of memcpy's rate

// An image in memory of one pixel format served line by line.
class DCBenchSource : public VekEImageServer {
 public:
  DCBenchSource(int32_t format, int32_t bytes) : m_Format(format), m_Bytes(bytes) {
    m_Pixels.resize(static_cast<size_t>(kDCBenchWidth) * kDCBenchHeight * static_cast<size_t>(bytes));
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kDCBenchWidth, kDCBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return VekZBV2TypeDefine::CA_R; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const size_t row = static_cast<size_t>(kDCBenchWidth) * static_cast<size_t>(m_Bytes);
    if (dst != nullptr && m_Y < kDCBenchHeight) std::memcpy(dst, m_Pixels.data() + row * static_cast<size_t>(m_Y), row);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  int32_t m_Format, m_Bytes;
  std::vector<unsigned char> m_Pixels;
  int32_t m_Y = 0;
};

uint32_t DCBenchNext(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 16;
}

// The whole image read from the stage into one line buffer: seconds, or -1 on a failure.
double DCBenchRead(VekEImageServer* stage, int32_t bytes) {
  std::vector<unsigned char> line(static_cast<size_t>(kDCBenchWidth) * static_cast<size_t>(bytes));
  return serverbench::BestOfChecked(kDCBenchRuns, [&] {
    int16_t st = stage->OpenSequentialRead(nullptr, nullptr);
    for (int32_t y = 0; y < kDCBenchHeight && st == 0; ++y) st = stage->GetLine(line.data());
    stage->CloseSequentialRead();
    return st == 0;
  });
}

// The best of kDCBenchRuns of the row copy of pixels (first) and of the whole image read from
// the stage (second), the two taking turns run by run (serverbench::BestOfUnspoiledTurns), so
// that a move of the shared machine's pace falls on both; both -1 when a read fails.
std::pair<double, double> DCBenchReadBeside(VekEImageServer* stage, int32_t bytes, const std::vector<unsigned char>& pixels) {
  std::vector<unsigned char> line(static_cast<size_t>(kDCBenchWidth) * static_cast<size_t>(bytes)), copyLine(line.size());
  uint64_t check = 0;
  const std::vector<double> best = serverbench::BestOfUnspoiledTurns(
      kDCBenchRuns, {[&] { return serverbench::BestRowCopy(1, pixels, &copyLine, &check) > 0; },
                     [&] {
                       int16_t st = stage->OpenSequentialRead(nullptr, nullptr);
                       for (int32_t y = 0; y < kDCBenchHeight && st == 0; ++y) st = stage->GetLine(line.data());
                       stage->CloseSequentialRead();
                       return st == 0;
                     }});
  if (best.empty()) return {-1.0, -1.0};
  return {best[0], best[1]};
}

// goal below 0: none.
void DCBenchPrint(const char* what, double copy, double t, double goal) {
  const double mpix = static_cast<double>(kDCBenchWidth) * kDCBenchHeight / 1e6;
  if (t < 0) {
    std::printf("  %-34s [stage failed]\n", what);
    return;
  }
  if (goal < 0) {
    std::printf("  %-34s %7.1f Mpixel/s  ratio to memcpy %.2f\n", what, mpix / t, copy / t);
    return;
  }
  std::printf("  %-34s %7.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", what, mpix / t, copy / t, goal);
}

// which: bit k runs configuration k (DC 1, 2, 3), bit 3 the isolated-pixel removal.
void DCBenchPair(uint32_t which) {
  DCBenchSource src(4010, 14);
  // BV1x pixels of a noisy scene with alternations, flags mostly clear, C and V spread.
  uint32_t s = 59;
  _VEKEBV1xPIXEL* p = reinterpret_cast<_VEKEBV1xPIXEL*>(src.m_Pixels.data());
  for (int32_t y = 0; y < kDCBenchHeight; ++y)
    for (int32_t x = 0; x < kDCBenchWidth; ++x, ++p) {
      std::memset(p, 0, sizeof *p);
      const uint16_t base = static_cast<uint16_t>(1000 + ((x + y) & 1) * (DCBenchNext(&s) % 64));
      p->B = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      p->G = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      p->R = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      const uint32_t f = DCBenchNext(&s);
      p->C = static_cast<uint8_t>(f);
      p->V = static_cast<uint8_t>(f >> 8);
      p->S = static_cast<uint8_t>(f % 3 == 0 ? 128 : f >> 4);
      p->N = f % 31 == 0 ? 1 : 0;
    }
  std::vector<unsigned char> line(static_cast<size_t>(kDCBenchWidth) * 14);
  uint64_t check = 0;
  const double copy = serverbench::BestRowCopy(kDCBenchRuns, src.m_Pixels, &line, &check);
  std::printf("DC pair, %d x %d BV1x pixels (14 bytes): memcpy %.1f Mpixel/s\n", kDCBenchWidth, kDCBenchHeight,
              static_cast<double>(kDCBenchWidth) * kDCBenchHeight / 1e6 / copy);
  struct Configuration {
    const char* name;
    uint8_t all, after;
    uint32_t bit;
    uint8_t planar;  // DC 3: the filter's planes straight into the horizontal operation
    // The groups left as they are copied, idle groups stored unmeasured and quiet groups of the
    // walk passed over (off: every group measured, transposed back and walked, the former forms).
    bool shortcuts = true;
    // The filter's chunks in one pass (off: choices, walk and colour steps in three passes).
    bool onePass = true;
    // The main stage runs the horizontal pass on its own window rows (off: it reads them
    // through the pass, which copies each line into the window).
    bool passInWindow = true;
  };
  // DC 3 through the work line and DC 3 without the group shortcuts (the former forms) right
  // after DC 3, in the same run. In this scene few groups are idle or quiet: the shortcuts' tests
  // cost what they save here; in flat regions (closed sites) they save most of the pair's work.
  const Configuration configurations[] = {{"colour (DC 1)", 0, 0, 1, 1},
                                          {"all-channel (DC 2)", 1, 0, 2, 1},
                                          {"colour + horizontal (DC 3)", 0, 1, 4, 1},
                                          {"DC 3 via the work line (former)", 0, 1, 4, 0},
                                          {"DC 3 every group measured (former)", 0, 1, 4, 1, false},
                                          {"DC 3 filter in three passes (former)", 0, 1, 4, 1, true, false},
                                          {"DC 3 through the pass (former)", 0, 1, 4, 1, true, true, false}};
  for (const Configuration& c : configurations) {
    if ((which & c.bit) == 0) continue;
    VekEISDevelopDCPreprocess pre;
    VekEISDevelopDC main;
    pre.SetParam(c.all);
    main.SetParam(c.all, c.after);
    main.m_bPlanarHorizontal = c.planar;
    pre.SetSrc(&src);
    main.SetSrc(&pre);
    VekEISDevelopDCPreprocess::s_bCopyUnchangedGroups = c.shortcuts;
    vekedc::SetIdleGroups(c.shortcuts);
    vekedc::SetQuietWalk(c.shortcuts);
    vekedc::SetOnePassColourChunks(c.onePass);
    // The former forms are reference lines beside the present one: no goal of their own.
    VekEISDevelopDC::s_bPrePassInWindow = c.passInWindow;
    const bool former = c.planar == 0 || !c.shortcuts || !c.onePass || !c.passInWindow;
    const auto [copyBeside, t] = DCBenchReadBeside(&main, 14, src.m_Pixels);
    VekEISDevelopDC::s_bPrePassInWindow = true;
    DCBenchPrint(c.name, copyBeside, t, former ? -1.0 : kDCGoal);
    VekEISDevelopDCPreprocess::s_bCopyUnchangedGroups = true;
    vekedc::SetIdleGroups(true);
    vekedc::SetQuietWalk(true);
    vekedc::SetOnePassColourChunks(true);
    main.SetSrc(nullptr);
    pre.SetSrc(nullptr);
  }
  if ((which & 8u) == 0) return;
  VekEISDevelopRemoveIsolated isolated;
  isolated.SetSrc(&src);
  const auto [copyBeside, t] = DCBenchReadBeside(&isolated, 14, src.m_Pixels);
  DCBenchPrint("isolated-pixel removal", copyBeside, t, kDCGoal);
  isolated.SetSrc(nullptr);
}

// Fills the mosaic with samples base + (pseudo-random % spread) and prints memcpy's rate on it
// (the anchor), whose seconds it returns.
double DCBenchMosaic(DCBenchSource* src, uint32_t seed, uint32_t base, uint32_t spread, const char* what) {
  uint32_t s = seed;
  uint16_t* m = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  for (size_t i = 0; i < static_cast<size_t>(kDCBenchWidth) * kDCBenchHeight; ++i)
    m[i] = static_cast<uint16_t>(base + DCBenchNext(&s) % spread);
  std::vector<unsigned char> line(static_cast<size_t>(kDCBenchWidth) * 2);
  uint64_t check = 0;
  const double copy = serverbench::BestRowCopy(kDCBenchRuns, src->m_Pixels, &line, &check);
  std::printf("%s, %d x %d mosaic: memcpy %.1f Mpixel/s\n", what, kDCBenchWidth, kDCBenchHeight,
              static_cast<double>(kDCBenchWidth) * kDCBenchHeight / 1e6 / copy);
  return copy;
}

// The TMC stage, its lines written from the window with the widest lanes, beside the row copy;
// and its former forms (the centre line copied into the output and corrected there; at most
// sixteen lanes), reference lines without a goal: the four take turns run by run.
void DCBenchTMC() {
  DCBenchSource src(17, 2);
  DCBenchMosaic(&src, 106, 0, 4200, "TMC");
  struct Form {
    const char* name;
    bool fromWindow, wide;
  };
  const Form forms[] = {{"TMC (300, -200)", true, true},
                        {"TMC from the window, 16 lanes", true, false},
                        {"TMC copied first, 16 lanes (former)", false, false}};
  VekEISDevelopTMC tmc[3];
  std::vector<unsigned char> line(static_cast<size_t>(kDCBenchWidth) * 2), copyLine(line.size());
  uint64_t check = 0;
  std::vector<std::function<bool()>> works = {
      [&] { return serverbench::BestRowCopy(1, src.m_Pixels, &copyLine, &check) > 0; }};
  for (int32_t k = 0; k < 3; ++k) {
    tmc[k].SetVirticalTMC(300, -200);
    tmc[k].m_bFromWindow = forms[k].fromWindow;
    tmc[k].m_bWideLanes = forms[k].wide;
    tmc[k].SetSrc(&src);
    works.push_back([&, k] {
      int16_t st = tmc[k].OpenSequentialRead(nullptr, nullptr);
      for (int32_t y = 0; y < kDCBenchHeight && st == 0; ++y) st = tmc[k].GetLine(line.data());
      tmc[k].CloseSequentialRead();
      return st == 0;
    });
  }
  const std::vector<double> best = serverbench::BestOfUnspoiledTurns(kDCBenchRuns, works);
  for (int32_t k = 0; k < 3; ++k) {
    DCBenchPrint(forms[k].name, best.empty() ? -1.0 : best[0], best.empty() ? -1.0 : best[1 + k],
                 k == 0 ? kTMCGoal : -1.0);
    tmc[k].SetSrc(nullptr);
  }
}

// The raw noise reduction at strength 100 on a 12-bit mosaic against memcpy, with its lines
// eight samples at a time and one at a time, the two forms taking turns; and against dcraw's
// bilinear develop of the same mosaic as a CFA DNG (`dcraw -q 0 -o 0 -4 -T`, wall time), whose
// rate the eight-sample form is to triple at least.
void DCBenchNR() {
  DCBenchSource src(17, 2);
  const double copy = DCBenchMosaic(&src, 211, 2000, 300, "raw noise reduction");
  VekEISDevelopNR nr;
  nr.Set(100);
  nr.SetSrc(&src);
  double eight = -1.0, one = -1.0;
  for (int k = 0; k < 2; ++k) {
    VekEISDevelopNR::s_bEightSamples = true;
    const double e = DCBenchRead(&nr, 2);
    VekEISDevelopNR::s_bEightSamples = false;
    const double o = DCBenchRead(&nr, 2);
    if (e > 0 && (eight < 0 || e < eight)) eight = e;
    if (o > 0 && (one < 0 || o < one)) one = o;
  }
  VekEISDevelopNR::s_bEightSamples = true;
  DCBenchPrint("NR (100), eight samples at a time", copy, eight, -1.0);
  DCBenchPrint("NR (100), one sample at a time", copy, one, -1.0);
  if (eight > 0 && one > 0) std::printf("  NR eight-sample form: %.2fx the one-sample form\n", one / eight);
  nr.SetSrc(nullptr);
  const uint16_t* m = reinterpret_cast<const uint16_t*>(src.m_Pixels.data());
  const std::vector<uint16_t> samples(m, m + static_cast<size_t>(kDCBenchWidth) * kDCBenchHeight);
  const double dcraw = demosaicbench::DcrawSeconds(samples, kDCBenchWidth, kDCBenchHeight, "-q 0 -o 0 -4 -T");
  if (dcraw <= 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T: not run (dcraw missing or failed): no ratio to it\n");
  } else if (eight > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor)\n", dcraw);
    std::printf("  NR (100) eight-sample form / dcraw -q 0: %.2fx (goal at least 3x)\n", dcraw / eight);
  }
}

void DCBenchLineConverter() {
  VekZCnvPolyLine curve;
  VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01);
  VekZDistortionCnv cnv;
  const double diag2 = double(kDCBenchWidth) * kDCBenchWidth + double(kDCBenchHeight) * kDCBenchHeight;
  cnv.Set(diag2, {kDCBenchWidth / 2.0, kDCBenchHeight / 2.0}, &curve, 0.8, 1.02, 0.01, nullptr);
  std::vector<_VEKZPOINT> points(kDCBenchWidth), copyOut(kDCBenchWidth);
  uint64_t check = 0;
  const double copy = serverbench::BestOf(kDCBenchRuns, [&] {
    for (int32_t y = 0; y < kDCBenchHeight; ++y) {
      std::memcpy(copyOut.data(), points.data(), points.size() * sizeof(_VEKZPOINT));
      check += static_cast<uint64_t>(copyOut[static_cast<size_t>(y) % copyOut.size()].x);
    }
  });
  const double t = serverbench::BestOf(kDCBenchRuns, [&] {
    for (int32_t y = 0; y < kDCBenchHeight; ++y) cnv.CnvDst2SrcINT(points.data(), 0, y, kDCBenchWidth, 0);
    check += static_cast<uint64_t>(points[7].x);
  });
  std::printf("distortion line converter, %d lines of %d points: memcpy of the point array %.1f Mpoint/s%s\n",
              kDCBenchHeight, kDCBenchWidth, static_cast<double>(kDCBenchWidth) * kDCBenchHeight / 1e6 / copy,
              check == 1 ? " " : "");
  DCBenchPrint("curve and rotation", copy, t, kLineGoal);
}

// The line operations' fast forms (DC passes, isolated-pixel removal) against their plain forms on rows held in the cache (many
// different rows, so that no branch predictor learns a line), many short runs alternating,
// the best of each: the ratio of the two forms is little moved by other work on the machine.
void DCBenchForms() {
  constexpr int32_t kWidth = 2000, kRounds = 40, kLines = 50, kRows = kLines + 3;
  std::vector<_VEKEBV1xPIXEL> rows[kRows];
  uint32_t s = 95;
  for (std::vector<_VEKEBV1xPIXEL>& row : rows) {
    row.resize(kWidth + 4);
    for (size_t x = 0; x < row.size(); ++x) {
      _VEKEBV1xPIXEL& p = row[x];
      std::memset(&p, 0, sizeof p);
      const uint16_t base = static_cast<uint16_t>(1000 + (x & 1) * (DCBenchNext(&s) % 64));
      p.B = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      p.G = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      p.R = static_cast<uint16_t>(base + DCBenchNext(&s) % 8);
      const uint32_t f = DCBenchNext(&s);
      p.C = static_cast<uint8_t>(f);
      p.V = static_cast<uint8_t>(f >> 8);
      p.S = static_cast<uint8_t>(f % 3 == 0 ? 128 : f >> 4);
      p.N = f % 31 == 0 ? 1 : 0;
    }
  }
  const _VEKEBV1xPIXEL* starts[kRows];
  for (int32_t r = 0; r < kRows; ++r) starts[r] = rows[r].data() + 2;
  std::vector<_VEKEBV1xPIXEL> out(kWidth);
  using Pre = VekEISDevelopDCPreprocess;
  using Main = VekEISDevelopDC;
  struct Form {
    const char* name;
    std::function<void(int32_t)> plain, fast;
  };
  const auto ca = VekZBV2TypeDefine::CA_R;
  // The stage's kept planar rows against the fast form that splits its four rows each line
  // ("plain" there); lines in order, as a read gives them.
  Main kept;
  int32_t columnMargin = 0, lineMargin = 0;
  kept.StartDemosaic(&columnMargin, &lineMargin, kWidth);
  const Form forms[] = {
      {"horizontal, colour", [&](int32_t l) { Pre::DevelopNRLineHGeneral(15, ca, out.data(), starts[l + 1], kWidth, 0); },
       [&](int32_t l) { Pre::DevelopNRLineHFast(15, ca, out.data(), starts[l + 1], kWidth, 0); }},
      {"horizontal, all channels", [&](int32_t l) { Pre::DevelopNRLineHGeneral(15, ca, out.data(), starts[l + 1], kWidth, 1); },
       [&](int32_t l) { Pre::DevelopNRLineHFast(15, ca, out.data(), starts[l + 1], kWidth, 1); }},
      {"vertical, colour", [&](int32_t l) { Main::DevelopNRLineVGeneral(15, 15, ca, out.data(), starts + l + 1, kWidth, 0); },
       [&](int32_t l) { Main::DevelopNRLineVFast(15, 15, ca, out.data(), starts + l + 1, kWidth, 0); }},
      {"vertical, all channels", [&](int32_t l) { Main::DevelopNRLineVGeneral(15, 15, ca, out.data(), starts + l + 1, kWidth, 1); },
       [&](int32_t l) { Main::DevelopNRLineVFast(15, 15, ca, out.data(), starts + l + 1, kWidth, 1); }},
      {"vertical colour, kept rows", [&](int32_t l) { Main::DevelopNRLineVFast(15, 15, ca, out.data(), starts + l + 1, kWidth, 0); },
       [&](int32_t l) { kept.DevelopNRLineVKept(l, ca, out.data(), starts + l + 1, kWidth, 0); }},
      {"vertical all, kept rows", [&](int32_t l) { Main::DevelopNRLineVFast(15, 15, ca, out.data(), starts + l + 1, kWidth, 1); },
       [&](int32_t l) { kept.DevelopNRLineVKept(l, ca, out.data(), starts + l + 1, kWidth, 1); }},
      {"isolated-pixel removal",
       [&](int32_t l) { VekEISDevelopRemoveIsolated::RemoveIsolatedLineGeneral(out.data(), starts + l + 1, kWidth); },
       [&](int32_t l) { VekEISDevelopRemoveIsolated::RemoveIsolatedLine(out.data(), starts + l + 1, kWidth); }},
  };
  std::printf("DC line forms, %d pixels in the cache: plain and fast form, best of %d alternating runs\n", kWidth,
              kRounds);
  for (const Form& f : forms) {
    double plain = 1e30, fast = 1e30;
    for (int32_t r = 0; r < kRounds; ++r) {
      plain = std::min(plain, serverbench::BestOf(1, [&] {
                         for (int32_t l = 0; l < kLines; ++l) f.plain(l);
                       }));
      fast = std::min(fast, serverbench::BestOf(1, [&] {
                        for (int32_t l = 0; l < kLines; ++l) f.fast(l);
                      }));
    }
    const double pixels = double(kWidth) * kLines / 1e6;
    std::printf("  %-26s plain %7.1f Mpixel/s  fast %7.1f Mpixel/s  (%.2fx)\n", f.name, pixels / plain,
                pixels / fast, plain / fast);
  }
  kept.EndDemosaic();
}

}  // namespace

// Arguments: the parts to run ("dc", "tmc", "lines", "forms"; "dc1", "dc2", "dc3" and
// "isolated" each one case of "dc"); none runs every part.
int main(int argc, char** argv) {
  const auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  std::printf("DC pair, isolated-pixel removal, TMC and distortion lines; best of %d\n", kDCBenchRuns);
  uint32_t pair = wanted("dc") ? 15u : 0u;
  const char* cases[] = {"dc1", "dc2", "dc3", "isolated"};
  for (uint32_t k = 0; k < 4; ++k)
    if (argc >= 2 && wanted(cases[k])) pair |= 1u << k;
  if (pair != 0) DCBenchPair(pair);
  if (wanted("tmc")) DCBenchTMC();
  if (wanted("nr")) DCBenchNR();
  if (wanted("lines")) DCBenchLineConverter();
  if (wanted("forms")) DCBenchForms();
  return 0;
}
