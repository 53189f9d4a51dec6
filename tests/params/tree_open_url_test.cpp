#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "params/tree/open_url.h"

namespace quillon {

namespace {

// The ARM tests run under a user-mode emulator whose forked children crash,
// so starting programs is only tested natively.
#if defined(__arm__)
#define SKIP_WITHOUT_PROCESSES() GTEST_SKIP() << "forked children do not run under the emulator"
#else
#define SKIP_WITHOUT_PROCESSES() (void)0
#endif

// A program that writes how many arguments it got and the first of them.
struct ArgumentRecorder {
  ArgumentRecorder() {
    char folder[] = "/tmp/ql_open_url_XXXXXX";
    dir = mkdtemp(folder);
    script = dir + "/record";
    out = dir + "/args";
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" << out << ".tmp'\nmv '" << out << ".tmp' '"
      << out << "'\n";
    f.close();
    chmod(script.c_str(), 0700);
  }
  ~ArgumentRecorder() {
    std::remove(out.c_str());
    std::remove(script.c_str());
    rmdir(dir.c_str());
  }
  std::string waitForOutput() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(out);
      if (f) {
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  std::string dir, script, out;
};

// Shell syntax in the address reaches the program as one plain argument.
TEST(TreeOpenUrl, ArgumentIsPassedAsOneWordWithoutAShell) {
  SKIP_WITHOUT_PROCESSES();
  ArgumentRecorder recorder;
  const char* url = "http://x/?a=1&b=2; touch /tmp/ql_pwned $(id) `id` | cat";
  ASSERT_TRUE(runDetached(recorder.script.c_str(), url));
  EXPECT_EQ(recorder.waitForOutput(), std::string("1\n") + url);
  EXPECT_NE(access("/tmp/ql_pwned", F_OK), 0);
}

TEST(TreeOpenUrl, RefusesOptionsAndEmptyArguments) {
  ArgumentRecorder recorder;
  EXPECT_FALSE(runDetached(recorder.script.c_str(), "--help"));
  EXPECT_FALSE(runDetached(recorder.script.c_str(), ""));
  EXPECT_FALSE(runDetached(recorder.script.c_str(), nullptr));
}

TEST(TreeOpenUrl, ReportsAProgramThatCannotStart) {
  SKIP_WITHOUT_PROCESSES();
  EXPECT_FALSE(runDetached("/nonexistent/program", "http://x"));
}

}  // namespace

}  // namespace quillon

// A unity build compiles the next test units after this one.
#undef SKIP_WITHOUT_PROCESSES
