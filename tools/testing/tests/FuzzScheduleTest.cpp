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

TEST(FuzzSchedule, NothingToWorkOnIsLeftAlone) {
  tavrinfuzz::PreferPlainSchedule(nullptr, nullptr);
  int argc = 0;
  char** argv = nullptr;
  tavrinfuzz::PreferPlainSchedule(&argc, &argv);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, nullptr);
}

}  // namespace
