#include "processing/output/output_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/vfp_rows.h"
#include "processing/output/encoder_feed.h"
#include "processing/path_layout.h"
#include "processing/transmitter_test.h"
#include "runtime/block_order.h"

namespace quillon {

const float kCalibrationPointHz[20] = {0,     20,    40,    80,    160,   320,   640,
                                       1280,  2560,  5120,  10240, 19000, 23000, 28000,
                                       33000, 38000, 43000, 48000, 53000, 57000};

namespace {

constexpr float kCalibrationTopHz = 192000.0f;
// The FM path's generators, ordered from block to block on lane 0 below
// the encoder feed's marks (97 and 98), which come later in the same pass.
constexpr int32_t kMarkGeneratorsIn = 95;
constexpr int32_t kMarkGeneratorsOut = 96;

const FftSetup* powerOfTwoSetup(int32_t order) {
  return order >= kFftMinOrder && order <= kFftMaxOrder ? fftSetupTable[order] : nullptr;
}

void copyChannels(const float* in, int32_t inStride, float* out, int32_t n, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) {
    std::memcpy(out + c * kChannelStride, in + c * inStride, sizeof(float) * n);
  }
}

void scale(float* x, int32_t n, float factor) { rowScale(x, x, factor, n); }

// Step 1: the gain, written into out. Returns the buffer and stride that
// hold the block now.
const float* applyGain(const OutputPathJob& j, int32_t* stride) {
  *stride = kPreparedStride;
  if (j.gain == 1.0f) return j.input;
  const int32_t n = j.g0->size;
  for (int32_t c = 0; c < j.channels; ++c) {
    const float* x = j.input + c * kPreparedStride;
    float* y = j.out + c * kChannelStride;
    for (int32_t i = 0; i < n; ++i) y[i] = j.gain * x[i];
  }
  *stride = kChannelStride;
  return j.out;
}

// The FM path whose target is four times the block geometry: the one that
// builds the composite.
bool isCompositePath(const OutputPathJob& j) {
  return j.powerOfTwo && j.target->order == j.g1->order + 2;
}

// Step 2: the block at T's size in out. The composite path keeps the
// interpolation's 1 / M scaling (a quarter of the level at four times the
// rate, the encoder's and the composite builder's scale); every other
// conversion keeps the block's amplitude, as the chain works at the
// input's level at every rate. Returns the level the block is left at
// (N0 / M on the composite path, else 1).
float convert(const OutputPathJob& j, const float* source, int32_t stride) {
  const int32_t n0 = j.g0->size, m = j.target->size;
  if (m != n0 && n0 == (1 << j.g0->order)) {
    const float fm = static_cast<float>(m), fn = static_cast<float>(n0);
    const bool composite = isCompositePath(j);
    const float scale = composite ? 1.0f / fm : 1.0f / fn;
    for (int32_t c = 0; c < j.channels; ++c) {
      if (resizeChannel(j.pair, source + c * stride, n0, j.out + c * kChannelStride, m, scale))
        continue;
      std::memset(j.out + c * kChannelStride, 0, sizeof(float) * m);
    }
    return composite ? fn / fm : 1.0f;
  }
  if (source != j.out) copyChannels(source, stride, j.out, n0, j.channels);
  return 1.0f;
}

// Step 3: composite-rate generators, the encoder feed and the composite
// builder, on the path whose target is four times the block geometry.
// `level`: what the conversion left the programme at.
void compositePath(const OutputPathJob& j, float level) {
  const FrameGeometry& g3 = *j.g3;
  const float* w0 = g3.windows ? g3.windows->first : nullptr;
  float* channels[2] = {j.out, j.channels > 1 ? j.out + kChannelStride : j.out};
  const bool haveTest = j.test && j.test->settings && w0;
  // The generators' state is one for every processing thread, so each
  // block takes it up after the block before has left it (the same order
  // the encoder feed keeps, its marks above these): two blocks in it at
  // once turned the tone's phase mid-frame, heard as a dip and a click. The
  // test signal goes out after the composite is built but is made here, on
  // the block's own copy of the state, so the section ends before the feed.
  // Ordered only while a generator runs: on air both are off, and the
  // blocks keep their overlap in the output passes.
  TransmitterTest signal;
  const TransmitterTestSettings asked =
      haveTest ? loadTestSettings(*j.test->settings) : TransmitterTestSettings{};
  const bool ordered = haveTest && j.order && (calibrationToneOn(asked) || asked.signalOn);
  if (haveTest) {
    if (ordered) j.order->waitStage(j.slot, kMarkGeneratorsIn, kMarkGeneratorsIn, 0);
    writeCalibrationTone(*j.test, channels, j.channels, g3.size, g3.overlap, g3.sampleRate,
                         j.g0->sampleRate, w0);
    signal = *j.test;
    advanceTestSignal(*j.test, g3.size, g3.overlap, g3.sampleRate);
    if (ordered) j.order->signalStage(j.slot, kMarkGeneratorsOut, 0);
  }
  if (j.composite) {
    j.composite->blockOrderHook.slot.store(j.slot, std::memory_order_relaxed);
    j.composite->blockOrderHook.order.store(j.order, std::memory_order_relaxed);
  }
  if (j.encoder) {
    const float* w = g3.windows ? g3.windows->second : nullptr;
    EncoderBlock b{channels[0],   channels[1],   w,       j.g0->size,
                   j.g0->overlap, g3.sampleRate, j.order, j.slot};
    b.pilotGiven = j.pilotGiven;
    b.pilotEnd = j.pilotEnd;
    for (int32_t d = 0; d < 4; ++d) b.data[d] = j.carrierData[d];
    feedEncoder(*j.encoder, b);
  }
  bool built = false;
  if (j.composite) {
    j.composite->blockOrderHook.order.store(nullptr, std::memory_order_relaxed);
    built = j.composite->process(kCompositeWholeFrame, channels[0], channels[1], j.g0->size,
                                 j.compositeFlag);
  }
  const bool replaced = haveTest && loadTestSettings(*j.test->settings).signalOn;
  if (haveTest)
    writeTestSignal(signal, channels, j.channels, g3.size, g3.overlap, g3.sampleRate, w0);
  // The composite (or the test signal in its place, made on the same scale)
  // leaves at the device's scale. Without either the channels are the
  // programme, which leaves at the block's level as on every other path
  // (at 192 kHz with the composite off, a quarter of it otherwise).
  if (replaced) {
    for (int32_t c = 0; c < j.channels; ++c) scale(channels[c], g3.size, kCompositeOutputScale);
  } else if (built) {
    scale(channels[0], g3.size, kCompositeOutputScale);
  } else if (level != 1.0f) {
    for (int32_t c = 0; c < j.channels; ++c) scale(channels[c], j.target->size, 1.0f / level);
  }
}

// Forward transform of `size` points, bins k < size / 2 times gain[k],
// inverse into `out` scaled by 1 / size.
void filterChannel(const FftSetup* s, float* work, const float* in, float* out, const float* gain) {
  const int32_t n = s->size;
  realFftForward(s, in, out, work);
  out[0] *= gain[0];
  out[1] = 0.0f;  // the Nyquist bin lies outside the curve
  for (int32_t k = 1; k < n / 2; ++k) {
    out[2 * k] *= gain[k];
    out[2 * k + 1] *= gain[k];
  }
  realFftBackward(s, out, out, work);
  scale(out, n, 1.0f / static_cast<float>(n));
}

bool filterWith(FftBlockPair* pair, const FrameGeometry* g3, HighsRcFilter* f, float* in,
                float* out, int32_t channels) {
  if (!f || f->rcMicroseconds <= 0.0f) return false;
  const FftSetup* s = powerOfTwoSetup(g3->order);
  if (!s || g3->order > HighsRcFilter::kMaxOrder) return false;
  f->sampleRate = g3->sampleRate;
  setOverlapBlockOrder(f, g3->order);
  f->process();
  for (int32_t c = 0; c < channels; ++c) {
    filterChannel(s, pair->work, in + c * kChannelStride, out + c * kChannelStride, f->gain);
  }
  return true;
}

// Step 5: the calibration correction of out into out2.
bool calibrate(const OutputPathJob& j) {
  const TransmitterTestSettings* s = j.test ? j.test->settings : nullptr;
  const FftSetup* setup = powerOfTwoSetup(j.target->order);
  if (!s || !setup || !j.out2 || setup->size != j.target->size) return false;
  float volume[20], phase[20];
  calibrationPoints(*s, volume, phase);
  const int32_t n = setup->size;
  for (int32_t c = 0; c < j.channels; ++c) {
    float* y = j.out2 + c * kChannelStride;
    realFftForward(setup, j.out + c * kChannelStride, y, j.pair->work);
    applyCalibrationCurve(y, n, j.target->sampleRate, volume, phase);
    realFftBackward(setup, y, y, j.pair->work);
    scale(y, n, 1.0f / static_cast<float>(n));
  }
  return true;
}

}  // namespace

bool resizeChannel(FftBlockPair* pair, const float* in, int32_t size, float* out,
                   int32_t targetSize, float scaleBy) {
  const FftSetup* forward = fftSetupForSize(size);
  const FftSetup* back = pair->setupForSize(targetSize);
  if (!forward || !back || forward->order < 0) return false;
  realFftForward(forward, in, out, pair->work);
  const int32_t kept = std::min(size, targetSize);
  // Unpack the Nyquist value to its own bin, then zero-pad or truncate.
  out[size] = out[1];
  out[size + 1] = 0.0f;
  out[1] = 0.0f;
  if (targetSize > size) {
    std::memset(out + size, 0, sizeof(float) * (targetSize + 2 - size));
  } else {
    out[kept] = 0.0f;
  }
  out[1] = out[targetSize];  // the packed Nyquist slot of the target layout
  realFftBackward(back, out, out, pair->work);
  scale(out, targetSize, scaleBy);
  return true;
}

bool applyOutputFilters(FftBlockPair* pair, const FrameGeometry* g3, float* out, float* out2,
                        int32_t channels, HighsRcFilter* filterA, HighsRcFilter* filterB) {
  filterWith(pair, g3, filterA, out, out, channels);
  return out2 && filterWith(pair, g3, filterB, out, out2, channels);
}

void applyCalibrationCurve(float* spectrum, int32_t size, float rate, const float volume[20],
                           const float phase[20]) {
  const int32_t half = size / 2;
  int32_t bins[21];
  for (int32_t i = 0; i < 20; ++i) {
    bins[i] = std::min(half, static_cast<int32_t>(kCalibrationPointHz[i] * size / rate));
  }
  bins[20] = std::min(half, static_cast<int32_t>(kCalibrationTopHz * size / rate));
  for (int32_t i = 0; i < 20; ++i) {
    const int32_t next = i < 19 ? i + 1 : i;  // the last band holds point 19
    const int32_t span = std::max(bins[i + 1] - bins[i], 1);
    for (int32_t k = bins[i]; k < bins[i + 1]; ++k) {
      const float f = static_cast<float>(k - bins[i]) / static_cast<float>(span);
      const float v = volume[i] + (volume[next] - volume[i]) * f;
      const float p = phase[i] + (phase[next] - phase[i]) * f;
      const float re = v * std::cos(3.1415927f * p), im = v * std::sin(3.1415927f * p);
      if (k == 0) {
        spectrum[0] *= re;  // DC is real: only the in-phase part applies
        continue;
      }
      const float a = spectrum[2 * k], b = spectrum[2 * k + 1];
      spectrum[2 * k] = a * re - b * im;
      spectrum[2 * k + 1] = a * im + b * re;
    }
  }
  spectrum[1] = 0.0f;  // the bin at size / 2
}

void renderOutputPath(const OutputPathJob& j) {
  if (j.channels < 1) return;
  int32_t stride;
  const float* source = applyGain(j, &stride);
  const float level = convert(j, source, stride);
  if (isCompositePath(j)) compositePath(j, level);
  bool secondWritten = false;
  if (j.outputFilters) {
    secondWritten =
        applyOutputFilters(j.pair, j.g3, j.out, j.out2, j.channels, j.filterA, j.filterB);
  }
  if (j.calibration) secondWritten = calibrate(j) || secondWritten;
  if (j.out2 && !secondWritten)
    copyChannels(j.out, kChannelStride, j.out2, j.target->size, j.channels);
}

}  // namespace quillon
