#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillon {

namespace {

struct Parsed {
  CommandLine cl;
  std::string out;
  std::string err;
};

std::string drain(FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quillon");
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  Parsed p;
  p.cl = parseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
  p.out = drain(out);
  p.err = drain(err);
  return p;
}

struct Case {
  std::vector<const char*> args;
  bool noGui, printVersion, printFullVersion, verifyBuild, yrk, valid;
  int port;
  const char* whitelist;
};

TEST(CommandLine, OptionsTable) {
  const Case cases[] = {
      {{}, false, false, false, false, false, true, 0, ""},
      {{"--no-gui"}, true, false, false, false, false, true, 0, ""},
      {{"-p", "8080"}, false, false, false, false, false, true, 8080, ""},
      {{"--port", "65535"}, false, false, false, false, false, true, 65535, ""},
      {{"-w", "10.0.0.0/8"}, false, false, false, false, false, true, 0, "10.0.0.0/8"},
      {{"--whitelist", "192.168.1.0/24"},
       false,
       false,
       false,
       false,
       false,
       true,
       0,
       "192.168.1.0/24"},
      {{"--version"}, false, true, false, false, false, true, 0, ""},
      {{"--full-version"}, false, false, true, false, false, true, 0, ""},
      {{"--verify-build"}, false, false, false, true, false, true, 0, ""},
      {{"--yrk"}, false, false, false, false, true, true, 0, ""},
      {{"--no-gui", "-p", "1", "--yrk", "--verify-build"},
       true,
       false,
       false,
       true,
       true,
       true,
       1,
       ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.cl.noGui, c.noGui) << label;
    EXPECT_EQ(p.cl.printVersion, c.printVersion) << label;
    EXPECT_EQ(p.cl.printFullVersion, c.printFullVersion) << label;
    EXPECT_EQ(p.cl.verifyBuild, c.verifyBuild) << label;
    EXPECT_EQ(p.cl.yrk, c.yrk) << label;
    EXPECT_EQ(p.cl.valid, c.valid) << label;
    EXPECT_EQ(p.cl.webPort, c.port) << label;
    EXPECT_EQ(p.cl.webWhitelist, c.whitelist) << label;
    EXPECT_EQ(p.out, "") << label;
    EXPECT_EQ(p.err, "") << label;
  }
}

// Host names for the web interface: one option a list, repeated options add up.
TEST(CommandLine, WebHostNamesAddUp) {
  EXPECT_EQ(parse({"--web-host", "studio,desk.example"}).cl.webHosts, "studio,desk.example");
  EXPECT_EQ(parse({"--web-host", "a", "--web-host", "b"}).cl.webHosts, "a,b");
  for (const std::vector<const char*>& bad :
       {std::vector<const char*>{"--web-host"}, std::vector<const char*>{"--web-host", ""}}) {
    Parsed p = parse(bad);
    EXPECT_FALSE(p.cl.valid);
    EXPECT_NE(p.err.find("needs a host name"), std::string::npos) << p.err;
  }
}

TEST(CommandLine, BadPortsAreRefusedNotTakenAsZero) {
  for (const char* bad : {"0", "65536", "-1", "80x", "", "abc", " 80", "99999999999999999999"}) {
    Parsed p = parse({"-p", bad});
    EXPECT_FALSE(p.cl.valid) << bad;
    EXPECT_EQ(p.cl.webPort, 0) << bad;
    EXPECT_NE(p.err.find("1 to 65535"), std::string::npos) << bad;
  }
  Parsed missing = parse({"--port"});
  EXPECT_FALSE(missing.cl.valid);
}

TEST(CommandLine, UnknownOptionIsReportedWithUsageAndSkipped) {
  Parsed p = parse({"--frobnicate", "--no-gui"});
  EXPECT_TRUE(p.cl.valid);
  EXPECT_TRUE(p.cl.noGui);
  EXPECT_EQ(p.out,
            std::string("Unknown command line option: --frobnicate\n\n") + commandLineUsage());
}

TEST(CommandLine, MissingWhitelistIsRefused) {
  Parsed p = parse({"-w"});
  EXPECT_FALSE(p.cl.valid);
  EXPECT_FALSE(p.err.empty());
}

}  // namespace

}  // namespace quillon
