#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quillon {

// What the program was asked to do at start. Unknown options are reported and
// skipped; a bad value for a known option stops the start with a message.
struct CommandLine {
  bool noGui = false;
  int32_t webPort = 0;       // 0: not given, the settings decide
  std::string webWhitelist;  // empty: not given
  std::string webHosts;      // --web-host: more names the web interface answers to, comma separated
  bool printHelp = false;    // --help, -h: the usage, then the program ends
  bool printVersion = false;
  bool printFullVersion = false;
  bool verifyBuild = false;
  bool yrk = false;
  bool valid = true;  // false: a value was refused, the program ends
};

// Parses argv[1..argc-1]. Notes and errors go to `out` (unknown options, as
// the program has always printed them there) and `err` (refused values).
CommandLine parseCommandLine(int argc, const char* const* argv, FILE* out, FILE* err);

// The usage text printed after an unknown option.
const char* commandLineUsage();

// The one-line start banner and the texts of --version and --full-version.
void printBanner(FILE* out);
void printVersion(FILE* out, bool full);

}  // namespace quillon
