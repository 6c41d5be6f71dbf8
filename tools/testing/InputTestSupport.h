// What the input tests share: the servers' test environment (a paged store behind the
// tiled-buffer factory, a prototype record) with an Exif prototype added and a file-storage
// factory over path texts, and a storage input whose lines are a pattern of their position.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "VekEImageServerInputStorage.h"
#include "VekZFile.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"
#include "TestFiles.h"

// The folder of the shared camera files (tools/testing/TestSkip.h: TAVRIN_REQUIRE_FILE ends a
// test whose file is not there).
inline std::string InputRawTestDataDir() { return tavrintest::TestDataPath("raw"); }

// A python that imports numpy ("python3" on the path first), or empty when there is none.
inline std::string InputNumpyPython() {
  return tavrintest::NumpyPythonPath();
}

// Makes a new folder from pattern (its last six characters "XXXXXX") and runs the fixture
// script of the input tests into it with python: empty, and *dir the folder, when that
// worked, else why not.
inline std::string InputRunFixtureScript(const std::string& python, const char* script, std::string pattern,
                                         std::string* dir) {
  *dir = tavrintest::MakeProcessFolder(std::move(pattern));
  if (dir->empty()) return "no temporary folder";
  const std::string command =
      python + " " + TAVRIN_SOURCE_DIR + "/VekE/VEKE_Libraries/input/tests/" + script + " " + *dir;
  if (std::system(command.c_str()) != 0) return "the fixture script failed: " + command;
  return std::string();
}

// The fixture generators of tools/fixtures run on the system's python without site packages
// (they need none, and it starts fastest): why they cannot run here, empty when they can.
inline std::string InputGeneratorPythonMissing() {
  return access("/usr/bin/python3", X_OK) != 0 ? "/usr/bin/python3 is absent (Debian package python3)" : std::string();
}

// The command that runs the generator tools/fixtures/<script> to make the file at path,
// with the generator's further arguments.
inline std::string InputGeneratorCommand(const char* script, const std::string& path, const std::string& arguments) {
  return "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script + "' --out '" + path +
         "' " + arguments;
}

class InputEnvForTests : public ServerEnvForTests {
 public:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    VekEHostServices::SetTiffExifPrototype(&m_ExifPrototype);
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = &InputEnvForTests::MakeStorage;
    VekEHostServices::SetFactories(factories);
  }
  void TearDown() override {
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = nullptr;
    VekEHostServices::SetFactories(factories);
    VekEHostServices::SetTiffExifPrototype(nullptr);
    ServerEnvForTests::TearDown();
  }
  // The file reference the tests hand to OpenFile is the path text.
  static VekZStorageFile* MakeStorage(const void* file, uint8_t) {
    if (file == nullptr) return nullptr;
    VekZFileSpecify4html spec;
    spec.SetFullPathName(static_cast<const char*>(file));
    return new VekZStorageFile(spec);
  }

  VekZTiffExif m_ExifPrototype;
};

// A storage input that reads nothing from its storage: it opens as m_Rect in format 32
// (or the requested format when it has a size), and channel c of pixel (x, y) is
// PatternByte(x, y, c). It can fail its open or one line, and counts its calls.
class PatternInputForTests : public VekEImageServerInputStorage {
 public:
  ~PatternInputForTests() override { CloseFile(); }
  static unsigned char PatternByte(int32_t x, int32_t y, int32_t c) {
    return static_cast<unsigned char>(x * 7 + y * 31 + c * 101);
  }
  VekEImageServerInput* NewMySelf() const override { return new PatternInputForTests(); }
  int16_t OpenInternal(VekZStorage*, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* rect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo*) override {
    ++m_Opens;
    if (m_OpenStatus != 0) return m_OpenStatus;
    *format = VekEImageBasicFunctions::PixelFormat2PixelBytes(requested) > 0 ? requested : VekEImageTypeDefine::PF_32;
    *rect = m_Rect;
    *minimum = _VEKZPIXEL64{0, 0, 0, 0};
    *maximum = m_Max;
    return 0;
  }
  int16_t GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT format, const VekZRect&, const VekZRect& seq,
                          const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) override {
    if (m_Hook) m_Hook(line);
    m_Lines.push_back(line);
    if (line == m_FailAt) return -7;
    if (dst == nullptr) return 0;
    const int32_t bytes = VekEImageBasicFunctions::PixelFormat2PixelBytes(format);
    unsigned char* out = static_cast<unsigned char*>(dst);
    for (int32_t x = seq.left; x < seq.right; ++x)
      for (int32_t c = 0; c < bytes; ++c) *out++ = PatternByte(x, line, c);
    return 0;
  }
  int16_t CloseInternal() override {
    ++m_Closes;
    return m_CloseStatus;
  }

  VekZRect m_Rect{0, 0, 8, 6};
  _VEKZPIXEL64 m_Max{255, 255, 255, 255};
  int16_t m_OpenStatus = 0;
  int16_t m_CloseStatus = 0;
  int32_t m_FailAt = INT32_MIN;
  int32_t m_Opens = 0, m_Closes = 0;
  std::vector<int32_t> m_Lines;
  std::function<void(int32_t)> m_Hook;
};
