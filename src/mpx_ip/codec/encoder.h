#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "mpx_ip/codec/conditioner.h"
#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/codec/quantizer.h"
#include "mpx_ip/counting_semaphore.h"

namespace quillon {

struct TesselConfig;

constexpr int32_t kPlaneStride = 8192;    // samples and codes of one plane
constexpr int32_t kMaxCodecBlock = 4128;  // samples of one block at most
constexpr int32_t kStateBlockBytes = 36;
constexpr int32_t kSideEnvelopeGroups = kMaxCodecBlock / 8 + 1;

// The state block of a reset packet, written by the encoder and read by a
// receiver: per main channel the newest reconstructed samples (one byte
// each), the RMS byte and the factor byte; computed in the codec's sample
// type.
template <class T>
inline uint8_t historyByte(T x) {
  const T v = std::trunc(T(128.5) + T(128) * x);
  return static_cast<uint8_t>(std::min(T(255), std::max(T(0), v)));
}
template <class T = double>
inline T historyValue(uint8_t byte) {
  return (static_cast<T>(byte) - T(128)) / T(128);
}
template <class T>
inline uint8_t rmsByte(T meanSquare) {
  return static_cast<uint8_t>(std::min(T(255), std::trunc(T(255) * std::sqrt(meanSquare))));
}
template <class T>
inline uint8_t factorByte(T factor) {
  return static_cast<uint8_t>(std::min(T(255), std::trunc(T(255) * std::sqrt(factor / T(2)))));
}
template <class T = double>
inline T factorValue(uint8_t byte) {
  const T b = static_cast<T>(byte) / T(255);
  return T(2) * (b * b);
}
template <class T = double>
inline T meanSquareValue(uint8_t byte) {
  const T b = static_cast<T>(byte) / T(255);
  return b * b;
}

// The side steps of the single-precision codecs: per group of 8 samples
// the largest step of both main channels, widened by a sparse maximum over
// the groups 2, 4, 8, 12, 16 and 20 before and after (clamped at the block's
// ends). Returns the number of groups written to `envelope`.
int32_t buildSideEnvelope(const float* steps1, const float* steps2, int32_t count, float* envelope);

// What distinguishes the codecs: sample type, predictor, quantiser and the
// history bytes of the state block.
template <class T, int N>
struct CodecKind;
template <>
struct CodecKind<double, 0> {
  using Predictor = DoublePredictor;
  static constexpr int K = -1;
  static constexpr int32_t historyBytes = 16;
  static constexpr bool twoStageConditioner = false;
  static Predictor mainPredictor() { return DoublePredictor::mainChannel(); }
  static Predictor sidePredictor() { return DoublePredictor::sideSignal(); }
};
template <>
struct CodecKind<float, 4> {
  using Predictor = FloatPredictor;
  static constexpr int K = 4;
  static constexpr int32_t historyBytes = 12;
  static constexpr bool twoStageConditioner = false;
  static Predictor mainPredictor() { return FloatPredictor::mainChannel(); }
  static Predictor sidePredictor() { return FloatPredictor::sideSignal(); }
};
template <>
struct CodecKind<float, 5> {
  using Predictor = FloatPredictor;
  static constexpr int K = 5;
  static constexpr int32_t historyBytes = 0;  // a history part of its own
  static constexpr bool twoStageConditioner = true;
  static Predictor mainPredictor() { return FloatPredictor::mainChannelGrowing(); }
  static Predictor sidePredictor() { return FloatPredictor::sideSignalRegularised(); }
};

// One main or side channel of a codec: its predictor, quantiser and step
// state; the coding step of one sample.
template <class T, int N>
struct CodecChannel {
  using Predictor = typename CodecKind<T, N>::Predictor;
  using Q = Quantizer<T, true, CodecKind<T, N>::K>;
  CodecChannel(const TesselConfig* config, bool side);
  // Main: code one sample; `x` in, reconstructed sample out.
  int32_t codeMain(T& x, T& stepOut);
  int32_t codeSide(T& x, T step);

  Predictor predictor;
  std::shared_ptr<Q> quantizer;
  StepState<T> state;
};

// What a reset packet latches for the codec.
struct CodecReset {
  int32_t bitRate = 320;
  bool mono = false;
  bool extended = false;  // extended coding (single-precision codecs)
  // Variable bit rate (extended coding only): the noise level raises the
  // step floor, the maximum bounds the rate (0 or less: the bit rate).
  bool variable = false;
  int32_t noiseLevel = 1;
  int32_t maximum = 0;
};

// The bit rate a codec runs at after a reset (double: 320 to 576; float:
// from 320, or 160 with extended coding, per channel up to 1,000) and the
// rate its quantisers are configured with (float: the whole rate per coded
// channel, so doubled in mono).
struct CodecRates {
  int32_t bitRate;
  uint32_t configured;
  int32_t maximum;  // the variable rate's ceiling per channel
};
CodecRates codecRates(bool doublePrecision, const CodecReset& reset);

// The codec of stream versions 1 and 2 (double), 3 and 4 (float): the two
// main channels coded in parallel (the second on a worker thread of its
// own), then the side signal with steps taken from both main channels.
template <class T, int N>
class Encoder {
 public:
  explicit Encoder(const TesselConfig* config);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Planes `kPlaneStride` apart: main 1, main 2, side in; codes out. Returns
  // whether every side code is 0; energy = sum of squared reconstructed
  // main samples, count = 2n.
  bool encodeBlock(float* planes, int32_t* codes, int32_t n, float* energy, int32_t* count);
  // Writes the state block (36 bytes; version 4: its own length, in
  // `stateBytes`) and continues from what it says; then configures the
  // rate. Returns the escape width of the main table.
  int32_t resetState(uint8_t* out, const CodecReset& reset);
  int32_t stateBytes = kStateBlockBytes;

  // The rate control after a block (bits charged and budget).
  void adaptFactors(int32_t charged, int32_t budget, uint32_t codes, float level);

  // The reconstructed samples of the last block (main 1, main 2, side),
  // what a receiver rebuilds.
  double reconstructed[3][kMaxCodecBlock] = {};

  bool mono = false;
  int32_t bitRate = 320;
  bool variable = false;
  int32_t variableMaximum = 320;
  int64_t reservoir = 0;
  // The rate the control budgets with: the ceiling of a variable rate.
  int32_t controlRate() const { return variable ? variableMaximum : bitRate; }
  CodecChannel<T, N> main1, main2, side;
  InputConditioner conditioner1, conditioner2;

 private:
  void workerLoop();
  void codeMain2();
  // Version 4's block: level and factor bytes and graded history parts.
  int32_t writeGradedState(uint8_t* out, float floor);

  const TesselConfig* config;
  T steps1[kMaxCodecBlock] = {};
  T steps2[kMaxCodecBlock] = {};
  float envelope[kSideEnvelopeGroups] = {};
  float workerInput[kPlaneStride] = {};
  int32_t codes1[kPlaneStride] = {};
  int32_t codes2[kPlaneStride] = {};
  int32_t blockLength = 0;
  float energy2 = 0.0f;
  CountingSemaphore blockReady, blockDone;
  std::atomic<bool> running{true};
  std::thread worker;
};

extern template class Encoder<double, 0>;
extern template class Encoder<float, 4>;
extern template class Encoder<float, 5>;

}  // namespace quillon
