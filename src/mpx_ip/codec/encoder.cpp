/*
 * Codes blocks of two main channels and a side signal by prediction and quantisation. In stereo,
 * encodeBlock hands the second main channel to a worker thread through blockReady, codes the first
 * itself and waits on blockDone before the side signal, whose steps need those of both channels.
 * Between the two semaphores the second channel's state and buffers belong to the worker.
 * resetState writes the state a receiver joins from and carries on from the rounded bytes itself,
 * so it has to run between blocks.
 */
#include "mpx_ip/codec/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "mpx_ip/codec/snapshot.h"
#include "mpx_ip/tessel_config.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

// Returns null after a message when the allocation fails. The object is built by placement new in
// a 64-byte aligned block, so the deleter has to run the destructor itself and free the block with
// the same alignment.
template <class Q>
std::shared_ptr<Q> makeQuantizer(const TesselConfig* config) {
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

// Accumulates y^2 into the float energy with one rounding: the double codec
// in double from the float sum, the single-precision ones in float.
inline void addEnergy(float& energy, double y) {
  energy = static_cast<float>(std::fma(y, y, static_cast<double>(energy)));
}
inline void addEnergy(float& energy, float y) { energy = std::fma(y, y, energy); }

// Sparse offsets of the side envelope, in groups.
constexpr int32_t kEnvelopeOffsets[] = {-20, -16, -12, -8, -4, -2, 0, 2, 4, 8, 12, 16, 20};

}  // namespace

CodecRates codecRates(bool doublePrecision, const CodecReset& reset) {
  if (doublePrecision) {
    const int32_t rate = std::clamp(reset.bitRate, 320, 576);
    return CodecRates{rate, static_cast<uint32_t>(rate), rate};
  }
  // Mono spends the whole rate on one channel.
  const int32_t channels = reset.mono ? 2 : 1;
  // Limits are per coded channel, so mono halves the minimum. Extended mono asking for 60 gets 160
  // / 2 = 80, and its quantisers are configured with 80 * 2 = 160.
  const int32_t minimum = (reset.extended ? 160 : 320) / channels;
  const int32_t rate = std::clamp(reset.bitRate, minimum, 1000);
  const int32_t maximum = std::clamp(reset.maximum > 0 ? reset.maximum : rate, minimum, 1000);
  return CodecRates{rate, static_cast<uint32_t>(rate * channels), maximum};
}

int32_t buildSideEnvelope(const float* steps1, const float* steps2, int32_t count,
                          float* envelope) {
  if (count <= 0) return 0;
  count = std::min(count, kMaxCodecBlock);
  float maxima[kSideEnvelopeGroups];
  // Rounded up so that a partial last group counts: 20 samples give 3 groups, the last covering
  // samples 16 to 19.
  const int32_t groups = (count + 7) / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t end = std::min(count, 8 * g + 8);
    float m = steps1[8 * g];
    for (int32_t i = 8 * g; i < end; ++i) m = std::max(m, std::max(steps1[i], steps2[i]));
    maxima[g] = m;
  }
  for (int32_t g = 0; g < groups; ++g) {
    float e = maxima[g];
    // Reads the finished maxima, not the envelope, so a peak does not spread further from group to
    // group. The offsets have gaps: a peak in group 10 raises groups 8 and 12 but not 9 and 11.
    for (int32_t d : kEnvelopeOffsets) e = std::max(e, maxima[std::clamp(g + d, 0, groups - 1)]);
    envelope[g] = e;
  }
  return groups;
}

template <class T, int N>
CodecChannel<T, N>::CodecChannel(const TesselConfig* config, bool side)
    : predictor(side ? CodecKind<T, N>::sidePredictor() : CodecKind<T, N>::mainPredictor()),
      quantizer(makeQuantizer<Q>(config)) {}

// The predictor is fed the reconstructed sample rather than the input, because a receiver has
// nothing else to predict from. Pushing the input instead would let the two predictions drift
// apart.
template <class T, int N>
int32_t CodecChannel<T, N>::codeMain(T& x, T& stepOut) {
  const T p = predictor.predict();
  T e = x - p;
  const int32_t code = quantizer->quantise(e, stepOut, state);
  x = p + e;
  predictor.push(x);
  return code;
}

// Same loop as codeMain, but the step comes from the caller, who derives it from the main
// channels' steps.
template <class T, int N>
int32_t CodecChannel<T, N>::codeSide(T& x, T step) {
  const T p = predictor.predict();
  T e = x - p;
  const int32_t code = quantizer->quantiseSide(e, step, state);
  x = p + e;
  predictor.push(x);
  return code;
}

template <class T, int N>
Encoder<T, N>::Encoder(const TesselConfig* config)
    : main1(config, false),
      main2(config, false),
      side(config, true),
      conditioner1(CodecKind<T, N>::twoStageConditioner),
      conditioner2(CodecKind<T, N>::twoStageConditioner),
      config(config) {
  // Started in the constructor body, when every member the worker loop reads has been initialised.
  worker = std::thread([this] { workerLoop(); });
  if (config)
    applyCodecThreadRule(worker.native_handle(), config->codecCpuMask, config->workerPriorityCode);
}

template <class T, int N>
Encoder<T, N>::~Encoder() {
  // The flag has to fall before the semaphores are released, so that a thread woken from either
  // wait sees it and leaves. The join then keeps the members alive until the worker is done with
  // them.
  running.store(false);
  blockReady.release();
  blockDone.release();
  worker.join();
}

// Runs on the worker and touches only the second channel's state and buffers, which lets
// encodeBlock code the first channel at the same time without a lock.
template <class T, int N>
void Encoder<T, N>::codeMain2() {
  const int32_t n = blockLength;
  conditioner2.process(workerInput, n);
  energy2 = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    T x = workerInput[i];
    codes2[i] = main2.codeMain(x, steps2[i]);
    reconstructed[1][i] = x;
    addEnergy(energy2, x);
  }
}

template <class T, int N>
void Encoder<T, N>::workerLoop() {
  const ThreadRegistration registration;
  if (config && loggingOn(*config)) {
    const_cast<TesselConfig*>(config)->logger.log(TesselLogger::kTrace, "%s",
                                                  "Starting encoder worker thread");
  }
  while (running.load()) {
    blockReady.wait();
    // Checked again after the wait, since the wake-up may come from the destructor and not from a
    // new block.
    if (!running.load()) return;
    codeMain2();
    blockDone.post();
  }
}

template <class T, int N>
bool Encoder<T, N>::encodeBlock(float* planes, int32_t* codes, int32_t n, float* energy,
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
    // The input and its length must be in place before the post, because the worker may start at
    // once. It works on a copy, so the caller's second plane stays unconditioned in stereo.
    if (n > 0) std::memcpy(workerInput, x2, sizeof(float) * static_cast<size_t>(n));
    blockLength = n;
    blockReady.post();
  }
  conditioner1.process(x1, n);
  float energy1 = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    T x = x1[i];
    codes1[i] = main1.codeMain(x, steps1[i]);
    reconstructed[0][i] = x;
    addEnergy(energy1, x);
  }
  if (mono) {
    std::memcpy(codes2, codes1, sizeof(int32_t) * static_cast<size_t>(n));
    std::memcpy(steps2, steps1, sizeof(T) * static_cast<size_t>(n));
    std::memcpy(reconstructed[1], reconstructed[0], sizeof(double) * static_cast<size_t>(n));
    // Main 2 takes over predictor, step state and conditioner as well as the codes, so a later
    // switch to stereo continues from matching channels.
    main2.predictor = main1.predictor;
    main2.state = main1.state;
    conditioner2 = conditioner1;
    energy2 = energy1;
  } else {
    blockDone.wait();
    // A wait ended by shutdown brings no finished block, so codes, energy and count stay
    // untouched.
    if (!running.load()) return true;
  }
  std::memcpy(codes, codes1, sizeof(int32_t) * static_cast<size_t>(n));
  std::memcpy(codes + kPlaneStride, codes2, sizeof(int32_t) * static_cast<size_t>(n));
  if constexpr (N != 0) buildSideEnvelope(steps1, steps2, n, envelope);
  bool allZero = true;
  for (int32_t i = 0; i < n; ++i) {
    T x = xs[i];
    T step;
    // The double codec derives a step for each sample; the float codecs share one envelope value
    // among 8 samples, so samples 8 to 15 use envelope[1].
    if constexpr (N == 0) {
      step = sideStepOf(steps1[i], steps2[i]);
    } else if constexpr (N == 4) {
      step = sideStepOf(envelope[i / 8], 0.0f);
    } else {
      step = side.quantizer->scaledSideStep(envelope[i / 8], side.state);
    }
    const int32_t code = side.codeSide(x, step);
    // Updated after each code, so the next sample's step already depends on this one; the order
    // within the loop is part of the coding.
    if constexpr (N == 5) side.quantizer->updateSideScale(code, side.state);
    reconstructed[2][i] = x;
    codes[2 * kPlaneStride + i] = code;
    if (code != 0) allZero = false;
  }
  *energy = energy2 + energy1;
  *count = 2 * n;
  return allZero;
}

template <class T, int N>
int32_t Encoder<T, N>::resetState(uint8_t* out, const CodecReset& reset) {
  const T f1 = main1.state.factor, f2 = main2.state.factor;
  if (f1 != f2) {
    // Takes the larger factor, but at most twice the smaller: 0.5 and 0.8 give 0.8, while 0.2 and
    // 0.9 give 0.4. Both main channels need one common factor, as the graded state carries a
    // single factor byte for the two.
    const T f = std::min(std::max(f1, f2), T(2) * std::min(f1, f2));
    if (config && loggingOn(*config)) {
      const_cast<TesselConfig*>(config)->logger.log(
          TesselLogger::kCritical, "Incorrect quality scale factors: %f %f, setting to %f",
          static_cast<double>(f1), static_cast<double>(f2), static_cast<double>(f));
    }
    main1.state.factor = main2.state.factor = side.state.factor = f;
  }
  mono = reset.mono;
  if (mono) {
    main2.predictor = main1.predictor;
    main2.state = main1.state;
    conditioner2 = conditioner1;
  }
  if constexpr (N == 5) {
    // The snapshot's resolution follows the step floor the packet
    // announces, which a receiver that joins here also knows.
    stateBytes = writeGradedState(
        out, singleStepFloor(N != 0 && reset.extended && reset.variable, reset.noiseLevel));
  } else {
    constexpr int32_t history = CodecKind<T, N>::historyBytes;
    CodecChannel<T, N>* channels[2] = {&main1, &main2};
    for (int32_t c = 0; c < 2; ++c) {
      CodecChannel<T, N>& ch = *channels[c];
      // Each channel fills 18 bytes: 16 for history, then the RMS and factor bytes, so two
      // channels make up the 36 of kStateBlockBytes. A history of 12 leaves bytes 12 to 15 at 0.
      uint8_t* block = out + 18 * c;
      T decoded[history];
      for (int32_t i = 0; i < history; ++i) {
        block[i] = historyByte(ch.predictor.recent(history - i));
        decoded[i] = historyValue<T>(block[i]);
      }
      for (int32_t i = history; i < 16; ++i) block[i] = 0;
      ch.predictor.reload(decoded, history);
      block[16] = rmsByte(ch.state.meanSquare);
      block[17] = factorByte(ch.state.factor);
      // The encoder goes on with the decoded values, not its exact ones, so that both ends start
      // equal. A factor of 1 becomes byte 180 and comes back as about 0.9965.
      ch.state.meanSquare = meanSquareValue<T>(block[16]);
      ch.state.factor = factorValue<T>(block[17]);
    }
  }
  // The state block holds nothing of the side signal, so its predictor and scale restart from
  // fixed values a receiver can also assume.
  side.predictor.restart(0);
  side.state.sideScale = 1;
  reservoir = 0;
  const CodecRates rates = codecRates(N == 0, reset);
  bitRate = rates.bitRate;
  variable = N != 0 && reset.extended && reset.variable;
  variableMaximum = rates.maximum;
  for (CodecChannel<T, N>* ch : {&main1, &main2, &side}) {
    ch->quantizer->configureRate(rates.configured, reset.extended, variable, reset.noiseLevel,
                                 ch->state);
  }
  // Lowers the side's table index by 4 within 0 to 2: 3 gives 0, 5 gives 1 and 9 gives 2. It must
  // follow configureRate, which is handed the same state.
  side.state.tableIndex = std::min(2, std::max(0, side.state.tableIndex - 4));
  return main1.quantizer->bitsPerIndex(main1.state);
}

// Writes level, factor and history for main 1, then level and history for main 2, which reuses
// main 1's factor. Returns the bytes written, which vary with the histories.
template <class T, int N>
int32_t Encoder<T, N>::writeGradedState(uint8_t* out, float floor) {
  if constexpr (N != 5) {
    return 0;
  } else {
    int32_t at = 0;
    CodecChannel<T, N>* channels[2] = {&main1, &main2};
    for (int32_t c = 0; c < 2; ++c) {
      CodecChannel<T, N>& ch = *channels[c];
      out[at] = levelByte(ch.state.meanSquare);
      ch.state.meanSquare = levelValue(out[at++]);
      if (c == 0) {
        out[at] = roundedFactorByte(ch.state.factor);
        ch.state.factor = factorValue<float>(out[at++]);
      } else {
        ch.state.factor = main1.state.factor;
      }
      // Computed from the level and factor as just decoded, so a receiver can work out the same
      // step, and with it the history's resolution, from the bytes it has already read.
      const float step = std::max(floor, ch.state.factor * std::sqrt(ch.state.meanSquare));
      at += snapshotHistory(ch.predictor, out + at, ch.state, chooseSnapshotResolution(step));
    }
    return at;
  }
}

// Both main channels get identical figures, in keeping with the common factor resetState expects.
// The side channel's factor is left alone here.
template <class T, int N>
void Encoder<T, N>::adaptFactors(int32_t charged, int32_t budget, uint32_t codes, float level) {
  main1.quantizer->adaptFactor(charged, budget, codes, level, main1.state);
  main2.quantizer->adaptFactor(charged, budget, codes, level, main2.state);
}

// The member templates are defined in this source file, so each codec kind used elsewhere needs
// its instantiation here; a new kind without one would fail to link.
template struct CodecChannel<double, 0>;
template struct CodecChannel<float, 4>;
template class Encoder<double, 0>;
template class Encoder<float, 4>;
template struct CodecChannel<float, 5>;
template class Encoder<float, 5>;

}  // namespace quillon
