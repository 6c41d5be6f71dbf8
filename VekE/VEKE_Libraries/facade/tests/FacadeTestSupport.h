// What the facade's tests share: a temporary cache folder for the work folder, the facade's
// settings put back to their start values, files made by the project's generators and tools.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCacheFolder.h"
#include "InputTestSupport.h"
#include "VekE.h"
#include "VekEMacGlue.h"

// Puts every facade setting back to its start value (the tests share one process).
inline void FacadeResetSettingsForTests() {
  VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
  VekE::SetEnableHandlingBRENVOSSRAW(0);
  VekE::SetEnableDevelop(0, 0);
  VekE::SetActiveSleep(100, 50000);
  VekE::SetOutputICCMethod(VekEImageTypeDefine::ICC_EXIF);
  VekE::SetThreadPriorityOnImageProcessing(0);
  VekE::SetSoftwareName("Harmsel BRENVOSS(R) Image Processor Version 1.60");
  VekE::SetInvokeFunctions(VekEInvokeFunctions());
}

// A temporary folder that is also the user's cache folder while the test runs.
class FacadeCacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Cache = std::make_unique<tavrintest::ScopedCacheFolder>("/tmp/tavrin-facade-XXXXXX");
    ASSERT_FALSE(m_Cache->Path().empty());
    m_Root = m_Cache->Path();
    VekEMacGlue::SetWorkFolder("");
  }
  void TearDown() override {
    VekE::End();
    VekEMacGlue::Finalize();
    FacadeResetSettingsForTests();
    m_Cache.reset();
  }
  std::filesystem::path WorkPath() const { return std::filesystem::path(m_Root) / "VELMOR Tavrin"; }
  // A file of the bytes in the temporary folder; its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = m_Root + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::unique_ptr<tavrintest::ScopedCacheFolder> m_Cache;
  std::string m_Root;
};

// Runs a shell command quietly: true when it succeeded.
inline bool FacadeRun(const std::string& command) {
  return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

