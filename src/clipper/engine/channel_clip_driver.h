#pragma once

// One channel's clip engine driver: the drive step copies the block in and
// builds its limit spectra; an optional three-band section clips the full,
// low and mid bands on their own and merges them in the spectrum; then the
// band gains, a number of split clip passes (the block's lows clipped apart
// from the full band and joined between 2,400 and 4,800 Hz) and a final clip
// pass, whose result is the output.

#include <cstdint>
#include <memory>
#include <vector>

#include "clipper/engine/candidate_merge.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/engine/drive_section.h"
#include "clipper/engine/spectral_limit_passes.h"
#include "dsp/aligned.h"

namespace quillon {

struct BlockOrder;

namespace clip {

struct DriverSwitches {
  uint8_t altClipSwitch = 0, altClipFirst = 0;
  uint8_t bandSwitch = 0;
  uint8_t prePassOutput = 0, noPassEnd = 0, outputAfterBand = 0, differenceOutput = 0;
  int32_t passMode = 2;  // 2: two passes and the extra one
  uint8_t extraPass = 0;
  float bandLevel = 1.0f;  // fraction of full scale
  float bandKernelGain = 1.0f;
  float upperLimitFactor = 1.0f, lowerLimitFactor = 1.0f;
};

// The block-order link: markers posted for the channel's lane.
struct DriverOrderLink {
  BlockOrder* order = nullptr;
  int32_t thread = 0;
  int32_t startMarker = 0, bandEndMarker = 0;
  int32_t lane = 0;
};

class ChannelClipDriver {
 public:
  enum : int32_t { kMaxBlock = 4096, kFrameFloats = 16416 };
  ChannelClipDriver();
  ~ChannelClipDriver();
  ChannelClipDriver(const ChannelClipDriver&) = delete;
  ChannelClipDriver& operator=(const ChannelClipDriver&) = delete;

  // One block of n = 2^order samples at `rate`: spectrum holds n + 4
  // floats of scratch, output n samples (untouched when the block ends
  // before the passes). Returns true when the block ended after the band
  // section. A block size the drive step cannot take is passed through.
  // Whether a block of 2^order samples can run: the transforms it needs
  // (up to 4x) are set up.
  bool ready(int32_t order) const;
  bool process(float rate, int32_t order, float* spectrum, const float* frameSignal,
               const float* peakSignal, float* output, uint8_t stageByte, float* sideSpectrum);

  // process in its two parts, for callers that run other steps between
  // them (or hand one to another thread). The drive part: the start
  // marker, the drive section, the alternate kernel and the band section;
  // it tells whether the block passed through (the drive section could not
  // take it), ended after the band section (output written) or goes on to
  // the tail. The tail: the bass split, the band gains, the split passes
  // and the final pass on the working frame the drive part left, with the
  // drive results and limit spectra it stored.
  enum class DriveOutcome { kPassedThrough, kEnded, kTail };
  DriveOutcome drivePart(float rate, int32_t order, float* spectrum, const float* frameSignal,
                         const float* peakSignal, float* output, uint8_t stageByte,
                         float* sideSpectrum);
  void tailPart(float* spectrum, float* output, uint8_t stageByte);
  // The tail in pieces, for a caller that runs the split passes and the
  // final pass of both channels together. tailLead: the bass split and the
  // band gains; false when the block ends there (output written when the
  // switches say so). The passes' low-pass (fade above 4,800 Hz) in place;
  // their count; the copy of the working frame before a pass and the first
  // call's result (blockOrder() samples each). passWeight: the weight of
  // the second call's result `second` against firstResult() from their
  // energies below the fade. joinPassResults: `second`'s spectrum with the
  // first result's below 2,400 Hz, faded into it up to 4,800 Hz, back into
  // `out` (second is overwritten; out may be second). weighAndJoin: both on
  // one frame, which is transformed once; the weight. finishTail: the
  // output and its level ratio from the result. The low-pass with
  // `spectrum` also leaves x's unfiltered spectrum there (blockOrder() + 2
  // floats), heldSpectrum() is the driver's own area for that (kept until
  // the next weighAndJoin or passWeight).
  bool tailLead(float* spectrum, float* output);
  void lowpassPass(float* x) const;
  void lowpassPass(float* x, float* spectrum) const;
  // The same with the frame read from `from` (x's contents are not read).
  void lowpassPass(const float* from, float* x, float* spectrum) const;
  int32_t splitPassCount() const;
  float* passCopy() { return passCopy_; }
  float* firstResult() { return part0Result_; }
  float* heldSpectrum() { return heldSpectrum_; }
  float passWeight(const float* second);
  void joinPassResults(float* second, float* out);
  float weighAndJoin(float* second, float* out);
  void finishTail(const float* result, float* output);
  // The three-band section in pieces, for a caller that clips the bands of
  // both channels together between them (the driver's own section clips
  // each band to its envelope). splitBands: the working frame into the
  // full band (with `saveInput` also the saved input), its low-pass falling
  // from 4,500 to 5,500 Hz into the low band, and that low band, nothing
  // below midFromHz and rising from there to 800 Hz, into the mid band.
  // joinBands: the clipped bands joined with the working frame into it,
  // frame by frame under the window of order drive.windowOrder with
  // `kernelLevel` when that order is below the block's, else per bin with
  // the combiner level. endAfterBands: the output and its level ratio from
  // the working frame (less the saved input with `difference`) and the
  // band-end marker.
  void splitBands(float midFromHz, bool saveInput);
  float* fullBand() { return fullBand_; }
  float* lowBand() { return lowBand_; }
  float* midBand() { return midBand_; }
  void joinBands(float kernelLevel, float combinerLevel);
  void endAfterBands(float* output, bool difference);
  // The drive section's stored state of the last drive part: its windows
  // (cached by size), limit spectra and band gains.
  const DriveSection& driveState() const { return *drive_; }
  // The band gains the tail applies (low, mid, high): the drive part sets
  // them, steps run between the parts may change them.
  float* bandGains() { return drive_->bandGains; }
  // The block the drive part left for the tail (blockOrder() samples).
  float* workingFrame() { return workingFrame_; }
  // The clip loop's engine as the drive part set it up for the block: its
  // frames, limit spectra, envelope, clips and spectral step. The pair
  // stages of the composite pass work on it in place of the tail.
  ClipPassEngine& passEngine() { return passes_; }

  float* fftWork;  // FFT work area: the driver's own unless the owner gives one
  // The driver's own spectrum scratch (kMaxBlock + 4 floats).
  float* spectrumScratch() { return ownSpectrum_.data(); }
  DriveSettings drive;
  DriverSwitches switches;
  ClipPassParams passes;
  GainLimiterSettings limiterSettings;
  StftLimitContext stft;  // the spectral step's switches; buffers are the driver's
  float ceilingHi = 1.0f, ceilingLo = 1.0f;
  uint8_t gainLimiterOn = 0, plainClip = 0, fast = 0;
  CandidateMerge merge;  // merge factors; buffers are the driver's
  DriverOrderLink link;
  // The kernel that runs on the working frame with the alternate switch,
  // and the engine's segment clip levels it leaves for the highs limiting.
  void (*altClipKernel)(void* owner, float* spectrum, float* frame, uint8_t stageByte) = nullptr;
  void* altClipOwner = nullptr;
  const SegmentTrack* segments = nullptr;
  // What the alternate kernel works with during a block.
  int32_t blockOrder() const { return order_; }
  float blockRate() const { return rate_; }
  const float* blockEnvelope() const { return env_; }
  const float* limitSpectrum() const;
  // Whether the spectrum the alternate kernel is handed is the drive's, of
  // the frame it is handed, untouched since: true only while that kernel
  // runs first, straight after the drive.
  bool spectrumHoldsFrame() const { return spectrumHoldsFrame_ != 0; }
  // Outputs.
  float levelRatio = 1.0f;
  uint8_t phaseByte = 0;
  DriveResults results;

 private:
  void signal(int32_t marker) const;
  bool bandSection(float* output);
  void writeOutput(const float* from, float* output);
  void setUpPasses(float rate, int32_t order);
  // The passes' fade on a spectrum in x, then x back as the frame.
  void lowpassSpectrum(float* x) const;
  // The join on `second` whose spectrum is `spectrum` (may be second).
  void joinSpectra(float* second, const float* spectrum, float* out);

  std::unique_ptr<DriveSection> drive_;
  ZeroedArray<float> shortRows_, longRows_;
  ZeroedArray<float> frames_;  // working, second and a pass's low-passed frame, kFrameFloats each
  ZeroedArray<float> band_;    // the band and pass buffers, kMaxBlock + 4 each
  std::vector<float> ones_;
  std::vector<float> ceilingGain_;  // the final pass's ceiling gain
  ZeroedArray<float> mergeWork_;
  ZeroedArray<float> ownWork_, ownSpectrum_;
  GainLimiterState limiterState_;
  RefinementState refinement_;
  SubFrameBatches subFrames_;
  ClipPassEngine passes_;
  float* workingFrame_;
  float* secondFrame_;
  float *fullBand_, *lowBand_, *midBand_, *savedInput_, *combineSpectrum_, *fullSpectrum_,
      *lowSpectrum_, *midSpectrum_, *passCopy_, *part1Result_, *part0Result_, *heldSpectrum_;
  int32_t n_ = 0, order_ = 0;
  float rate_ = 48000.0f;
  const float* env_ = nullptr;
  uint8_t spectrumHoldsFrame_ = 0;
};

}  // namespace clip

// Final clippers made after installEngineDrivers(true) clip with one
// ChannelClipDriver per channel engine (frames of 256 to 4,096 samples);
// those made before it, or after installEngineDrivers(false), keep the
// interim engine (runChannelEngine). Call it only while no clipper is being
// made or destroyed.
void installEngineDrivers(bool on);

}  // namespace quillon
