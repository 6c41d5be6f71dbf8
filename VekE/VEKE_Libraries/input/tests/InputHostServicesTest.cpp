// The facade's services for the inputs: profiles by kind and the debug switch.
#include <gtest/gtest.h>

#include "VekEInputHostServices.h"
#include "VekZBuffer.h"

namespace {

// The test compares addresses only, so the buffers can stay empty; their place in the array tells
// which kind was asked for.
VekZBuffer<unsigned char> g_HostProfiles[3];

// The index is not checked, so only 0 to 2 may come in. The rows for -1 and 3 expect null, which
// this function has no way to return: that answer must come from the facade.
const VekZBuffer<unsigned char>* HostProfileForTests(int32_t kind) { return &g_HostProfiles[kind]; }

TEST(InputHostServicesTest, ProfilesByKindOnlyWhileInstalled) {
  EXPECT_EQ(nullptr, VekEInputHostServices::GetICCProfile(0));
  VekEInputHostServices::SetGetICCProfileFunc(&HostProfileForTests);
  const struct {
    int32_t kind;
    const VekZBuffer<unsigned char>* want;
  } rows[] = {{-1, nullptr}, {0, &g_HostProfiles[0]}, {1, &g_HostProfiles[1]}, {2, &g_HostProfiles[2]}, {3, nullptr}};
  for (const auto& row : rows) EXPECT_EQ(row.want, VekEInputHostServices::GetICCProfile(row.kind)) << row.kind;
  // The installed function is static state, so it is taken out again before the test ends.
  VekEInputHostServices::SetGetICCProfileFunc(nullptr);
  EXPECT_EQ(nullptr, VekEInputHostServices::GetICCProfile(1));
}

TEST(InputHostServicesTest, DebugSwitchStartsOff) {
  EXPECT_FALSE(VekEInputHostServices::IsDebugMode());
  VekEInputHostServices::SetDebugMode(true);
  EXPECT_TRUE(VekEInputHostServices::IsDebugMode());
  VekEInputHostServices::SetDebugMode(false);
  EXPECT_FALSE(VekEInputHostServices::IsDebugMode());
}

}  // namespace
