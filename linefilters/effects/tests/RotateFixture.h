// Shared helpers of the rotate filter's tests: a pass over an in-memory image (ZoomFixture.h)
// through one kernel, and the runner of the numpy model of the kernels (model/rotate_model.py),
// which takes a batch of jobs in one process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestSkip.h"
#include "VekFRotate.h"
#include "ZoomFixture.h"

// The rotate filter's defaults (linear) with the given flags.
inline _VekFAreaParam RotateParam(double angle, uint32_t flags = 8, void* context = nullptr) {
  _VekFAreaParam p;
  VekFRotate r;
  r.MakeDefaultParam(&p);
  p.angle = angle;
  VekFAreaBase::SetFlags(&p, 0xFFFFFFFFu, flags);
  p.context = context;
  return p;
}

// Lines first .. first + count - 1 of a pass through kernel 1 to 4 (0: GetLine), as ints
// (D pixels of `channels` samples each). *status gets the first non-zero status.
inline std::vector<int32_t> RotateLines(VekFRotate& r, int kernel, int32_t first, int32_t count, int16_t* status) {
  const int32_t D = r.GetDiameterOfPass();
  const int32_t ch = r.GetDstBits() >= 48 ? r.GetDstBits() / 16 : r.GetDstBits() / 8;
  const bool wide = r.GetDstBits() >= 48;
  std::vector<unsigned char> line(static_cast<size_t>(D) * ch * (wide ? 2 : 1));
  std::vector<int32_t> out;
  *status = 0;
  if (first > 0 && r.Skip(first) != first) {
    *status = -1;
    return out;
  }
  for (int32_t y = 0; y < count; ++y) {
    int16_t st = 0;
    switch (kernel) {
      case 1: st = r.GetLine1(nullptr, line.data()); break;
      case 2: st = r.GetLine2(nullptr, line.data()); break;
      case 3: st = r.GetLine3(nullptr, line.data()); break;
      case 4: st = r.GetLine4(nullptr, line.data()); break;
      default: st = r.GetLine(nullptr, line.data()); break;
    }
    if (st != 0) {
      *status = st;
      return out;
    }
    const std::vector<int32_t> v = ZoomUnpack(line, wide ? 16 : 8, line.size() / (wide ? 2 : 1));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// GetPixel over the same lines: -1 in every channel where it gives no pixel.
inline std::vector<int32_t> RotatePixels(VekFRotate& r, int32_t first, int32_t count) {
  const int32_t D = r.GetDiameterOfPass();
  const bool wide = r.GetDstBits() >= 48;
  const int32_t ch = wide ? r.GetDstBits() / 16 : r.GetDstBits() / 8;
  std::vector<int32_t> out;
  for (int32_t y = first; y < first + count; ++y)
    for (int32_t x = 0; x < D; ++x) {
      const unsigned char* p = r.GetPixel(x, y);
      for (int32_t c = 0; c < ch; ++c) {
        if (p == nullptr) {
          out.push_back(-1);
        } else if (wide) {
          uint16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          out.push_back(v);
        } else {
          out.push_back(p[c]);
        }
      }
    }
  return out;
}

// One job of the model.
struct RotateJob {
  int kernel;  // 0: GetPixel
  const ZoomImage* image;
  int32_t D;
  double angle, ox, oy;
  int32_t first, count;
  int32_t blank[4];
  std::vector<int32_t> result;  // filled by RotateModelRun
};

// Runs every job in one model process: false (with the reason) when the model cannot run.
inline bool RotateModelRun(std::vector<RotateJob>& jobs, const std::string& tag, std::string* why) {
  const char* python = tavrintest::NumpyPython();
  if (python == nullptr) {
    *why = "python3 with numpy (Debian python3-numpy) is not available";
    return false;
  }
  const std::string base = std::string(TAVRIN_BINARY_DIR) + "/rotate_model_" + tag + "_" + std::to_string(getpid());
  std::ofstream list(base + ".jobs");
  for (size_t j = 0; j < jobs.size(); ++j) {
    const RotateJob& job = jobs[j];
    const std::string in = base + "_" + std::to_string(j) + ".in", out = base + "_" + std::to_string(j) + ".out";
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(job.image->samples.data()),
            static_cast<std::streamsize>(job.image->samples.size() * sizeof(int32_t)));
    f.close();
    list << job.kernel << ' ' << job.image->width << ' ' << job.image->height << ' ' << job.image->channels << ' '
         << (job.image->wide ? 1 : 0) << ' ' << job.D << ' ' << ZoomModel::Hex(job.angle) << ' '
         << ZoomModel::Hex(job.ox) << ' ' << ZoomModel::Hex(job.oy) << ' ' << job.first << ' ' << job.count << ' '
         << job.blank[0] << ',' << job.blank[1] << ',' << job.blank[2] << ',' << job.blank[3] << ' ' << in << ' '
         << out << '\n';
  }
  list.close();
  const std::string model = std::string(TAVRIN_SOURCE_DIR) + "/linefilters/effects/tests/model/rotate_model.py";
  const bool ran = std::system((std::string(python) + " '" + model + "' '" + base + ".jobs'").c_str()) == 0;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const std::string in = base + "_" + std::to_string(j) + ".in", out = base + "_" + std::to_string(j) + ".out";
    std::ifstream f(out, std::ios::binary);
    const size_t n = static_cast<size_t>(jobs[j].count) * jobs[j].D * jobs[j].image->channels;
    jobs[j].result.assign(n, 0);
    f.read(reinterpret_cast<char*>(jobs[j].result.data()), static_cast<std::streamsize>(n * sizeof(int32_t)));
    if (!f) jobs[j].result.clear();
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
  std::remove((base + ".jobs").c_str());
  if (!ran) *why = "the rotate model failed";
  return ran;
}
