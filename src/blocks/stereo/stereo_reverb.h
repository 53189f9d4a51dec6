#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/phase/fir_engine.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;
class Equalizer;

struct StereoReverbSettings {
  uint8_t collectImmediately = 0;            // "Block during calculation of room shape"
  uint8_t direct = 0;                        // the FIR engine's direct-summation path
  float distance = 0.5f;                     // factor of the reference distance
  int32_t plate = 0;                         // 0 room (3D), 1 plate (2D)
  float size[3] = {10.0f, 10.0f, 10.0f};     // m
  float source[3] = {0.5f, 0.5f, 0.5f};      // fractions of the size
  float microphone[3] = {0.5f, 0.5f, 0.5f};  // fractions of the size
  float reflectiveness = 0.5f;               // gain per wall reflection
  float roughness = 0.0f;                    // random spread of the distances
  float wet = 0.25f;                         // gain of the reverb signal
  uint8_t equalizerOn = 0;                   // the reverb signal through its equaliser
};

StereoReverbSettings readStereoReverbSettings(const ProcessingSettings& record);

// The stereo reverb ("Chain_HQ PC SD", after the stereo delay): the side
// signal L - R runs through a long FIR whose response is the room's (or
// plate's) reflections by the image-source method; the result, times the
// wet gain, is added to the left channel and taken from the right. A mono
// programme gets nothing; the mid is untouched. The room is built over
// successive frames, nearest reflections first, so a change never stalls a
// frame (unless "Block during calculation" asks for the whole room at once).
class StereoReverb : public ChainStage {
 public:
  static constexpr int32_t kResponseLength = 61440;
  static constexpr int32_t kMaxImagesPerFrame = 55296;
  static constexpr int32_t kJobSpan = 48;  // image indices per job and axis
  static constexpr int32_t kMaxIndex = 512;

  // lowLatency: the path the block runs on (its equaliser's design).
  explicit StereoReverb(uint8_t lowLatency = 0);
  ~StereoReverb() override;
  StereoReverb(const StereoReverb&) = delete;
  StereoReverb& operator=(const StereoReverb&) = delete;

  // The settings record, and the reverb equaliser's curve in it.
  void bindSettings(const ProcessingSettings* record);
  void process(StageCall& call) override;
  // One stereo frame of two planar rows in place.
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
           uint8_t* toggle);
  void reset();

  StereoReverbSettings settings;
  // The response as built so far: entry n is the reverb n samples late.
  const float* response() const { return response_; }
  int32_t jobsLeft() const { return jobCount_ - jobsDone_; }
  // The distance the room works at (d0, metres), for the roughness display.
  std::atomic<float> workingDistance{0.0f};
  // Only once the stage is ready().
  StereoReverbFir& engine() { return *engine_; }
  Equalizer& equalizer() { return *equalizer_; }

 private:
  struct Key {
    float rate, distance;
    int32_t plate;
    float size[3], source[3], microphone[3];
    float reflectiveness, roughness;
    bool operator==(const Key&) const = default;
  };
  struct Job {
    float priority;
    int16_t start[3];
  };
  void roomStep(float rate);
  void startRoom();
  void evaluate(const Job& job, float rate);
  uint32_t nextRandom();

  std::atomic<const ProcessingSettings*> record_{nullptr};
  // The reflection engine (left to prepare() when deferred).
  void allocateBuffers() override;
  std::unique_ptr<StereoReverbFir> engine_;
  std::unique_ptr<Equalizer> equalizer_;
  float* response_;
  Job* jobs_;
  float* gains_;  // reflectiveness^m
  Key key_{};
  bool designed_ = false;
  float d0_ = 0.0f, weight_ = 0.0f;
  float sourceAt_[3] = {}, micAt_[3] = {};
  int32_t range_[3] = {};
  int32_t jobCount_ = 0, jobsDone_ = 0;
  int32_t busy_ = 0, skips_ = 0;
  uint32_t random_ = 1;
};

}  // namespace quillon
