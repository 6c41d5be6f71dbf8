// A test whose process runs the maker's library: a temporary folder as HOME (and no
// XDG_CACHE_HOME), so that the library's work folder never lands in the user's own cache;
// the library started there, and everything put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "VekE.h"
#include "VekEVelmorLib.h"
#include "VekZTiffExifVelmor.h"

class MakerLibraryTest : public ::testing::Test {
 protected:
  // prefix names the temporary folder: /tmp/<prefix>-XXXXXX.
  explicit MakerLibraryTest(const char* prefix) : m_Prefix(prefix) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + m_Prefix + "-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_Root = pattern;
    Save("HOME", &m_OldHome, &m_HadHome);
    Save("XDG_CACHE_HOME", &m_OldCache, &m_HadCache);
    m_Saved = true;
    setenv("HOME", m_Root.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    m_Started = initVEKLib() == 1;
    ASSERT_TRUE(m_Started);
  }
  void TearDown() override {
    if (m_Started) finalizeVEKLib();
    if (m_Saved) {
      Restore("HOME", m_OldHome, m_HadHome);
      Restore("XDG_CACHE_HOME", m_OldCache, m_HadCache);
    }
    VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(0);
    VekZTiffExifVelmor::SetValidZB641(0);
    std::error_code ec;
    if (!m_Root.empty()) std::filesystem::remove_all(m_Root, ec);
  }

  std::string m_Root;

 private:
  static void Save(const char* name, std::string* value, bool* had) {
    const char* now = getenv(name);
    *had = now != nullptr;
    if (now) *value = now;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }

  std::string m_Prefix, m_OldHome, m_OldCache;
  bool m_HadHome = false, m_HadCache = false, m_Saved = false, m_Started = false;
};
