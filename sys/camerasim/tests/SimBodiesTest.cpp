// The body list of TAVRIN_SIM_BODIES.
#include "SimBodies.h"

#include <gtest/gtest.h>

namespace {

using camerasim::BodySpec;
using camerasim::Model;

// Checks that ParseBodyList turns a comma-separated list of model:number entries into BodySpecs in
// list order, ignoring blanks around the parts and taking a blank list as no bodies, and that one
// bad entry refuses the whole list.
TEST(SimBodies, ParsesWellFormedLists) {
  struct Row {
    const char* text;
    std::vector<BodySpec> bodies;
  };
  const Row rows[] = {
      {"", {}},
      {"   ", {}},
      {"Z63R:7", {{Model::Z63R, 7}}},
      {"Z63R:7,Z41R:0", {{Model::Z63R, 7}, {Model::Z41R, 0}}},
      {" Z41R : 3 , Z63R:2147483647 ", {{Model::Z41R, 3}, {Model::Z63R, 2147483647}}},
  };
  for (const Row& row : rows) {
    auto parsed = camerasim::ParseBodyList(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(*parsed, row.bodies) << row.text;
  }
}

TEST(SimBodies, RefusesMalformedEntriesWithAReason) {
  // 2147483648 is one past the largest number accepted above; a comma at either end leaves an
  // empty entry.
  for (const char* text : {"Z63R", "Z99R:1", "Z63R:-1", "Z63R:", "Z63R:1x", "Z63R:2147483648",
                           "Z63R:1,", ",Z63R:1", "Z63R:99999999999"}) {
    std::string error;
    EXPECT_FALSE(camerasim::ParseBodyList(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
