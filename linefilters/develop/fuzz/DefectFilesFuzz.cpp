// Feeds hostile bytes to the calibrated defect stage's three file readers, then measures and
// calibrates a small mosaic with what they read. Layout of an input: three length bytes a, b, c;
// a bytes of flaw file, b bytes of seam-column file, c bytes of flat-target file; then the
// mosaic's width and height bytes, a flag byte (bit 0 pass 0 and 1, bit 1 pass 2, bit 2 a dark
// pass, bit 3 a seam pass, bit 4 dark, bit 5 seam correction, bit 6 a header), the header's
// sensitivity byte and exposure double, and the samples (repeated as needed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "VekFDevelopDefect.h"
#include "VekZStorageMemory.h"

namespace {

using Param = _VekFDevelopDefectParam;
constexpr int32_t kMaxWidth = 40, kMaxHeight = 9;

// The record is 88 MB: allocated once, and between inputs only its head and the rows a small
// mosaic reaches are reset.
Param& FreshRecord() {
  static const std::unique_ptr<Param> record = [] {
    std::unique_ptr<Param> r(new Param);
    VekFDevelopDefect::MakeDefaultParamStatic(r.get());
    return r;
  }();
  static const std::unique_ptr<Param> defaults = [] {
    std::unique_ptr<Param> d(new Param);
    VekFDevelopDefect::MakeDefaultParamStatic(d.get());
    return d;
  }();
  std::memcpy(static_cast<void*>(record.get()), defaults.get(), offsetof(Param, stitch_sample));
  std::memset(record->stitch_sample, 0, sizeof record->stitch_sample[0] * kMaxHeight);
  std::memset(record->pixel_table, 0, sizeof record->pixel_table[0] * kMaxHeight);
  return *record;
}

struct Source {
  const std::vector<_VEKZPIXEL48>* lines;
  int32_t width;
  int32_t height;
  int32_t next = 0;
  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<Source*>(context);
    if (s->next >= s->height) __builtin_trap();  // a pass or the window read beyond the frame
    std::memcpy(line, s->lines->data() + static_cast<size_t>(s->next++) * s->width, s->width * sizeof(_VEKZPIXEL48));
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t at = 3;
  size_t lengths[3];
  for (int32_t k = 0; k < 3; ++k) {
    lengths[k] = std::min<size_t>(data[k], size - at);
    at += lengths[k];
  }
  Param& p = FreshRecord();
  const uint8_t* part = data + 3;
  int16_t (*const readers[3])(VekZStorage&, Param*) = {&VekFDevelopDefect::ReadFromParameterFile,
                                                         &VekFDevelopDefect::ReadFromSFile,
                                                         &VekFDevelopDefect::ReadFromRFile};
  for (int32_t k = 0; k < 3; ++k) {
    VekZStorageMemBrowse storage(part, static_cast<uint32_t>(lengths[k]));
    const int16_t status = readers[k](storage, &p);
    if (status != 0 && status != -1) __builtin_trap();
    part += lengths[k];
  }
  if (p.flaw_count < 0 || p.flaw_count > Param::kMaxFlaws) __builtin_trap();

  const uint8_t* rest = data + at;
  const size_t restSize = size - at;
  auto byte = [&](size_t k) -> uint8_t { return k < restSize ? rest[k] : 0; };
  const int32_t width = 1 + byte(0) % kMaxWidth, height = 1 + byte(1) % kMaxHeight;
  const uint8_t flags = byte(2);
  _VekFDevelopKyoceraHeader header{};
  header.sensitivity = byte(3);
  uint8_t exposure[8];
  for (int32_t k = 0; k < 8; ++k) exposure[k] = byte(4 + k);
  std::memcpy(&header.exposure, exposure, sizeof exposure);
  std::vector<_VEKZPIXEL48> lines(static_cast<size_t>(width) * height);
  const size_t samples = restSize > 12 ? restSize - 12 : 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    const uint16_t v = samples == 0 ? 0 : static_cast<uint16_t>(rest[12 + k % samples] * 257u);
    lines[k] = {v, v, v};
  }

  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = width;
  info.height = info.image_height = height;
  info.bits = 48;
  const _VekFDevelopKyoceraHeader* h = (flags & 0x40) != 0 ? &header : nullptr;
  std::vector<int32_t> passes;
  if (flags & 1) passes.insert(passes.end(), {0, 1});
  if (flags & 2) passes.push_back(2);
  if (flags & 4) passes.push_back(3 + byte(1) % 6);
  if (flags & 8) passes.push_back(9 + byte(0) % 3);
  for (int32_t pass : passes) {
    VekFDevelopDefect stage;
    Source source{&lines, width, height};
    if (stage.Scan(&info, &Source::Pull, &source, &p, pass, h) != 0) __builtin_trap();
  }
  p.dark_enable = (flags >> 4) & 1;
  p.stitch_enable = (flags >> 5) & 1;

  VekFDevelopDefect stage;
  Source source{&lines, width, height};
  std::vector<_VEKZPIXEL48> out(static_cast<size_t>(width));
  if (stage.Open(&info, nullptr, &Source::Pull, &p, h) != 0) __builtin_trap();
  for (int32_t y = 0; y < height; ++y)
    if (stage.GetLine(&source, out.data()) != 0) __builtin_trap();
  stage.Close();
  stage.End();
  return 0;
}
