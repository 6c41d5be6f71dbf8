// What the demosaic stage tests share: test mosaics, a chain of stages built from a short
// description (the same one the numpy model reads), and the model runner.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSkip.h"
#include "VekFDevelopBV0.h"
#include "VekFDevelopDefectVEK.h"
#include "VekFDevelopNR.h"
#include "VekFDevelopRD.h"
#include "VekFDevelopRS.h"
#include "VekFDevelopRefine.h"
#include "VekFDevelopSimple.h"
#include "VekFDevelopST.h"
#include "VekFDevelopTMC.h"

namespace developtest {

// A w x h mosaic of samples, red at the top-left corner.
struct Mosaic {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> samples;
  uint16_t At(int32_t x, int32_t y) const { return samples[static_cast<size_t>(y) * width + x]; }
};

template <typename F>
Mosaic MakeMosaic(const std::string& name, int32_t w, int32_t h, F value) {
  Mosaic m{name, w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) m.samples[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(value(x, y));
  return m;
}

// The mosaics every chain is compared on: random 12-bit samples of odd sizes, a flat field, hard
// horizontal, vertical and diagonal edges, a zone plate, the whole 16-bit range (random, all 0,
// all 65535), and short lines of 1, 2, 5 and 6 pixels in 1 to 3 lines.
inline std::vector<Mosaic> TestMosaics() {
  std::vector<Mosaic> out;
  std::mt19937 random(78);
  out.push_back(MakeMosaic("random13x11", 13, 11, [&](int32_t, int32_t) { return random() & 0xfff; }));
  out.push_back(MakeMosaic("random9x7", 9, 7, [&](int32_t, int32_t) { return random() & 0xfff; }));
  out.push_back(MakeMosaic("flat", 11, 9, [](int32_t, int32_t) { return 1000; }));
  out.push_back(MakeMosaic("horizontal", 12, 11, [](int32_t, int32_t y) { return y < 5 ? 300 : 3800; }));
  out.push_back(MakeMosaic("vertical", 12, 11, [](int32_t x, int32_t) { return x < 6 ? 3800 : 200; }));
  out.push_back(MakeMosaic("diagonal", 13, 12, [](int32_t x, int32_t y) { return x + y < 12 ? 250 : 3900; }));
  out.push_back(MakeMosaic("zoneplate", 25, 23, [](int32_t x, int32_t y) {
    const double r2 = (x - 12.0) * (x - 12.0) + (y - 11.0) * (y - 11.0);
    return static_cast<int32_t>(2047.5 + 2047.5 * std::cos(r2 * 0.11));
  }));
  // The whole 16-bit range, where products of differences and levels outgrow 32 bits.
  out.push_back(MakeMosaic("random16bit", 11, 9, [&](int32_t, int32_t) { return random() & 0xffff; }));
  out.push_back(MakeMosaic("zero", 7, 6, [](int32_t, int32_t) { return 0; }));
  out.push_back(MakeMosaic("top", 7, 6, [](int32_t, int32_t) { return 65535; }));
  for (int32_t w : {1, 2, 5, 6})
    for (int32_t h : {1, 2, 3})
      out.push_back(MakeMosaic("random" + std::to_string(w) + "x" + std::to_string(h), w, h,
                               [&](int32_t, int32_t) { return random() & 0xfff; }));
  return out;
}

// The raw 48-bit lines of a mosaic: each sample in the word of its own colour, the other two
// words filled with something else, which the stages must not take for a sample.
inline std::vector<_VEKZPIXEL48> RawLines(const Mosaic& m) {
  std::vector<_VEKZPIXEL48> raw(m.samples.size());
  for (int32_t y = 0; y < m.height; ++y)
    for (int32_t x = 0; x < m.width; ++x) {
      const uint16_t s = m.At(x, y);
      const uint16_t other = static_cast<uint16_t>(s * 5 + 333);
      _VEKZPIXEL48& p = raw[static_cast<size_t>(y) * m.width + x];
      p = {other, other, other};
      const int32_t c = VekFOwnWord(VekFSiteKind(y, x));
      (c == kVekFBlue ? p.b : c == kVekFGreen ? p.g : p.r) = s;
    }
  return raw;
}

// A chain of stages from a description "stage[:arg...]+stage..." (see the model's usage), run
// over lines of inBits bits; the output is outBits bits a pixel.
class Chain {
 public:
  Chain(const std::string& description, int32_t width, int32_t height) : m_width(width), m_height(height) {
    std::stringstream ss(description);
    std::string part;
    while (std::getline(ss, part, '+')) Add(part);
  }

  int32_t InBits() const { return m_inBits; }
  int32_t OutBits() const { return m_bits; }

  // In the next Run the source's read number `read` (from 0) fails once with -5 and the source
  // starts its lines again; Run then asks for that output line a second time.
  void FailSourceOnce(int32_t read) { m_failAt = read; }

  // Runs the chain over the lines in src; the output lines, or empty with the status.
  std::vector<unsigned char> Run(const void* src, int16_t* status = nullptr) {
    m_source.data = static_cast<const unsigned char*>(src);
    m_source.lineBytes = static_cast<size_t>(m_width) * (m_inBits / 8);
    m_source.next = 0;
    m_source.reads = 0;
    m_source.failAt = m_failAt;
    bool askAgain = m_failAt >= 0;
    m_failAt = -1;
    int16_t s = Open();
    std::vector<unsigned char> out(static_cast<size_t>(m_width) * m_height * (m_bits / 8));
    const size_t lineBytes = static_cast<size_t>(m_width) * (m_bits / 8);
    for (int32_t y = 0; y < m_height && s == 0; ++y) {
      s = m_links.back().filter->GetLine(m_links.back().source, &out[y * lineBytes]);
      if (s == -5 && askAgain) {
        askAgain = false;
        s = m_links.back().filter->GetLine(m_links.back().source, &out[y * lineBytes]);
      }
    }
    for (auto& l : m_links) {
      l.filter->Close();
      l.filter->End();
    }
    if (status != nullptr) *status = s;
    if (s != 0) out.clear();
    return out;
  }

  VekFBase* Stage(size_t i) { return m_links[i].filter.get(); }

 private:
  struct Link {
    std::unique_ptr<VekFBase> filter;  // null: the source lines
    Link* source = nullptr;
    const unsigned char* data = nullptr;
    size_t lineBytes = 0;
    int32_t next = 0;
    int32_t reads = 0;    // the source's reads in this run
    int32_t failAt = -1;  // the read that fails once (the source then starts again)
    std::vector<unsigned char> param;
    std::unique_ptr<_VekFDevelopDefectVEKParam> defects;  // the record of a defect table stage
    int32_t left = 0, top = 0;                            // where the lines sit in the whole image
    int32_t bits = 0;
  };

  static int16_t Pull(void* context, void* line) {
    Link* l = static_cast<Link*>(context);
    if (l->filter == nullptr) {
      if (l->reads++ == l->failAt) {
        l->failAt = -1;
        l->next = 0;
        return -5;
      }
      std::memcpy(line, l->data + l->next * l->lineBytes, l->lineBytes);
      ++l->next;
      return 0;
    }
    return l->filter->GetLine(l->source, line);
  }

  void Add(const std::string& part) {
    std::stringstream ss(part);
    std::string name, arg;
    std::getline(ss, name, ':');
    std::vector<int32_t> args;
    while (std::getline(ss, arg, ':')) args.push_back(static_cast<int32_t>(std::stoll(arg)));
    Link l;
    int32_t in = 112, out = 112;
    if (name == "nn") {
      l.filter = std::make_unique<VekFDevelopNN>();
      in = 48;
    } else if (name == "rddir") {
      l.filter = std::make_unique<VekFDevelopRD_DIR>();
      in = 48;
    } else if (name == "bl") {
      l.filter = std::make_unique<VekFDevelopBL>();
    } else if (name == "rd") {
      l.filter = std::make_unique<VekFDevelopRD>();
      _VekFDevelopRDParam p{args.at(0), static_cast<uint8_t>(args.at(1)), {}};
      l.param.assign(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof p);
    } else if (name == "bv0dir") {
      l.filter = std::make_unique<VekFDevelopBV0_DIR>();
      in = 48;
      const int32_t level = args.at(0);
      l.param.assign(reinterpret_cast<const unsigned char*>(&level), reinterpret_cast<const unsigned char*>(&level) + 4);
    } else if (name == "bv0") {
      l.filter = std::make_unique<VekFDevelopBV0>();
      _VekFDevelopBV0Param p{args.at(0), args.at(1)};
      l.param.assign(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof p);
    } else if (name == "refine") {
      l.filter = std::make_unique<VekFDevelopRefine>();
    } else if (name == "nr") {
      l.filter = std::make_unique<VekFDevelopNR>();
      _VekFDevelopNRParam p{};
      p.method = args.at(0);
      p.threshold = args.at(1);
      p.diagonal_threshold = args.at(2);
      p.spare_level = 255;
      l.param.assign(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof p);
    } else if (name == "tmc") {
      l.filter = std::make_unique<VekFDevelopTMC>();
      in = out = 48;
      _VekFDevelopTMCParam p{args.at(0), args.at(1), args.at(2), args.at(3)};
      l.param.assign(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof p);
    } else if (name == "rs") {
      // rs:RED:BLUE, the factors in millionths.
      l.filter = std::make_unique<VekFDevelopRS>();
      in = out = 48;
      _VekFDevelopRSParam p{args.at(0) / 1e6, args.at(1) / 1e6, {}};
      l.param.assign(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof p);
    } else if (name == "dvek") {
      // dvek:LEFT:TOP:COLUMN:ROW:COLUMN:ROW...: the defects in whole-image coordinates.
      l.filter = std::make_unique<VekFDevelopDefectVEK>();
      in = out = 48;
      l.left = args.at(0);
      l.top = args.at(1);
      l.defects = std::make_unique<_VekFDevelopDefectVEKParam>();
      l.defects->defects.BeginRegistration(1000, 1000, 1000);
      for (size_t i = 2; i + 1 < args.size(); i += 2) l.defects->defects.SetDefectPoint(args[i], args[i + 1]);
      l.defects->defects.EndRegistration();
    } else if (name == "cc" || name == "cc64") {
      l.filter = std::make_unique<VekFDevelopCC>();
      in = out = name == "cc" ? 48 : 64;
    } else {
      ADD_FAILURE() << "unknown stage " << name;
      return;
    }
    if (m_links.empty()) m_inBits = in;
    l.bits = m_links.empty() ? in : m_bits;
    m_bits = out;
    m_links.push_back(std::move(l));
  }

  int16_t Open() {
    Link* previous = &m_source;
    for (auto& l : m_links) {
      l.source = previous;
      _VekFImageInfo info;
      VekFBase::VekFImageInfoInit(&info);
      info.width = m_width;
      info.height = m_height;
      info.image_width = m_width;
      info.image_height = m_height;
      info.bits = l.bits;
      info.left = l.left;
      info.top = l.top;
      l.filter->Init(nullptr);
      void* param = l.defects ? static_cast<void*>(l.defects.get()) : l.param.empty() ? nullptr : l.param.data();
      const int16_t s = l.filter->Open(&info, nullptr, &Chain::Pull, param);
      if (s != 0) return s;
      previous = &l;
    }
    return 0;
  }

  int32_t m_width, m_height;
  int32_t m_inBits = 48, m_bits = 48;
  int32_t m_failAt = -1;
  Link m_source;
  std::vector<Link> m_links;
};

// Source lines from memory for a stage driven directly.
struct MemoryLines {
  const _VEKZPIXEL48* data;
  int32_t width;
  int32_t next = 0;
  static int16_t Pull(void* context, void* line) {
    auto* m = static_cast<MemoryLines*>(context);
    std::memcpy(line, m->data + static_cast<size_t>(m->next) * m->width, m->width * sizeof(_VEKZPIXEL48));
    ++m->next;
    return 0;
  }
};

inline _VekFImageInfo RawInfo(int32_t width, int32_t height) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = width;
  info.height = info.image_height = height;
  info.bits = 48;
  return info;
}

// The shading tables measured on a mosaic's lines.
inline _VekFDevelopSTParam ShadingScan(const std::vector<_VEKZPIXEL48>& raw, int32_t width, int32_t height) {
  VekFDevelopST stage;
  _VekFDevelopSTParam param;
  VekFDevelopST::MakeDefaultParamStatic(&param);
  MemoryLines lines{raw.data(), width};
  const _VekFImageInfo info = RawInfo(width, height);
  EXPECT_EQ(0, stage.Scan(&info, &MemoryLines::Pull, &lines, &param, 0));
  return param;
}

// The lines corrected with param, placed at (left, top) of an image of imageWidth x imageHeight.
inline std::vector<_VEKZPIXEL48> ShadingLines(const std::vector<_VEKZPIXEL48>& raw, int32_t width, int32_t height,
                                              const _VekFDevelopSTParam& param, int32_t left, int32_t top,
                                              int32_t imageWidth, int32_t imageHeight) {
  VekFDevelopST stage;
  _VekFImageInfo info = RawInfo(width, height);
  info.left = left;
  info.top = top;
  info.image_width = imageWidth;
  info.image_height = imageHeight;
  MemoryLines lines{raw.data(), width};
  _VekFDevelopSTParam copy = param;
  std::vector<_VEKZPIXEL48> out(raw.size());
  EXPECT_EQ(0, stage.Open(&info, nullptr, &MemoryLines::Pull, &copy));
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(0, stage.GetLine(&lines, &out[static_cast<size_t>(y) * width]));
  stage.Close();
  stage.End();
  return out;
}

// The model's jobs, run in one go through the system's numpy python.
class Model {
 public:
  explicit Model(std::string tag) : m_tag(std::move(tag)) { std::system(("mkdir -p '" + Folder() + "'").c_str()); }

  size_t Add(const std::string& chain, int32_t width, int32_t height, const void* in, size_t bytes) {
    const size_t index = m_jobs.size();
    const std::string base = Folder() + "/" + m_tag + "_" + std::to_string(index);
    std::ofstream(base + ".in", std::ios::binary).write(static_cast<const char*>(in), static_cast<std::streamsize>(bytes));
    m_jobs.push_back(chain + " " + std::to_string(width) + " " + std::to_string(height) + " " + base + ".in " + base +
                     ".out");
    return index;
  }

  bool Run() const {
    const std::string jobs = Folder() + "/" + m_tag + ".jobs";
    {
      std::ofstream f(jobs);
      for (const std::string& j : m_jobs) f << j << "\n";
    }
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/linefilters/develop/tests/model/develop_model.py' '" + jobs + "'";
    return std::system(command.c_str()) == 0;
  }

  std::vector<unsigned char> Result(size_t index) const {
    std::ifstream f(Folder() + "/" + m_tag + "_" + std::to_string(index) + ".out", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  static std::string Folder() { return std::string(TAVRIN_BINARY_DIR) + "/develop_model"; }
  std::string m_tag;
  std::vector<std::string> m_jobs;
};

}  // namespace developtest
