/*
 * Walks the arguments once, left to right, and turns them into a CommandLine without acting on
 * them: help, version and the like only set flags for the caller. A refused value clears `valid`,
 * yet parsing goes on, so later problems are reported too. For a repeated option the last accepted
 * value wins, except that host names add up.
 */
#include "runtime/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/version.h"

namespace quillon {

namespace {

constexpr const char* kUsage =
    "Usage: quillon [options]\n"
    "  --no-gui               run without a window\n"
    "  -p, --port N           web interface port (1 to 65535)\n"
    "  -w, --whitelist X      web interface whitelist (IPv4 networks)\n"
    "  --web-host NAME[,NAME] more host names the web interface answers to\n"
    "  -h, --help             print this and exit\n"
    "  --version              print the version and exit\n"
    "  --full-version         print the full version and exit\n"
    "  --verify-build         start, print OK and exit\n"
    "  --yrk                  edition mode without the low-latency path\n";

// A port is a whole decimal number from 1 to 65535 and nothing else.
bool parsePort(const char* text, int32_t* port) {
  // strtol would skip leading blanks and accept a sign, so the first character must be a digit;
  // this refuses an empty value as well.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtol reports overflow through errno but never clears it, so an older error must go first.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // "80a" stops at the 'a' and is refused, as are "0" and "65536"; `port` then keeps its earlier
  // value.
  if (errno != 0 || *end != '\0' || value < 1 || value > 65535) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

bool is(const char* arg, const char* longName, const char* shortName = nullptr) {
  return std::strcmp(arg, longName) == 0 || (shortName && std::strcmp(arg, shortName) == 0);
}

}  // namespace

const char* commandLineUsage() { return kUsage; }

CommandLine parseCommandLine(int argc, const char* const* argv, FILE* out, FILE* err) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is(arg, "--no-gui")) {
      cl.noGui = true;
    } else if (is(arg, "--port", "-p")) {
      // The value is consumed even if refused, so "-p abc" does not also report "abc" as an
      // unknown option.
      const char* value = i + 1 < argc ? argv[++i] : nullptr;
      if (!parsePort(value, &cl.webPort)) {
        std::fprintf(err, "The web interface port must be a number from 1 to 65535, not \"%s\".\n",
                     value ? value : "");
        cl.valid = false;
      }
    } else if (is(arg, "--whitelist", "-w")) {
      if (i + 1 < argc) {
        cl.webWhitelist = argv[++i];
      } else {
        std::fprintf(err, "The option %s needs a whitelist.\n", arg);
        cl.valid = false;
      }
    } else if (is(arg, "--web-host")) {
      if (i + 1 < argc && argv[i + 1][0] != '\0') {
        // "--web-host a --web-host b,c" gives "a,b,c".
        if (!cl.webHosts.empty()) cl.webHosts += ',';
        cl.webHosts += argv[++i];
      } else {
        std::fprintf(err, "The option %s needs a host name.\n", arg);
        cl.valid = false;
      }
    } else if (is(arg, "--help", "-h")) {
      cl.printHelp = true;
    } else if (is(arg, "--version")) {
      cl.printVersion = true;
    } else if (is(arg, "--full-version")) {
      cl.printFullVersion = true;
    } else if (is(arg, "--verify-build")) {
      cl.verifyBuild = true;
    } else if (is(arg, "--yrk")) {
      cl.yrk = true;
    } else {
      std::fprintf(out, "Unknown command line option: %s\n\n", arg);
      std::fputs(kUsage, out);
    }
  }
  return cl;
}

void printBanner(FILE* out) { std::fprintf(out, "%s %s\n", kProductName, kVersion); }

void printVersion(FILE* out, bool full) {
  // The date and time are those of compiling this source, so rebuilding other sources alone leaves
  // them unchanged.
  if (full)
    std::fprintf(out, "%s %s (built %s %s)\n", kProductName, kVersion, __DATE__, __TIME__);
  else
    std::fprintf(out, "%s\n", kVersion);
}

}  // namespace quillon
