#pragma once

#include <cstdint>

#include "dsp/block_fft_filter.h"
#include "dsp/frame_geometry.h"
#include "dsp/tilt.h"
#include "processing/fm_analyser.h"
#include "processing/path_driver.h"
#include "runtime/common_base.h"

namespace quillon {

// The FM analysers' filters and loops (A and B), kept by the runtime.
struct FmAnalyserState {
  BlockFftFilter filters[2][3];  // pilot band-pass, sum and difference low-passes
  FmAnalyserUnit<BlockFftFilter> units[2];
  FmAnalyserState();
  ~FmAnalyserState();
};

// The processing side of one instance: both paths, the live displays, the
// meter store and the working settings derived for the drivers.
class ProcessingInstance final : public CommonBase {
 public:
  ProcessingInstance(const char* home = nullptr, const char* dataPath = nullptr);
  // Stops both paths before anything they use is freed.
  ~ProcessingInstance() override;

  // Makes the displays, the meters and the paths (the low-latency path only
  // when asked). Needs the FFT set-ups.
  void startProcessing(bool lowLatency);
  // Re-derives the working settings for a chunk rate.
  void updateSettings(float rate);
  // Off the audio threads: takes a changed thread count from the settings,
  // builds the chains the paths' thread counts now ask for beyond those
  // built with the paths, prepares their stages, then lets the drivers use
  // them.
  void prepareChains();
  // Off the audio threads: when the operator's thread count in the settings
  // record differs from the one last taken, it becomes `processingThreads`
  // (clamped to the normal path's slots). True when it did.
  bool followThreadSetting();
  // Off the audio threads: prepares the stages the settings switch on and
  // the meter traces of the main group's channel count.
  void prepareStages();
  // The supervisor's round: prepares the stages switched on since the last
  // round and starts the chains' workers that are not running.
  void superviseChains();
  void refreshViewDisplays(int view) override;
  // The AGC preset reaches the AGC of the normal path and, when it runs, of
  // the low-latency path (only the latter when asked), applied at their next
  // frames.
  void presetAgcGain(float gain, bool lowLatencyOnly) override;
  // The status pass after a processed block: loads and meters.
  void statusPass(int32_t frames);
  // The FM analysers of a composite chunk (rate above 120 kHz).
  void runFmAnalysers(float* groupSources[4], const int channels[4], int frames, float rate);

  PathSettings pathSettings;
  FmAnalyserSettings fm;
  FrameGeometry normalGeometry[2];  // G0 (frames) and G1 (blocks) of the normal path
  Tilt inputTilt;
  NormalDriver driver;
  InputGroups groups;
  LowLatencyDriver lowLatencyDriver;
  FmAnalyserState* fmAnalyser = nullptr;
  int32_t lastStallCount = 0;
  float* fftWork[2] = {};
  // The record's thread count last taken (the settings side's own). It
  // starts at the instance's start count, which a new record holds too, so
  // only a value the operator or a settings file changed replaces it.
  int32_t threadSettingTaken = 0;

  // Stops the collect threads and their processing threads; a second call
  // does nothing.
  void stopPaths();
};

}  // namespace quillon
