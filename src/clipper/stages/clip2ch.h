#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clipper/stages/kelvo_clip.h"

namespace quillon {

class CompositeFilter;

// A zeroed 64-byte aligned float buffer of the clip stages (freed with
// alignedFree); ends the program when the memory cannot be had.
float* clipStageFloats(size_t count, const char* what);

// The two-channel oversampled clip routines of the composite clip stages:
// spectral resampling between the frame rate (1x), four times it (4x) and
// 8x or 16x, and the clip laws at those rates. A frame of n = 2^order
// samples is handled whole or as two halves; the halves use disjoint
// spectrum areas and FFT work areas, so half 1 and half 2 may run on two
// threads at once. Amplitudes follow the unnormalised transforms: a signal
// at X times the rate carries 1/X of the frame-rate amplitude, the whole
// round trip is gain-neutral. Everything is allocated with the object.
class Clip2Ch {
 public:
  enum Mode : int32_t { kFirstHalf = 1, kSecondHalf = 2, kWholeFrame = 3 };
  enum : int32_t {
    kMinOrder = 6,
    kMaxOrder = 12,
    kMaxFrame = 1 << kMaxOrder,
    kUp4Floats = 8224,      // per channel and half (a whole frame uses both)
    kUpMonoFloats = 32800,  // per half
    kDownFloats = 32800,    // per half and channel
  };

  Clip2Ch();
  ~Clip2Ch();
  Clip2Ch(const Clip2Ch&) = delete;
  Clip2Ch& operator=(const Clip2Ch&) = delete;

  // Frame geometry; orders outside 6..12 are clamped. Needs the shared FFT
  // set-ups (createFftSetups) before the first resampling call.
  void setGeometry(int32_t frameOrder, float rate);
  int32_t order() const { return order_; }
  int32_t frameLength() const { return n_; }
  float baseRate() const { return rate_; }

  // 1x to 4x on both channels: half 1 reads [0, n/2) and writes [0, 2n),
  // half 2 reads [n/2, n) and writes [2n, 4n), any other mode the whole
  // frame. Output amplitude 1/4.
  void upsample4Stereo(int32_t mode, const float* in0, const float* in1, float* out0, float* out1);
  // 4x to X (4, 8, 16) on one channel; `slot` (0 or 1) keeps the zero-band
  // bookkeeping of two callers apart. Output amplitude 4/X.
  void upsampleMono(int32_t mode, const float* in, float* out, int32_t factor, int32_t slot);
  // X back to 4x, one half (mode 1: first, any other: second).
  void downsampleMono(int32_t mode, const float* in, float* out, int32_t factor);
  // 4x to 1x on both channels, one half, with a linear taper from about
  // 17.5 kHz to 18.7 kHz and nothing above it: the pilot's band stays clean.
  void downsample4Stereo(int32_t mode, const float* const* inPair, float* out0, float* out1);

  // One clip pass over one half (1 or 2) of the frame in pair[0], pair[1]
  // (frame rate, rewritten in place): both channels to 4x, the composite
  // filter's encode, the composite to 16x (processX16) or 8x (processX8),
  // the clip law against levels[i] * levelScale / 2 (the reflect law on
  // every pass while `reflectSwitch` is on; else the hard clip with excess
  // on pass 1 and the smart-reflected clip with r = min(smartReflectBase +
  // 0.5, 0.875) later), back to 4x, the composite decode, back to the frame
  // rate. With `stop` the pass ends after the decode: the channels are left
  // and the work signals hold the result. The correction array carries
  // from pass to pass.
  void processX16(int32_t half, float* const* pair, const float* levels, float levelScale,
                  float smartReflectBase, float reflectFactor, int32_t passNumber,
                  CompositeFilter& composite, bool compositeFlag, bool stop);
  void processX8(int32_t half, float* const* pair, const float* levels, float levelScale,
                 float smartReflectBase, float reflectFactor, int32_t passNumber,
                 CompositeFilter& composite, bool compositeFlag, bool stop);

  // The same pass at four times the rate: the clip law on work signal 0
  // itself (scale levelScale / 2, four values per frame sample), the decode,
  // back to the frame rate.
  void processX4(int32_t half, float* const* pair, const float* levels, int32_t passNumber,
                 bool compositeFlag, float levelScale, float smartReflectBase, float reflectFactor,
                 CompositeFilter& composite);
  // Hard clip of work signal 0 at 4x; both composite steps without their
  // flag.
  void processHardX4(int32_t half, float* const* pair, const float* levels, float levelScale,
                     CompositeFilter& composite);
  // Hard clip of the composite at 16x, then back through 4x to the frame
  // rate.
  void processHardX16(int32_t half, float* const* pair, const float* levels, bool compositeFlag,
                      float levelScale, CompositeFilter& composite);

  uint8_t reflectSwitch = 0;
  float asymmetryMaxLevel = 1.0f;  // "Allow L-R asymmetry", handed to the decode
  // "Clip demodulated peaks": after the decode processX16 limits both 4x
  // channels to the audio band as a receiver demodulates them (the pilot
  // band taper of the way down) and clips each at levels[i] x levelScale x
  // demodulatedPeakLimit ("Maximum audio peak levels after demodulation"):
  // hard clip with excess on pass 1, smart-reflected later, each channel
  // with its own correction array.
  uint8_t demodulatedPeaks = 0;
  float demodulatedPeakLimit = 1.3f;
  // The Kelvo-mask pass of processX16 after its clip law, while the plan is
  // active (set on the calling thread before the halves run).
  KelvoPasses* kelvo = nullptr;
  KelvoPlan kelvoPlan;

  // The band-edge bins of the 4x-to-1x taper for a frame of n at `rate`
  // (a rate below 1 Hz counts as 1 Hz): bins [lo, hi) taper, from hi up
  // nothing is kept.
  static void taperBins(float rate, int32_t n, int32_t* lo, int32_t* hi);

  // The FFT work area of a half: half 1 (the calling thread) has its own,
  // every other mode the worker's.
  float* fftWork(int32_t mode) const { return mode == kFirstHalf ? workFirst_ : workSecond_; }

 private:
  // Both channels of the half to 4x and through the composite encode.
  void encodeHalf(int32_t half, float* const* pair, CompositeFilter& composite, bool compositeFlag);
  // The composite decode of the half, then both channels back to the frame
  // rate.
  void decodeHalf(int32_t half, float* const* pair, CompositeFilter& composite);
  void clipDemodulated(int32_t half, const float* levels, float scale, float smartReflectBase,
                       int32_t passNumber);
  void clipPass(int32_t factor, int32_t half, float* const* pair, const float* levels,
                float levelScale, float smartReflectBase, float reflectFactor, int32_t passNumber,
                CompositeFilter& composite, bool compositeFlag, bool stop);

  int32_t order_ = 0;
  int32_t n_ = 0;
  float rate_ = 48000.0f;
  float* workFirst_;
  float* workSecond_;
  float* up4_[2];      // per channel: 2 x kUp4Floats
  float* upMono_;      // 2 x kUpMonoFloats
  float* down_[2][2];  // [half][channel], channel 0 shared with downsampleMono
  // Zero bands written last (start, one past end) per mode, and whether the
  // last call was a whole-frame call.
  int32_t up4Band_[3][2] = {};
  bool up4Whole_ = false;
  int32_t upMonoBand_[2][3][2] = {};
  bool upMonoWhole_[2] = {false, false};

 public:
  // The pair at 4x (4n each), the composite at X (16n) and its correction.
  float* workSignals[2];
  float* oversampledSignal;
  float* correctionArray;
  float* demodCorrection[2];  // per channel, 4n each
};

// The clip laws at X times the frame rate, for frame samples [start, end)
// with level L(s) = scale * levels[s] for the X values X s .. X s + X - 1.
namespace clip_laws {

// clamp(x, -L, L).
void hard(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
          float scale);
// x - a (x - clamp(x, -L, L)), never past zero; a = 1 is a hard clip.
void reflect(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
             float scale, float a);
// Hard clip; correction := |x - clamp(x)|.
void hardExcess(float* signal, float* correction, const float* levels, int32_t start, int32_t end,
                int32_t factor, float scale);
// Hard clip that also reflects the part of the overshoot a later pass would
// see again: with e the previous correction and d the overshoot,
// q = min(|d| / (e + 1e-8), r), c = d q / (1 - q) limited to |clamp(x)|,
// x := clamp(x) - c, correction := |d + c|. Writes the "not optimized"
// notice to standard error once per process.
void smartReflected(float* signal, float* correction, const float* levels, int32_t start,
                    int32_t end, int32_t factor, float scale, float r);

// Whether the notice was written (for the tests).
bool noticeWritten();

// The vector forms, chosen by the "CPU NEON" switch: groups of four X-rate
// values, group g taking the level of base sample g >> shift (shift =
// log2(X / 4)); both bounds are rounded down to multiples of four base
// samples. hardVec and hardExcessVec give the bits of their portable
// forms. reflectVec computes x - (c1 + c2), c1 = max(0, min(a (x - L), x)),
// c2 = min(0, max(a (x + L), x)), and with a exactly 1 only clamps.
// smartReflectedVec clips against |L|, divides by max(e, 1e-11) and takes
// c as (1 / (1 - q) - 1) d; its divisions are exact (in plain code an
// emulated 8-bit estimate costs more than the division and keeps the loop
// from vectorising); it writes no notice.
void hardVec(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
             int32_t shift, float scale);
void reflectVec(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
                int32_t shift, float scale, float a);
void hardExcessVec(float* signal, float* correction, const float* levels, int32_t start,
                   int32_t end, int32_t factor, int32_t shift, float scale);
void smartReflectedVec(float* signal, float* correction, const float* levels, int32_t start,
                       int32_t end, int32_t factor, int32_t shift, float scale, float r);

// The level-index shift of a rate factor (4, 8, 16 -> 0, 1, 2).
int32_t shiftOf(int32_t factor);
// Whether the vector forms run (the process-wide switch, read per call).
bool vectorForms();

}  // namespace clip_laws

}  // namespace quillon
