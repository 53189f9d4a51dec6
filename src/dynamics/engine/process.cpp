// One block of a single-engine stage: mid/side matrix, settings update,
// detector, kernels, smoothing, linking, ramp expansion and output gain.
#include "dynamics/engine.h"
#include "dynamics/numeric.h"
#include "dynamics/ramps.h"

namespace quillon {

namespace {

// Runs body(c) for every channel in the order the direction byte gives, and
// flips the byte before the first iteration.
template <class Body>
void channelLoop(uint8_t* direction, int channels, Body body) {
  const bool reverse = *direction != 0;
  *direction ^= 1;
  if (!reverse) {
    for (int c = 0; c < channels; ++c) body(c);
  } else {
    for (int c = channels - 1; c >= 0; --c) body(c);
  }
}

}  // namespace

void DynamicsEngine::process(const FftWorkspace* workspace, const DynamicsFrame& frame,
                             float* samples, int channels, uint8_t* direction) {
  const DynamicsSettings& s = *settings;
  const bool matrix = channels == 2 && (s.matrixMode & 1);
  const int N = frame.frameSize;
  float* L = samples;
  float* R = samples + kChannelStride;
  const float k =
      s.matrixSideBoost / maxSelect(s.matrixSideThreshold * s.matrixRelativeThreshold, 0.01f);
  if (matrix)
    for (int i = 0; i < N; ++i) {
      const float l = L[i], r = R[i];
      L[i] = (l + r) * 0.5f;
      R[i] = (l - r) * (k * 0.5f);
    }

  updateSettings(workspace, frame);
  for (int b = 2; b < kDynamicsBands; ++b)
    bandGain[b] = scratch.claim ? scratch.claim(scratch.pool) : nullptr;

  if (!buffersComplete()) {
    // An exhausted pool (already reported by the claim): the block passes
    // without gain work rather than writing through a null buffer.
    finishBlock(samples, matrix);
    return;
  }

  channelLoop(direction, channels, [&](int c) { preBandStage(samples, detector, c); });

  const float m = s.matrixMonoMix;
  if (matrix && m > 0.125f) {
    const int n = frameSize >> rateShift;
    float* d0 = detector;
    float* d1 = detector + kChannelStride;
    for (int i = 0; i < n; ++i) d1[i] = (1.0f - m) * d1[i] + (m * k) * d0[i];
  }

  channelLoop(direction, channels, [&](int c) {
    runBandKernels(detector, detector2, c, 1.0f, nullptr, 0, frameSize);
    bandStep(c);
    if (s.secondBandOutput) bandStepAlt(c, true);
  });

  postBandStage(smoothedGain, channels, true, false);
  if (reducedRate)
    for (int c = 0; c < channels; ++c)
      expandEngineGainRamps(this, smoothedGain + c * kChannelStride, blockSize);
  if (s.secondBandOutput) {
    postBandStage(smoothedGain2, channels, false, false);
    if (reducedRate)
      for (int c = 0; c < channels; ++c)
        expandEngineGainRamps(this, smoothedGain2 + c * kChannelStride, blockSize);
  }

  if (!s.boostStage)
    channelLoop(direction, channels,
                [&](int c) { applyOutputGain(samples, c, channels == 1, false); });

  finishBlock(samples, matrix);
}

bool DynamicsEngine::buffersComplete() const {
  for (const float* b : bandGain)
    if (!b) return false;
  return detector && detector2 && altGain && altSmoothedGain && smoothedGain2 && workBufferA &&
         workBufferB;
}

// Mid/side return and the release of the block's buffers.
void DynamicsEngine::finishBlock(float* samples, bool matrix) {
  if (matrix) {
    const float f = settings->matrixSideThreshold * settings->matrixRelativeThreshold;
    float* L = samples;
    float* R = samples + kChannelStride;
    for (int i = 0; i < frameSize; ++i) {
      const float mid = L[i], side = R[i];
      L[i] = mid + side * f;
      R[i] = mid - side * f;
    }
  }
  for (int b = 2; b < kDynamicsBands; ++b)
    if (bandGain[b]) {
      if (scratch.release) scratch.release(scratch.pool, &bandGain[b]);
      bandGain[b] = nullptr;
    }
  releaseWorkBuffers();
}

}  // namespace quillon
