// The colour stages on a 24-megapixel 48-bit image, each beside its anchor measured in the same
// run: the L*u*v* pair (forward and back) against lcms2 turning the same pixels from sRGB into
// 16-bit L*a*b*; the 3D colour mapping stage over a 17-node lattice against lcms2 through a
// device link whose 17-point CLUT holds the same nodes; the colour matrix step alone (in its
// two lane forms), the Lab transform and the automatic scan statistics against a row memcpy of
// their source (the Lab transform on a smooth chroma field with a little noise, as pictures
// have, through a table of three pairs and through the develop's one pair of unit gain). One
// core, best of three runs each.
// Machines are shared and noisy: compare ratios.
#include <unistd.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISFilter3DCM.h"
#include "VekEISFilterLAB.h"
#include "VekEISFilterLABTransform.h"
#include "VekEISScanAuto.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekZColorProfile.h"

namespace {

constexpr int32_t kColourBenchWidth = 6000, kColourBenchHeight = 4000;
constexpr int kColourBenchRuns = 3;
const char kColourBenchSRGB[] = "/usr/share/color/icc/sRGB.icc";

double ColourBenchBest(const std::function<void()>& work) { return serverbench::BestOf(kColourBenchRuns, work); }

// Reads every line of the stage into out; the status of the first failure, else 0.
int16_t ColourBenchRead(VekEImageServer* stage, std::vector<unsigned char>* out) {
  const size_t row = static_cast<size_t>(kColourBenchWidth) * 6;
  int16_t status = stage->OpenSequentialRead(nullptr, nullptr);
  for (int32_t y = 0; y < kColourBenchHeight && status == 0; ++y) status = stage->GetLine(out->data() + row * y);
  stage->CloseSequentialRead();
  return status;
}

double ColourBenchMemcpy(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  const size_t row = static_cast<size_t>(kColourBenchWidth) * 6;
  return ColourBenchBest([&] {
    for (int32_t y = 0; y < kColourBenchHeight; ++y) std::memcpy(out->data() + row * y, src.m_Pixels.data() + row * y, row);
  });
}

// The stage read with a form switched on and off in turns, the best time of each; the
// statuses of the reads or'ed into *status.
void ColourBenchInTurns(VekEImageServer* stage, std::vector<unsigned char>* out, const std::function<void(bool)>& form,
                        double* on, double* off, int16_t* status) {
  for (int round = 0; round < kColourBenchRuns; ++round) {
    for (const bool w : {true, false}) {
      form(w);
      const double t = serverbench::BestOf(1, [&] { *status = static_cast<int16_t>(*status | ColourBenchRead(stage, out)); });
      double& best = w ? *on : *off;
      best = std::min(best, t);
    }
  }
  form(true);
}

// goal 0: a line for comparison only.
void ColourBenchPrint(const char* name, double ours, double anchor, const char* anchorName, double goal, int16_t status) {
  const double mpix = static_cast<double>(kColourBenchWidth) * kColourBenchHeight / 1e6;
  char bound[32] = "(for comparison)";
  if (goal > 0) std::snprintf(bound, sizeof bound, "(goal >= %.2f)", goal);
  std::printf("%-24s stage %8.1f Mpixel/s  %s %8.1f Mpixel/s  ratio %.2f %s%s\n", name, mpix / ours, anchorName,
              mpix / anchor, anchor / ours, bound, status != 0 ? "  [stage failed]" : "");
}

constexpr _VEKZMATRIX3 kColourBenchUnit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

void ColourBenchUCS(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  int16_t status = 0;
  double lcms = 1e30;
  if (access(kColourBenchSRGB, R_OK) == 0) {
    cmsHPROFILE srgb = cmsOpenProfileFromFile(kColourBenchSRGB, "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM h = cmsCreateTransform(srgb, TYPE_BGR_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    lcms = ColourBenchBest([&] {
      cmsDoTransform(h, src.m_Pixels.data(), out->data(),
                     static_cast<cmsUInt32Number>(kColourBenchWidth) * kColourBenchHeight);
    });
    cmsDeleteTransform(h);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
  } else {
    std::printf("icc-profiles-free is not installed: the L*u*v* pair is not measured\n");
    return;
  }
  VekEISFilterUCS forward, reverse;
  forward.SetSrc(const_cast<serverbench::MemorySource*>(&src));
  forward.SetRGBMetrics(kColourBenchUnit);
  reverse.SetSrc(&forward);
  reverse.SetPixelMaxValue(_VEKZPIXEL64{65535, 65535, 65535, 65535});
  reverse.SetRGBMetrics(kColourBenchUnit);
  const double ours = ColourBenchBest([&] { status = ColourBenchRead(&reverse, out); });
  ColourBenchPrint("L*u*v* forward + back", ours, lcms, "lcms2 sRGB->Lab16", 1.0, status);
}

// The backward L*u*v* stage read by a back end through a profile's after tables into 32-bit
// pixels (the develop's chain end), the lines handed over already mapped and, in turns, the
// stage's 48-bit line mapped by the back end; against a row memcpy of the 48-bit source.
void ColourBenchBackEnd(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  serverbench::MemorySource perceptual(kColourBenchWidth, kColourBenchHeight, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(560));
  VekEISFilterUCS forward, reverse;
  forward.SetSrc(const_cast<serverbench::MemorySource*>(&src));
  forward.SetRGBMetrics(kColourBenchUnit);
  int16_t status = ColourBenchRead(&forward, &perceptual.m_Pixels);
  reverse.SetSrc(&perceptual);
  reverse.SetPixelMaxValue(_VEKZPIXEL64{4095, 4095, 4095, 4095});
  reverse.SetRGBMetrics(kColourBenchUnit);
  VekZColorProfile::SetAfterConversionsBuildTheWholeCache(true);
  VekZColorProfile profile;
  profile.SetGamma(2.2);
  VekEImageServerFilterBackEnd back;
  back.SetProfile(&profile);
  back.SetSrc(&reverse);
  const double copy = ColourBenchMemcpy(src, out);
  double mapped = 1e30, former = 1e30;
  ColourBenchInTurns(&back, out, [](bool m) { VekEImageServerFilterBackEnd::s_bAfterBytesFromSource = m ? 1 : 0; },
                     &mapped, &former, &status);
  ColourBenchPrint("L*u*v* back + back end", mapped, copy, "row memcpy       ", 0, status);
  std::printf("%-24s the 48-bit line mapped by the back end over lines mapped by the stage %.2f\n", "", former / mapped);
}

void ColourBench3DCM(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  VekZObjContainer<VekZColor3DMapping> mapping(new VekZColor3DMapping(65535));
  VekZColor3DLut* lut = mapping.PeekContents()->GetLut();
  constexpr int32_t kPoints = 17;
  lut->m_Division = kPoints - 1;
  if (lut->m_Lut.Alloc(lut->GetLutSize()) == nullptr) {
    std::printf("no lattice\n");
    return;
  }
  // A smooth mapping: a mild channel mix with a curve; the lattice's i runs along red (channel
  // 2), k along blue (channel 0).
  std::vector<cmsUInt16Number> clut(static_cast<size_t>(kPoints) * kPoints * kPoints * 3);
  const int32_t side = kPoints + 1;
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j < side; ++j)
      for (int32_t k = 0; k < side; ++k) {
        const double r = i / 16.0, g = j / 16.0, b = k / 16.0;
        auto node = [](double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 1.0) * 20000.0); };
        _VEKZPIXEL48 p;
        p.r = node(0.9 * r + 0.1 * g);
        p.g = node(g * (1.1 - 0.1 * g));
        p.b = node(0.8 * b + 0.2 * r);
        lut->SetLutPt(i, j, k, p);
        if (i < kPoints && j < kPoints && k < kPoints) {
          // TYPE_BGR_16 stores (b, g, r) but hands lcms2 red as its first, slowest input.
          const size_t e = (static_cast<size_t>(i) * kPoints + j) * kPoints + k;
          clut[3 * e + 0] = static_cast<cmsUInt16Number>(std::min(65535.0, p.r * 65535.0 / 20000.0));
          clut[3 * e + 1] = static_cast<cmsUInt16Number>(std::min(65535.0, p.g * 65535.0 / 20000.0));
          clut[3 * e + 2] = static_cast<cmsUInt16Number>(std::min(65535.0, p.b * 65535.0 / 20000.0));
        }
      }
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, cmsSigRgbData);
  cmsSetProfileVersion(link, 4.3);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, kPoints, 3, 3, clut.data()));
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  cmsPipelineFree(pipe);
  cmsHTRANSFORM xf = cmsCreateTransform(link, TYPE_BGR_16, nullptr, TYPE_BGR_16, INTENT_PERCEPTUAL, 0);
  if (!xf) {
    cmsCloseProfile(link);
    std::printf("lcms2 device link could not be made\n");
    return;
  }
  const double lcms = ColourBenchBest([&] {
    cmsDoTransform(xf, src.m_Pixels.data(), out->data(),
                   static_cast<cmsUInt32Number>(kColourBenchWidth) * kColourBenchHeight);
  });
  cmsDeleteTransform(xf);
  cmsCloseProfile(link);

  VekEISFilter3DCM stage;
  stage.SetSrc(const_cast<serverbench::MemorySource*>(&src));
  stage.Set3DMapping(mapping);
  stage.SetTransformMax(65535);
  int16_t status = 0;
  const double ours = ColourBenchBest([&] { status = ColourBenchRead(&stage, out); });
  ColourBenchPrint("3D mapping, 17^3", ours, lcms, "lcms2 17^3 link ", 1.0, status);
}

// The matrix step alone (no mapping), a colour matrix of the develop's kind, against a row
// memcpy of its source: the eight-pixel 32-bit lanes and the four-pixel double lanes in turns.
void ColourBenchMatrix(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  const double copy = ColourBenchMemcpy(src, out);
  VekEISFilter3DCM stage;
  stage.SetSrc(const_cast<serverbench::MemorySource*>(&src));
  stage.SetMatrix(_VEKZMATRIX3{{{1.62, -0.18, 0.03}, {-0.51, 1.43, -0.38}, {-0.11, -0.25, 1.35}}});
  stage.SetTransformMax(65535);
  int16_t status = 0;
  double words = 1e30, doubles = 1e30;
  ColourBenchInTurns(&stage, out, [&stage](bool w) { stage.m_bMatrixWords = w; }, &words, &doubles, &status);
  ColourBenchPrint("colour matrix", words, copy, "row memcpy       ", 0.3, status);
  std::printf("%-24s double lanes over 32-bit lanes %.2f\n", "", doubles / words);
  // Channels over the whole 16 bits leave the word pairs group by group: with and without them.
  double pairs = 1e30, products = 1e30;
  ColourBenchInTurns(&stage, out, [&stage](bool w) { stage.m_bMatrixPairs = w; }, &pairs, &products, &status);
  std::printf("%-24s 32-bit products over word pairs (16-bit channels) %.2f\n", "", products / pairs);
  // The develop's channels lie below 4096, where the rows take the word pairs: the same image
  // shifted down by 4 bits, with the pairs and with the 32-bit lanes' three products in turns.
  serverbench::MemorySource low(kColourBenchWidth, kColourBenchHeight, VekEImageTypeDefine::PF_48);
  const size_t words16 = src.m_Pixels.size() / 2;
  for (size_t i = 0; i < words16; ++i) {
    uint16_t w;
    std::memcpy(&w, src.m_Pixels.data() + 2 * i, 2);
    w = static_cast<uint16_t>(w >> 4);
    std::memcpy(low.m_Pixels.data() + 2 * i, &w, 2);
  }
  const double lowCopy = ColourBenchMemcpy(low, out);
  VekEISFilter3DCM lowStage;
  lowStage.SetSrc(&low);
  lowStage.SetMatrix(_VEKZMATRIX3{{{1.62, -0.18, 0.03}, {-0.51, 1.43, -0.38}, {-0.11, -0.25, 1.35}}});
  lowStage.SetTransformMax(4095);
  pairs = 1e30, products = 1e30;
  ColourBenchInTurns(&lowStage, out, [&lowStage](bool w) { lowStage.m_bMatrixPairs = w; }, &pairs, &products, &status);
  ColourBenchPrint("colour matrix, 12-bit", pairs, lowCopy, "row memcpy       ", 0.3, status);
  std::printf("%-24s 32-bit products over word pairs %.2f\n", "", products / pairs);
  // The word pairs sixteen pixels at a time in 512-bit lanes (where the processor has them) and
  // eight at a time in AVX2 lanes, in turns.
  double wide = 1e30, eight = 1e30;
  ColourBenchInTurns(&lowStage, out, [](bool w) { VekEISFilter3DCM::s_bMatrixPairsWide.store(w); }, &wide, &eight,
                     &status);
  VekEISFilter3DCM::s_bMatrixPairsWide.store(true);
  std::printf("%-24s eight-pixel word pairs over sixteen in 512-bit lanes %.2f\n", "", eight / wide);
}

void ColourBenchLabTransform(std::vector<unsigned char>* out) {
  // A picture's chroma: smooth over the image, with a little noise, over most of the plane.
  serverbench::MemorySource src(kColourBenchWidth, kColourBenchHeight, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(560));
  std::mt19937 noise(113);
  std::uniform_int_distribution<int> jitter(-40, 40);
  int16_t* px = reinterpret_cast<int16_t*>(src.m_Pixels.data());
  for (int32_t y = 0; y < kColourBenchHeight; ++y)
    for (int32_t x = 0; x < kColourBenchWidth; ++x, px += 3) {
      px[0] = static_cast<int16_t>(static_cast<uint16_t>(x * 65535 / kColourBenchWidth));
      px[1] = static_cast<int16_t>(24000.0 * std::sin(x * 0.0011 + y * 0.0007) + jitter(noise));
      px[2] = static_cast<int16_t>(24000.0 * std::cos(x * 0.0006 - y * 0.0013) + jitter(noise));
    }
  const double copy = ColourBenchMemcpy(src, out);
  const _VEKZVECTOR3 from[3] = {{20, 40, 60}, {-60, 10, 50}, {5, -90, 40}};
  const _VEKZVECTOR3 to[3] = {{30, 30, 66}, {-50, 25, 50}, {5, -80, 35}};
  VekEISFilterLABTransform stage;
  stage.SetSrc(&src);
  stage.Set(from, to, 3);
  int16_t status = 0;
  // Positions in lanes and from the axis tables (both with the 16-byte loads), in turns.
  double lanes = 1e30, tables = 1e30;
  ColourBenchInTurns(&stage, out, [&stage](bool l) { stage.m_PositionLanes = l; }, &lanes, &tables, &status);
  ColourBenchPrint("Lab transform", lanes, copy, "row memcpy       ", 0.1, status);
  std::printf("%-24s positions from tables over lanes %.2f\n", "", tables / lanes);
  // The position lanes with their divisions by 256 by the magnitude's shift and by a bias for
  // negative sums (the former form), in turns.
  double signedDivisions = 1e30, biased = 1e30;
  ColourBenchInTurns(&stage, out, [&stage](bool d) { stage.m_SignedDivisions = d; }, &signedDivisions, &biased, &status);
  std::printf("%-24s biased divisions over signed %.2f\n", "", biased / signedDivisions);
  // The signed position lanes with each pixel's two chroma values side by side and in separate
  // halves (the former form), in turns.
  double paired = 1e30, halves = 1e30;
  ColourBenchInTurns(&stage, out, [&stage](bool h) { stage.m_PairedPositions = h; }, &paired, &halves, &status);
  std::printf("%-24s chroma in halves over side by side %.2f\n", "", halves / paired);
  // With the positions from the tables, each row's nodes in one 16-byte load and in exactly
  // their 12 bytes, in turns.
  double whole = 1e30, exact = 1e30;
  stage.m_PositionLanes = false;
  ColourBenchInTurns(&stage, out, [&stage](bool w) { stage.m_WholeRowLoads = w; }, &whole, &exact, &status);
  stage.m_PositionLanes = true;
  std::printf("%-24s 12-byte row loads over 16-byte (positions from tables) %.2f\n", "", exact / whole);
  // The develop's fine colour pair (one source and target of one lightness, so that every gain
  // is 1): the unit-gain cells and the paired positions without them (the former form), in turns.
  const _VEKZVECTOR3 developFrom[1] = {{0.25, 0.125, 0.5}}, developTo[1] = {{0.28125, 0.09375, 0.5}};
  VekEISFilterLABTransform unit;
  unit.SetSrc(&src);
  unit.Set(developFrom, developTo, 1);
  double cells = 1e30, former = 1e30;
  ColourBenchInTurns(&unit, out, [&unit](bool c) { unit.m_UnitGainCells = c; }, &cells, &former, &status);
  ColourBenchPrint("Lab transform, unit gain", cells, copy, "row memcpy       ", 0.1, status);
  std::printf("%-24s paired positions over unit-gain cells %.2f\n", "", former / cells);
  // The unit-gain cells eight pixels at a time (the default) and four at a time (the former
  // form), in turns.
  double eight = 1e30, four = 1e30;
  ColourBenchInTurns(&unit, out, [&unit](bool e) { unit.m_UnitGainEight = e; }, &eight, &four, &status);
  std::printf("%-24s unit-gain cells four at a time over eight %.2f\n", "", four / eight);
  // The eight pixels' chroma by masked stores (where the processor has AVX-512) and blended with
  // the lightness read back, in turns.
  double masked = 1e30, blended = 1e30;
  ColourBenchInTurns(&unit, out, [](bool m) { VekEISFilterLABTransform::s_bMaskedChromaStores.store(m); }, &masked,
                     &blended, &status);
  VekEISFilterLABTransform::s_bMaskedChromaStores.store(true);
  std::printf("%-24s unit-gain cells' blended stores over masked stores %.2f\n", "", blended / masked);
  // The masked stores' groups by word permutations (the default) and by byte shuffles and the
  // pack (the former form), in turns.
  double permuted = 1e30, shuffled = 1e30;
  ColourBenchInTurns(&unit, out, [](bool m) { VekEISFilterLABTransform::s_bChromaPermutes.store(m); }, &permuted,
                     &shuffled, &status);
  VekEISFilterLABTransform::s_bChromaPermutes.store(true);
  std::printf("%-24s unit-gain cells' shuffled words over permuted words %.2f\n", "", shuffled / permuted);
}

void ColourBenchScan(const serverbench::MemorySource& src, std::vector<unsigned char>* out) {
  const double copy = ColourBenchMemcpy(src, out);
  int16_t status = 0;
  const double ours = ColourBenchBest([&] {
    VekEISScanAuto scan;
    scan.SetSrc(const_cast<serverbench::MemorySource*>(&src));
    status = scan.DoScan(nullptr, nullptr);
  });
  ColourBenchPrint("scan statistics", ours, copy, "row memcpy       ", 0.2, status);
}

}  // namespace

int main() {
  serverbench::MemorySource src(kColourBenchWidth, kColourBenchHeight, VekEImageTypeDefine::PF_48);
  std::vector<unsigned char> out(src.m_Pixels.size());
  std::printf("colour stages, %d x %d 48-bit, best of %d\n", kColourBenchWidth, kColourBenchHeight, kColourBenchRuns);
  ColourBenchUCS(src, &out);
  ColourBenchBackEnd(src, &out);
  ColourBench3DCM(src, &out);
  ColourBenchMatrix(src, &out);
  ColourBenchLabTransform(&out);
  ColourBenchScan(src, &out);
  return 0;
}
