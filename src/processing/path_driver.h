#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/block_fft_filter.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/frame_slots.h"
#include "processing/geometry_words.h"

namespace quillon {

struct Tilt;
struct DisplayContext;

// The main input's display-tap samples of the frames since the last flush.
// The taps' rings are written in runs, one pass of their writers' protocol
// per run instead of one per sample; a flush comes before each block leaves
// (its published position covers only written samples) and at the end of
// each chunk.
struct InputTapStage {
  static constexpr int32_t kFrames = 256;
  // Row r holds the samples of display tap kTaps[r].
  static constexpr int32_t kTaps[4] = {0, 1, 2, 4};
  DisplayContext* display = nullptr;
  int32_t count[4] = {};
  float samples[4][kFrames] = {};

  void add(DisplayContext* to, int32_t row, float x);
  void flush();
};

// The four input groups of one chunk, as the crash guard copies them for the
// driver: interleaved floats, processed in place. Buffers only grow.
struct InputGroups {
  float* buffer[4] = {};
  int32_t capacity[4] = {};  // floats
  int32_t channels[4] = {};

  InputGroups() = default;
  ~InputGroups();
  InputGroups(const InputGroups&) = delete;
  InputGroups& operator=(const InputGroups&) = delete;

  // Set-up side: gives every group room for chunks of up to `values`
  // floats, so that loading one never allocates. False when an allocation
  // failed (that group then has no buffer).
  bool reserve(int32_t values);
  // Copies the chunk in. A group whose 2 x samples exceed its capacity gets
  // a new zeroed buffer of twice its samples. False when an allocation
  // failed (that group then has no buffer).
  bool load(const float* const sources[4], int32_t frames, const int32_t channels[4]);
};

// The working settings of both paths that the settings derivation hands to
// the drivers (filled by ProcessingInstance::updateSettings).
struct PathSettings {
  NormalGeometryInput geometry{12, 4096, 2048, 4096, 2048, 44100.0f, 44100.0f, 1, 1};
  int32_t processingThreads = 1;
  int32_t outputTarget = 3;
  bool outputGroupsSettled = true;  // table ready, every group disabled or in state 1 or 2
  float returnGain = 1.0f;
  bool returnGainBypass = true;
  float levelFactor = 1.0f;
  bool outputTiltOn = false;
  bool inputTiltOn = false;
  bool scaOn = false;
  // SCA subcarriers: on, frequency (Hz), volume (per cent of full scale);
  // the shared low-pass cut-off (Hz) is also the deviation at full scale
  // and, with 250 Hz added, the half-width of each band-pass.
  bool scaChannelOn[2] = {false, false};
  float scaFrequency[2] = {67000.0f, 92000.0f};
  float scaVolume[2] = {10.0f, 10.0f};
  float scaLowpassHz = 7500.0f;
  CollectControlInputs collect{};
  // Low-latency path. Its entry reads these on its own thread while the
  // normal path's settings refresh writes them, so each is atomic; a derive
  // that sees only part of a change takes the rest at the next one.
  std::atomic<int32_t> lqllOrder{7};
  std::atomic<int32_t> lqllOverlapMode{0};
  std::atomic<int32_t> lqllThreads{1};
  std::atomic<float> lqllVolume{1.0f};
  std::atomic<bool> lqllUnityVolume{true};
  std::atomic<bool> lqllProvisionalTail{false};
  std::atomic<int32_t> lqllOutputCode{2};
};

// The two SCA subcarriers, synthesised from the channels of input group 1:
// each low-passed audio channel frequency-modulates a sine at its
// subcarrier frequency, band-passed around it.
struct ScaSynthesis {
  ScaSynthesis() = default;
  ~ScaSynthesis();
  ScaSynthesis(const ScaSynthesis&) = delete;
  ScaSynthesis& operator=(const ScaSynthesis&) = delete;

  // Makes the filters (needs the FFT set-ups); allocates once, before audio
  // runs. Without it the subcarriers stay silent.
  void init();

  BlockFftFilter lowpass[2];
  FftBlock* bandpass[2] = {};
  FftWorkspace workspace{nullptr, nullptr};
  float phase[2] = {};
};

// State of the normal path's per-block driver, one per instance.
struct NormalDriver {
  CollectThread* path = nullptr;
  const PathSettings* settings = nullptr;
  // Re-derives the working settings for a chunk rate (the instance's
  // updateSettings); null keeps the settings as they are.
  void (*refresh)(void* context, float rate) = nullptr;
  void* refreshContext = nullptr;
  std::atomic<uint8_t>* settingsChanged = nullptr;
  // Status pass after a processed block (the meter tick).
  void (*statusPass)(void* context, int32_t frames, float ticksPerFrame) = nullptr;
  void* statusContext = nullptr;
  Tilt* inputTilt = nullptr;
  FrameSlots slots{};
  DitherTable dither{};
  ScaSynthesis sca;
  InputTapStage inputTaps;
  int32_t statusFrames = 0;
  // The slot whose finished block the last status pass took.
  int32_t statusSlot = -1;
  int32_t warmupFrames = 0;
  int32_t warmupLimit = 0;
  bool mpxInputActive = false;
};

// One chunk through the normal path: every main-input frame is replaced by
// the output of the frame before it (one frame late, across chunks).
void runNormalDriver(NormalDriver& d, InputGroups& groups, bool rederive, int32_t frames,
                     float rate);

// State of the low-latency entry, one per instance.
struct LowLatencyDriver {
  CollectThread* path = nullptr;
  const PathSettings* settings = nullptr;
  FrameGeometry geometry{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  DitherTable dither{};
};

// One chunk into the low-latency path. Returns no audio: the collect loop
// delivers it. Group 0 is the main input, group 2 the second input.
void runLowLatencyEntry(LowLatencyDriver& d, const float* const groups[4],
                        const int32_t channels[4], bool rederive, int32_t frames, float rate);

}  // namespace quillon
