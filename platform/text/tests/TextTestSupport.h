// The text tests' fixture: the fixed-metrics engine and a white world as the current port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Fonts.h"
#include "PictureFiles.h"
#include "VekMGWorld32.h"

// Gives a test a fixed-metrics font engine and an offscreen world of 160 by 60 pixels as the
// current port, with text settings at known values. SetUp remembers the former port and TearDown
// brings it back. The pixel helpers read the current port, so they see what the test has just
// drawn. The free functions write the world to a PNG and run a Python script whose output serves
// as the expected bytes.
class TextWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::SetEngine(&m_engine);
    GetGWorld(&m_saved, nullptr);
    m_world = std::make_unique<VekMGWorld32>(int16_t(160), int16_t(60), keepLocal);
    SetGWorld(m_world->GetGWorld(), nullptr);
    TextFont(0);
    TextSize(10);
    TextFace(0);
    TextMode(srcOr);
  }
  void TearDown() override {
    // The old port comes back before the world is freed, or the current port would point to a dead
    // world.
    SetGWorld(m_saved, nullptr);
    m_world.reset();
    fonts::SetEngine(nullptr);
  }
  static RGBColor PixelOf(int16_t h, int16_t v) {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c;
  }
  static bool IsBlack(int16_t h, int16_t v) {
    RGBColor c = PixelOf(h, v);
    return c.red == 0 && c.green == 0 && c.blue == 0;
  }
  static bool IsWhite(int16_t h, int16_t v) {
    RGBColor c = PixelOf(h, v);
    return c.red == 0xFFFF && c.green == 0xFFFF && c.blue == 0xFFFF;
  }

  fonts::FixedMetricsEngine m_engine;
  std::unique_ptr<VekMGWorld32> m_world;
  CGrafPtr m_saved = nullptr;
};

inline bool SaveTextWorldPNG(const VekMGWorld32& w, const std::string& path) {
  return picturefiles::WriteRgbPng(path, w.GetWidth(), w.GetHeight(), [&](int32_t y, uint8_t* rgb) {
    w.GetPixels(0, y, w.GetWidth(), rgb, kTransType_RGB);
  });
}

// Runs python3 on a script and answers its standard output as bytes; false when python3
// cannot be run.
inline bool RunPythonModel(const std::string& script, std::vector<uint8_t>* out) {
  std::string path = std::string(TAVRIN_BINARY_DIR) + "/text_model_" + std::to_string(reinterpret_cast<uintptr_t>(out)) + ".py";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("python3 " + path + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  out->clear();
  // An int is needed to tell EOF from the byte 0xFF.
  int c;
  while ((c = std::fgetc(p)) != EOF) out->push_back(uint8_t(c));
  // When python3 is missing the shell still starts, so this shows only in the exit status. A
  // failing script answers false too.
  bool ok = pclose(p) == 0;
  std::remove(path.c_str());
  return ok;
}
