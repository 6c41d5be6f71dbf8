// What the calibrated defect stage's tests share: the one record of the process (it is 88 MB),
// frames of samples, headers, and the stage driven over lines in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekFDevelopDefect.h"

namespace defecttest {

// A folder of the process for the files the tests write.
inline std::string FileFolder() {
  static const std::string folder = [] {
    std::string f = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/defect_files_XXXXXX");
    tavrintest::RemoveWhenProcessEnds(f);
    return f;
  }();
  return folder;
}

// The process's record, reset to the defaults. With rows, only the tables' first rows are
// cleared (a test that keeps to them resets the record quickly after one whole reset).
inline _VekFDevelopDefectParam& Record(int32_t rows = _VekFDevelopDefectParam::kTableRows) {
  using Param = _VekFDevelopDefectParam;
  static const std::unique_ptr<Param> record(new Param);
  static const std::unique_ptr<Param> defaults = [] {
    std::unique_ptr<Param> d(new Param);
    VekFDevelopDefect::MakeDefaultParamStatic(d.get());
    return d;
  }();
  if (rows >= Param::kTableRows) {
    VekFDevelopDefect::MakeDefaultParamStatic(record.get());
    return *record;
  }
  std::memcpy(static_cast<void*>(record.get()), defaults.get(), offsetof(Param, stitch_sample));
  std::memset(record->stitch_sample, 0, sizeof record->stitch_sample[0] * rows);
  std::memset(record->pixel_table, 0, sizeof record->pixel_table[0] * rows);
  return *record;
}

// A w x h frame, each sample in all three words.
template <typename F>
std::vector<_VEKZPIXEL48> Flat(int32_t w, int32_t h, F value) {
  std::vector<_VEKZPIXEL48> out(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t v = static_cast<uint16_t>(value(x, y));
      out[static_cast<size_t>(y) * w + x] = {v, v, v};
    }
  return out;
}

// A header with the sensitivity index at offset 56 and the exposure at offset 60.
inline _VekFDevelopKyoceraHeader Header(int32_t sensitivity, double exposure) {
  unsigned char bytes[152] = {};
  bytes[56] = static_cast<unsigned char>(sensitivity);
  std::memcpy(bytes + 60, &exposure, sizeof exposure);
  _VekFDevelopKyoceraHeader h;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}

// Lines from memory; from line failAt on the source fails with -1.
struct Lines {
  const _VEKZPIXEL48* data;
  int32_t width;
  int32_t failAt = -1;
  int32_t next = 0;
  static int16_t Pull(void* context, void* line) {
    auto* m = static_cast<Lines*>(context);
    if (m->next == m->failAt) return -1;
    std::memcpy(line, m->data + static_cast<size_t>(m->next) * m->width, m->width * sizeof(_VEKZPIXEL48));
    ++m->next;
    return 0;
  }
};

inline _VekFImageInfo Info(int32_t w, int32_t h) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = 48;
  return info;
}

inline int16_t RunPass(_VekFDevelopDefectParam& p, const std::vector<_VEKZPIXEL48>& raw, int32_t w, int32_t h,
                       int32_t pass, const _VekFDevelopKyoceraHeader* header, int32_t failAt = -1) {
  VekFDevelopDefect stage;
  Lines lines{raw.data(), w, failAt};
  const _VekFImageInfo info = Info(w, h);
  return stage.Scan(&info, &Lines::Pull, &lines, &p, pass, header);
}

// The frame developed; lanes false: one pixel at a time; wide false: four at a time at most.
inline std::vector<_VEKZPIXEL48> Develop(_VekFDevelopDefectParam& p, const std::vector<_VEKZPIXEL48>& raw, int32_t w,
                                         int32_t h, const _VekFDevelopKyoceraHeader* header, bool lanes = true,
                                         bool wide = true) {
  VekFDevelopDefect stage;
  stage.SetLanes(lanes);
  stage.SetWideLanes(wide);
  Lines lines{raw.data(), w};
  const _VekFImageInfo info = Info(w, h);
  std::vector<_VEKZPIXEL48> out(raw.size());
  EXPECT_EQ(0, stage.Open(&info, nullptr, &Lines::Pull, &p, header));
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(0, stage.GetLine(&lines, &out[static_cast<size_t>(y) * w]));
  stage.Close();
  stage.End();
  return out;
}

}  // namespace defecttest
