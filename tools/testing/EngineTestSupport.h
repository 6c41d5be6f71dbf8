// What the line develop engine's tests share (linefilters/develop and the tests that set the
// engine beside the develop chain): a raw line source keeping the raw readers' contract, the
// engine run over a mosaic, and the numpy models of linefilters/develop/tests/model/engine_model.py.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VekFDevelop.h"

namespace enginetest {

// Serves a mosaic as the raw readers do: `width` x half_resolution 48-bit pixels a line, the
// sample in all three words; -1 after the last line. Counts the lines it served.
struct RawSource {
  int32_t width = 0;  // raw pixels a line
  int32_t height = 0;
  std::vector<uint16_t> samples;
  int32_t next = 0;
  int16_t failAt = -1;  // line at which it returns failStatus instead
  int16_t failStatus = -7;

  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<RawSource*>(context);
    if (s->next == s->failAt) return s->failStatus;
    if (s->next >= s->height) return -1;
    auto* px = static_cast<_VEKZPIXEL48*>(line);
    for (int32_t x = 0; x < s->width; ++x) {
      const uint16_t v = s->samples[static_cast<size_t>(s->next) * s->width + x];
      px[x] = _VEKZPIXEL48{v, v, v};
    }
    ++s->next;
    return 0;
  }
};

// The source record of an output image of w x h pixels.
inline _VekFImageInfo EngineInfo(int32_t w, int32_t h) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = 48;
  return info;
}

// The BL configuration: bilinear fill, no sharpening or noise stages, no matrix, no
// highlight redistribution, output gamma 1, raw levels 0 .. white.
inline void ConfigureBL(_VekFDevelopParam* p, int32_t white) {
  VekFDevelop::MakeDefaultParamStatic(p);
  p->develop_method = 1;
  p->raw_sharp = 0;
  p->nr_level = 0;
  p->color_clip = 0;
  for (int32_t c = 0; c < 3; ++c) {
    p->white_level[c] = white;
    p->output_gamma[c] = 1.0;
  }
}

// Develops a w x h mosaic (the output size; the raw lines are half_resolution times that) with
// the record through GetLine64; the 64-bit pixels, or empty with *status.
inline std::vector<_VEKZPIXEL64> Develop64(RawSource& src, int32_t w, int32_t h, const _VekFDevelopParam& p,
                                           int16_t* status) {
  VekFDevelop engine;
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(w, h);
  _VekFDevelopParam copy = p;
  std::vector<_VEKZPIXEL64> out(static_cast<size_t>(w) * h);
  *status = engine.Open(&info, nullptr, &RawSource::Pull, &copy);
  for (int32_t y = 0; y < h && *status == 0; ++y) *status = engine.GetLine64(&src, &out[static_cast<size_t>(y) * w]);
  engine.End();
  if (*status != 0) out.clear();
  return out;
}

}  // namespace enginetest

#include <fstream>
#include <iterator>

#include "TestFolders.h"
#include "TestSkip.h"

namespace enginetest {

// Jobs for tests/model/engine_model.py, run in one go through the system's numpy python.
class EngineModel {
 public:
  explicit EngineModel(std::string tag) : m_tag(std::move(tag)) {}

  size_t Add(const std::string& stage, int32_t width, int32_t height, int32_t words, const void* in, size_t bytes) {
    const size_t index = m_jobs.size();
    const std::string base = Folder() + "/" + m_tag + "_" + std::to_string(index);
    std::ofstream(base + ".in", std::ios::binary).write(static_cast<const char*>(in), static_cast<std::streamsize>(bytes));
    m_jobs.push_back(stage + " " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(words) +
                     " " + base + ".in " + base + ".out");
    return index;
  }

  bool Run() const {
    const std::string jobs = Folder() + "/" + m_tag + ".jobs";
    {
      std::ofstream f(jobs);
      for (const std::string& j : m_jobs) f << j << "\n";
    }
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/linefilters/develop/tests/model/engine_model.py' '" + jobs + "'";
    return std::system(command.c_str()) == 0;
  }

  std::vector<uint16_t> Result(size_t index) const {
    std::ifstream f(Folder() + "/" + m_tag + "_" + std::to_string(index) + ".out", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
  }

 private:
  // A folder of this process: the shards of a test program run at once.
  static std::string Folder() {
    static const std::string folder =
        tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/engine_model_XXXXXX");
    return folder;
  }
  std::string m_tag;
  std::vector<std::string> m_jobs;
};

}  // namespace enginetest
