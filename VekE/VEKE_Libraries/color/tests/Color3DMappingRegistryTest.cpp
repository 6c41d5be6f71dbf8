// The registry of 3D colour mappings: searching, registering objects and stores from files,
// and registering while others search.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "VekE3DCMManager.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"

namespace {

VekZObjContainer<VekZColor3DMapping> RegistryMapping(VekZColor3DTypeDefine::_ID_3DLUT id) {
  VekZObjContainer<VekZColor3DMapping> holder(new VekZColor3DMapping(4095));
  holder.PeekContents()->GetLut()->m_ID3DLUT = id;
  return holder;
}

VekYPathSpecA RegistryPath(const std::string& file) {
  VekYPathSpecA path;
  EXPECT_EQ(0, path.Set(file.c_str()));
  return path;
}

const std::string& RegistryFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-3dcm-registry-XXXXXX");
  return folder;
}

}  // namespace

TEST(Color3DMappingRegistry, EmptyRegistry) {
  VekE3DCMManager registry;
  VekZObjContainer<VekZColor3DMapping> out = RegistryMapping(99);
  VekZColor3DMapping* before = out.PeekContents();
  int32_t index = 77;
  EXPECT_EQ(-1, registry.Search3DMapping(&out, 0, &index));
  EXPECT_EQ(before, out.PeekContents());
  EXPECT_EQ(77, index);
  EXPECT_EQ(-1, registry.Append3DMapping(VekZObjContainer<VekZColor3DMapping>()));
  EXPECT_EQ(0, registry.GetMappingCount());
}

// Identifiers 1, 2, 3 and 2 again: three entries, entry 1 replaced in place; the search
// reports index 1 and hands out the second mapping of identifier 2, which both holders share.
TEST(Color3DMappingRegistry, ReplacesKnownIdentifiers) {
  VekE3DCMManager registry;
  const VekZObjContainer<VekZColor3DMapping> second = RegistryMapping(2);
  for (const auto& m : {RegistryMapping(1), RegistryMapping(2), RegistryMapping(3), second})
    EXPECT_EQ(0, registry.Append3DMapping(m));
  EXPECT_EQ(3, registry.GetMappingCount());
  VekZObjContainer<VekZColor3DMapping> out;
  int32_t index = -1;
  ASSERT_EQ(0, registry.Search3DMapping(&out, 2, &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(second.PeekContents(), out.PeekContents());
  EXPECT_EQ(3, second.PeekContents()->GetRefCount());  // the test's, the registry's and out
  // Null outputs: the index alone, or only the answer.
  index = -1;
  EXPECT_EQ(0, registry.Search3DMapping(nullptr, 3, &index));
  EXPECT_EQ(2, index);
  EXPECT_EQ(0, registry.Search3DMapping(nullptr, 1, nullptr));
  EXPECT_EQ(-1, registry.Search3DMapping(nullptr, 4, nullptr));
}

// The 33rd distinct identifier is refused; a known one is still replaced when full.
TEST(Color3DMappingRegistry, HoldsThirtyTwo) {
  VekE3DCMManager registry;
  for (uint32_t id = 100; id < 132; ++id) ASSERT_EQ(0, registry.Append3DMapping(RegistryMapping(id)));
  EXPECT_EQ(-1, registry.Append3DMapping(RegistryMapping(500)));
  EXPECT_EQ(32, registry.GetMappingCount());
  const auto again = RegistryMapping(117);
  EXPECT_EQ(0, registry.Append3DMapping(again));
  VekZObjContainer<VekZColor3DMapping> out;
  int32_t index = -1;
  ASSERT_EQ(0, registry.Search3DMapping(&out, 117, &index));
  EXPECT_EQ(17, index);
  EXPECT_EQ(again.PeekContents(), out.PeekContents());
  EXPECT_EQ(-1, registry.Search3DMapping(&out, 500, nullptr));
}

// Stores from files: a good store registers its mapping (identifier and nodes from the file,
// full scale 4095); a damaged store and a missing file register nothing.
TEST(Color3DMappingRegistry, RegistersStoresFromFiles) {
  ASSERT_FALSE(RegistryFolder().empty());
  VekZColor3DMapping written(1000);
  VekZColor3DLut* lut = written.GetLut();
  for (int32_t e = 0; e < lut->GetLutSize(); ++e)
    lut->m_Lut[e] = _VEKZPIXEL48{static_cast<uint16_t>(e % 20001), static_cast<uint16_t>(e % 7), 400};
  lut->m_ID3DLUT = 4242;
  VekZStorageMemoryWrite store;
  ASSERT_EQ(0, written.SaveMappingData(&store));
  std::vector<uint8_t> bytes(store.GetPointer(), store.GetPointer() + store.GetLength());
  const std::string good = RegistryFolder() + "/good.vek", damaged = RegistryFolder() + "/damaged.vek";
  ASSERT_TRUE(tavrintest::WriteFileBytes(good, bytes));
  bytes.resize(bytes.size() / 3);
  ASSERT_TRUE(tavrintest::WriteFileBytes(damaged, bytes));

  VekE3DCMManager registry;
  EXPECT_EQ(0, registry.Append3DMapping(RegistryPath(good)));
  EXPECT_NE(0, registry.Append3DMapping(RegistryPath(damaged)));
  EXPECT_NE(0, registry.Append3DMapping(RegistryPath(RegistryFolder() + "/missing.vek")));
  EXPECT_EQ(1, registry.GetMappingCount());
  VekZObjContainer<VekZColor3DMapping> out;
  ASSERT_EQ(0, registry.Search3DMapping(&out, 4242, nullptr));
  const VekZColor3DMapping* read = out.PeekContents();
  EXPECT_EQ(4095, read->m_MaxValue);
  EXPECT_EQ(0, std::memcmp(lut->m_Lut.GetPtr(), read->GetLut()->m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * lut->GetLutSize()));
}

// One thread registers identifiers while another searches them: every search that succeeds
// hands out a whole mapping of the identifier asked for.
TEST(Color3DMappingRegistry, RegisteringWhileSearching) {
  VekZObjContainer<VekE3DCMManager> registry(new VekE3DCMManager());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 3; ++round)
      for (uint32_t id = 1; id <= 32; ++id) registry.PeekContents()->Append3DMapping(RegistryMapping(id));
    done = true;
  });
  int32_t bad = 0;
  while (!done) {
    for (uint32_t id = 1; id <= 32; ++id) {
      VekZObjContainer<VekZColor3DMapping> out;
      if (registry.PeekContents()->Search3DMapping(&out, id, nullptr) == 0)
        bad += out.PeekContents() == nullptr || out.PeekContents()->GetLut()->m_ID3DLUT != id;
    }
  }
  writer.join();
  EXPECT_EQ(0, bad);
  EXPECT_EQ(32, registry.PeekContents()->GetMappingCount());
}
