/*
 * Sets up the paths, thread count and action mutex of a CommonBase and computes levels, a start
 * gain and the path latency from its settings. The constructor settles the home folder and base
 * path before the preset, upload and settings paths are derived from them. Settings files are
 * loaded and flushed through installable hooks, and the SDP entries have a lock of their own.
 */
#include "runtime/common_base.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/processing_threads.h"
#include "runtime/timed_lock.h"

namespace quillon {

// Six units more in `a` double `level`: bs412Target 0 gives 1, 6 gives 2. The threshold grows
// tenfold per 20 units instead; with r128Target 6, `a` is 22.036453 and multibandPeakThreshold
// passes unchanged.
Bs412Drive deriveBs412Drive(const Bs412DriveInputs& in) {
  double a = in.r128Mode ? static_cast<double>(in.r128Target) + 16.036453 : in.bs412Target;
  double level = std::exp2(a / 6.0);
  double drive;
  bool used = false;
  if (in.r128Mode) {
    drive = level * in.r128Amp * in.correction;
    used = true;
  } else {
    drive = in.bs412Amp;
    if (in.targetAdjust) drive *= level * in.correction;
  }
  double threshold = in.multibandPeakThreshold * std::pow(10.0, (a - 22.036453) / 20.0);
  return {static_cast<float>(drive), static_cast<float>(threshold), used};
}

// The divisor is at least 1, so a zero level cannot divide by zero. With dualbandVol1 100 and
// agcStartupInputLevel 1, level 1 gives 1/32768, while level 0 gives 1, cut to 0.01.
float stageCoefficient(float dualbandVol1, float level, float agcStartupInputLevel) {
  float divisor = std::fmax(1.0f, level * 32768.0f * agcStartupInputLevel);
  float g = dualbandVol1 * 0.01f / divisor;
  return std::fmin(std::fmax(g, 0.0f), 0.01f);
}

int32_t processingThreadsFor(int32_t processors) { return std::clamp(processors, 1, 2); }

int32_t defaultProcessingThreads() {
  // The processors this process may use (a CPU set given at start counts),
  // not all the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  const int32_t processors =
      sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<int32_t>(CPU_COUNT(&set)) : 1;
  return processingThreadsFor(processors);
}

CommonBase::CommonBase(const char* home, const char* dataPath) {
  initRecursiveMutex(&actionMutex_);
  const char* h = home ? home : std::getenv("HOME");
  if (h == nullptr || *h == '\0')
    std::fprintf(
        stderr,
        "The environment variable HOME is not set: settings are kept in the working folder.\n");
  else
    homeFolder = h;
  if (dataPath) dataBasePath = dataPath;
  initDataPaths();
  // The start value follows the machine (runtime/processing_threads.h).
  processingThreads = defaultProcessingThreads();
}

CommonBase::~CommonBase() { pthread_mutex_destroy(&actionMutex_); }

// After true the caller holds the mutex and owes one unlockAction; after false it must not unlock.
bool CommonBase::lockAction() {
  if (mutex_lock_1s(&actionMutex_)) return true;
  std::fputs("Did not wait for higher level action mutex", stderr);
  return false;
}

void CommonBase::unlockAction() { pthread_mutex_unlock(&actionMutex_); }

void CommonBase::refreshViewDisplays(int) {}

SettingsFileHooks settingsFileHooks;

bool CommonBase::loadSettingsFile(const char* path, bool resetFirst, bool applyOverride) {
  return settingsFileHooks.load && settingsFileHooks.load(*this, path, resetFirst, applyOverride);
}

void CommonBase::flushPendingSave(bool skipExcluded) {
  if (settingsFileHooks.flush) settingsFileHooks.flush(*this, skipExcluded);
}

void CommonBase::refreshStageCoefficient(bool lowLatencyOnly) {
  if (!stageCoefficientOn) return;
  presetAgcGain(stageCoefficient(dualbandVol1, inputLevel, agcStartupInputLevel), lowLatencyOnly);
}

void CommonBase::presetAgcGain(float, bool) {}

bool CommonBase::formatSdp(int32_t kind, char* buffer, size_t size) const {
  // Checked before the terminator is written; past this point a false return leaves an empty
  // string.
  if (size == 0) return false;
  buffer[0] = '\0';
  if (kind < 0 || kind >= 5) return false;
  // Held through the formatting, because `o` refers to the shared entry that setSdp may overwrite.
  std::lock_guard<std::mutex> hold(sdpLock);
  if (!sdpOutputs[kind].configured) return false;
  const SdpOutput& o = sdpOutputs[kind];
  std::snprintf(buffer, size,
                "v=0\no=- 0 0 IN IP4 %d.%d.%d.%d\ns=%s\nc=IN IP4 239.%d.%d.%d\nt=0 0\n"
                "m=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/%d/%d\n",
                o.source[0], o.source[1], o.source[2], o.source[3], o.name, o.group[0], o.group[1],
                o.group[2], o.rate, o.channels);
  return true;
}

void CommonBase::setSdp(int32_t kind, const SdpOutput* output) {
  if (kind < 0 || kind >= 5) return;
  std::lock_guard<std::mutex> hold(sdpLock);
  if (output != nullptr) {
    // The copy also brings the caller's `configured`, so the flag is set after it; a null output
    // clears the flag alone.
    sdpOutputs[kind] = *output;
    sdpOutputs[kind].configured = true;
  } else {
    sdpOutputs[kind].configured = false;
  }
}

// Home folder "/srv/q" and program name "quillon" give "/srv/q/.quillon.rc"; a base path already
// given is kept.
void CommonBase::initDataPaths() {
  if (dataBasePath.empty()) {
    std::string base = homeFolder.empty() ? std::string() : homeFolder + "/";
    dataBasePath = base + "." + program_invocation_short_name;
  }
  presetFolder = dataBasePath + ".presets/";
  uploadFolder = dataBasePath + ".upload/";
  settingsPath = dataBasePath + ".rc";
}

// With both switches on, frame order 12 turns a block latency of 1000 into 3880, while order 11
// leaves 1000.
int32_t CommonBase::computePathLatency(int32_t blockLatency, bool delossifierOn, bool killerOn,
                                       int32_t frameOrder) {
  constexpr int32_t kPreRingingKillerLatency = 2880;
  return blockLatency +
         (delossifierOn && killerOn && frameOrder > 11 ? kPreRingingKillerLatency : 0);
}

}  // namespace quillon
