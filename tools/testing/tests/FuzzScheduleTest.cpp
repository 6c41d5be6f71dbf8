#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzSchedule.h"

namespace {

// A command line as libFuzzer hands it over: argc words and a null after them.
struct CommandLine {
  explicit CommandLine(std::vector<std::string> words) : words(std::move(words)) {
    for (std::string& w : this->words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(this->words.size());
    argv = pointers.data();
  }
  std::vector<std::string> Now() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  std::vector<std::string> words;
  std::vector<char*> pointers;
  int argc = 0;
  char** argv = nullptr;
};

TEST(FuzzSchedule, PlainScheduleUnlessTheCommandLineChooses) {
  struct Case {
    std::vector<std::string> given, expected;
  };
  const Case cases[] = {
      {{"fuzz", "corpus", "seeds"}, {"fuzz", "-entropic=0", "corpus", "seeds"}},
      {{"fuzz"}, {"fuzz", "-entropic=0"}},
      {{"fuzz", "-runs=10", "corpus"}, {"fuzz", "-entropic=0", "-runs=10", "corpus"}},
      // The command line's choice stands, wherever it is.
      {{"fuzz", "-entropic=1", "corpus"}, {"fuzz", "-entropic=1", "corpus"}},
      {{"fuzz", "corpus", "-entropic=0"}, {"fuzz", "corpus", "-entropic=0"}},
      {{"fuzz", "-entropic_scale_per_exec_time=1", "corpus"}, {"fuzz", "-entropic_scale_per_exec_time=1", "corpus"}},
  };
  for (const Case& c : cases) {
    CommandLine line(c.given);
    tavrinfuzz::PreferPlainSchedule(&line.argc, &line.argv);
    EXPECT_EQ(line.Now(), c.expected) << c.given.size() << " words, first option " << c.given.back();
    EXPECT_EQ(line.argv[line.argc], nullptr);
  }
}

TEST(FuzzSchedule, ASecondCallAddsNothing) {
  // A forked or merging libFuzzer starts its children with the parent's options, and each child
  // calls the initialisation again.
  CommandLine line({"fuzz", "-fork=2", "corpus"});
  tavrinfuzz::PreferPlainSchedule(&line.argc, &line.argv);
  tavrinfuzz::PreferPlainSchedule(&line.argc, &line.argv);
  EXPECT_EQ(line.Now(), (std::vector<std::string>{"fuzz", "-entropic=0", "-fork=2", "corpus"}));
  EXPECT_EQ(line.argv[line.argc], nullptr);
}

TEST(FuzzSchedule, EachDefaultUnlessTheCommandLineNamesIt) {
  struct Case {
    std::vector<std::string> given, expected;
  };
  const Case cases[] = {
      {{"fuzz", "corpus"}, {"fuzz", "-entropic=0", "-use_counters=0", "corpus"}},
      {{"fuzz"}, {"fuzz", "-entropic=0", "-use_counters=0"}},
      // One given, the other still goes in, in the defaults' order.
      {{"fuzz", "-use_counters=1", "corpus"}, {"fuzz", "-entropic=0", "-use_counters=1", "corpus"}},
      {{"fuzz", "corpus", "-entropic=1"}, {"fuzz", "-use_counters=0", "corpus", "-entropic=1"}},
      {{"fuzz", "-entropic_scale_per_exec_time=1"}, {"fuzz", "-use_counters=0", "-entropic_scale_per_exec_time=1"}},
      // Both given: the line as it was.
      {{"fuzz", "-use_counters=0", "-entropic=0", "c"}, {"fuzz", "-use_counters=0", "-entropic=0", "c"}},
      // A value that merely contains a name is not that option.
      {{"fuzz", "-dict=-use_counters"}, {"fuzz", "-entropic=0", "-use_counters=0", "-dict=-use_counters"}},
  };
  for (const Case& c : cases) {
    CommandLine line(c.given);
    tavrinfuzz::PreferOptions(&line.argc, &line.argv, {"-entropic=0", "-use_counters=0"});
    EXPECT_EQ(line.Now(), c.expected) << c.given.size() << " words, last " << c.given.back();
    EXPECT_EQ(line.argv[line.argc], nullptr);
  }
}

TEST(FuzzSchedule, CallsOneAfterAnotherEachAddTheirOwn) {
  // maker_read_fuzz asks for the schedule and then for edges without counts; a child of a forked
  // libFuzzer makes both calls again on the line its parent already completed.
  CommandLine line({"fuzz", "corpus"});
  for (int round = 0; round < 2; ++round) {
    tavrinfuzz::PreferPlainSchedule(&line.argc, &line.argv);
    tavrinfuzz::PreferEdgesWithoutCounts(&line.argc, &line.argv);
    EXPECT_EQ(line.Now(), (std::vector<std::string>{"fuzz", "-use_counters=0", "-entropic=0", "corpus"}));
    EXPECT_EQ(line.argv[line.argc], nullptr);
  }
}

TEST(FuzzSchedule, NothingToWorkOnIsLeftAlone) {
  tavrinfuzz::PreferPlainSchedule(nullptr, nullptr);
  int argc = 0;
  char** argv = nullptr;
  tavrinfuzz::PreferPlainSchedule(&argc, &argv);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, nullptr);
}

}  // namespace
