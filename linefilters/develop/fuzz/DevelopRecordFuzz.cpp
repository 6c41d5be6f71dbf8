// Feeds hostile parameter records and mosaics to the line develop engine: Open on a record whose
// counts, levels, points, curves, matrices, gammas, stage switches and output modes come from
// the input, then every line through GetLine or GetLine64. Layout of an input: a byte cursor
// read field by field (missing bytes read as 0), the rest of the input the mosaic's samples as
// little-endian 16-bit words (repeated as needed).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VekFDevelop.h"

namespace {

// Each read takes the next byte and stops advancing at the end, so at never exceeds size and a
// short input still fills the whole record, with zeros for the fields it doesn't reach.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t U8() { return at < size ? data[at++] : 0; }
  int32_t I8() { return static_cast<int8_t>(U8()); }
  int32_t U16() { return U8() | U8() << 8; }
  int32_t I16() { return static_cast<int16_t>(U16()); }
  // A signed byte in sixteenths: -8.0 to 7.9375, so zero and negative factors turn up as readily
  // as ordinary ones.
  double Small() { return I8() / 16.0; }
};

// Holds only a view of the input bytes; next is the line the following Pull delivers.
struct Mosaic {
  const uint8_t* data;
  size_t size;
  int32_t width;
  int32_t height;
  int32_t next = 0;
  static int16_t Pull(void* context, void* line) {
    auto* m = static_cast<Mosaic*>(context);
    // Reading past the last line is reported as a failed read, which the engine has to pass on or
    // cope with.
    if (m->next >= m->height) return -1;
    auto* px = static_cast<_VEKZPIXEL48*>(line);
    for (int32_t x = 0; x < m->width; ++x) {
      // The byte offset wraps at size, so a few bytes fill the whole mosaic. With 5 bytes left,
      // pixel 2 has k = 4 and takes bytes 4 and 0, which shifts the byte pairs on the next round.
      const size_t k = (static_cast<size_t>(m->next) * m->width + x) * 2;
      // The size test also keeps the modulo from dividing by zero when the record has used up the
      // input.
      const uint16_t v = m->size < 2 ? 0 : static_cast<uint16_t>(m->data[k % m->size] | m->data[(k + 1) % m->size] << 8);
      px[x] = _VEKZPIXEL48{v, v, v};
    }
    ++m->next;
    return 0;
  }
};

}  // namespace

// The order of the reads is the input format: a read added or moved here changes what the later
// bytes of saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor c{data, size};
  const int32_t w = 1 + c.U8() % 24, h = 1 + c.U8() % 12;
  static const int32_t kBinning[] = {1, 2, 4, 3, 0};
  _VekFDevelopParam p;
  p.half_resolution = kBinning[c.U8() % 5];
  p.develop_method = c.U8() % 6;
  p.refine_count = c.U8() % 7;
  p.nr_level = c.U8() % 5;
  p.raw_sharp = c.I8();
  p.tmc.method = c.U8() % 6;
  p.tmc.fact = c.I8();
  p.tmc.fact2 = c.I16();
  p.tmc.fact_gb = c.I16();
  // The count is 0 to 34 and is kept as read, while the loop below stops at kMaxPoints so that the
  // harness itself writes inside the table.
  p.point_count = c.U8() % 35;
  for (int32_t ch = 0; ch < 3; ++ch) {
    p.black_level[ch] = c.U16() - 100;
    p.white_level[ch] = c.U16() + c.U8() * 256;
    p.saturation[ch] = c.I16() * 3;
    // Points are neither sorted nor made distinct: the first coordinate is 0 to 4199 in any order,
    // the second any signed 16-bit value.
    for (int32_t j = 0; j < p.point_count && j < _VekFDevelopParam::kMaxPoints; ++j)
      p.points[ch][j] = {c.U16() % 4200, c.I16()};
  }
  // When the bit is clear the branch takes no bytes and leaves these fields as constructed.
  if (c.U8() & 1) {
    const int32_t n = 2 + c.U8() % 3;
    _VEKZVECTOR2 pts[4];
    for (int32_t j = 0; j < n; ++j) pts[j] = {c.Small(), c.Small()};
    p.nonlinear.m_LineG.SetPoint(pts, n, 1);
    p.red_gain = c.Small();
    p.blue_gain = c.Small();
    p.brightness = c.Small();
  }
  // The count runs to 17 although three matrices are filled, so it is not tied to the data below.
  p.matrix_count = c.U8() % 18;
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t i = 0; i < 9; ++i) {
      p.matrices[k].At(i) = c.Small();
      p.matrix_ranges[k].At(i) = c.Small();
    }
  if (c.U8() & 1) {
    p.shading.red_count = 2;
    p.shading.red_points[0] = {0.0, 1.0};
    p.shading.red_points[1] = {1.0, 1.0 + c.Small()};
  }
  p.red_scale = 1.0 + c.I8() / 500.0;
  p.blue_scale = 1.0 + c.I8() / 500.0;
  p.ol_noise_cut = c.U8() & 1;
  for (int32_t& v : p.noise_cut) v = c.I16();
  p.color_correct = c.U8() & 1;
  p.sharp_amount = c.I8();
  p.sharp_size = c.U8() % 12;
  p.sharp_min_level = c.I8();
  p.sharp_max_level = c.I16();
  for (int32_t& v : p.sharp_extra) v = c.I16();
  p.sharp_ycc = c.U8() & 1;
  p.dot_gain_on = c.U8() & 1;
  p.dot_gain = c.I16();
  p.color_clip = c.U8() & 1;
  p.color_clip_ex = c.U8() & 1;
  p.clip_low_fact = c.I16();
  p.clip_high_fact = c.I16();
  // Small can return -1.0 (byte 0xF0), so a gamma of exactly 0 and negative gammas down to -7 are
  // among the inputs.
  p.raw_gamma = 1.0 + c.Small();
  p.color_gamma = 1.0 + c.Small();
  for (double& g : p.output_gamma) g = 0.2 + c.U8() / 32.0;
  p.use_tone_tables = c.U8() & 1;
  const uint16_t tone = static_cast<uint16_t>(c.U16());
  // The ramp wraps at 16 bits: with tone 65530, entry 2 is 65536 and becomes 0, so a table may
  // fall as well as rise.
  for (auto& table : p.tone_tables)
    for (int32_t i = 0; i < _VekFDevelopParam::kToneEntries; ++i) table[i] = static_cast<uint16_t>(tone + i * 3);
  p.diag_mode = c.U8() % 8;
  const bool wide = c.U8() & 1;

  const size_t rest = c.at < size ? size - c.at : 0;
  // The source is larger than the output by the binning factor, with 0 counted as 1: 24 x 12 at
  // factor 4 needs 96 x 48 samples. The info below carries the output size.
  Mosaic mosaic{data + c.at, rest, w * (p.half_resolution > 0 ? p.half_resolution : 1),
                h * (p.half_resolution > 0 ? p.half_resolution : 1)};
  VekFDevelop engine;
  engine.Init(nullptr);
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = 48;
  // Open may refuse a record, and a line may fail: both simply end the run, since only a crash or
  // a sanitizer report counts as a finding. End follows in either case.
  if (engine.Open(&info, nullptr, &Mosaic::Pull, &p) == 0) {
    std::vector<_VEKZPIXEL64> line(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      const int16_t status = wide ? engine.GetLine64(&mosaic, line.data()) : engine.GetLine(&mosaic, line.data());
      if (status != 0) break;
    }
  }
  engine.End();
  return 0;
}
