// What the facade's writing tests share: the writers' test environment (paged store, section,
// prototypes, reductions, external judges) with the file references of paths (tOSXFileSpec)
// turned into file storages, as the host's storage factory does.
#pragma once

#include <string>

#include "VekYPathSpec.h"
#include "WriterTestSupport.h"
#include "tOSXFileSpec.h"

class FacadeWriteEnvForTests : public WriterEnvForTests {
 public:
  void SetUp() override {
    WriterEnvForTests::SetUp();
    VekEHostServices::Factories factories = VekEHostServices::GetFactories();
    factories.createStorageFile = &FacadeWriteEnvForTests::MakeStorageOfSpec;
    VekEHostServices::SetFactories(factories);
  }

  static VekZStorageFile* MakeStorageOfSpec(const void* file, uint8_t) {
    if (file == nullptr) return nullptr;
    VekZFileSpecify4html spec;
    spec.SetFullPathName(static_cast<const tOSXFileSpec*>(file)->GetFullPathUTF8String().c_str());
    return new VekZStorageFile(spec);
  }
  static VekYPathSpecA PathSpec(const std::string& path) {
    VekYPathSpecA spec;
    spec.Set(path.c_str());
    return spec;
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};
