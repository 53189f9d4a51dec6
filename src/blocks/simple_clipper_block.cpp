#include "blocks/simple_clipper_block.h"

#include <algorithm>
#include <new>

#include "dsp/aligned.h"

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
  float target = std::max({peakAt(r, o - m + 1), peakAt(r, o - m + 2), run});
  if (m > 3) {
    for (int32_t s = o - 1; s >= o - m + 3; --s) {
      const float peak = peakAt(r, s);
      if (peak > target && r->excess + kCeiling > target)
        target = std::min(peak, r->excess + kCeiling);
    }
  }
  r->excessStep = (std::max(target - kCeiling, 0.0f) - r->excess) * r->approach;
  r->peakIndex = (o + 1) & (SimpleLimiterRecord::kPeaks - 1);
}

}  // namespace

float SimpleClipperBlock::limitSample(SimpleLimiterRecord* r, float* gainOut, float sample) {
  const int32_t mask = r->ringMask & (SimpleLimiterRecord::kRingMax - 1);
  const float old = r->ring[r->ringPosition & mask];
  r->ring[r->ringPosition & mask] = sample;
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

}  // namespace quillon
