#pragma once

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

// The state block of a reset packet, written by the encoder and read by a
// receiver: per main channel the 16 newest reconstructed samples (one byte
// each), the RMS byte and the factor byte.
uint8_t historyByte(double x);
double historyValue(uint8_t byte);
uint8_t rmsByte(double meanSquare);
uint8_t factorByte(double factor);
double factorValue(uint8_t byte);
double meanSquareValue(uint8_t byte);

// One main or side channel of the double codec: its predictor, quantiser
// and step state; the coding step of one sample.
struct DoubleChannel {
  DoubleChannel(const TesselConfig* config, bool side);
  // Main: code one sample; `x` in, reconstructed sample out.
  int32_t codeMain(double& x, double& stepOut);
  int32_t codeSide(double& x, double step);

  DoublePredictor predictor;
  std::shared_ptr<Quantizer<double, true, -1>> quantizer;
  StepState<double> state;
};

// The codec of stream versions 1 and 2 in double precision: the two main
// channels coded in parallel (the second on a worker thread of its own),
// then the side signal with steps taken from both main channels.
template <class T, int N>
class Encoder;

template <>
class Encoder<double, 0> {
 public:
  explicit Encoder(const TesselConfig* config);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Planes `kPlaneStride` apart: main 1, main 2, side in; codes out. Returns
  // whether every side code is 0; energy = sum of squared reconstructed
  // main samples, count = 2n.
  bool encodeBlock(float* planes, int32_t* codes, int32_t n, float* energy, int32_t* count);
  // Writes the 36-byte state block and continues from what it says; then
  // configures the rate. Returns the escape width of the main table.
  int32_t resetState(uint8_t* out, int32_t bitRate, bool mono);

  // The rate control after a block (bits charged and budget).
  void adaptFactors(int32_t charged, int32_t budget, uint32_t codes, float level);

  // The reconstructed samples of the last block (main 1, main 2, side),
  // what a receiver rebuilds.
  double reconstructed[3][kMaxCodecBlock] = {};

  bool mono = false;
  int32_t bitRate = 320;
  int64_t reservoir = 0;
  DoubleChannel main1, main2, side;
  InputConditioner conditioner1, conditioner2;

 private:
  void workerLoop();
  void codeMain2();

  const TesselConfig* config;
  double steps1[kMaxCodecBlock] = {};
  double steps2[kMaxCodecBlock] = {};
  float workerInput[kPlaneStride] = {};
  int32_t codes1[kPlaneStride] = {};
  int32_t codes2[kPlaneStride] = {};
  int32_t blockLength = 0;
  float energy2 = 0.0f;
  CountingSemaphore blockReady, blockDone;
  std::atomic<bool> running{true};
  std::thread worker;
};

}  // namespace quillon
