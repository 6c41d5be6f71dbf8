/*
 * Checks the bundle calls against real folders and a real shared object. Each test gets a
 * temporary folder; MakeBundle lays out a bundle in it around a copy of the sample module, and
 * Answer runs the full path from URL through load, lookup and call to unload and release. Some
 * tests reach bundles through the overridden main-bundle folders instead, and TearDown resets both
 * overrides since they are shared by the whole process.
 */
#include "BundleStandIn.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's bundles, removed afterwards.
class Bundles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bundle-test-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so pattern holds the real folder name
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Without the reset, a later test in the same process would still be pointed at the folder
    // removed below.
    bundle::SetBuiltInPlugInsFolder("");
    bundle::SetPrivateFrameworksFolder("");
    fs::remove_all(folder_);
  }

  // Makes <folder>/<name>.bundle holding a copy of the sample shared object under exe.
  fs::path MakeBundle(const std::string& name, const std::string& exe,
                      const std::string& info = "") {
    // exe may differ from name; the bundle then loads only if info names that file.
    fs::path contents = folder_ / (name + ".bundle") / "Contents";
    fs::create_directories(contents / "Linux");
    fs::copy_file(SAMPLE_MODULE, contents / "Linux" / exe);
    if (!info.empty()) {
      std::ofstream(contents / "Info") << info;
    }
    return folder_ / (name + ".bundle");
  }

  // Loads the bundle at path and asks it for SampleAnswer: its answer, or -1.
  static int Answer(const fs::path& path, std::string* error = nullptr) {
    bundle::Url* url = bundle::CreateUrlWithPath(path.string());
    bundle::Bundle* b = bundle::CreateBundle(url);
    // The bundle keeps its own copy of the path, so the URL can go before the bundle is used.
    bundle::Release(url);
    if (b == nullptr) {
      return -1;
    }
    // Stays -1 when the load fails; error is filled only in that case, not when there is no bundle
    // at all.
    int answer = -1;
    if (bundle::LoadExecutable(b)) {
      using Fn = int (*)();
      auto fn = reinterpret_cast<Fn>(bundle::GetFunctionPointerForName(b, "SampleAnswer"));
      answer = fn != nullptr ? fn() : -1;
      EXPECT_EQ(bundle::GetFunctionPointerForName(b, "NoSuchName"), nullptr);
      bundle::UnloadExecutable(b);
      EXPECT_FALSE(bundle::IsExecutableLoaded(b));
    } else if (error != nullptr) {
      *error = bundle::LastLoadError(b);
    }
    bundle::Release(b);
    return answer;
  }

  fs::path folder_;
};

TEST_F(Bundles, BuiltInPlugInsFolderLiesBesideTheProgramsFolder) {
  bundle::Url* url = bundle::CopyBuiltInPlugInsUrl(bundle::MainBundle());
  ASSERT_NE(url, nullptr);
  // One parent_path drops the file name, the next the program's folder: /opt/app/bin/test leads to
  // /opt/app/PlugIns.
  fs::path expected = fs::canonical("/proc/self/exe").parent_path().parent_path() / "PlugIns";
  EXPECT_EQ(bundle::UrlPath(url), expected.string());
  bundle::Release(url);

  // A test may point it elsewhere, only to an absolute folder.
  EXPECT_TRUE(bundle::SetBuiltInPlugInsFolder(folder_.string()));
  // The refused relative path must leave the override set just before in place, which the next
  // lines check.
  EXPECT_FALSE(bundle::SetBuiltInPlugInsFolder("PlugIns"));
  url = bundle::CopyBuiltInPlugInsUrl(bundle::MainBundle());
  EXPECT_EQ(bundle::UrlPath(url), folder_.string());
  bundle::Release(url);
  // The main bundle itself has no executable to load.
  EXPECT_FALSE(bundle::LoadExecutable(bundle::MainBundle()));
}

TEST_F(Bundles, PrivateFrameworksLieInTheProgramsLibraryFolder) {
  bundle::Url* url = bundle::CopyPrivateFrameworksUrl(bundle::MainBundle());
  ASSERT_NE(url, nullptr);
  fs::path expected = fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib";
  EXPECT_EQ(bundle::UrlPath(url), expected.string());
  bundle::Release(url);
  EXPECT_FALSE(bundle::SetPrivateFrameworksFolder("lib"));

  // A framework "Name.framework" keeps Contents/Linux/Name.so, as a bundle does.
  fs::path contents = folder_ / "Gain.framework" / "Contents";
  fs::create_directories(contents / "Linux");
  fs::copy_file(SAMPLE_MODULE, contents / "Linux" / "Gain.so");
  ASSERT_TRUE(bundle::SetPrivateFrameworksFolder(folder_.string()));
  bundle::Url* frameworks = bundle::CopyPrivateFrameworksUrl(bundle::MainBundle());
  // The true adds a trailing slash, so this also covers CreateBundle stripping it before the name
  // Gain.so is derived.
  url = bundle::CreateUrlAppendingPathComponent(frameworks, "Gain.framework", true);
  bundle::Release(frameworks);
  bundle::Bundle* b = bundle::CreateBundle(url);
  bundle::Release(url);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(bundle::LoadExecutable(b)) << bundle::LastLoadError(b);
  EXPECT_NE(bundle::GetFunctionPointerForName(b, "SampleAnswer"), nullptr);
  bundle::UnloadExecutable(b);
  bundle::Release(b);
}

TEST_F(Bundles, AppendsOnlyPlainNames) {
  bundle::Url* base = bundle::CreateUrlWithPath("/opt/app/PlugIns");
  struct Case {
    const char* component;
    bool isDirectory;
    const char* path;  // null: refused
  };
  const Case cases[] = {
      {"Dravik.bundle", true, "/opt/app/PlugIns/Dravik.bundle/"},
      {"file.txt", false, "/opt/app/PlugIns/file.txt"},
      {"..", true, nullptr},
      {".", true, nullptr},
      {"../Other.bundle", true, nullptr},
      {"a/b", false, nullptr},
      {"", true, nullptr},
  };
  for (const Case& k : cases) {
    // Names the component in a failure message, since all cases share the same checks.
    SCOPED_TRACE(k.component);
    bundle::Url* url = bundle::CreateUrlAppendingPathComponent(base, k.component, k.isDirectory);
    if (k.path == nullptr) {
      EXPECT_EQ(url, nullptr);
    } else {
      ASSERT_NE(url, nullptr);
      EXPECT_EQ(bundle::UrlPath(url), k.path);
    }
    // Refused cases pass null here, which Release accepts because deleting a null pointer does
    // nothing.
    bundle::Release(url);
  }
  bundle::Release(base);
  EXPECT_EQ(bundle::CreateUrlWithPath("PlugIns/Dravik.bundle"), nullptr);
}

TEST_F(Bundles, LoadsTheNamedExecutableAndFindsFunctions) {
  EXPECT_EQ(Answer(MakeBundle("Plain", "Plain.so")), 42);
  // The "Name:" line comes first to show that lines without the key are skipped. Named.so does not
  // exist, so the answer proves that inner.so was loaded.
  EXPECT_EQ(Answer(MakeBundle("Named", "inner.so", "Name: x\nExecutable: inner.so\n")), 42);
  // The same bundle through the plug-ins folder, as the application reaches it.
  bundle::SetBuiltInPlugInsFolder(folder_.string());
  bundle::Url* plugIns = bundle::CopyBuiltInPlugInsUrl(bundle::MainBundle());
  bundle::Url* url = bundle::CreateUrlAppendingPathComponent(plugIns, "Plain.bundle", true);
  bundle::Bundle* b = bundle::CreateBundle(url);
  bundle::Release(plugIns);
  bundle::Release(url);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bundle::GetFunctionPointerForName(b, "SampleAnswer"), nullptr) << "not loaded yet";
  EXPECT_TRUE(bundle::LoadExecutable(b));
  // The second load returns early on the stored handle without another dlopen, so the single
  // unload below is enough.
  EXPECT_TRUE(bundle::LoadExecutable(b));
  EXPECT_NE(bundle::GetFunctionPointerForName(b, "SampleAnswer"), nullptr);
  bundle::UnloadExecutable(b);
  bundle::Release(b);
}

TEST_F(Bundles, RefusesWhatIsNoLoadableBundle) {
  std::string error;
  // No such folder.
  EXPECT_EQ(Answer(folder_ / "Missing.bundle"), -1);
  // No executable where the bundle says.
  fs::path empty = folder_ / "Empty.bundle";
  fs::create_directories(empty / "Contents" / "Linux");
  EXPECT_EQ(Answer(empty, &error), -1);
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
  // An executable that is no shared object.
  fs::path broken = folder_ / "Broken.bundle";
  fs::create_directories(broken / "Contents" / "Linux");
  // This passes the check for a regular file and fails inside dlopen, so the error text comes from
  // the loader and is only checked for not being empty.
  std::ofstream(broken / "Contents" / "Linux" / "Broken.so") << "not a shared object";
  EXPECT_EQ(Answer(broken, &error), -1);
  EXPECT_FALSE(error.empty());
  // An Info file may not send the loader outside the bundle.
  MakeBundle("Outside", "Outside.so");
  // The three ".." steps lead from Contents/Linux back to the test folder, where Outside.so really
  // exists, so the refusal comes from the name check and not from a missing file. Escaping.so
  // exists as well, which shows that a bad name does not fall back to the default one.
  fs::path escaping = MakeBundle("Escaping", "Escaping.so",
                                 "Executable: ../../../Outside.bundle/Contents/Linux/Outside.so\n");
  EXPECT_EQ(Answer(escaping, &error), -1);
  EXPECT_NE(error.find("no usable executable"), std::string::npos) << error;
}

}  // namespace
