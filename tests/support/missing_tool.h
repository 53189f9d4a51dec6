#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// A test that needs a tool or a right this machine lacks (a peer program,
// a private network namespace, a tmpfs mount) skips it where it may: on a
// developer's machine without them. CI installs every tool and sets
// QL_NO_SKIPS, and there such a skip fails: a broken install or a machine
// without the rights would otherwise pass as a green run with the test
// never run.
#define QL_SKIP_WITHOUT(reason)                                                   \
  do {                                                                            \
    if (const char* noSkips_ = std::getenv("QL_NO_SKIPS"); noSkips_ && *noSkips_) \
      FAIL() << reason << " (QL_NO_SKIPS is set: every test must run here)";      \
    GTEST_SKIP() << reason;                                                       \
  } while (0)
