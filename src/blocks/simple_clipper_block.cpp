/*
 * Limits rows of samples in place with a look-ahead gain, or just scales them when the limiter
 * path is off. prepareStage picks the path, scales each row into the limiter's range and pushes it
 * through limitSample, which delays the signal in a ring and calls analyseBlock once per block to
 * steer the gain. One limiter record serves both channels in turn, so each row first refills the
 * ring with its own samples. refreshLimiter must run before a row is pushed, because it sets the
 * ring length that the row's indexing relies on.
 */
#include "blocks/simple_clipper_block.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/vfp_rows.h"

namespace quillon {

SimpleClipperBlock::SimpleClipperBlock(const SimpleClipperSettings* s) : settings(s) {
  sizeLog2 = 13;
  limiter =
      new (alignedAllocOrDie(sizeof(SimpleLimiterRecord), "limiter record")) SimpleLimiterRecord();
  limiter->ringMask = SimpleLimiterRecord::kRingMax - 1;
  ProcessingBlock::reset();
}

SimpleClipperBlock::~SimpleClipperBlock() {
  if (limiter != nullptr) {
    // The record was built by placement new in aligned storage, so its destructor is called by
    // hand before that storage is freed.
    limiter->~SimpleLimiterRecord();
    alignedFree(limiter);
    limiter = nullptr;
  }
}

void SimpleClipperBlock::reset() {
  ProcessingBlock::reset();
  flag = 0;
  gain = 1.0f;
}

void SimpleClipperBlock::configure(SimpleLimiterRecord* r, int32_t blockLength, int32_t ringLength,
                                   int32_t lookAhead, int32_t release, float attack,
                                   float releaseStep, float approach, float positiveWeight,
                                   float negativeWeight, bool difference, bool releaseShape) {
  // Rounds up to a power of two, as the ring is indexed by a mask: 700 becomes 1,024. History and
  // positions are kept; limitSample masks ringPosition on use, so it stays in range after the ring
  // shrinks.
  int32_t ring = 1;
  while (ring < ringLength && ring < SimpleLimiterRecord::kRingMax) ring *= 2;
  r->ringMask = ring - 1;
  r->blockLength = std::max(blockLength, 1);
  r->lookAheadBlocks = std::clamp(lookAhead, 0, int32_t{SimpleLimiterRecord::kMaxBlocks});
  r->releaseBlocks = std::clamp(release, 0, int32_t{SimpleLimiterRecord::kMaxBlocks});
  r->attack = attack;
  r->releaseStep = releaseStep;
  r->approach = approach;
  r->positiveWeight = positiveWeight;
  r->negativeWeight = negativeWeight;
  r->differenceOutput = difference ? 1 : 0;
  r->releaseShape = releaseShape ? 1 : 0;
}

namespace {

constexpr float kCeiling = 32767.0f;

float& peakAt(SimpleLimiterRecord* r, int32_t slot) {
  return r->peaks[slot & (SimpleLimiterRecord::kPeaks - 1)];
}

// The linear ramp towards `p` over `count` slots from `base` going in
// direction `dir` (the attack backwards, the old-style release forwards).
void rampPass(SimpleLimiterRecord* r, float p, float factor, int32_t count, int32_t base,
              int32_t dir) {
  // ramp rises from 0 and line from the ceiling, both heading for p at the base slot. Together
  // they sort the stored peaks: one at or below ramp is raised to it, one at or above line is left
  // alone.
  float step = factor * p;
  const float lineStep = factor * (p - kCeiling);
  float ramp = 0.0f, line = kCeiling;
  for (int32_t j = count - 1; j >= 1; --j) {
    float& peak = peakAt(r, base + dir * j);
    ramp += step;
    line += lineStep;
    if (ramp >= peak) {
      peak = ramp;
    } else if (line > peak) {
      ramp = peak;
      step = (p - peak) / float(j);
    }
  }
}

void analyseBlock(SimpleLimiterRecord* r) {
  const int32_t d = r->blockLength, mask = r->ringMask & (SimpleLimiterRecord::kRingMax - 1);
  float hi = 0.0f, lo = 0.0f;
  // Starts at 1 because limitSample has just stored the first sample of the next block at
  // ringPosition.
  for (int32_t k = 1; k <= d && k <= mask + 1; ++k) {
    const float v = r->ring[(r->ringPosition - k) & mask];
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  const int32_t o = r->peakIndex;
  const int32_t m = std::clamp(r->lookAheadBlocks, 0, int32_t{SimpleLimiterRecord::kMaxBlocks});
  const int32_t rel = std::clamp(r->releaseBlocks, 0, int32_t{SimpleLimiterRecord::kMaxBlocks});
  const float p = std::max(r->positiveWeight * hi, -r->negativeWeight * lo);
  peakAt(r, o) = p;
  if (m >= 2) rampPass(r, p, r->attack, m, o, -1);
  float run = 0.0f;
  if (rel >= 2) {
    if (r->releaseShape) {
      float w = 0.0f;
      for (int32_t s = o - m - rel + 1; s <= o - m - 1; ++s) {
        w += r->releaseStep;
        run = std::max(run, peakAt(r, s) * w);
        peakAt(r, s) = std::max(peakAt(r, s), run);
      }
    } else {
      rampPass(r, peakAt(r, o - m), r->releaseStep, rel, o - m, 1);
    }
  }
  // When the ring holds m blocks, the samples leaving it during the coming block belong to slot o
  // - m + 1. Including the slot after it brings the gain down before that block's samples come
  // out.
  float target = std::max({peakAt(r, o - m + 1), peakAt(r, o - m + 2), run});
  if (m > 3) {
    // Holds a falling envelope up for peaks further ahead, without raising it. With the envelope
    // at 42767 and a target of 35000, a later peak of 40000 moves the target to 40000, and one of
    // 45000 moves it to 42767.
    for (int32_t s = o - 1; s >= o - m + 3; --s) {
      const float peak = peakAt(r, s);
      if (peak > target && r->excess + kCeiling > target)
        target = std::min(peak, r->excess + kCeiling);
    }
  }
  // With approach at 1 / blockLength the excess arrives at the target after one block of equal
  // steps.
  r->excessStep = (std::max(target - kCeiling, 0.0f) - r->excess) * r->approach;
  r->peakIndex = (o + 1) & (SimpleLimiterRecord::kPeaks - 1);
}

}  // namespace

float SimpleClipperBlock::limitSample(SimpleLimiterRecord* r, float* gainOut, float sample) {
  const int32_t mask = r->ringMask & (SimpleLimiterRecord::kRingMax - 1);
  // The slot is read before it is overwritten, which makes the delay exactly the ring length.
  const float old = r->ring[r->ringPosition & mask];
  r->ring[r->ringPosition & mask] = sample;
  if (!r->on) {
    *gainOut = 1.0f;
    r->ringPosition = (r->ringPosition + 1) & mask;
    return r->differenceOutput ? 0.0f : old;
  }
  if (++r->blockCount >= r->blockLength) {
    r->blockCount = 0;
    analyseBlock(r);
  }
  r->excess += r->excessStep;
  const float g = kCeiling / (r->excess + kCeiling);
  *gainOut = g;
  r->ringPosition = (r->ringPosition + 1) & mask;
  return r->differenceOutput ? (1.0f - g) * old : g * old;
}

namespace {

// The pre-stage limiter's blocks: 64 samples, so the look-ahead of half the
// window spans several blocks and the gain ramp reaches each peak in time.
constexpr int32_t kPreStageBlock = 64;
constexpr int32_t kSegment = 2048;
constexpr int32_t kRingEntries = 64;

}  // namespace

// The limiter record's shape for the window length in `capacity`: a delay
// of half the window (a power of two of at most the ring), blocks of
// kPreStageBlock, look-ahead and release over half the window's blocks.
// The history is cleared only when the half window changes.
void SimpleClipperBlock::refreshLimiter() {
  SimpleLimiterRecord* r = limiter;
  const int32_t window = std::clamp(r->capacity, 2, 2 * int32_t{SimpleLimiterRecord::kRingMax});
  // The largest power of two within half the window: 1500 gives 512, hence 8 blocks of 64. A half
  // below 64 becomes one block of its own length.
  int32_t half = 1;
  while (2 * half <= window / 2) half *= 2;
  const int32_t blocks =
      std::clamp(half / kPreStageBlock, 1, int32_t{SimpleLimiterRecord::kMaxBlocks});
  r->blockLength = std::min(kPreStageBlock, half);
  r->approach = 1.0f / float(r->blockLength);
  r->lookAheadBlocks = blocks;
  r->releaseBlocks = blocks;
  r->attack = 1.0f / float(blocks);
  r->releaseStep = 1.0f / float(blocks);
  r->differenceOutput = 0;
  r->releaseShape = 0;
  if (r->ringMask != half - 1) {
    r->ringMask = half - 1;
    std::fill(std::begin(r->ring), std::end(r->ring), 0.0f);
    std::fill(std::begin(r->peaks), std::end(r->peaks), 0.0f);
    // Starting at -1 delays the first analysis by one sample, so that it covers the first whole
    // block.
    r->blockCount = -1;
    r->ringPosition = 0;
    r->peakIndex = 0;
    r->excess = 0.0f;
    r->excessStep = 0.0f;
  }
}

void SimpleClipperBlock::trackPeaks(const float* row, int32_t channel, int32_t samples) {
  int32_t counter = words[0];
  int32_t index = words[1] & (kRingEntries - 1);
  for (int32_t i = 0; i < samples; ++i) {
    const float a = std::fabs(row[i]);
    values[2 * channel] = std::max(values[2 * channel], a);
    values[2 * channel + 1] = std::max(values[2 * channel + 1], a);
    float& entry = history[kRingEntries * channel + index];
    entry = std::max(entry, a);
    if (++counter >= kSegment) {
      counter = 0;
      index = (index + 1) & (kRingEntries - 1);
      // The slot still holds the peak from 64 segments ago, which the running maximum would
      // otherwise keep.
      history[index] = 0.0f;
      history[kRingEntries + index] = 0.0f;
      words[1] = index;
    }
  }
  words[0] = counter;
}

void SimpleClipperBlock::prepareStage(const FrameGeometry* geometry, int32_t samples, float* rows,
                                      int32_t channels, uint8_t* toggle) {
  const PreStageSettings* s = preStage;
  if (s == nullptr || !s->enable || rows == nullptr) return;
  sampleRate = geometry->sampleRate;
  if (geometry->order != sizeLog2) {
    sizeLog2 = geometry->order;
    blockSize = geometry->order >= 0 && geometry->order < 31 ? int32_t{1} << geometry->order : 0;
    blockMask = blockSize - 1;
    halfSize = blockSize / 2;
    halfMask = halfSize - 1;
  }
  channels = std::clamp(channels, 0, 2);
  const bool downward = *toggle != 0;
  *toggle = downward ? 0 : 1;
  const bool limit = !bypass && s->limiter && (s->mode || s->engage);
  gain = s->level;
  if (!limit) {
    flag = s->limiter;
    const float g = unityOutput ? 1.0f : s->level;
    const int32_t n = std::clamp(blockSize, 0, kChannelRowStride);
    for (int32_t k = 0; k < channels; ++k) {
      float* row = rows + kChannelRowStride * (downward ? channels - 1 - k : k);
      rowScale(row, row, g, n);
    }
    return;
  }
  flag = 1;
  // A drive of 0 (or NaN) would make the input gain infinite.
  const float drive = s->drive > 1e-3f ? s->drive : 1e-3f;
  // With drive 2 and level 0.5, g is 4: input is scaled by 0.25 and output by 2, so quiet samples
  // gain 0.5, the level, and the ceiling comes out as 65534, drive times 32767. With unityOutput
  // quiet samples keep their size.
  const float g = drive / (s->level > 0.01f ? s->level : 0.01f);
  const float inGain = 1.0f / g;
  const float outGain = unityOutput ? g : g * s->level;
  if (samples < 1) return;
  // The block length as the circular indexing needs it: a power of two
  // within a row.
  int32_t c = 1;
  while (2 * c <= std::min(samples, kChannelRowStride)) c *= 2;
  SimpleLimiterRecord* r = limiter;
  // When only engage opened this path, the step stays off and the row is delayed and scaled but
  // not limited.
  r->on = s->lookAheadLink && s->limiter && s->mode ? 1 : 0;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t channel = downward ? channels - 1 - k : k;
    float* x = rows + kChannelRowStride * channel;
    refreshLimiter();
    const int32_t h = r->ringMask + 1;
    const int32_t window = 2 * h;
    float level = 0.0f;
    // Primes the limiter with the row's last h samples and then its first h, dropping the output.
    // This flushes what the other channel left in the ring and lets the envelope settle;
    // afterwards the ring holds samples 0 to h - 1.
    for (int32_t i = h - window; i < h; ++i) limitSample(r, &level, x[i & (c - 1)] * inGain);
    float lowest = 1e16f;
    for (int32_t j = h; j < c; ++j) {
      // Writing h places behind the read position keeps the in-place pass from overwriting input
      // it has yet to read.
      x[j - h] = limitSample(r, &level, x[j] * inGain) * outGain;
      lowest = std::min(lowest, level);
    }
    // Zeros push out the last h samples, since the start of the row already holds output and can't
    // be fed again.
    for (int32_t p = std::max(c - h, 0); p < c; ++p) x[p] = limitSample(r, &level, 0.0f) * outGain;
    // If the loop above had no turns, lowest is still 1e16 and the stored levels don't change.
    levels[2 * channel] = std::min(levels[2 * channel], lowest);
    levels[2 * channel + 1] = std::min(levels[2 * channel + 1], lowest);
    if (peakHistory) trackPeaks(x, channel, c);
  }
}

}  // namespace quillon
