// Fixtures of the develop manager's tests: files made by the project's generators.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GraphChainRead.h"
#include "InputTestSupport.h"
#include "TestFolders.h"

// Why the generators cannot run, or empty.
inline std::string GraphFixtureMissing() { return InputGeneratorPythonMissing(); }

// Makes the file with tools/fixtures/<tool> and the arguments; its path, empty on failure.
// The folder of this process's fixtures (shards of one test program run at once).
inline std::string GraphFixtureDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_graph_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

inline std::string GraphFixture(const std::string& tool, const std::string& name, const std::string& arguments) {
  const std::string dir = GraphFixtureDir();
  const std::string path = dir + "/" + name;
  const std::string command = InputGeneratorCommand(tool.c_str(), path, arguments) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}

#include "VekBRawReadParam.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServer.h"
#include "VekZString.h"

// Gives the manager develop parameters that the stages linked into the library develop on
// their own: the bilinear demosaic, no DC pair, no sharpening (the other stages are rows of
// the stage factory table, empty unless a test registers stand-ins).
// The record's methods that need stages of the stage table (the demosaic, DC and sharpening
// methods) set to the linked bilinear demosaic and no sharpening.
inline void GraphLinkedStagesParam(VekBRawReadParam* param) {
  param->m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param->m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
  param->m_SharpMethod = VekBRawReadParam::SHARP_OFF;
}

inline void GraphUseLinkedStages(VekEDevelopISManager* manager) {
  VekBRawReadParam param = manager->m_RawReadParam;
  GraphLinkedStagesParam(&param);
  manager->SetDevelopParam(&param, manager->m_OutputPixelFormat, manager->m_bApplyImageOrientation,
                           manager->m_Orientation);
}

