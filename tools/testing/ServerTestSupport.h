// Test servers and the facade services the image-server tests install: a paged store with a
// section whose buffers the installed tiled-buffer factory makes, a prototype record, and an
// in-memory source server that reads its pixels from a byte array.
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEHostServices.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

// A server that describes itself from its members and cannot read.
class StubServerForTests : public VekEImageServer {
 public:
  int32_t GetObjectType() const override { return m_Type; }
  VekZRect GetImageRect() const override { return m_Rect; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_Format; }
  int32_t GetPixelBits() const override { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_Format); }
  int32_t GetPixelBytes() const override { return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_Format); }
  _VEKZPIXEL64 GetPixelMinValue() const override { return m_Min; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return m_Max; }

  int32_t m_Type = 1210;
  VekZRect m_Rect{0, 0, 16, 8};
  VekEImageTypeDefine::_PIXEL_FORMAT m_Format = VekEImageTypeDefine::PF_32;
  _VEKZPIXEL64 m_Min{0, 0, 0, 0};
  _VEKZPIXEL64 m_Max{255, 255, 255, 255};
};

// An in-memory source: pixel (x, y) of its image rectangle is m_Pixels at
// ((y - top) * width + (x - left)) * bytes. A read of a rectangle delivers its lines, pixels
// outside the image as zero. It counts its opens and closes, reports its lines to the first
// progress stream, can fail at one line and calls a hook before each line.
// The pixel size is the format's (PixelFormat2PixelBytes) unless `bytes` gives one: a
// stage-private format (4030 and the like) has no size of its own there, and a source of it
// answers the size of the stage that delivers it.
class MemorySourceForTests : public StubServerForTests {
 public:
  MemorySourceForTests(const VekZRect& rect, VekEImageTypeDefine::_PIXEL_FORMAT format, int32_t bytes = 0)
      : m_GivenBytes(bytes > 0 ? bytes : 0) {
    m_Rect = rect;
    m_Format = format;
    m_Pixels.resize(static_cast<size_t>(rect.Area()) * GetPixelBytes());
  }
  int32_t GetPixelBits() const override {
    return m_GivenBytes > 0 ? 8 * m_GivenBytes : StubServerForTests::GetPixelBits();
  }
  int32_t GetPixelBytes() const override {
    return m_GivenBytes > 0 ? m_GivenBytes : StubServerForTests::GetPixelBytes();
  }
  // Fills every byte from its position: a pattern in which every pixel differs.
  void FillPattern(uint32_t seed = 1) {
    for (size_t i = 0; i < m_Pixels.size(); ++i) m_Pixels[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 13);
  }
  const unsigned char* PixelAt(int32_t x, int32_t y) const {
    return m_Pixels.data() +
           (static_cast<size_t>(y - m_Rect.top) * m_Rect.Width() + (x - m_Rect.left)) * GetPixelBytes();
  }

  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    ++m_Opens;
    m_LastOpen = CalcDefaultRect(rect, 0);
    m_LastProgress = progress;
    m_Y = m_LastOpen.top;
    return ProgressStart(progress, static_cast<int32_t>(m_LastOpen.Height()));
  }
  int16_t GetLine(void* dst) override {
    if (m_Hook) m_Hook(m_Y);
    if (m_Y == m_FailAt) return -7;
    if (dst != nullptr) {
      const int32_t bytes = GetPixelBytes();
      unsigned char* out = static_cast<unsigned char*>(dst);
      for (int32_t x = m_LastOpen.left; x < m_LastOpen.right; ++x, out += bytes) {
        if (x >= m_Rect.left && x < m_Rect.right && m_Y >= m_Rect.top && m_Y < m_Rect.bottom) {
          std::memcpy(out, PixelAt(x, m_Y), bytes);
        } else {
          std::memset(out, 0, bytes);
        }
      }
    }
    ++m_Lines;
    const int32_t done = m_Y - m_LastOpen.top;
    ++m_Y;
    return Progress(done);
  }
  int16_t CloseSequentialRead() override {
    ++m_Closes;
    return ProgressEnd();
  }

  int32_t m_GivenBytes = 0;  // the given pixel size, 0: the format's
  std::vector<unsigned char> m_Pixels;
  VekZRect m_LastOpen;
  VekZProgress* m_LastProgress = nullptr;
  int32_t m_Y = 0;
  int32_t m_FailAt = INT32_MIN;
  int32_t m_Opens = 0, m_Closes = 0, m_Lines = 0;
  std::function<void(int32_t)> m_Hook;
};

// A memory source that counts its block reads (a rendering into a tiled buffer takes one).
class BlockCountingSourceForTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) override {
    ++m_BlockReads;
    return MemorySourceForTests::OpenTccbRead(rect, progress, out);
  }
  int32_t m_BlockReads = 0;
};

// A progress receiver that records what it was shown and can ask to cancel.
class RecordingProgressForTests : public VekZProgress {
 public:
  void SetPos(int32_t percent) override { m_Positions.push_back(percent); }
  std::vector<int32_t> m_Positions;
};

// The facade's services over a private paged store: the tiled-buffer factory makes buffers
// of one section, and a prototype record is copied into every new server.
// Pins the calling thread (and the threads it starts from then on) to the first of its
// processors for the holder's life, then gives it back every processor it had. Pinned() is
// false when the pin failed.
class OneProcessorForTests {
 public:
  OneProcessorForTests() {
    CPU_ZERO(&m_Before);
    if (sched_getaffinity(0, sizeof m_Before, &m_Before) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &m_Before)) ++first;
    if (first == CPU_SETSIZE) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    m_bPinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessorForTests() {
    if (m_bPinned) sched_setaffinity(0, sizeof m_Before, &m_Before);
  }
  OneProcessorForTests(const OneProcessorForTests&) = delete;
  OneProcessorForTests& operator=(const OneProcessorForTests&) = delete;
  bool Pinned() const { return m_bPinned; }
  // Processors the holder found: a test of several processors' forms needs two.
  int Before() const { return CPU_COUNT(&m_Before); }

 private:
  cpu_set_t m_Before;
  bool m_bPinned = false;
};

class ServerEnvForTests : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/veke-servers-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(4096, 1024, nullptr));
    m_pStore = m_Manager.Create(64, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 4096);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
    s_pSection.store(m_pSection);
    {
      VekEHostServices::Factories factories = VekEHostServices::GetFactories();
      factories.createTccb = &ServerEnvForTests::MakeTccb;
      VekEHostServices::SetFactories(factories);
    }
    VekEHostServices::SetImageInfoPrototype(&m_Prototype);
  }
  void TearDown() override {
    VekEHostServices::SetImageInfoPrototype(nullptr);
    {
      VekEHostServices::Factories factories = VekEHostServices::GetFactories();
      factories.createTccb = nullptr;
      VekEHostServices::SetFactories(factories);
    }
    s_pSection.store(nullptr);
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }

  static VekZTccb* MakeTccb(int32_t bytes, const void* pattern, int32_t length) {
    VekZTccbSection* section = s_pSection.load();
    return section != nullptr ? section->CreateTccb(bytes, pattern, length, -1, 1, nullptr) : nullptr;
  }

  // The pixels of a buffer's rectangle, row by row (bytes per pixel of the buffer).
  static std::vector<unsigned char> ReadTccb(VekZTccb* tccb, const _VEKZRECT& rect) {
    const int32_t bytes = tccb->m_BytesPerPixel;
    std::vector<unsigned char> out(static_cast<size_t>(VekZRect::Area(rect)) * bytes);
    unsigned char* p = out.data();
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x, p += bytes) tccb->GetPixel(x, y, p);
    return out;
  }
  // Every line of a sequential read of rect (null: the server's choice), concatenated.
  static int16_t ReadLines(VekEImageServer* server, const _VEKZRECT* rect, int32_t width, int32_t height,
                           std::vector<unsigned char>* out) {
    const int32_t bytes = server->GetPixelBytes();
    out->assign(static_cast<size_t>(width) * height * bytes, 0);
    int16_t st = server->OpenSequentialRead(rect, nullptr);
    if (st != 0) return st;
    for (int32_t y = 0; y < height && st == 0; ++y)
      st = server->GetLine(out->data() + static_cast<size_t>(y) * width * bytes);
    const int16_t close = server->CloseSequentialRead();
    return st != 0 ? st : close;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
  VekEImageInfo m_Prototype;
  static inline std::atomic<VekZTccbSection*> s_pSection{nullptr};
};
