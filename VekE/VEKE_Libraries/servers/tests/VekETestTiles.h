// Test support: a paged store with a section of 4-byte tiled buffers in a private folder,
// and pictures of gradients and noise put into new buffers.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

class VekETestTiles {
 public:
  VekETestTiles() {
    char pattern[] = "/tmp/veke-tiles-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_manager.Init(4096, 64, nullptr);
    // Without a folder of its own (a full disk) there is no store: the tests fail on their
    // empty buffers, and nothing shared is written to or removed.
    if (made == nullptr) {
      ADD_FAILURE() << "cannot make a folder for the paged store";
      return;
    }
    m_root = made;
    m_store = m_manager.Create(16, VekZFileSpecify((m_root + "/Section.tmp").c_str()), nullptr, 64, 1 << 16);
    if (m_store != nullptr) m_section = new VekZTccbSection(m_store);
  }
  ~VekETestTiles() {
    delete m_section;
    m_manager.End();
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  VekETestTiles(const VekETestTiles&) = delete;
  VekETestTiles& operator=(const VekETestTiles&) = delete;

  // A new empty buffer of that pixel size.
  VekZTccb* Empty(int32_t bytesPerPixel = 4) {
    const uint64_t zero = 0;
    return m_section != nullptr ? m_section->CreateTccb(bytesPerPixel, &zero, bytesPerPixel, -1, 1, nullptr) : nullptr;
  }

  // w x h pixels B, G, R, A in rows from (0, 0) (w x h x 4 bytes).
  VekZTccb* FromPixels(const std::vector<uint8_t>& bgra, int32_t w, int32_t h) {
    VekZTccb* t = Empty();
    if (t == nullptr) return nullptr;
    const _VEKZRECT r{0, 0, w, h};
    const _VEKZPOINT size{w, h};
    if (t->SetPixel(r, r, bgra.data(), size) != 0) return nullptr;
    t->UpdateValidRect(r);
    return t;
  }

  // Gradients and a noise pattern, alpha 255.
  static std::vector<uint8_t> PicturePixels(int32_t w, int32_t h) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        noise = noise * 1103515245u + 12345u;
        uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(x * 255 / w);
        p[1] = static_cast<uint8_t>((noise >> 16) & 0xFF);
        p[2] = static_cast<uint8_t>(y * 255 / h);
        p[3] = 255;
      }
    }
    return bgra;
  }
  VekZTccb* Picture(int32_t w, int32_t h) { return FromPixels(PicturePixels(w, h), w, h); }

  // The pixels of rect as B, G, R, A rows (empty when they cannot be read).
  static std::vector<uint8_t> Pixels(VekZTccb* t, const _VEKZRECT& rect) {
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    const _VEKZRECT dst{0, 0, w, h};
    if (t->GetPixel(rect, dst, bgra.data(), _VEKZPOINT{w, h}) != 0) return {};
    return bgra;
  }

 private:
  std::string m_root;
  VekZMemVirtualManager m_manager;
  VekZMemVirtual* m_store = nullptr;
  VekZTccbSection* m_section = nullptr;
};
