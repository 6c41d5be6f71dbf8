// A test that cannot run because a judging tool or a test file is missing: skipped with the
// message on a developer's machine, failed under CI (environment CI=true), never a silent pass.
//
// Judges: TAVRIN_REQUIRE_TOOLS("djpeg", "exiv2") ends the test (skip or failure, naming the
// first missing tool and its Debian package) unless every tool is on PATH. A test environment
// may hide tools from the lookup, to see what a test does without its judge:
// TAVRIN_TEST_HIDE_TOOLS="djpeg,exiv2" (comma-separated names).
//
// Test files: tavrintest::TestDataPath("raw/x.dng") is the file in the shared test-data folder
// (configured as TAVRIN_TESTDATA_DIR; the environment variable of that name overrides it);
// TAVRIN_REQUIRE_FILE(path) ends the test unless the file can be read.
//
// GTEST_SKIP and the failure end only the function they are written in. In a helper that the
// test calls, they mark the test skipped or failed and return from the helper; the test goes
// on unless it calls the helper through TAVRIN_ASSERT_RUNS(helper(...)), which ends the test
// when the helper skipped or failed fatally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace tavrintest {

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Whether name is one of the comma-separated names of list.
inline bool InNameList(const char* list, const std::string& name) {
  if (list == nullptr || name.empty()) return false;
  const std::string names = std::string(",") + list + ",";
  return names.find("," + name + ",") != std::string::npos;
}

// Whether the program can be run by its name: an executable file of that name in a folder of
// PATH (or the path itself when it holds a slash), and not hidden by TAVRIN_TEST_HIDE_TOOLS.
inline bool HasTool(const std::string& name) {
  if (name.empty() || InNameList(std::getenv("TAVRIN_TEST_HIDE_TOOLS"), name)) return false;
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The Debian package that holds a judging tool, for the message of a missing one.
inline const char* ToolPackage(const std::string& name) {
  static const struct {
    const char* tool;
    const char* package;
  } packages[] = {
      {"cjpeg", "libjpeg-turbo-progs"},     {"djpeg", "libjpeg-turbo-progs"},
      {"jpegtran", "libjpeg-turbo-progs"},  {"rdjpgcom", "libjpeg-turbo-progs"},
      {"wrjpgcom", "libjpeg-turbo-progs"},  {"tiffinfo", "libtiff-tools"},
      {"tiffcp", "libtiff-tools"},          {"tiffdump", "libtiff-tools"},
      {"tiffcmp", "libtiff-tools"},         {"tiffset", "libtiff-tools"},
      {"exiftool", "libimage-exiftool-perl"}, {"exiv2", "exiv2"},
      {"convert", "imagemagick"},           {"compare", "imagemagick"},
      {"identify", "imagemagick"},          {"pngcheck", "pngcheck"},
      {"dcraw", "dcraw"},                   {"jpeginfo", "jpeginfo"},
      {"nm", "binutils"},
      {"transicc", "liblcms2-utils"},       {"tificc", "liblcms2-utils"},
      {"linkicc", "liblcms2-utils"},        {"iccdump", "argyll"},
      {"unprocessed_raw", "libraw-bin"},    {"raw-identify", "libraw-bin"},
      {"iconv", "libc-bin"},                {"python3", "python3"},
      {"/usr/bin/python3", "python3"},
  };
  for (const auto& p : packages)
    if (name == p.tool) return p.package;
  return nullptr;
}

// "" when every tool is there; otherwise the first missing one named with its package.
inline std::string MissingTool(std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    if (HasTool(name)) continue;
    const char* package = ToolPackage(name);
    return name + " is absent" + (package != nullptr ? std::string(" (Debian package ") + package + ")" : "");
  }
  return "";
}

// The shared test-data folder.
inline std::string TestDataDir() {
  const char* env = std::getenv("TAVRIN_TESTDATA_DIR");
  if (env != nullptr && *env != 0) return env;
#ifdef TAVRIN_TESTDATA_DIR
  return TAVRIN_TESTDATA_DIR;
#else
  return "";
#endif
}

// A file of the shared test-data folder, by its path inside it ("raw/x.dng").
inline std::string TestDataPath(const std::string& relative) { return TestDataDir() + "/" + relative; }

// "" when the file can be read; otherwise what is missing.
inline std::string MissingFile(const std::string& path) {
  if (access(path.c_str(), R_OK) == 0) return "";
  return "the test file " + path + " is missing (the shared test data: configure TAVRIN_TESTDATA_DIR)";
}

// A python3 that imports numpy, for the tests' numpy models: the system's first (Debian's
// python3-numpy; a python3 earlier on the path may lack numpy), then the one on the path;
// null when neither has it. Probed once.
inline const char* NumpyPython() {
  static const char* found = [] {
    for (const char* p : {"/usr/bin/python3", "python3"})
      if (std::system((std::string(p) + " -c 'import numpy' > /dev/null 2>&1").c_str()) == 0) return p;
    return static_cast<const char*>(nullptr);
  }();
  return found;
}

// The same as text, empty when there is none.
inline std::string NumpyPythonPath() {
  const char* python = NumpyPython();
  return python != nullptr ? python : "";
}

}  // namespace tavrintest

#define TAVRIN_SKIP_OR_FAIL(message)           \
  do {                                         \
    if (tavrintest::UnderCI()) {               \
      GTEST_FAIL() << (message);               \
    } else {                                   \
      GTEST_SKIP() << (message);               \
    }                                          \
  } while (0)

// Ends the test (skip outside CI, failure under CI) unless every named tool is on PATH.
#define TAVRIN_REQUIRE_TOOLS(...)                                                         \
  do {                                                                                    \
    const std::string tavrin_missing_tool_ = tavrintest::MissingTool({__VA_ARGS__});      \
    if (!tavrin_missing_tool_.empty()) TAVRIN_SKIP_OR_FAIL(tavrin_missing_tool_ + ": not judged"); \
  } while (0)

// Ends the test (skip outside CI, failure under CI) unless the file can be read.
#define TAVRIN_REQUIRE_FILE(path)                                                \
  do {                                                                           \
    const std::string tavrin_missing_file_ = tavrintest::MissingFile(path);      \
    if (!tavrin_missing_file_.empty()) TAVRIN_SKIP_OR_FAIL(tavrin_missing_file_); \
  } while (0)

// Ends the test when a non-empty reason says what it lacks (a reason a fixture worked out).
#define TAVRIN_REQUIRE_NOTHING_MISSING(reason)                 \
  do {                                                         \
    const std::string tavrin_reason_ = (reason);               \
    if (!tavrin_reason_.empty()) TAVRIN_SKIP_OR_FAIL(tavrin_reason_); \
  } while (0)

// Runs a statement (a helper that may skip or fail) and ends the test when it skipped or failed
// fatally.
#define TAVRIN_ASSERT_RUNS(statement)                                                   \
  do {                                                                                  \
    statement;                                                                          \
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;     \
  } while (0)
