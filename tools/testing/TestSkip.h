// A test that cannot run because a judging tool or a test file is missing: skipped with the
// message on a developer's machine, failed under CI (environment CI=true), never a silent pass.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace tavrintest {

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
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
