#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/restoration/spectrum_history.h"
#include "dsp/chain_stage.h"

namespace quillon {

class FinalClipper;
struct ProcessingSettings;

// What the dehummer reads from the settings record each frame.
struct DehummerSettings {
  uint8_t on = 0;
  uint8_t difference = 0;
  float minMedianPosition = 0.0f;  // which sorted magnitude is the minimum (0 .. 1)
  float ignoreLowest = 0.0f;       // fractions left out of average and deviation
  float ignoreHighest = 0.0f;
  float minMultiplier = 1.0f;
  float avgMultiplier = 1.0f;
  float sigmaMultiplier = 1.0f;
  float sigmaSteepness = 0.0f;
  uint8_t continuous = 0;
  float continuousSeconds = 0.3f;
};

// A learned noise profile: per channel and bin the minimum, the average of
// the middle of the distribution and its deviation, with the geometry it
// was learned at.
struct DehummerProfile {
  static constexpr int32_t kBins = 4224;
  int32_t frameSize = 0;
  int32_t overlap = 0;
  int32_t channels = 0;
  int32_t rate = 0;  // rounded; 0 matches any rate
  float minimum[2][kBins];
  float average[2][kBins];
  float deviation[2][kBins];
};

// The learned profiles of an instance's dehummers as the settings files
// save and load them: per path (0 normal, 1 low latency) the main
// dehummer's and the microphone dehummer's. The settings side writes it
// between beginWrite and endWrite; a path's block takes each profile read
// from a file once (`loads` and `microphoneLoads` count the reads of each
// kind).
struct DehummerProfiles {
  std::atomic<uint32_t> sequence{0};  // odd while being written
  uint32_t loads = 0;
  uint32_t microphoneLoads = 0;
  uint8_t present = 0;
  DehummerProfile paths[2];
  DehummerProfile microphone[2];

  DehummerProfile& of(bool mic, int32_t path) { return mic ? microphone[path] : paths[path]; }
  const DehummerProfile& of(bool mic, int32_t path) const {
    return mic ? microphone[path] : paths[path];
  }
  uint32_t loadsOf(bool mic) const { return mic ? microphoneLoads : loads; }

  void beginWrite() { sequence.fetch_add(1, std::memory_order_acq_rel); }
  void endWrite() { sequence.fetch_add(1, std::memory_order_release); }
};

// Removes stationary noise (mains hum and buzz) by spectral subtraction
// against a profile learned from the programme. While training it stores
// the bin magnitudes of up to 2,048 frames; the statistics (a sort of every
// bin's values) are then spread over the following frames into a second
// profile, and the profile in force changes only once the new one is whole.
// The frame store is allocated off the audio thread (prepareStore), never
// while a frame runs.
class Dehummer : public ChainStage {
 public:
  static constexpr int32_t kCapacity = 2048;
  static constexpr int32_t kRowFloats = 2144;
  // Values sorted per frame while the statistics are being computed: 8
  // bins of a full store (a whole stereo profile of 4,096-point frames in
  // about 20 s at 48 kHz and half overlap, at about 1.5 % of a core).
  static constexpr int32_t kSortBudget = 8 * kCapacity;

  // `lowLatency`: the instance of the low-latency path, whose store wraps
  // around instead of ending training by itself. `microphone` selects the
  // microphone settings. `withCascade` builds the clipper that afterwards
  // limits each frame, in 256-point frames, to the spectrum of the frame as
  // it came in, so that the long transform's subtraction spreads nothing
  // into the frame's quiet stretches (frames of order 10 and up).
  Dehummer(bool lowLatency, bool microphone, bool withCascade = false);
  ~Dehummer() override;
  Dehummer(const Dehummer&) = delete;
  Dehummer& operator=(const Dehummer&) = delete;

  void bindSettings(const ProcessingSettings* record);
  void setSettings(const DehummerSettings& s) { fixed_ = s; }
  DehummerSettings readSettings() const;

  // Allocates the frame store if it is not there yet; not for an audio
  // thread. False when the memory cannot be had.
  bool prepareStore();
  bool storeReady() const { return store_.load(std::memory_order_acquire) != nullptr; }

  // The training switch: frames are stored while it is on; the block turns
  // it off itself when the store is full (normal path).
  void setTraining(bool on);
  bool training() const { return collect_.load(std::memory_order_relaxed) != 0; }
  // "Clear training data": the learned filter is dropped at once (the block
  // stops filtering, the settings no longer carry it) and the frames
  // collected so far on the next frame.
  void requestClear() {
    clearRequest_.store(1, std::memory_order_relaxed);
    profileValid_.store(0, std::memory_order_relaxed);
  }

  // A profile is in force (learned, and its statistics whole).
  bool profileValid() const { return profileValid_.load(std::memory_order_relaxed) != 0; }
  // ... and it was learned at the geometry of the last frame.
  bool profileMatches() const { return profileMatches_.load(std::memory_order_relaxed) != 0; }
  const DehummerProfile& profile() const { return *active_.load(std::memory_order_acquire); }
  // A copy of the profile in force, for the settings side; false when no
  // valid profile is held (or it kept changing while being copied).
  bool copyProfile(DehummerProfile& out) const;
  // Hands a profile read from the settings to the block (the main or the
  // microphone profile of `path`, as the block is), which puts it in force
  // at its next frame (that kind's read not taken yet, the hand-off free and
  // the record not being written); any thread but the audio one.
  void takeProfile(const DehummerProfiles& profiles, int32_t path);
  int32_t framesCollected() const { return framesCollected_; }

  // The spectra before and after filtering, one row per filtered frame
  // (normal path only; null on the low-latency path).
  // Null until the stage is prepared when it was built deferred.
  SpectrumHistory* display() const { return ready() ? display_.get() : nullptr; }

  // Keeps the learned profile: a reset only restarts training and the
  // running statistics.
  void reset();
  void process(StageCall& call) override;
  bool hasCascade() const { return cascade_ != nullptr; }

 private:
  // True when it subtracted the profile from the frame.
  bool processFrame(StageCall& call);
  void collectFrame(const StageCall& call, int32_t channels, int32_t order, uint8_t reverse,
                    float* spectrum, float* work);
  void continueStatistics(const DehummerSettings& s);
  void filterFrame(const StageCall& call, const DehummerSettings& s, int32_t channels,
                   int32_t order, uint8_t reverse, float* spectrum, float* work);
  float* row(int32_t slot, int32_t channel) const;

  const bool lowLatency_;
  const bool microphone_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  DehummerSettings fixed_{};
  std::atomic<uint8_t> collect_{0};
  std::atomic<uint8_t> clearRequest_{0};
  std::atomic<uint8_t> profileValid_{0};
  std::atomic<uint8_t> profileMatches_{0};
  std::atomic<float*> store_{nullptr};  // kCapacity x 2 rows of kRowFloats
  uint8_t* slotValid_;
  float* sortValues_;
  float* sortScratch_;
  int32_t framesCollected_ = 0;
  int32_t writeIndex_ = 0;
  int32_t lastAnalysed_ = -1;
  int32_t capacity_ = 0;
  int32_t seen_[4] = {-1, -1, -1, -1};  // N, t, channels, rounded rate of the store
  // The statistics in progress: next channel and bin, the frame count and
  // geometry they started with.
  bool analysing_ = false;
  int32_t nextChannel_ = 0;
  int32_t nextBin_ = 0;
  int32_t analysisFrames_ = 0;
  int32_t analysisGeometry_[4] = {};
  void swapInForce(DehummerProfile*& other);

  std::atomic<DehummerProfile*> active_;
  DehummerProfile* staging_;
  // The hand-off of a profile from the settings: `pending_` is the taker's
  // while `handoff_` is 0, the block's while it is 1.
  DehummerProfile* pending_;
  std::atomic<uint8_t> handoff_{0};
  uint32_t takenLoads_ = 0;
  std::atomic<uint32_t> version_{0};  // counts changes of the profile in force
  // The display history, left to prepare() when deferred.
  void allocateBuffers() override;
  std::unique_ptr<SpectrumHistory> display_;
  std::unique_ptr<FinalClipper> cascade_;
};

}  // namespace quillon
