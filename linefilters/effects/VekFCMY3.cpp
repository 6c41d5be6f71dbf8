/*
 * Corrects brightness, contrast and colour balance of lines of 16-bit blue, green and red words on
 * a 0..4095 scale, and measures an image to propose such a correction. Open turns the parameter
 * record into one 4096-entry table per channel; FilteringLine then rewrites pixels in place,
 * through vector code where it can and FilterPixels for the rest. Scan reads the image once
 * through a line callback, gathers a 15 x 15 grid of block averages in m_Blocks and derives a
 * record from them. Scan overwrites m_Param without rebuilding the tables, so Open has to follow
 * it before lines are filtered.
 */
#include "VekFCMY3.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VekFToneLanes.h"
#include "VekZColor.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The vector forms are built for x86-64 alone. On other processors m_LanesOn stays 0 and
// FilterPixels handles whole lines with the same results.
#define VEKF_CMY_LANES 1
#else
#define VEKF_CMY_LANES 0
#endif

namespace vekfcmy {

// Position weights of the 15 x 15 blocks.
const int32_t kBlockWeight[15][15] = {
    {75, 80, 90, 100, 120, 150, 170, 190, 170, 150, 120, 100, 90, 80, 75},
    {80, 85, 100, 110, 130, 160, 180, 200, 180, 160, 130, 110, 100, 85, 80},
    {85, 90, 110, 120, 140, 170, 190, 210, 190, 170, 140, 120, 110, 90, 85},
    {90, 100, 120, 130, 150, 180, 200, 220, 200, 180, 150, 130, 120, 100, 90},
    {95, 110, 125, 140, 160, 190, 210, 230, 210, 190, 160, 140, 125, 110, 95},
    {110, 120, 130, 150, 170, 210, 230, 240, 230, 210, 170, 150, 130, 120, 110},
    {115, 125, 140, 170, 190, 220, 256, 256, 256, 220, 190, 170, 140, 125, 115},
    {120, 150, 180, 200, 220, 240, 256, 256, 256, 240, 220, 200, 180, 150, 120},
    {115, 125, 140, 170, 190, 220, 256, 256, 256, 220, 190, 170, 140, 125, 115},
    {110, 120, 130, 150, 170, 210, 230, 240, 230, 210, 170, 150, 130, 120, 110},
    {95, 110, 125, 140, 160, 190, 210, 230, 210, 190, 160, 140, 125, 110, 95},
    {90, 100, 120, 130, 150, 180, 200, 220, 200, 180, 150, 130, 120, 100, 90},
    {85, 90, 110, 120, 140, 170, 190, 210, 190, 170, 140, 120, 110, 90, 85},
    {80, 85, 100, 110, 130, 160, 180, 200, 180, 160, 130, 110, 100, 85, 80},
    {75, 80, 90, 100, 120, 150, 170, 190, 170, 150, 120, 100, 90, 80, 75},
};

// "Not applied" and "suppression of clipped highlights" in the system's text encoding.
const char kNotApplied[] = "\x96\xB3\x8C\xF8";
const char kHighlightGuard[] = "\x94\x92\x94\xF2\x82\xD1\x97\x7D\x90\xA7";

// Quotients of the rules in 64 bits; a zero divisor gives 0.
inline int64_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }
// Nothing is limited here: the value is narrowed to its low 32 bits, so one outside the int32_t
// range wraps. Where a limit matters, use Clamp.
inline int32_t Clip32(int64_t v) { return static_cast<int32_t>(v); }
// The lower limit is tested first. Limits in the wrong order would give a value outside one of
// them, which is why Scan passes max(min, max) as the upper one.
inline int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); }

// (max(B, G, R) + (B + 6 G + 3 R) / 10) / 2, unsigned.
inline int32_t Brightness(int64_t b, int64_t g, int64_t r) {
  // For B 1000, G 2000, R 3000 the weighted part is (1000 + 12000 + 9000) / 10 = 2200 and the
  // result (3000 + 2200) / 2 = 2600. A negative input would wrap to a huge unsigned value, so
  // callers pass averages of unsigned samples.
  const uint32_t ub = static_cast<uint32_t>(b), ug = static_cast<uint32_t>(g), ur = static_cast<uint32_t>(r);
  const uint32_t mx = std::max(ub, std::max(ug, ur));
  return static_cast<int32_t>((mx + (ub + 6 * ug + 3 * ur) / 10) / 2);
}

// The largest of the three pairwise differences, which equals the highest channel minus the
// lowest: 1000, 2000, 3000 gives 2000. It works in signed arithmetic because Scan adds corrections
// that can push a channel below zero.
inline uint32_t Spread(int64_t b, int64_t g, int64_t r) {
  const int64_t d = std::max(std::llabs(r - b), std::max(std::llabs(g - r), std::llabs(b - g)));
  return static_cast<uint32_t>(d);
}

}  // namespace vekfcmy

// The control values start as zeros; the built-in set arrives with Init, which therefore has to
// run before Scan unless the caller supplies its own set.
VekFCMY3::VekFCMY3() {
  MakeDefaultParam(&m_Param);
  VekFImageInfoInit(&m_SrcInfo);
  std::memset(&m_Control, 0, sizeof m_Control);
  std::memset(m_Offset, 0, sizeof m_Offset);
  std::memset(m_Gain, 0, sizeof m_Gain);
  std::memset(m_Lut, 0, sizeof m_Lut);
  std::memset(&m_Lanes, 0, sizeof m_Lanes);
  std::memset(m_Blocks, 0, sizeof m_Blocks);
  std::memset(&m_Brightest, 0, sizeof m_Brightest);
  std::memset(&m_Darkest, 0, sizeof m_Darkest);
}

VekFCMY3::~VekFCMY3() { DeleteDebugStr(); }

// A null info is accepted. Steps of 1 make Scan sample every pixel; the target sizes of 300 come
// into play only after a step is set below 1.
int16_t VekFCMY3::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 1;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  SetAutoCorrectControl(nullptr);
  m_StepX = m_StepY = 1;
  m_TargetWidth = m_TargetHeight = 300;
  return 0;
}

int16_t VekFCMY3::GetAutoCorrectControl(_VekFCMYAutoCorrectControl3* out) const {
  if (out != nullptr) *out = m_Control;
  return 0;
}

// Null selects the built-in set, which is how Init uses it.
int16_t VekFCMY3::SetAutoCorrectControl(const _VekFCMYAutoCorrectControl3* control) {
  if (control != nullptr) {
    m_Control = *control;
    return 0;
  }
  std::memset(&m_Control, 0, sizeof m_Control);
  // The values are matched to the structure's fields by position, so reordering or inserting a
  // field there silently changes what these numbers control.
  m_Control = _VekFCMYAutoCorrectControl3{127, 1634, 3065, -2043, 2043, 256, 170, 219, 0, 128, 512, 256, 5, 583,
                                          2724, 256, 0, 0, 0, 192, 64, 64, 256, 0, 0, 0, 71, 42, {}};
  return 0;
}

// A contrast of 256 is a gain of exactly 1, and with that gain the centre cancels out of Tone's
// formula, so its value here does not alter pixels. All other fields are zero, so IsEffective is
// false for this record.
int16_t VekFCMY3::MakeNoEffectParam(_VekFCMYParam* p) {
  if (p == nullptr) return -1;
  std::memset(p, 0, sizeof *p);
  p->contrast = 256;
  p->contrast_center = 2043;
  return 0;
}

int16_t VekFCMY3::MakeDefaultParam(void* param) { return MakeNoEffectParam(static_cast<_VekFCMYParam*>(param)); }

bool VekFCMY3::IsEffective(const _VekFCMYParam& p) {
  return p.brightness != 0 || p.cyan != 0 || p.magenta != 0 || p.yellow != 0 || p.level_offset != 0 || p.contrast != 256;
}

// Accepts three or four 16-bit words per pixel. Open and Scan both stop on any other depth, so the
// code after them can rely on 3 or 4 words.
int16_t VekFCMY3::IsSupportedPixelBits(int32_t bits) { return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

// Weights a shift by position on the scale: rising from nothing at 0, full from 1024 to 3071,
// falling back to nothing at 4095, so black and white stay put. A shift of 200 gives 100 at v =
// 512, 200 at 2000 and 100 at 3583. Products are 64-bit because x may be any stored value.
int32_t VekFCMY3::Taper(int32_t v, int32_t x) {
  if (v < 0 || v > 4095) return 0;
  if (v <= 1023) return vekfcmy::Clip32(int64_t{x} * v / 1024);
  if (v <= 3071) return x;
  return vekfcmy::Clip32(int64_t{x} * (4095 - v) / 1024);
}

// The same trapezoid as Taper, applied to the distance of the contrast from the neutral 256. A
// contrast of 512 gives 384 at v = 512, 512 at 2000 and 256 at 4095. Values off the scale get the
// neutral gain.
int32_t VekFCMY3::Gain(int32_t v, int32_t c) {
  if (v < 0 || v > 4095) return 256;
  if (v <= 1023) return vekfcmy::Clip32(256 + (int64_t{c} - 256) * v / 1024);
  if (v <= 3071) return c;
  return vekfcmy::Clip32(256 + (int64_t{c} - 256) * (4095 - v) / 1024);
}

// The exact rule behind the tables, also used directly for values above 4095. With v 2000, shift
// 100, no level offset, contrast 512, centre 2043 and no lift, t is 2100, the gain 512 and the
// result 2043 + 57 * 512 / 256 = 2157.
int32_t VekFCMY3::Tone(const _VekFCMYParam& p, int32_t v, int32_t shift, bool black) {
  // Wider than the design's 32 bits so that a stored record of any values cannot overflow.
  int64_t t = int64_t{v} + Taper(v, shift);
  // The floor comes before the level offset, so a strong darkening cannot eat into the offset: v
  // 512 with shift -2000 gives -488, raised to 0, and an offset of 50 then yields 50. The vector
  // forms keep the same order.
  if (t < 0) t = 0;
  t += p.level_offset;
  // Only the gain's lookup position is limited to the scale; t itself keeps its value. A t above
  // 4095 thus meets the neutral gain of 256 and passes the contrast step unchanged.
  const int32_t index = static_cast<int32_t>(t < 0 ? 0 : (t > 4095 ? 4095 : t));
  int64_t u = p.contrast_center + (t - p.contrast_center) * Gain(index, p.contrast) / 256;
  if (black && p.black_contrast != 0) {
    // Far outside the scale the lift changes nothing that the limits below keep; bounding u
    // keeps its products within 64 bits for any stored record.
    u = u < INT32_MIN ? INT32_MIN : (u > INT32_MAX ? INT32_MAX : u);
    const int64_t b = p.black_contrast, m = p.black_contrast_mid, h = p.black_contrast_high;
    // The added lift runs in straight lines through 0 at u = 0, b at 512, m at 1536, h at 2560 and
    // 0 at 4095, so neighbouring segments meet. With b 100, m 50 and h 0, u = 256 becomes 306 and
    // u = 1024 becomes 1024 + 100 - 25 = 1099.
    if (u <= 511)
      u = u + b * u / 512;
    else if (u <= 1535)
      u = u + b + (m - b) * (u - 512) / 1024;
    else if (u <= 2559)
      u = u + m + (h - m) * (u - 1536) / 1024;
    else if (u <= 4094)
      u = u + (4095 - u) * h / 1535;
  }
  // The ceiling is that of a 16-bit word, not of the 0..4095 scale, so table entries and output
  // pixels may exceed 4095.
  return vekfcmy::Clamp(u, 0, 65535);
}

// A null source or unsupported depth returns before any state changes. The record is copied, so
// the caller's may go away afterwards; a null one means no correction. The output has the same
// geometry as the input.
int16_t VekFCMY3::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    MakeDefaultParam(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_SrcFunc = func;
  // In blue, green, red order, each channel's shift is the brightness less its complementary ink.
  // Brightness 100 with yellow 30 shifts blue by 70.
  const int32_t shift[3] = {vekfcmy::Clip32(int64_t{m_Param.brightness} - m_Param.yellow),
                            vekfcmy::Clip32(int64_t{m_Param.brightness} - m_Param.magenta),
                            vekfcmy::Clip32(int64_t{m_Param.brightness} - m_Param.cyan)};
  for (int32_t i = 0; i < 4096; ++i) {
    for (int k = 0; k < 3; ++k) m_Offset[k][i] = Taper(i, shift[k]);
    m_Gain[i] = Gain(i, m_Param.contrast);
  }
  // BuildLanes compares its arithmetic with these tables and also needs the pixel size and
  // m_Param, so all of them have to be set before it is called.
  for (int k = 0; k < 3; ++k)
    for (int32_t j = 0; j < 4096; ++j) m_Lut[k][j] = static_cast<uint16_t>(Tone(m_Param, j, shift[k], true));
  m_PixelBytes = src->bits / 8;
  m_Effective = IsEffective(m_Param) ? 1 : 0;
  BuildLanes(shift);
  return 0;
}

// The callback writes the line into dst, which is then corrected in place and must hold a full
// source width of pixels. Without a callback, whatever dst already holds is corrected.
int16_t VekFCMY3::GetLine(void* context, void* dst) {
  if (m_SrcFunc != nullptr) m_SrcFunc(context, dst);
  FilteringLine(dst, m_SrcInfo.width);
  return 0;
}

// With m_Effective cleared, the filtering calls return at once and leave pixels as they are until
// another Open sets it. The tables stay in memory.
int16_t VekFCMY3::Close() {
  m_Effective = 0;
  return 0;
}

int16_t VekFCMY3::End() {
  DeleteDebugStr();
  return 0;
}

int16_t VekFCMY3::PixelConvert(void* pixels, int32_t count) { return FilteringLine(pixels, count); }

// For callers that guarantee values of at most 4095. There is no range test, and the mask merely
// keeps the index inside the table: 4096 would be treated as 0. Use FilteringLine when larger
// values can occur.
int16_t VekFCMY3::FilteringLineInRange(void* pixels, int32_t count) {
  if (!m_Effective || pixels == nullptr || count <= 0) return 0;
  uint16_t* p = static_cast<uint16_t*>(pixels);
  const int32_t words = m_PixelBytes / 2;
  for (int32_t i = 0; i < count; ++i, p += words) {
    p[0] = m_Lut[0][p[0] & 4095];
    p[1] = m_Lut[1][p[1] & 4095];
    p[2] = m_Lut[2][p[2] & 4095];
  }
  return 0;
}

namespace vekfcmy {

#if VEKF_CMY_LANES
// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Sixteen 48-bit pixels a step through the three tables, which lie one after another (3 x 4096
// entries, one more readable after them), by gathers on processors with AVX-512 (F and BW).
// Stops before the first sixteen holding a value above 4095: the pixels done.
__attribute__((target("avx512f,avx512bw"))) int32_t LookSixteen(const uint16_t* luts, uint16_t* p, int32_t count) {
  // Offsets that send each word to its own channel's table. Sixteen is not a multiple of three, so
  // the three vectors of a step start on blue, green and red in turn and need different patterns.
  const __m512i ch0 = _mm512_setr_epi32(0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0);
  const __m512i ch1 = _mm512_setr_epi32(4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096);
  const __m512i ch2 = _mm512_setr_epi32(8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192, 0, 4096, 8192);
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xF000));
  const __m512i low = _mm512_set1_epi32(0xFFFF);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, p += 48) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // One test covers all 48 words, since a value above 4095 has at least one of the top four bits
    // set. Leaving before any store keeps these pixels unchanged for the caller's pixel form, and
    // keeps the gathers inside the tables.
    if (!_mm256_testz_si256(_mm256_or_si256(w0, _mm256_or_si256(w1, w2)), high)) break;
    // Each gather loads 32 bits at a 2-byte scale: the wanted entry in the low half and its
    // neighbour in the high half, which is masked off. This is why the last entry needs a readable
    // one after it.
    const __m512i g0 = _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_cvtepu16_epi32(w0), ch0), luts, 2);
    const __m512i g1 = _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_cvtepu16_epi32(w1), ch1), luts, 2);
    const __m512i g2 = _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_cvtepu16_epi32(w2), ch2), luts, 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(_mm512_and_si512(g0, low)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), _mm512_cvtepi32_epi16(_mm512_and_si512(g1, low)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm512_cvtepi32_epi16(_mm512_and_si512(g2, low)));
  }
  return i;
}

// The tables in 16-bit arithmetic, 32 words a step, on processors with AVX-512 (F, BW, VBMI2).
// For a value v <= 4095 of a channel with shift X:
//   taper: w = min(v, 1024, 4095 - v), and X x w / 1024 truncated = sign(X) x floor(|X| x w / 1024)
//          = sign(X) x mulhi(2 |X|, 32 w);
//   t = max(0, v + taper) + level_offset;
//   gain: w' = max(0, min(t, 1024, 4095 - t)) (the weight of t limited to 0..4095), and
//          256 + sign(c - 256) x floor(|c - 256| x w' / 1024), likewise;
//   u = centre + (t - centre) x gain / 256 truncated = centre +- floor(|t - centre| x gain / 256)
//          (gain >= 0), the sum and difference saturating to 0..65535 as the tables do.
// Words wrap where a record is extreme; BuildLanes then finds the form differs from the tables
// and it is not used.
#define VEKF_CMY_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi2")))
VEKF_CMY_WIDE inline __attribute__((always_inline)) __m512i ToneWords(__m512i v, __m512i shift2, __mmask32 negative,
                                                                      __m512i level, __m512i contrast2, __m512i gainBase,
                                                                      __m512i gainFlip, __m512i centre) {
  const __m512i k1024 = _mm512_set1_epi16(1024), k4095 = _mm512_set1_epi16(4095), zero = _mm512_setzero_si512();
  const __m512i w = _mm512_min_epu16(_mm512_min_epu16(v, k1024), _mm512_sub_epi16(k4095, v));
  // The weight w is at most 1024, so 32 w fits 16 bits, and the high half of 2|X| * 32 w is |X| *
  // w / 1024. For v 512 and X -200, 400 * 16384 / 65536 = 100, which the negative mask then
  // subtracts to give 412.
  const __m512i taper = _mm512_mulhi_epu16(shift2, _mm512_slli_epi16(w, 5));
  const __m512i shifted = _mm512_mask_sub_epi16(_mm512_add_epi16(v, taper), negative, v, taper);
  const __m512i t = _mm512_add_epi16(_mm512_max_epi16(shifted, zero), level);
  const __m512i w2 =
      _mm512_max_epi16(_mm512_min_epi16(_mm512_min_epi16(t, k1024), _mm512_sub_epi16(k4095, t)), zero);
  const __m512i q = _mm512_mulhi_epu16(contrast2, _mm512_slli_epi16(w2, 5));
  // For a contrast below 256, BuildLanes supplies base 257 and an all-ones flip: 257 plus the
  // complement of q is 256 - q in 16 bits. Contrast 128 at full weight has q = 128 and gives a
  // gain of 128. Otherwise it is simply 256 + q.
  const __m512i gain = _mm512_add_epi16(gainBase, _mm512_xor_si512(q, gainFlip));
  const __mmask32 below = _mm512_cmplt_epi16_mask(t, centre);
  const __m512i distance = _mm512_abs_epi16(_mm512_sub_epi16(t, centre));
  // floor(distance x gain / 256) from the high and low words of the product.
  const __m512i moved =
      _mm512_shrdi_epi16(_mm512_mullo_epi16(distance, gain), _mm512_mulhi_epu16(distance, gain), 8);
  return _mm512_mask_subs_epu16(_mm512_adds_epu16(centre, moved), below, centre, moved);
}

// Pixels of WORDS words (3 or 4), 32 a step through ToneWords; stops before the first 32 holding
// a colour value above 4095: the pixels done.
template <int WORDS>
VEKF_CMY_WIDE int32_t ToneThirtyTwo(const VekFCMY3::Lanes& lanes, uint16_t* p, int32_t count) {
  // 32 pixels fill exactly 96 or 128 words, hence three or four vectors of 32 words.
  constexpr int kVectors = WORDS == 3 ? 3 : 4;
  // Fourth words are kept: left out of the check and the stores.
  constexpr __mmask32 kColour = WORDS == 3 ? 0xFFFFFFFFu : 0x77777777u;
  const __m512i level = _mm512_set1_epi16(static_cast<short>(lanes.level));
  const __m512i contrast2 = _mm512_set1_epi16(static_cast<short>(lanes.contrast2));
  const __m512i gainBase = _mm512_set1_epi16(static_cast<short>(lanes.gainBase));
  const __m512i gainFlip = _mm512_set1_epi16(static_cast<short>(lanes.gainFlip));
  const __m512i centre = _mm512_set1_epi16(static_cast<short>(lanes.centre));
  const __m512i high = _mm512_set1_epi16(static_cast<short>(0xF000));
  __m512i shift2[3];
  for (int j = 0; j < 3; ++j) shift2[j] = _mm512_loadu_si512(lanes.shift2[j]);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32, p += 32 * WORDS) {
    __m512i v[kVectors];
    __m512i any = _mm512_setzero_si512();
    for (int j = 0; j < kVectors; ++j) {
      v[j] = _mm512_loadu_si512(p + 32 * j);
      any = _mm512_or_si512(any, v[j]);
    }
    if (_mm512_mask_test_epi16_mask(kColour, any, high) != 0) break;
    for (int j = 0; j < kVectors; ++j) {
      // With three words a pixel, the vectors start on different channels and each needs its own
      // pattern. With four, every vector starts on blue, so pattern 0 serves them all.
      const int pattern = WORDS == 3 ? j : 0;
      const __m512i out = ToneWords(v[j], shift2[pattern], lanes.negative[pattern], level, contrast2, gainBase,
                                    gainFlip, centre);
      _mm512_mask_storeu_epi16(p + 32 * j, kColour, out);
    }
  }
  return i;
}

// The same words 16 at a time on processors with AVX2 (no masks: signs by vpsignw, the
// fourth words kept by a blend).
#define VEKF_CMY_EIGHT __attribute__((target("avx2")))
VEKF_CMY_EIGHT inline __attribute__((always_inline)) __m256i ToneWords16(__m256i v, __m256i shift2, __m256i sign,
                                                                         __m256i level, __m256i contrast2,
                                                                         __m256i gainBase, __m256i gainFlip,
                                                                         __m256i centre) {
  const __m256i k1024 = _mm256_set1_epi16(1024), k4095 = _mm256_set1_epi16(4095), zero = _mm256_setzero_si256();
  const __m256i w = _mm256_min_epu16(_mm256_min_epu16(v, k1024), _mm256_sub_epi16(k4095, v));
  // Magnitudes reach at most 32767 because BuildLanes refuses larger shifts, so the product's high
  // half can be negated as a signed word.
  const __m256i taper = _mm256_sign_epi16(_mm256_mulhi_epu16(shift2, _mm256_slli_epi16(w, 5)), sign);
  const __m256i t = _mm256_add_epi16(_mm256_max_epi16(_mm256_add_epi16(v, taper), zero), level);
  const __m256i w2 =
      _mm256_max_epi16(_mm256_min_epi16(_mm256_min_epi16(t, k1024), _mm256_sub_epi16(k4095, t)), zero);
  const __m256i q = _mm256_mulhi_epu16(contrast2, _mm256_slli_epi16(w2, 5));
  const __m256i gain = _mm256_add_epi16(gainBase, _mm256_xor_si256(q, gainFlip));
  const __m256i below = _mm256_cmpgt_epi16(centre, t);
  const __m256i distance = _mm256_abs_epi16(_mm256_sub_epi16(t, centre));
  // Bits 8 to 23 of the 32-bit product, joined from its two halves because AVX2 has no double-word
  // shift for 16-bit lanes. Distance 57 with gain 512 is 29184, which gives 114.
  const __m256i moved = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(distance, gain), 8),
                                        _mm256_srli_epi16(_mm256_mullo_epi16(distance, gain), 8));
  return _mm256_blendv_epi8(_mm256_adds_epu16(centre, moved), _mm256_subs_epu16(centre, moved), below);
}

// Pixels of WORDS words, 16 a step through ToneWords16; stops like ToneThirtyTwo.
template <int WORDS>
VEKF_CMY_EIGHT int32_t ToneSixteen(const VekFCMY3::Lanes& lanes, uint16_t* p, int32_t count) {
  constexpr int kVectors = WORDS == 3 ? 3 : 4;
  const __m256i level = _mm256_set1_epi16(static_cast<short>(lanes.level));
  const __m256i contrast2 = _mm256_set1_epi16(static_cast<short>(lanes.contrast2));
  const __m256i gainBase = _mm256_set1_epi16(static_cast<short>(lanes.gainBase));
  const __m256i gainFlip = _mm256_set1_epi16(static_cast<short>(lanes.gainFlip));
  const __m256i centre = _mm256_set1_epi16(static_cast<short>(lanes.centre));
  // With four words a pixel, the fourth is left out of the range test by a zero mask, so a large
  // value there does not stop the step.
  const short h = static_cast<short>(0xF000), a = WORDS == 3 ? h : 0;
  const __m256i high = _mm256_setr_epi16(h, h, h, a, h, h, h, a, h, h, h, a, h, h, h, a);
  __m256i shift2[3], sign[3];
  for (int j = 0; j < 3; ++j) {
    // The tables have rows of 32 entries but are read here as one continuous run in pieces of 16.
    // The channel pattern carries on from word to word across rows, so piece j starts at word 16 j
    // with the right channel.
    shift2[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.shift2[0][0] + 16 * j));
    sign[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.sign[0][0] + 16 * j));
  }
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, p += 16 * WORDS) {
    __m256i v[kVectors];
    __m256i any = _mm256_setzero_si256();
    for (int j = 0; j < kVectors; ++j) {
      v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * j));
      any = _mm256_or_si256(any, v[j]);
    }
    if (!_mm256_testz_si256(any, high)) break;
    for (int j = 0; j < kVectors; ++j) {
      const int pattern = WORDS == 3 ? j : 0;
      __m256i out = ToneWords16(v[j], shift2[pattern], sign[pattern], level, contrast2, gainBase, gainFlip, centre);
      if (WORDS == 4) out = _mm256_blend_epi16(v[j], out, 0x77);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * j), out);
    }
  }
  return i;
}

bool HasThirtyTwo() {
  static const bool thirtyTwo = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                                __builtin_cpu_supports("avx512vbmi2") != 0;
  return thirtyTwo;
}

// Pixels of words words through arithmetic form form (1 or 2): the pixels done.
int32_t ToneLanes(int32_t form, int32_t words, const VekFCMY3::Lanes& lanes, uint16_t* p, int32_t count) {
  // The chosen form's instructions must exist on the running processor; nothing is checked here.
  // BuildLanes makes that choice and stores it in m_LanesOn.
  if (form == 2) return words == 3 ? ToneThirtyTwo<3>(lanes, p, count) : ToneThirtyTwo<4>(lanes, p, count);
  return words == 3 ? ToneSixteen<3>(lanes, p, count) : ToneSixteen<4>(lanes, p, count);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Asks for less than HasThirtyTwo: table gathers do not need VBMI2, so this route can serve
// processors that lack the wider arithmetic form.
bool HasSixteen() {
  static const bool sixteen = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return sixteen;
}
#endif

}  // namespace vekfcmy

// Decides whether the tone rule can run as 16-bit arithmetic instead of table lookups. m_LanesOn
// is cleared first and set at the very end, so any early return leaves lines to the table routes,
// which are valid for any record.
void VekFCMY3::BuildLanes(const int32_t shift[3]) {
  m_LanesOn = 0;
#if VEKF_CMY_LANES
  const int32_t words = m_PixelBytes / 2;
  // The shadow lift is not part of the form.
  if (m_Param.black_contrast != 0 || (words != 3 && words != 4)) return;
  // m_LanesLimit caps the form even where the processor could do more: 2 allows 32 words a step, 1
  // allows 16, and 0 switches the arithmetic off.
  const uint8_t form = m_LanesLimit >= 2 && vekfcmy::HasThirtyTwo() ? 2 : (m_LanesLimit >= 1 && vekftone::HasEight() ? 1 : 0);
  if (form == 0) return;
  const int64_t contrast = int64_t{m_Param.contrast} - 256;
  // These values travel in 16-bit lanes. A magnitude of at most 32767 still fits unsigned once
  // doubled (65534), which the multiplications in ToneWords depend on.
  if (std::llabs(contrast) > 32767 || m_Param.level_offset < INT16_MIN || m_Param.level_offset > INT16_MAX ||
      m_Param.contrast_center < 0 || m_Param.contrast_center > 65535)
    return;
  for (int j = 0; j < 3; ++j) {
    m_Lanes.negative[j] = 0;
    for (int lane = 0; lane < 32; ++lane) {
      // Three-word pixels run on across vectors, so vector 1 begins at word 32, which is red (32 %
      // 3 = 2). The fourth word of a wider pixel has no channel and gets a shift of 0.
      const int channel = words == 3 ? (j * 32 + lane) % 3 : lane % 4;
      const int64_t x = channel < 3 ? shift[channel] : 0;
      if (std::llabs(x) > 32767) return;
      m_Lanes.shift2[j][lane] = static_cast<uint16_t>(std::llabs(x) * 2);
      m_Lanes.sign[j][lane] = static_cast<int16_t>(x < 0 ? -1 : 1);
      if (x < 0) m_Lanes.negative[j] |= 1u << lane;
    }
  }
  m_Lanes.level = static_cast<uint16_t>(m_Param.level_offset);
  m_Lanes.contrast2 = static_cast<uint16_t>(std::llabs(contrast) * 2);
  m_Lanes.gainBase = contrast < 0 ? 257 : 256;
  m_Lanes.gainFlip = contrast < 0 ? 0xFFFF : 0;
  m_Lanes.centre = static_cast<uint16_t>(m_Param.contrast_center);
  // The form is used only where it gives every entry of the three tables; the fourth word of
  // a pixel must come back as it was.
  uint16_t check[32 * 4];
  // Runs all 4096 inputs through the chosen form in 128 steps and compares each colour word with
  // the tables, so enabling it cannot change a result within the scale. The filler in the fourth
  // word lies above 4095, which also shows that such a value neither stops a step nor gets
  // altered.
  for (int32_t from = 0; from < 4096; from += 32) {
    for (int32_t i = 0; i < 32; ++i)
      for (int32_t k = 0; k < words; ++k) check[i * words + k] = static_cast<uint16_t>(k < 3 ? from + i : 0xA5C3);
    if (vekfcmy::ToneLanes(form, words, m_Lanes, check, 32) != 32) return;
    for (int32_t i = 0; i < 32; ++i)
      for (int32_t k = 0; k < words; ++k)
        if (check[i * words + k] != (k < 3 ? m_Lut[k][from + i] : 0xA5C3)) return;
  }
  m_LanesOn = form;
#else
  (void)shift;
#endif
}

int16_t VekFCMY3::FilteringLine(void* pixels, int32_t count) {
  if (!m_Effective || pixels == nullptr || count <= 0) return 0;
  uint16_t* p = static_cast<uint16_t*>(pixels);
  const int32_t words = m_PixelBytes / 2;
#if VEKF_CMY_LANES
  if (m_LanesOn != 0) {
    // 32 (or 16) pixels at a time while their colour values are all within the tables; a step
    // with one above goes through the pixel form below, as does the rest of the line.
    const int32_t step = m_LanesOn == 2 ? 32 : 16;
    int32_t done = 0;
    while (count - done >= step) {
      // For 100 pixels in steps of 32 with pixel 40 out of range, the lanes do 0..31 and stop,
      // FilterPixels does 32..63, the lanes do 64..95, and the last four follow after the loop.
      // When the lanes stop merely because less than a step is left, the inner test skips
      // FilterPixels. Every pass advances by at least one step, so the loop ends.
      done += vekfcmy::ToneLanes(m_LanesOn, words, m_Lanes, p + static_cast<size_t>(words) * done, count - done);
      if (count - done >= step) {
        FilterPixels(p + static_cast<size_t>(words) * done, step, words);
        done += step;
      }
    }
    p += static_cast<size_t>(words) * done;
    count -= done;
  } else if (words == 3 && vekfcmy::HasSixteen()) {
    // Sixteen pixels at a time while their values are all within the tables; a sixteen with
    // one above goes through the pixel form below.
    int32_t done = 0;
    // This route serves three-word pixels whose record the arithmetic form refused, such as one
    // with a shadow lift, because the tables already contain it. Four-word pixels without an
    // arithmetic form go straight to FilterPixels.
    while (count - done >= 16) {
      done += vekfcmy::LookSixteen(&m_Lut[0][0], p + size_t{3} * done, count - done);
      if (count - done >= 16) {
        FilterPixels(p + size_t{3} * done, 16, 3);
        done += 16;
      }
    }
    p += size_t{3} * done;
    count -= done;
  }
#endif
  FilterPixels(p, count, words);
  return 0;
}

void VekFCMY3::FilterPixels(uint16_t* p, int32_t count, int32_t words) const {
  // One pass: values in range through the tables, the rare larger ones computed exactly.
  const uint16_t* lut0 = m_Lut[0];
  const uint16_t* lut1 = m_Lut[1];
  const uint16_t* lut2 = m_Lut[2];
  for (int32_t i = 0; i < count; ++i, p += words) {
    const uint16_t b = p[0], g = p[1], r = p[2];
    // 4095 has all twelve low bits set, so the combined value stays within it exactly when all
    // three channels do.
    if ((b | g | r) <= 4095) {
      p[0] = lut0[b];
      p[1] = lut1[g];
      p[2] = lut2[r];
      continue;
    }
    // Channels are decided separately, so one large value does not keep the others from their
    // tables. Above 4095 the shift has no weight, and m_Offset's last entry is likewise 0; level
    // offset, contrast and lift still apply through Tone.
    for (int k = 0; k < 3; ++k)
      p[k] = p[k] <= 4095 ? m_Lut[k][p[k]] : static_cast<uint16_t>(Tone(m_Param, p[k], m_Offset[k][4095], true));
  }
}

// Reduces the 12-bit tables to 8-bit ones. A null blue means nothing is filled at all, while a
// null green or red skips just that table.
int16_t VekFCMY3::GetFilteringLUT(unsigned char* blue, unsigned char* green, unsigned char* red,
                                  const VekFPixel24to48* in, const VekFPixel48to24* out) const {
  if (blue == nullptr) return 0;
  unsigned char* tables[3] = {blue, green, red};
  for (int k = 0; k < 3; ++k) {
    if (tables[k] == nullptr) continue;
    for (int32_t b = 0; b < 256; ++b) {
      // Without a conversion table, a byte maps to the middle of its sixteen steps: 100 becomes
      // 1607, and an unchanged 1607 shifts back to 100. Results above 4087 become 255, since
      // larger ones would not fit a byte after the shift.
      const uint32_t wide = in != nullptr ? in->m_Tbl[k][b] : static_cast<uint32_t>(b * 16 + 7);
      const uint32_t mapped = m_Lut[k][wide & 4095];
      tables[k][b] = out != nullptr ? out->Convert(k, mapped) : static_cast<unsigned char>(mapped > 4087 ? 255 : mapped >> 4);
    }
  }
  return 0;
}

// For pixels of four bytes, the last of which is left alone. The small tables are rebuilt on each
// call because the two conversions may differ between calls; they come from m_Lut, so Open must
// have run.
int16_t VekFCMY3::FilteringLine32(void* pixels, int32_t count, const VekFPixel24to48* in, const VekFPixel48to24* out) {
  if (!m_Effective || pixels == nullptr || count <= 0) return 0;
  unsigned char lut[3][256];
  GetFilteringLUT(lut[0], lut[1], lut[2], in, out);
  unsigned char* p = static_cast<unsigned char*>(pixels);
  for (int32_t i = 0; i < count; ++i, p += 4) {
    p[0] = lut[0][p[0]];
    p[1] = lut[1][p[1]];
    p[2] = lut[2][p[2]];
  }
  return 0;
}

void VekFCMY3::DeleteDebugStr() { m_DebugStr.DeleteFunc(); }

// Null clears the log and an empty text changes nothing. The joined text is complete before the
// swap, so when memory runs out the old log survives and the addition is dropped.
void VekFCMY3::AppendDebugStr(const char* text) {
  if (text == nullptr) {
    DeleteDebugStr();
    return;
  }
  const size_t add = std::strlen(text);
  if (add == 0) return;
  const char* old = m_DebugStr.GetPtr();
  const size_t have = old != nullptr ? std::strlen(old) : 0;
  VekZBuffer<char> joined;
  char* p = joined.NewFunc(static_cast<int32_t>(have + add + 1), 1);
  if (p == nullptr) return;
  if (have != 0) std::memcpy(p, old, have);
  std::memcpy(p + have, text, add + 1);
  m_DebugStr.Swap(joined);
}

// The format may use up to four %d, filled in order; surplus arguments are ignored. The formatted
// text is cut at 511 characters.
void VekFCMY3::AppendDebugStr(const char* format, int32_t a, int32_t b, int32_t c, int32_t d) {
  char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, a, b, c, d);
#pragma GCC diagnostic pop
  AppendDebugStr(text);
}

// Measures the image and writes a proposed record to param, which may be null. The callback is
// called for rows from the top down. Errors are -1 for a null source, the pixel depth status and
// -10003 for no memory; they leave param untouched.
int16_t VekFCMY3::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  using namespace vekfcmy;
  DeleteDebugStr();
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  _VekFCMYParam out;
  MakeNoEffectParam(&out);
  const int32_t width = src->width, height = src->height;
  // Below 30 pixels either way, blocks would be under two pixels wide or high. The neutral record
  // is returned without calling the callback.
  if (width <= 29 || height <= 29) {
    if (param != nullptr) std::memcpy(param, &out, sizeof out);
    return 0;
  }
  std::memset(m_Blocks, 0, sizeof m_Blocks);
  std::memset(&m_Brightest, 0, sizeof m_Brightest);
  std::memset(&m_Darkest, 0, sizeof m_Darkest);
  m_MeanB = m_MeanG = m_MeanR = 0;
  m_MeanL = 0;
  m_ImportanceSum = 0;
  m_MeanImportance = 0;
  const _VekFCMYAutoCorrectControl3& k = m_Control;

  // Steps: explicit ones no larger than a block, so that every block is sampled.
  int32_t sx = m_StepX, sy = m_StepY;
  if (sx < 1) sx = std::clamp(m_TargetWidth > 0 ? width / m_TargetWidth : 16, 1, 16);
  if (sy < 1) sy = std::clamp(m_TargetHeight > 0 ? height / m_TargetHeight : 16, 1, 16);
  // A width of 100 limits a step of 16 to 100 / 15 = 6, so no block column is jumped over and left
  // empty.
  sx = std::min(sx, width / 15);
  sy = std::min(sy, height / 15);
  const int32_t words = src->bits / 16;
  const size_t lineBytes = (static_cast<size_t>(width) * (src->bits / 8) + 3) / 4 * 4;
  std::vector<uint16_t> line;
  try {
    // Zero-filled, so without a callback the image counts as black.
    line.assign(lineBytes / 2, 0);
  } catch (...) {
    return -10003;
  }
  for (int32_t y = 0; y < height; y += sy) {
    const int32_t row = static_cast<int32_t>(int64_t{y} * 15 / height);
    if (func != nullptr) func(context, line.data());
    for (int32_t x = 0; x < width; x += sx) {
      Block& b = m_Blocks[row * 15 + static_cast<int32_t>(int64_t{x} * 15 / width)];
      const uint16_t* p = line.data() + static_cast<size_t>(x) * words;
      b.b += p[0];
      b.g += p[1];
      b.r += p[2];
      ++b.count;
      if (x > 0) {
        // Detail is measured against the immediate left neighbour even when the step is larger, so
        // it does not depend on the sampling step. The first pixel of a row has no neighbour and
        // adds nothing.
        const uint16_t* l = p - words;
        b.detailSum += std::abs(p[0] - l[0]) + std::abs(p[1] - l[1]) + std::abs(p[2] - l[2]);
      }
    }
    // Skipped rows are still requested, with a null destination, so the source advances row by
    // row. The callback has to accept null.
    for (int32_t skip = y + 1; skip < y + sy && skip < height; ++skip)
      if (func != nullptr) func(context, nullptr);
  }

  int64_t preB = 0, preG = 0, preR = 0;
  int32_t preCount = 0;
  for (Block& b : m_Blocks) {
    const int64_t count = b.count > 0 ? b.count : 1;
    b.b /= count;
    b.g /= count;
    b.r /= count;
    b.brightness = Brightness(b.b, b.g, b.r);
    // Relates differences to brightness, so the same difference counts about twice as much in
    // black as in white. A spread of 300 at brightness 1000 gives 300 * 4087 / 2543 = 482. The
    // constant part keeps the divisor above zero.
    const uint32_t n = static_cast<uint32_t>(b.brightness) / 2 + 2043;
    b.chroma = static_cast<int32_t>(static_cast<uint64_t>(Spread(b.b, b.g, b.r)) * 4087 / n);
    b.detail = static_cast<int32_t>(static_cast<uint64_t>(b.detailSum / 3 / count) * 4087 / n);
    if (b.chroma < k.grey_chroma && b.brightness > k.grey_level) {
      preB += b.b;
      preG += b.g;
      preR += b.r;
      ++preCount;
    }
  }
  int64_t dB = 0, dG = 0, dR = 0;
  if (preCount == 0) {
    AppendDebugStr("Color Correct PreScan: ");
    AppendDebugStr(kNotApplied);
    AppendDebugStr("\n");
  } else {
    const int64_t pB = preB / preCount, pG = preG / preCount, pR = preR / preCount;
    AppendDebugStr("Color Correct PreScan: B:%d G:%d R:%d\n", Clip32(pB), Clip32(pG), Clip32(pR), 0);
    // The shifts that would make the average near-grey block neutral: averages of B 2100, G 2000,
    // R 1900 give -100, 0 and 100. They serve the importance below and do not enter the resulting
    // record.
    const int64_t m = (pB + pG + pR) / 3;
    dB = m - pB;
    dG = m - pG;
    dR = m - pR;
  }
  int64_t sumB = 0, sumG = 0, sumR = 0;
  m_Brightest = m_Blocks[0];
  m_Darkest = m_Blocks[0];
  for (int32_t i = 0; i < 225; ++i) {
    Block& b = m_Blocks[i];
    const uint32_t n = static_cast<uint32_t>(b.brightness) / 2 + 2043;
    const int64_t c2 = static_cast<int64_t>(static_cast<uint64_t>(Spread(b.b + dB, b.g + dG, b.r + dR)) * 4087 / n);
    // Detail and cast-corrected chroma, weighted by position. Detail 100 at weight 256 and chroma
    // 50 at weight 128 in a block of weight 256 give 32000 * 256 / 65536 + 1 = 126. The added 1
    // lets a flat grey block still count in the means.
    b.importance = Clip32((int64_t{b.detail} * k.detail_weight + c2 * k.chroma_weight) * kBlockWeight[i / 15][i % 15] / 65536 + 1);
    sumB += b.b * b.importance;
    sumG += b.g * b.importance;
    sumR += b.r * b.importance;
    m_ImportanceSum += b.importance;
    if (b.brightness > m_Brightest.brightness) m_Brightest = b;
    if (b.brightness < m_Darkest.brightness) m_Darkest = b;
  }
  m_MeanB = Div(sumB, m_ImportanceSum);
  m_MeanG = Div(sumG, m_ImportanceSum);
  m_MeanR = Div(sumR, m_ImportanceSum);
  m_MeanL = Brightness(m_MeanB, m_MeanG, m_MeanR);
  m_MeanImportance = Clip32(m_ImportanceSum / 225);

  auto finish = [&]() {
    if (param != nullptr) std::memcpy(param, &out, sizeof out);
    return int16_t{0};
  };
  // An image with too little range between its brightest and darkest blocks keeps the neutral
  // record.
  if (int64_t{m_Brightest.brightness} - m_Darkest.brightness <= k.min_spread) {
    AppendDebugStr("Correct: ");
    AppendDebugStr(kNotApplied);
    AppendDebugStr("\n");
    return finish();
  }

  // Brightness.
  int64_t brightness = 0;
  if (m_MeanL < k.bright_low) {
    brightness = int64_t{k.bright_low} - m_MeanL;
    AppendDebugStr("Brightness Correct(1st:Up): Brightness=%d\n", Clip32(brightness), 0, 0, 0);
    int64_t hmax = 0;
    const int64_t bar = int64_t{m_MeanImportance} * k.highlight_weight / 256;
    for (const Block& b : m_Blocks)
      if (b.importance > bar) hmax = std::max(hmax, std::min<int64_t>(4087, Div(int64_t{b.detail} * 256, k.highlight_detail) + b.brightness));
    // Leaves no more lift than the important highlights have room for: a shortfall of 400 with
    // hmax 3900 becomes 187. Since hmax is capped at 4087, the room cannot turn negative and a
    // lift cannot become a darkening.
    brightness = std::min(brightness, 4087 - hmax);
    AppendDebugStr("Brightness Correct(2nd:");
    AppendDebugStr(kHighlightGuard);
    AppendDebugStr("): Brightness=%d\n", Clip32(brightness), 0, 0, 0);
  } else if (m_MeanL > k.bright_high) {
    brightness = int64_t{k.bright_high} - m_MeanL;
    AppendDebugStr("Brightness Correct(1st:Down): Brightness=%d\n", Clip32(brightness), 0, 0, 0);
  }
  out.brightness = Clamp(brightness * k.bright_gain / 256, k.bright_min, std::max(k.bright_min, k.bright_max));
  AppendDebugStr("Brightness Correct(Final): Brightness=%d\n", out.brightness, 0, 0, 0);
  // The brightness has to be in m_Param before the predictions below, so that contrast is judged
  // on the already shifted image.
  m_Param = out;

  // Contrast, measured on the predicted outputs of the brightest and darkest blocks.
  const int64_t diff = int64_t{Predict(Clip32(int64_t{m_Brightest.brightness} + m_Brightest.detail))} -
                       Predict(Clip32(int64_t{m_Darkest.brightness} - m_Darkest.detail));
  // The predicted range in 256ths of 4087: a difference of 2000 gives 125. With a lower bound of
  // 200 the contrast becomes 200 * 256 / 126 = 406, where the added 1 prevents division by zero
  // for a range of 0.
  const int64_t cm = diff * 256 / 4087;
  AppendDebugStr("Contrast Correct(1st): diff=%d, contrast=%d\n", Clip32(diff), Clip32(cm), 0, 0);
  int64_t contrast = 256;
  if (cm < k.contrast_low) {
    // A measured contrast of -1 would divide by zero: the contrast then stays 256.
    if (cm != -1) contrast = int64_t{k.contrast_low} * 256 / (cm + 1);
    AppendDebugStr("Contrast Correct(2nd:Up): contrast=%d\n", Clip32(contrast), 0, 0, 0);
  } else if (cm > k.contrast_high) {
    contrast = int64_t{k.contrast_high} * 256 / (cm + 1);
    AppendDebugStr("Contrast Correct(2nd:Down): contrast=%d\n", Clip32(contrast), 0, 0, 0);
  }
  // Mixes the computed contrast with the neutral 256. A gain of 128 takes half of the change: 406
  // becomes 331 before the limits apply.
  out.contrast = Clamp((int64_t{k.contrast_gain} * contrast + (256 - int64_t{k.contrast_gain}) * 256) / 256, k.contrast_min,
                       std::max(k.contrast_min, k.contrast_max));
  AppendDebugStr("Contrast Correct(Final): contrast=%d\n", out.contrast, 0, 0, 0);

  // Contrast centre: the brightness-shifted mean (m_Param's contrast is still 256).
  out.contrast_center = Clip32(int64_t{Predict(m_MeanL)} + k.center_offset);
  AppendDebugStr("Contrast Center: contrast_center=%d\n", out.contrast_center, 0, 0, 0);
  // From here on predictions include contrast and centre, so the grey blocks are chosen by their
  // corrected brightness, while the averages taken from them remain the measured values.
  m_Param = out;

  // Colour cast, from the near-neutral bright blocks.
  int64_t greyB = 0, greyG = 0, greyR = 0;
  int32_t grey = 0;
  for (const Block& b : m_Blocks)
    if (b.chroma < k.grey_chroma && Predict(b.brightness) > k.grey_level) {
      greyB += b.b;
      greyG += b.g;
      greyR += b.r;
      ++grey;
    }
  AppendDebugStr("Color Correct: Selected block count=%d/%d\n", grey, 225, 0, 0);
  // Too few grey blocks say little about a cast. At 10 percent the bound is 2250 / 100 = 22, so at
  // least 23 blocks are needed.
  if (grey > int64_t{k.grey_percent} * 225 / 100) {
    const int64_t bs = greyB / grey, gs = greyG / grey, rs = greyR / grey;
    AppendDebugStr("Color Correct: Selected block avarage=(B:%d G:%d R:%d)\n", Clip32(bs), Clip32(gs), Clip32(rs), 0);
    const int64_t mean = (rs + bs + gs) / 3;
    // A channel above the mean gets a positive amount of its complementary ink, which Open
    // subtracts. Averages B 1900, G 2000, R 2100 at gain 256 without offsets give cyan 100,
    // magenta 0 and yellow -100, so red goes down by 100 and blue up by 100.
    out.cyan = Clip32((rs - mean) * k.color_gain / 256 + k.cyan_offset);
    out.magenta = Clip32((gs - mean) * k.color_gain / 256 + k.magenta_offset);
    out.yellow = Clip32((bs - mean) * k.color_gain / 256 + k.yellow_offset);
    AppendDebugStr("Color Correct: (C:%d M:%d Y:%d)\n", out.cyan, out.magenta, out.yellow, 0);
  } else {
    AppendDebugStr("Color Correct: ");
    AppendDebugStr(kNotApplied);
    AppendDebugStr("\n");
  }

  // Shadow lift.
  if (k.black_max > 0 && k.black_percent_low < k.black_percent_high) {
    int32_t dark = 0;
    for (const Block& b : m_Blocks) dark += b.brightness < 512 ? 1 : 0;
    const int32_t percent = dark * 100 / 225;
    int64_t lift = 0;
    if (percent > k.black_percent_low) {
      // The lift grows in proportion between the two percentages and then stays at black_max. With
      // bounds 10 and 30, a maximum of 200 and 20 percent dark blocks it is 100.
      lift = std::min<int64_t>(k.black_max, (int64_t{percent} - k.black_percent_low) * k.black_max /
                                                (int64_t{k.black_percent_high} - k.black_percent_low));
      out.black_contrast = Clip32(lift);
      out.black_contrast_mid = Clip32(lift * k.black_mid_percent / 100);
      out.black_contrast_high = Clip32(lift * k.black_high_percent / 100);
    }
    AppendDebugStr("Black Contrast: (Percent=%d, black_contrast=%d)\n", percent, Clip32(lift), 0, 0);
  } else {
    AppendDebugStr("Black Contrast: ");
    AppendDebugStr(kNotApplied);
    AppendDebugStr("\n");
  }
  // The complete record is in param alone: m_Param was last set before the colour and shadow
  // values were found.
  return finish();
}
