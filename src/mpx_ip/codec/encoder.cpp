#include "mpx_ip/codec/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "mpx_ip/tessel_config.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

std::shared_ptr<Quantizer<double, true, -1>> makeQuantizer(const TesselConfig* config) {
  using Q = Quantizer<double, true, -1>;
  void* block = ::operator new (sizeof(Q), std::align_val_t{64}, std::nothrow);
  if (!block) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(sizeof(Q)));
    return nullptr;
  }
  return std::shared_ptr<Q>(new (block) Q(config), [](Q* q) {
    q->~Q();
    ::operator delete (q, std::align_val_t{64});
  });
}

// Accumulates y^2 into the float energy in double with one rounding.
inline void addEnergy(float& energy, double y) {
  energy = static_cast<float>(std::fma(y, y, static_cast<double>(energy)));
}

}  // namespace

uint8_t historyByte(double x) {
  const double v = std::trunc(128.5 + 128.0 * x);
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
}
double historyValue(uint8_t byte) { return (static_cast<double>(byte) - 128.0) / 128.0; }
uint8_t rmsByte(double meanSquare) {
  return static_cast<uint8_t>(std::min(255.0, std::trunc(255.0 * std::sqrt(meanSquare))));
}
uint8_t factorByte(double factor) {
  return static_cast<uint8_t>(std::min(255.0, std::trunc(255.0 * std::sqrt(factor / 2.0))));
}
double factorValue(uint8_t byte) {
  const double b = static_cast<double>(byte) / 255.0;
  return 2.0 * (b * b);
}
double meanSquareValue(uint8_t byte) {
  const double b = static_cast<double>(byte) / 255.0;
  return b * b;
}

DoubleChannel::DoubleChannel(const TesselConfig* config, bool side)
    : predictor(side ? DoublePredictor::sideSignal() : DoublePredictor::mainChannel()),
      quantizer(makeQuantizer(config)) {}

int32_t DoubleChannel::codeMain(double& x, double& stepOut) {
  const double p = predictor.predict();
  double e = x - p;
  const int32_t code = quantizer->quantise(e, stepOut, state);
  x = p + e;
  predictor.push(x);
  return code;
}

int32_t DoubleChannel::codeSide(double& x, double step) {
  const double p = predictor.predict();
  double e = x - p;
  const int32_t code = quantizer->quantiseSide(e, step, state);
  x = p + e;
  predictor.push(x);
  return code;
}

Encoder<double, 0>::Encoder(const TesselConfig* config)
    : main1(config, false), main2(config, false), side(config, true), config(config) {
  worker = std::thread([this] { workerLoop(); });
  if (config)
    applyCodecThreadRule(worker.native_handle(), config->codecCpuMask, config->workerPriorityCode);
}

Encoder<double, 0>::~Encoder() {
  running.store(false);
  blockReady.release();
  blockDone.release();
  worker.join();
}

void Encoder<double, 0>::codeMain2() {
  const int32_t n = blockLength;
  conditioner2.process(workerInput, n);
  energy2 = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    double x = workerInput[i];
    codes2[i] = main2.codeMain(x, steps2[i]);
    reconstructed[1][i] = x;
    addEnergy(energy2, x);
  }
}

void Encoder<double, 0>::workerLoop() {
  threadRegistry.registerSelf();
  if (config && loggingOn(*config)) {
    const_cast<TesselConfig*>(config)->logger.log(TesselLogger::kTrace, "%s",
                                                  "Starting encoder worker thread");
  }
  while (running.load()) {
    blockReady.wait();
    if (!running.load()) return;
    codeMain2();
    blockDone.post();
  }
}

bool Encoder<double, 0>::encodeBlock(float* planes, int32_t* codes, int32_t n, float* energy,
                                     int32_t* count) {
  n = std::clamp(n, 0, kMaxCodecBlock);
  float* x1 = planes;
  float* x2 = planes + kPlaneStride;
  const float* xs = planes + 2 * kPlaneStride;
  // In mono only main 1's codes travel: main 2 is main 1 (same input, same
  // state), so that a receiver rebuilds both from what it gets.
  if (mono) {
    for (int32_t i = 0; i < n; ++i) x1[i] = x2[i] = (x1[i] + x2[i]) * 0.5f;
  } else {
    if (n > 0) std::memcpy(workerInput, x2, sizeof(float) * static_cast<size_t>(n));
    blockLength = n;
    blockReady.post();
  }
  conditioner1.process(x1, n);
  float energy1 = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    double x = x1[i];
    codes1[i] = main1.codeMain(x, steps1[i]);
    reconstructed[0][i] = x;
    addEnergy(energy1, x);
  }
  if (mono) {
    std::memcpy(codes2, codes1, sizeof(int32_t) * static_cast<size_t>(n));
    std::memcpy(steps2, steps1, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(reconstructed[1], reconstructed[0], sizeof(double) * static_cast<size_t>(n));
    main2.predictor = main1.predictor;
    main2.state = main1.state;
    conditioner2 = conditioner1;
    energy2 = energy1;
  } else {
    blockDone.wait();
    if (!running.load()) return true;
  }
  std::memcpy(codes, codes1, sizeof(int32_t) * static_cast<size_t>(n));
  std::memcpy(codes + kPlaneStride, codes2, sizeof(int32_t) * static_cast<size_t>(n));
  bool allZero = true;
  for (int32_t i = 0; i < n; ++i) {
    double x = xs[i];
    const int32_t code = side.codeSide(x, sideStepOf(steps1[i], steps2[i]));
    reconstructed[2][i] = x;
    codes[2 * kPlaneStride + i] = code;
    if (code != 0) allZero = false;
  }
  *energy = energy2 + energy1;
  *count = 2 * n;
  return allZero;
}

int32_t Encoder<double, 0>::resetState(uint8_t* out, int32_t rate, bool monoStream) {
  const double f1 = main1.state.factor, f2 = main2.state.factor;
  if (f1 != f2) {
    const double f = std::min(std::max(f1, f2), 2.0 * std::min(f1, f2));
    if (config && loggingOn(*config)) {
      const_cast<TesselConfig*>(config)->logger.log(
          TesselLogger::kCritical, "Incorrect quality scale factors: %f %f, setting to %f", f1, f2,
          f);
    }
    main1.state.factor = main2.state.factor = side.state.factor = f;
  }
  mono = monoStream;
  if (mono) {
    main2.predictor = main1.predictor;
    main2.state = main1.state;
    conditioner2 = conditioner1;
  }
  DoubleChannel* channels[2] = {&main1, &main2};
  for (int32_t c = 0; c < 2; ++c) {
    DoubleChannel& ch = *channels[c];
    uint8_t* block = out + 18 * c;
    DoublePredictor& p = ch.predictor;
    const int32_t ring = p.ringLength();
    const int32_t position = p.count() & (ring - 1);
    double decoded[16];
    for (int32_t i = 0; i < 16; ++i) {
      const double x = p.slots()[(position - 16 + i) & (ring - 1)];
      block[i] = historyByte(x);
      decoded[i] = historyValue(block[i]);
    }
    p.restart(16);
    for (int32_t i = 0; i < 16; ++i) p.slots()[i] = decoded[i];
    block[16] = rmsByte(ch.state.meanSquare);
    block[17] = factorByte(ch.state.factor);
    ch.state.meanSquare = meanSquareValue(block[16]);
    ch.state.factor = factorValue(block[17]);
  }
  side.predictor.restart(0);
  side.state.sideScale = 1.0;
  bitRate = std::clamp(rate, 320, 576);
  reservoir = 0;
  for (DoubleChannel* ch : {&main1, &main2, &side}) {
    ch->quantizer->configureRate(static_cast<uint32_t>(bitRate), false, false, 0, ch->state);
  }
  side.state.tableIndex = std::min(2, std::max(0, side.state.tableIndex - 4));
  return main1.quantizer->bitsPerIndex(main1.state);
}

void Encoder<double, 0>::adaptFactors(int32_t charged, int32_t budget, uint32_t codes,
                                      float level) {
  main1.quantizer->adaptFactor(charged, budget, codes, level, main1.state);
  main2.quantizer->adaptFactor(charged, budget, codes, level, main2.state);
}

}  // namespace quillon
