#pragma once

#include <atomic>
#include <cstdint>

#include "mpx_ip/resampler.h"
#include "mpx_ip/smoothing_filter.h"
#include "processing/chain/audio_source.h"
#include "processing/output/encoder_feed.h"

namespace quillon {

namespace TesselLogger {
class Logger;
}
struct TesselOutput;

// The encoder's receiving end: the input ring the processing framework's
// encoder feed writes frames into, and the measurement of the real rate at
// which they arrive against the monotonic clock. The nominal rate is the
// rate the frames are meant to have; the measured rate follows it through
// two smoothing filters of the time per sample.
class AudioSource : public AudioSourceSink {
 public:
  // `hostSampleRate`: the configured input rate and first nominal rate;
  // `codecRate`: the encoder's rate. The logger (may be null) is not owned.
  AudioSource(TesselLogger::Logger* logger, int32_t hostSampleRate, int32_t codecRate);

  int32_t inputRate() const override { return hostSampleRate; }
  int32_t outputRate() const override { return codecRate; }
  void setPilotPresent(bool present) override {
    pilotPresent.store(present, std::memory_order_relaxed);
  }
  void setDataStreamsActive(bool on) override {
    dataStreamsActive.store(on, std::memory_order_relaxed);
  }
  void setNominalRate(int32_t rate) override;
  // Adds `samples` to the current second; once a nominal second of samples
  // has arrived, the time they took (`now`, monotonic ns) updates the
  // filters, unless it lies outside 0.5 to 1.5 s (a clock jump).
  void measureSampleRate(double samples, int64_t now) override;
  void setResamplerRate(int32_t rate) override;
  void resetOnRateChange() override;
  // Empties the input ring and asks the encoder for a full reset packet.
  void reset() override;
  void reportBufferTooFull(uint32_t requested, uint32_t written) override;
  void reportBufferEmpty(uint32_t requested, uint32_t read, uint32_t sliding) override;
  void logError(const char* text) override;
  // The owner's settings are brought in line before every block; the
  // encoder is fed only while it runs. A source without owner always runs.
  bool pushSettings(int32_t blockRate) override;
  void requestReset() override;

  // Samples per second as measured; 0 before the first measurement.
  double measuredRate() const { return measured.load(std::memory_order_relaxed); }
  // From the encoder thread: both filters start again at the next
  // measurement, the fast one skipping its first 10 values.
  void restartRateFilters() {
    measured.store(0.0, std::memory_order_relaxed);
    filterRestartPending.store(true, std::memory_order_release);
  }
  int32_t nominalRate() const { return nominal.load(std::memory_order_relaxed); }

  // The ring messages of every ring of the encoder.
  static void reportBufferTooFull(TesselLogger::Logger* logger, uint32_t requested,
                                  const char* name, uint32_t written);
  static void reportBufferEmpty(TesselLogger::Logger* logger, uint32_t requested, const char* name,
                                uint32_t read, uint32_t sliding);

  EncoderInputRing ring;
  std::atomic<bool> pilotPresent{false};
  std::atomic<bool> dataStreamsActive{false};
  std::atomic<bool> resetPending{true};
  // Set by reset: the encoder thread restarts the RDS half-bits (the
  // streams are its own) before it codes the next block.
  std::atomic<bool> rdsRestartPending{false};
  TesselOutput* owner = nullptr;

 protected:
  TesselLogger::Logger* logger;

 private:
  void restartMeasurement();

  int32_t hostSampleRate;
  int32_t codecRate;
  std::atomic<int32_t> nominal;
  int32_t resetRate;
  int32_t resamplerRate = 0;
  double accumulated = 0.0;
  bool windowStale = false;
  int64_t lastTime;
  SmoothingFilter fast{0.999, 0.001};
  SmoothingFilter slow{0.9999, 0.0001};
  std::atomic<double> measured{0.0};
  std::atomic<bool> filterRestartPending{false};
};

// The audio source of demodulated composite input: it adds the seven
// resamplers that bring 176,400 Hz input to the codec rate and the ring of
// pilot phases that travels beside them.
class ExternalDemodulatedAudioSource : public AudioSource {
 public:
  static constexpr int32_t kResamplers = 7;
  static constexpr int32_t kPhaseRing = 192000;

  ExternalDemodulatedAudioSource(TesselLogger::Logger* logger, int32_t hostSampleRate,
                                 int32_t codecRate);
  ~ExternalDemodulatedAudioSource() override;

  void clearRings() override;
  bool makeResamplers() override;
  void resample(int32_t stream, const float* x, int32_t n) override;
  int32_t readResampled(int32_t stream, float* out, int32_t max) override;
  int32_t writePhases(const float* x, int32_t n) override;
  int32_t readPhases(float* out, int32_t n) override;

 private:
  tessel::Resampler* resamplers[kResamplers] = {};
  float* phases;
  std::atomic<uint64_t> phasesWritten{0}, phasesRead{0};
};

}  // namespace quillon
