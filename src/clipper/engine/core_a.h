#pragma once

// The engine's main clip of one frame of one channel. The bass is clipped
// first (clip_kernel_main.h) into a low band W and a companion band C; W
// goes through a loop of clip passes against the pass envelope, each
// followed by a spectral clean-up (every bin held to the limit spectrum),
// C through its own shorter loop. Then a mid band and a highs band are cut
// from the input spectrum and clipped on their own (the highs in split
// bands from the top down, so that a loud band never clips the bands under
// it), what clipping the highs adds to the bass is measured and shaped, the
// segment clip levels are updated and the bands are put back together into
// the output, with an optional bass post-clip and the difference output.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "clipper/engine/clip_kernel_main.h"
#include "clipper/engine/envelope_clip.h"
#include "clipper/engine/gain_limiter.h"
#include "clipper/engine/pass_clip.h"
#include "clipper/engine/segment_levels.h"
#include "clipper/engine/spectral_gains.h"
#include "dsp/aligned.h"

namespace quillon {
namespace clip {

struct CoreAParams {
  uint8_t differenceOutput = 0;
  // Low-band pre-clip.
  uint8_t preClip = 0;
  float preClipFrom = 0.0f, preClipTo = 59.0f, preClipLevel = 1.0f;
  int32_t preClipPasses = 1;
  uint8_t preClipSquared = 0;
  uint8_t referencePath = 0, restoreLouder = 0;
  int32_t firstLoopPasses = 4;
  uint8_t extraPass = 0;
  uint8_t dcLimiting = 0;
  int32_t clipperMode = 0;
  uint8_t lowpassFloorOn = 0;
  float lowpassFloor = 0.0f;
  float F1 = 150.0f, F2 = 250.0f;
  float highBandLevel = 1.0f;
  float midTop = 5500.0f;     // F: the mid band falls from F to F + 1,000
  float highsRise = 3300.0f;  // E: the shaped rise between mids and highs
  float hi = 1.0f, lo = 1.0f;
  int32_t cpuLimitLevel = 0;
  // Mid band.
  uint8_t midAdaptation = 0;
  float midAdaptationThreshold = 1.0f;
  float midLevel = 1.0f;
  uint8_t midGains[3] = {};
  float midCopyDivisor = 1.0f;
  int32_t midPasses = 3;
  uint8_t driverOutput[2] = {};
  // Highs.
  float highsLevel = 2.0f;
  uint8_t highsMargin = 1;
  // Bass of the highs.
  uint8_t bassMode = 0;
  float bassEdgeA = 0.0f, bassEdgeB = 0.0f;
  float bassGainL = 1.0f, bassGainD3 = 1.0f;
  float bassThresholdL = 0.0f, bassThresholdD3 = 0.0f;
  float bassSubtract = 0.0f;
  // Output.
  int32_t limitPasses = 3;
  int32_t limitMode = 0;
  int32_t gapSelector = 2;
  // Highs gap protection: band frequencies A, B, C, D and the offset.
  float bands[4] = {2600.0f, 7400.0f, 3900.0f, 11100.0f};
  float bandOffset = 0.0f;
  uint8_t startFlag = 1;
  uint8_t spikeOption = 0, spikeSwitch = 0;
  float highsCopyDivisor = 1.0f;
  float gapLevelRise = 0.05f;  // "Highest vs lowest highs priority"
  uint8_t curveSwitch = 0, harderSwitch = 0;
  float curveShape = 0.0f;
  uint8_t bandRebuild = 0;
  int32_t upperEdgeRule = 0;
  uint8_t limitActive = 0;
  int32_t limitFrequency = 0;
  // Low-band post-clip.
  uint8_t postClip = 0;
  float postClipFrom = 100.0f, postClipTo = 300.0f, postClipLevel = 0.88f;
  int32_t postClipPasses = 1;
  uint8_t oversampledBass = 0;
};

// Factors carried from call to call. The mid floor that bounds the next
// call's mid adaptation is kept in the kernel's history buffer instead, so
// that engines sharing the buffer continue from the block before.
struct CoreAState {
  float midAdaptation = 1.0f;  // s1
  float highsShare = 1.0f;     // s3
};

// The level of pass k of the first clip loop of `passes` (1.0 = the pass
// envelope): full for the first three, then falling linearly to 0.9 at the
// last pass; fewer than three passes start below 0.9.
float firstLoopLevel(int32_t k, int32_t passes);
// The offset of the bass band's top in the main clip kernel for frames of
// 2^order samples: 30 (13 - order) Hz held to 0 .. 150.
float mainKernelOffset(int32_t order);

// Over bins [from, to) of three spectra: the sums of their magnitudes and
// of B's and C's excess over A (the accumulators are added to). The fast
// form takes whole pairs of bins from from / 2 x 2 with the estimated
// square root (about 1/256).
void sumBandMagnitudes(int32_t from, int32_t to, const float* A, const float* B, const float* C,
                       float& sumA, float& sumB, float& sumC, float& excessB, float& excessC);
void sumBandMagnitudesX4(int32_t from, int32_t to, const float* A, const float* B, const float* C,
                         float& sumA, float& sumB, float& sumC, float& excessB, float& excessC);

class CoreA {
 public:
  enum : int32_t { kMaxN = 4096 };
  CoreA();
  CoreA(const CoreA&) = delete;
  CoreA& operator=(const CoreA&) = delete;

  // Whether frames of 2^order samples can run (their N- and 4N-point
  // transforms are set up).
  static bool ready(int32_t order);
  // spectrum: N + 4 floats of scratch (left holding what the output steps
  // put there); signal: the frame, N samples in and out; peakSafe: the
  // inter-sample-peak safe highs. The caller fills the kernel's context
  // (geometry, arrays, limit spectrum, history, handshake, its parameters)
  // and the envelope clip's parameters. With mid adaptation on and a block
  // order given, the kernel's ordered section lasts until the mid floor is
  // read and replaced. spectrumOfSignal: the spectrum holds forwardUnpacked's
  // bits of the signal already (the drive's, of the same frame), which the
  // core then does not transform again unless its pre-clip changes the frame.
  void run(int32_t order, float rate, float* spectrum, float* signal, uint8_t peakSafe,
           bool spectrumOfSignal = false);

  CoreAParams params;
  CoreAState state;
  MainKernelContext kernel;  // frames are the core's; the caller fills the rest
  MainKernelState kernelState;
  EnvelopeClipParams envelopeClip;
  SpectralGainParams gains;
  SegmentTrack segments;
  SegmentInputs segmentInputs;      // N, rate, set-up and envelope are the core's
  GainLimiterState segmentLimiter;  // the segment pass's own slots
  uint8_t gainLimiterOn = 0, fast = 0;
  // Per-bin factor rows of the reference analysis (N / 2 + 1 each, 1.0).
  float* rowU;
  float* rowV;
  float* referenceMagnitudes;
  uint8_t* refinementFlags;

  // The frames, for the caller's tests of what each phase left.
  float *W, *C, *M, *H, *L, *R1, *R2, *dry, *D1, *D2, *D3, *Fm, *Mcopy, *Mc, *B, *limitCopy;

 private:
  struct Phase;
  // Publishes the kernel's exit mark if the section is still held.
  void releaseOrder();
  uint8_t orderHeld_ = 0;
  ZeroedArray<float> store_;
  ZeroedArray<uint8_t> flags_;
  ZeroedArray<float> work_;
  float *split_, *power_, *key_, *residue_, *gainScratch_, *lp_, *envA_, *envB_, *passEnv_;
};

}  // namespace clip
// The upper edge of gap-protection pass j (j >= 0) when the passes start from
// the top band: the first ends at 14 kHz at most; from the third on, rule 0
// ends a pass at the lower edge of the pass two before it, rule 1 keeps it
// between the lower edges of the two passes before.
inline float gapPassUpperEdge(float hi, int32_t j, int32_t rule, float lo1, float lo2) {
  if (j == 0) return std::min(hi, 14000.0f);
  if (j >= 2 && rule == 0) return lo2;
  if (j >= 2 && rule == 1) return std::max(std::min(hi, lo2), lo1);
  return hi;
}

}  // namespace quillon
