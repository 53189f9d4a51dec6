/*
 * Derives the process-wide edition flags from marker files and one option. The lookup fills a
 * plain EditionMarkers, applyEditionFlags turns that into the globals, and readEditionMarkers
 * joins both steps for the working folder.
 */
#include "runtime/process_flags.h"

#include <unistd.h>

#include <string>

namespace quillon {

uint8_t yrkMode = 0;
uint8_t vrnEdition = 0;
uint8_t standardEdition = 1;
uint8_t transmitterEdition = 1;
uint8_t lowLatencyEnabled = 1;
uint8_t streamingLibrariesLoaded = 0;
int32_t accountCount = 1;
std::atomic<uint8_t> vectorCopyEnabled{1};
std::atomic<uint8_t> neonEnabled{1};

namespace {

bool exists(const std::string& folder, const char* name) {
  return access((folder + "/" + name).c_str(), F_OK) == 0;
}

}  // namespace

EditionMarkers findEditionMarkers(const char* folder) {
  std::string base = folder ? folder : ".";
  EditionMarkers m;
  m.yrk = exists(base, ".ql.yrk");
  m.vrn2 = exists(base, ".ql.vrn2");
  m.vrn4 = exists(base, ".ql.vrn4");
  m.noLowLatency = exists(base, ".ql.no_low_latency");
  return m;
}

// With ".ql.vrn4" alone, vrnEdition is 1, standardEdition and lowLatencyEnabled are 0, and
// transmitterEdition stays 1.
void applyEditionFlags(const EditionMarkers& m, bool yrkOption) {
  yrkMode = m.yrk || yrkOption;
  vrnEdition = m.vrn2 || m.vrn4;
  standardEdition = !yrkMode && !vrnEdition;
  transmitterEdition = !m.vrn2;
  lowLatencyEnabled = !(m.yrk || m.vrn2 || m.vrn4 || m.noLowLatency || yrkOption);
  accountCount = yrkMode ? 10 : 1;
}

void readEditionMarkers(bool yrkOption) {
  static bool done = false;
  // Later calls return here even with another yrkOption: the first call decides.
  if (done) return;
  done = true;
  applyEditionFlags(findEditionMarkers("."), yrkOption);
}

}  // namespace quillon
