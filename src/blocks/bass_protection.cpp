/*
 * Clips the low band of a stereo block and then holds the result's spectrum close to that of the
 * input. BassProtectionStage::processPairs splits off the band, clips and refilters it, adds the
 * remainder back and hands the sum to a BassProtectionSubBlock with the input as reference. The
 * sub-block transforms both, scales the bins one channel at a time and returns either time samples
 * or the spectrum. A deep bass soft clip and a second pass are optional. The filters and
 * sub-blocks keep their geometry between blocks and are resized when the order changes.
 */
#include "blocks/bass_protection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/circle_constants.h"
#include "blocks/spectrum_layout.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kMaxOrder = 12;  // scratch buffers hold 2N floats of N <= 4,096

float* zeroedBuffer() {
  auto* b = static_cast<float*>(alignedAllocOrDie(65536, "bass protection"));
  std::memset(b, 0, 65536);
  return b;
}

}  // namespace

BassProtectionSubBlock::BassProtectionSubBlock() {
  // setGeometry derives hop from hopShift, so this must be set first.
  hopShift = 0;
  buffers[0] = zeroedBuffer();
  buffers[1] = zeroedBuffer();
  transform_ = new FftBlock();
  // A starting size; the stage's order begins at -1, so its first accepted block sets the real
  // one.
  setGeometry(11, 0, 8);
  BassProtectionSubBlock::reset();
}

BassProtectionSubBlock::~BassProtectionSubBlock() {
  delete transform_;
  for (float*& b : buffers) {
    alignedFree(b);
    b = nullptr;
  }
}

void BassProtectionSubBlock::reset() {
  ProcessingBlock::reset();
  stateA = stateB = 0;
  // With enableFlag at 0 processChannel leaves the bins alone, so whoever resets a sub-block must
  // set it again to get limiting.
  enableFlag = secondFlag = 0;
  floorFactor = restoreHeadroom = 2.0f;
  lowBinExtra = 0.0f;
  cutOffOn = 0;
  cutOffHz = 0.0f;
  leftLift = rightLift = 0.0f;
  weightD1 = weightD2 = 1.0f;
  ratioLimit = 1.0f;
  limitBinZero = 0;
  weightPassHz = weightStopHz = 0.0f;
  // No bin number from a non-negative frequency matches -1, so the next processChannel rebuilds
  // the weights.
  weightMarkers[0] = weightMarkers[1] = -1;
  binZeroRatio = 1.0f;
  highBandBlend = 1.0f;
}

// With q = 0 the lengths follow from the hop: n = 11 and hopShift 0 give a hop of 1,024, l1 =
// 2,048, fill = 0 and a ring of 2,050. Otherwise the block is cut into q parts: q = 4, e = 8 give
// l1 = 512 and workLength = 1,040. Both cases restart the ring positions.
void BassProtectionSubBlock::setGeometry(int32_t n, int32_t q, int32_t e) {
  sizeLog2 = n;
  blockSize = n >= 0 && n < 31 ? 1 << n : 0;
  blockMask = blockSize - 1;
  halfSize = blockSize / 2;
  halfMask = halfSize - 1;
  stateWords[0] = q;
  stateWords[1] = e;
  hop = halfSize >> hopShift;
  workLength = 2 * blockSize;
  int32_t l1, fill;
  if (q == 0) {
    l1 = 2 * (blockSize - hop);
    fill = l1 - 2 * hop;
  } else {
    const int32_t segment = (blockSize / q) / 2;
    l1 = 2 * segment;
    workLength = 2 * (e + l1);
    fill = l1;
  }
  blockLength = l1;
  fillPosition = fill;
  ringLength = l1 + 2;
  ringWrite = ringRead = 0;
  overlapLength = ringLength - 1;
  pendingCount = pendingAux = framePosition = 0;
}

void BassProtectionSubBlock::limitRange(float* pairs, int32_t first, int32_t end,
                                        float ratioLimitArg, float /*threshold*/, float floor,
                                        float guard, bool /*guardOn*/) {
  const int32_t n = blockSize;
  const int32_t q = std::max((n / 2) / 6, 1);
  const float dMin = std::min(weightD1, weightD2);
  // Each group of four floats is a processed bin followed by its reference bin. With ratioLimit 1,
  // no lift, guard 1 and floor 2, a processed magnitude of 1 against a reference of 0.5 is cut to
  // 0.5; against 4 it is raised to 2, half the reference; against 10 the headroom stops it at 3.
  for (int32_t k = first; k < end; ++k) {
    float* x = pairs + 4 * k;
    const float* y = x + 2;
    const float x2 = x[0] * x[0] + x[1] * x[1];
    const float y2 = y[0] * y[0] + y[1] * y[1];
    // The small terms avoid a division by zero and make r = 1 when both bins are silent.
    const float r = std::sqrt((y2 + 1e-9f) / (x2 + 1e-9f));
    const float fk = float(k) * sampleRate / float(n);
    const float cut =
        std::min(ratioLimitArg, (1.0f + lift * std::max(0.0f, 1.0f - fk / 6000.0f)) * r);
    // Full restore headroom up to bin q, fading to highBandBlend of it at 2q; for n = 4,096 that
    // is bins 341 to 682.
    const float u = std::min(1.0f, std::max(0.0f, 2.0f - float(k) / float(q)));
    const float h = u + (1.0f - u) * highBandBlend;
    // With floorFactor 0, guard and floor are both 0 and the quotient is NaN. std::max returns its
    // first argument then, so 1.0f has to stay in front.
    const float restore =
        std::min(1.0f + restoreHeadroom * h,
                 std::max(1.0f, guard * r / (floor * (1.0f + weights[k] * (dMin - 1.0f)))));
    const float gain = cut * restore;
    // One real factor on both parts changes the magnitude and keeps the phase.
    x[0] *= gain;
    x[1] *= gain;
  }
}

void BassProtectionSubBlock::processChannel(float* pairs) {
  const int32_t n = blockSize, top = n / 2;
  const int32_t passBin = int32_t(weightPassHz * float(n) / sampleRate);
  const int32_t stopBin = int32_t(weightStopHz * float(n) / sampleRate);
  // The weights depend on these two bins alone, so the second channel normally reuses what the
  // first one built.
  if (passBin != weightMarkers[0] || stopBin != weightMarkers[1]) {
    weightMarkers[0] = passBin;
    weightMarkers[1] = stopBin;
    // The small term keeps the slope finite when both markers fall on the same bin.
    const float fall = 1.0f / (float(stopBin - passBin) + 1e-5f);
    for (int32_t k = 0; k <= top && k < 4096; ++k) {
      if (k < passBin) {
        weights[k] = 1.0f;
      } else if (k < stopBin) {
        weights[k] = std::max(0.0f, 1.0f - float(k - passBin) * fall);
      } else {
        weights[k] = 0.0f;
      }
    }
  }
  if (!enableFlag) return;
  auto magnitude = [&](int32_t k) {
    const float* x = pairs + 4 * k;
    return std::sqrt(x[0] * x[0] + x[1] * x[1]);
  };
  const float f = floorFactor;
  float guard = 0.0f;
  if (f > 0.0f) {
    float m = 0.0f;
    // m weighs the lowest ten bins, bin j by 1 / (j + 1) squared, and s becomes the sum of the
    // weakest octave from bin 20 up, but no more than 2m. If that octave reaches 2m the guard is
    // 1; the more the deep bass outweighs it, the lower the guard and the less limitRange may
    // raise a bin.
    for (int32_t j = 0; j <= 9 && j <= top; ++j) m += magnitude(j) / float((j + 1) * (j + 1));
    float s = 2.0f * m;
    if (top > 41) {
      for (int32_t b = 20; b < top / 2; b *= 2) {
        float sum = 0.0f;
        for (int32_t k = b; k < 2 * b; ++k) sum += magnitude(k);
        s = std::min(s, sum);
      }
    }
    guard = std::min(1.0f, std::max(0.0f, 1.0f - std::max(0.0f, m - s / 2.0f) / (6144.0f * n)));
  }
  auto bin = [&](float hz) { return int32_t(hz * float(n) / sampleRate + 0.5f); };
  const float x = lowBinExtra;
  struct R {
    int32_t first, end;
    float floor;
  };
  // For n = 4,096 at 48,000 Hz the edges are bins 1, 8, 16, 469, 939 and 2,048. Bin 0 is in no
  // range, and at small sizes or low rates a range can be empty. lowBinExtra raises the floor of
  // the two lowest, so less is restored there.
  const R ranges[] = {
      {1, n / 512, f * (1.0f + x)},
      {std::max(1, n / 512), n / 256, f * (1.0f + x / 2.0f)},
      {std::max(1, n / 256), bin(5500.0f), f},
      {bin(5500.0f), bin(11000.0f), f},
      {bin(11000.0f), top, f},
  };
  for (const R& r : ranges)
    limitRange(pairs, std::max(r.first, 0), std::min(r.end, top), ratioLimit, 0.0f, r.floor, guard,
               f > 0.0f);
}

void BassProtectionSubBlock::processStereo(const FftWorkspace* ws, float* pairs, const float* x,
                                           float* out, const float* reference, int32_t mode,
                                           float* spectrumBins, float* refSpec) {
  if (ws != nullptr) FftBlock::bindWorkspace(this, ws);
  const int32_t n = blockSize, top = n / 2;
  FftBlock& transform = *transform_;  // borrows the bound work area
  transform.fftWork = fftWork;
  // Both inputs are transformed before out is written, so out may share memory with either of
  // them.
  transform.forwardStereo(spectrumBins, sizeLog2, x);
  transform.forwardStereo(refSpec, sizeLog2, reference);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t k = 0; k <= top; ++k) {
      // A merged bin holds left real, left imaginary, right real, right imaginary; c picks the
      // channel's half.
      pairs[4 * k] = spectrumBins[4 * k + 2 * c];
      pairs[4 * k + 1] = spectrumBins[4 * k + 2 * c + 1];
      pairs[4 * k + 2] = refSpec[4 * k + 2 * c];
      pairs[4 * k + 3] = refSpec[4 * k + 2 * c + 1];
    }
    // The Nyquist bin is cleared here and copied back below, so it leaves the limiter as zero.
    std::fill(pairs + 4 * top, pairs + 4 * top + 4, 0.0f);
    // limitRange reads lift from the member, so it has to be set before the channel is processed.
    lift = c == 0 ? leftLift : rightLift;
    processChannel(pairs);
    for (int32_t k = 0; k <= top; ++k) {
      spectrumBins[4 * k + 2 * c] = pairs[4 * k];
      spectrumBins[4 * k + 2 * c + 1] = pairs[4 * k + 1];
    }
  }
  if (mode == 6) {
    if (out != spectrumBins) std::memcpy(out, spectrumBins, sizeof(float) * 4 * size_t(top + 1));
  } else {
    transform.inverseStereo(spectrumBins, sizeLog2, out);
  }
}

BassProtectionStage::BassProtectionStage(const BassProtectionSettings* s)
    : settings(s != nullptr ? s : &fromRecord_) {
  for (FftBlock*& b : bands) b = new FftBlock();
  bands[2]->band.lowerEdge = 125.0f;
  bands[2]->band.upperEdge = 175.0f;
  bands[7]->band.lowerEdge = 0.0f;
  bands[7]->band.upperEdge = 125.0f;
  bands[8]->band.lowerEdge = 125.0f;
  bands[8]->band.upperEdge = 250.0f;
  for (BassProtectionSubBlock*& sb : subBlocks) {
    sb = new BassProtectionSubBlock();
    // Needed because the sub-block's constructor ends in a reset that clears the flag.
    sb->enableFlag = 1;
  }
  for (float*& sp : spectrumScratch) {
    // Room for the 2N + 4 floats of a merged spectrum at the largest N, 4,096.
    sp = static_cast<float*>(alignedAllocOrDie(sizeof(float) * (2 * 4096 + 8), "ildp spectrum"));
  }
}

BassProtectionStage::~BassProtectionStage() {
  for (FftBlock*& b : bands) {
    delete b;
    b = nullptr;
  }
  for (BassProtectionSubBlock*& sb : subBlocks) {
    delete sb;
    sb = nullptr;
  }
  for (float*& sp : spectrumScratch) {
    alignedFree(sp);
    sp = nullptr;
  }
}

void BassProtectionStage::setOrder(int32_t n) {
  order = n;
  for (FftBlock* b : bands) b->setSize(n, 0, 8);
  for (BassProtectionSubBlock* sb : subBlocks) sb->setGeometry(n, 0, 8);
}

void BassProtectionStage::process(StageCall& call) {
  if (const ProcessingSettings* r = record_.load(std::memory_order_relaxed)) {
    fromRecord_.enabled = loadSetting(r->PARAM_BassProtection_Enabled);
    fromRecord_.twoSteps = loadSetting(r->PARAM_BassProtection_2Steps);
    fromRecord_.clipLevel = loadSetting(r->PARAM_BassProtection_FilterLevel);
    fromRecord_.deepBassBoost = loadSetting(r->PARAM_BassProtection_BassBoost);
  }
  // processPairs writes to out only after its last chance to refuse, so the fallback still finds
  // the input intact even when in and out are the same buffer.
  if (call.geometry == nullptr || !call.pairs || call.in == nullptr || call.out == nullptr ||
      !processPairs(call.workspace, *call.geometry, nullptr, call.in, call.out)) {
    ChainStage::process(call);
  }
}

bool BassProtectionStage::processPairs(const FftWorkspace* ws, const FrameGeometry& g,
                                       float* /*spectrum*/, const float* in, float* out) {
  // Checked before any state changes; the bin calculations divide by the sample rate, so it must
  // be positive.
  if (g.order > kMaxOrder || !fftReady(g.order) || fftSetupForSize(2 << g.order) == nullptr ||
      g.size != (1 << g.order) || g.pool == nullptr || ws == nullptr || ws->work == nullptr ||
      g.sampleRate <= 0.0f || settings == nullptr)
    return false;
  for (FftBlock* b : bands) FftBlock::bindWorkspace(b, ws);
  if (order != g.order) setOrder(g.order);
  const float fs = g.sampleRate;
  for (FftBlock* b : bands) b->sampleRate = fs;
  for (BassProtectionSubBlock* sb : subBlocks) {
    sb->sampleRate = fs;
    FftBlock::bindWorkspace(sb, ws);
  }
  const int32_t n = 1 << g.order, m = 2 * n;
  const bool twoSteps = settings->twoSteps != 0;
  // Each smoothing filter sits an octave above its split filter: bands[1] above bands[0], bands[6]
  // above bands[2]. With two steps the first split drops an octave, and the second pass splits
  // where a single pass would.
  bands[0]->band.lowerEdge = twoSteps ? 62.5f : 125.0f;
  bands[0]->band.upperEdge = twoSteps ? 87.5f : 175.0f;
  bands[1]->band.lowerEdge = twoSteps ? 125.0f : 250.0f;
  bands[1]->band.upperEdge = twoSteps ? 175.0f : 350.0f;
  bands[6]->band.lowerEdge = 2.0f * bands[2]->band.lowerEdge;
  bands[6]->band.upperEdge = 2.0f * bands[2]->band.upperEdge;

  const float gain = level.load(std::memory_order_relaxed);
  // The limit shrinks with the gain: 100 per cent at gain 0 gives 32,768, at gain 1 gives 16,384.
  const float t = settings->clipLevel * 327.68f / (1.0f + gain);
  const WindowSet* w = g.windows;
  const float* t1 = w != nullptr ? w->interleavedInput : nullptr;
  const float* t2 = w != nullptr ? w->interleavedOutput : nullptr;
  const float* wc = w != nullptr ? w->interleavedClamp : nullptr;
  auto at = [](const float* table, int32_t i) { return table != nullptr ? table[i] : 1.0f; };

  ScratchClaim a(g.pool), bClaim(g.pool), pairsClaim(g.pool);
  if (!a || !bClaim || !pairsClaim) return false;
  float* A = a.get();
  float* B = bClaim.get();
  float* pairs = pairsClaim.get();
  analyzeBlock(bands[0], in, A);
  // B keeps what the filter left out, so A + B is the input again apart from what clipping and
  // smoothing change in A.
  for (int32_t i = 0; i < m; ++i) B[i] = in[i] - A[i];
  // Where the band already exceeds the windowed limit at the block's ends, the limit is flattened
  // towards t. With t = 32,768, a clamp weight of 0 and A[0] = 8,192, blend is 0.25 and the limit
  // at the ends becomes 8,192, so that sample passes uncut.
  const float edge =
      std::max({0.0f, std::fabs(A[0]) - t * at(wc, 0), std::fabs(A[m - 1]) - t * at(wc, m - 1)});
  const float blend = std::min(1.0f, edge / std::max(t, 1.0f));
  for (int32_t i = 0; i < m; ++i) {
    const float limit = t * (blend + (1.0f - blend) * at(wc, i));
    A[i] = std::min(limit, std::max(-limit, A[i]));
  }
  // Clipping adds harmonics above the band; this second filter smooths them before the remainder
  // returns.
  analyzeBlock(bands[1], A);
  rowAdd(A, B, m);

  float* merged = spectrumScratch[0];
  float* refSpec = spectrumScratch[1];
  if (settings->deepBassBoost > 0.0f) {
    subBlocks[0]->processStereo(ws, pairs, A, merged, in, 6, merged, refSpec);
    // The limited block in time, and its deep band D (below 125 Hz).
    FftBlock* deep = bands[7];
    deep->inverseStereo(merged, g.order, out);
    // The reference bins have served their purpose, so refSpec is reused for the deep band, as B
    // and A are below.
    copyBins(n / 2, merged, refSpec);
    deep->processBins(refSpec);
    float* d = B;
    deep->inverseStereo(refSpec, g.order, d);
    float* c = A;
    for (int32_t i = 0; i < m; ++i) c[i] = out[i] - d[i];
    // Sine soft clip that, with the windows at 1, maps t to t and lifts lower levels. At 25 per
    // cent mm is 0.5: small samples grow by 1.11, and the curve flattens at 1.41 t once d reaches
    // 2t. At 100 per cent small samples grow by 1.57 and the ceiling is t.
    const float mm = std::sqrt(settings->deepBassBoost * 0.01f);
    const float k = mm * (kPiF / 2.0f) / (t + 1e-25f);
    const float gg = t / (std::sin(mm * kPiF / 2.0f) + 1e-25f);
    for (int32_t i = 0; i < m; ++i) {
      const float x = std::clamp(k * d[i] * at(t1, i), -kPiF / 2.0f, kPiF / 2.0f);
      d[i] = gg * std::sin(x) * at(t2, i);
    }
    analyzeBlock(bands[8], d);
    for (int32_t i = 0; i < m; ++i) out[i] = c[i] + d[i];
  } else {
    subBlocks[0]->processStereo(ws, pairs, A, out, in, 2, merged, refSpec);
  }
  if (!twoSteps) return true;
  float* a2 = A;
  float* b2 = B;
  analyzeBlock(bands[2], out, a2);
  for (int32_t i = 0; i < m; ++i) b2[i] = out[i] - a2[i];
  for (int32_t i = 0; i < m; ++i) {
    const float limit = t * at(wc, i);
    a2[i] = std::min(limit, std::max(-limit, a2[i]));
  }
  analyzeBlock(bands[6], a2);
  // Must precede the copy below, which overwrites the remainder held in b2.
  rowAdd(a2, b2, m);
  // The first pass's output is the second pass's reference.
  std::memcpy(b2, out, sizeof(float) * m);
  subBlocks[1]->processStereo(ws, pairs, a2, out, b2, 2, merged, refSpec);
  return true;
}

}  // namespace quillon
