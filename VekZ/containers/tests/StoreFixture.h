// A private folder, a manager with small pages and helpers to fill, read and inspect pages
// and the store's files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "TestFiles.h"

// Gives each test its own temporary folder and a manager whose stores keep their files there. A
// test calls InitManager before NewStore, then makes, reads and inspects pages through the static
// helpers, which work on any store passed to them.
class StoreTest : public ::testing::Test {
 public:
  static constexpr uint32_t kPage = 64;

 protected:

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/vekz-containers-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
  }
  void TearDown() override {
    // The manager ends while the folder holding its stores' files still exists; some tests have
    // already called End themselves.
    m_Manager.End();
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }

  // A failed assertion returns from this helper only; the calling test body goes on.
  void InitManager(uint32_t frames, uint32_t page = kPage) { ASSERT_EQ(0, m_Manager.Init(page, frames, nullptr)); }
  std::string Path(const std::string& name) const { return m_Root + "/" + name; }
  VekZFileSpecify Spec(const std::string& name = "Pages.tmp") const { return VekZFileSpecify(Path(name).c_str()); }
  // Stores left with the default name get the same path, so a test with two stores must name them
  // apart.
  VekZMemVirtual* NewStore(int32_t pages, int32_t growth = 0, int32_t maxPages = 0, const std::string& name = "Pages.tmp") {
    return m_Manager.Create(pages, Spec(name), nullptr, growth, maxPages);
  }

  // Allocates a page and writes `fill` into all its bytes (one holder: it keeps its index).
  static int32_t NewPage(VekZMemVirtual* store, unsigned char fill) {
    int32_t index = store->Alloc();
    if (index < 0) return index;
    if (!Write(store, &index, fill)) return -1;
    return index;
  }
  static bool Write(VekZMemVirtual* store, int32_t* index, unsigned char fill) {
    // The 1 waives the copy of the old contents, since the whole page is overwritten.
    void* frame = store->LockForModify(*index, 1);
    if (!frame) return false;
    std::memset(frame, fill, store->GetPageSize());
    // Releasing a modified shared page can change *index, so callers must go on with the updated
    // value.
    return store->UnlockForModify(index, frame, 1) == 0;
  }
  // The page's bytes, or an empty vector when it cannot be locked.
  static std::vector<unsigned char> Bytes(VekZMemVirtual* store, int32_t index) {
    // Locking can bring the page into a frame and evict another, so check residence before reading
    // bytes.
    const void* frame = store->LockForReference(index);
    if (!frame) return {};
    const auto* p = static_cast<const unsigned char*>(frame);
    // Copied before the unlock, after which the frame may go to another page.
    std::vector<unsigned char> bytes(p, p + store->GetPageSize());
    store->UnlockForReference(index);
    return bytes;
  }
  static std::vector<unsigned char> Filled(unsigned char fill, uint32_t n = kPage) {
    return std::vector<unsigned char>(n, fill);
  }
  static std::vector<unsigned char> ReadFile(const std::string& path) {
    return tavrintest::ReadFileBytes(path);
  }
  static void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    tavrintest::WriteFileBytes(path, bytes);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static bool Resident(VekZMemVirtual* store, int32_t index) { return store->GetHandleInfo(index).m_pFrame != nullptr; }
  static uint8_t State(VekZMemVirtual* store, int32_t index) { return store->GetHandleInfo(index).m_State; }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
};
