// The first use of the normal-distribution kernel from several threads at once. The program
// holds this case alone, so that it is the first use in its process.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../Color3DTestSupport.h"
#include "VekZColor3DMapping.h"
#include "VekZGlobalFlags.h"

using color3dtest::FillLut;
using color3dtest::NormalKernelOn;
using color3dtest::RandomPixels;

// Eight threads make the first use of the kernel at once: every thread maps like a later,
// single-threaded use (the tables are never seen half-filled).
TEST(Color3DMapping, NormalDistributionFirstUseFromEightThreads) {
  NormalKernelOn on;
  VekZColor3DMapping mapping(4095);
  FillLut(mapping.GetLut(), color3dtest::SmoothNode);
  const std::vector<_VEKZPIXEL48> px = RandomPixels(2000, 4095, 3);
  std::vector<std::vector<_VEKZPIXEL48>> outs(8, std::vector<_VEKZPIXEL48>(px.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { mapping.TransForm(px.data(), outs[t].data(), static_cast<int32_t>(px.size()), 0); });
  for (auto& t : threads) t.join();
  std::vector<_VEKZPIXEL48> later(px.size());
  mapping.TransForm(px.data(), later.data(), static_cast<int32_t>(px.size()), 0);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, std::memcmp(later.data(), outs[t].data(), later.size() * sizeof(_VEKZPIXEL48)));
}
