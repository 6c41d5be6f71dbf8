/*
 * Checks a list of labelled ranges that stays sorted by start, with equal starts in order of
 * arrival. The Layout helper turns the list into text so that order, length and label are compared
 * together. Ranges may overlap, and deletion returns -1 when nothing matches.
 */
#include "VekZMapAnalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Layout(const VekZMapAnalize& map) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < map.GetNum(); ++i) {
    const VekZMapAnalizeElement* e = map.GetValue(i);
    out.push_back(std::to_string(e->m_Start) + "+" + std::to_string(e->m_Length) + " " +
                  static_cast<const char*>(e->m_Label));
  }
  return out;
}

TEST(VekZMapAnalize, OrderedByStartThenByArrival) {
  VekZMapAnalize map;
  EXPECT_EQ(map.DelMap(0, -1), -1) << "an empty map";
  EXPECT_EQ(map.AddMap(100, 10, "A"), 0);
  EXPECT_EQ(map.AddMap(50, 5, "B"), 0);
  EXPECT_EQ(map.AddMap(100, 4, "C"), 0);
  // A null label is accepted and reads back as empty text, hence the trailing space in "0+8 ".
  EXPECT_EQ(map.AddMap(0, 8, nullptr), 0);
  EXPECT_EQ(map.AddMap(200, 1, "D"), 0);
  EXPECT_EQ(Layout(map), (std::vector<std::string>{"0+8 ", "50+5 B", "100+10 A", "100+4 C",
                                                    "200+1 D"}));

  struct Step {
    int32_t start, length;
    int16_t result;
    const char* why;
  } steps[] = {
      {100, -1, 0, "a negative length deletes the first range at 100 (A)"},
      {100, 10, -1, "A is gone"},
      {100, 4, 0, "C by start and length"},
      {100, -1, -1, "nothing starts at 100 any more"},
      {7, -1, -1, "no range starts at 7"},
  };
  // The steps share one map and depend on their order: A must go first for the second step to fail
  // and the third to reach C.
  for (const Step& s : steps) EXPECT_EQ(map.DelMap(s.start, s.length), s.result) << s.why;
  EXPECT_EQ(Layout(map), (std::vector<std::string>{"0+8 ", "50+5 B", "200+1 D"}));
}

TEST(VekZMapAnalize, LabelsAreCopies) {
  VekZMapAnalize map;
  char label[] = "IFD0";
  map.AddMap(8, 2, label);
  label[3] = '1';
  EXPECT_STREQ(static_cast<const char*>(map.GetValue(0)->m_Label), "IFD0");
}

}  // namespace
