// The band split's fold. A band frame is its weights applied circularly to
// the windowed frame: the linear response of a steep band edge runs past
// both ends of the frame and folds back in. The bands' folded parts cancel
// while their gains are equal; where they differ, a steady tone off the bin
// grid comes back with the folded part's phase wrong by the same envelope
// every frame, a pair of sidebands at the frame rate (a 100 Hz tone between
// bands at 50 and 208 Hz held 17 dB apart: -50 dB).
//
// Per channel and frame the stage estimates each band's gain over the frame
// (the band's output energy over that of its split and refilter weights on
// the frame) and takes the response those gains apply beyond the one all
// bands would share, sum_b (g_b - g_ref) P_b, which is zero at equal gains
// (the old bits then). Its linear response to the frame, on a transform of
// twice the frame, replaces the folded one: the part past the frame's end
// is carried into the next frame's second half, where it belongs; the part
// before the frame's start is not output, since the frame before has put
// it in its own first half already, foreseen from its samples of this
// frame's first ones. The steep weights stay as they are.
//
// The AGC multiband of the adaptive type hands the next stage a frame that
// is its output over the frame's window instead: the carried and foreseen
// parts above add up only once the frames are overlap-added (up to a fifth
// of the frame's peak in its frames of a 100 Hz tone between its bands at
// 50 and 400 Hz), and a stage after it that takes each frame its own gains,
// or clips it, leaves them apart: a pair at the frame rate 60-65 dB under
// the tone through the whole chain where the AGC's own output kept it 98
// dB under. Its mend is the response the gains apply beyond the reference
// band's to the signal itself (read from the frames, as the detectors read
// it) over the frame's window, in place of the same response to the frame,
// circular; what the frame could not read (its last samples and after),
// the next frame adds over the part of this frame's window it covers, with
// this frame's gains. Its gains run on from frame to frame (smoothed
// across frames, their tails held at the next frame's start), so that a
// frame's gains stand for its whole window. The other kinds keep the
// carried mend: on Multiband 1's plain engines the windowed one left a 100
// Hz tone's pair through the chain 9 dB higher.
//
// The detectors of the plain engine bands read, instead of the split band
// frame, the band's response to the signal itself over the frame's window:
// the split frame's fold and the blend window the detector overlaps frames
// with made a steady tone's level move with its phase against the frame.
#include <algorithm>
#include <cmath>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/vfp_rows.h"
#include "multiband/stage/fold_rows.h"
#include "multiband/stage/multiband_compressor.h"

namespace quillon {

namespace {

// The last samples of a frame whose window is too small to divide by (the
// window there is under about 6e-4 at 4,096, a factor of 1,750 at most): the
// next frame's first samples are foreseen up to them, and the signal read
// from one frame alone. Those samples lie where the next frame's window is
// nearly whole, so what is left out there is missing from the foreseen part
// and from the detection: with 256 left out, a 100 Hz tone between the
// AGC's bands kept a pair at the frame rate 95-98 dB under it; with 128,
// 103-109 dB. The frames the chain hands a stage carry some of their
// neighbours' parts at their ends, which the division raises: over these
// last 128 it still reads the signal within 4 % of the frame's peak
// (median 0.3 %), over the last 64 no longer.
constexpr int32_t kFoldUntrustedTail = 128;

// The share of a band's impulse response energy at lags of N/16 and more
// under which its edges fold too little to matter (-60 dB): such a band's
// detector reads its split frame, and gains of such bands alone apart need
// no mend.
constexpr float kFoldLongShare = 1.0e-6f;

// A packed real spectrum of `n` points times a zero-phase response laid out
// as responseOnTwice leaves it (each bin's real part twice): a plain row
// product, each value the product the bin's real factor gives. Only an
// inverse transform reads it; `clean` says that neither row holds a
// subnormal (each a transform's output, or a sum of gains NEON made).
void multiplyByResponse(const float* x, const float* r, float* to, int32_t n, bool clean) {
  if (clean)
    fold_rows::transformProduct(to, x, r, n);
  else
    fold_rows::transformProductPlain(to, x, r, n);
}

// The response of bins 0 .. N/2 of real zero-phase weights as a packed
// spectrum of 2N points: their impulse response (N-periodic, lags -N/2 ..
// N/2, the lag N/2 halved between both ends) laid out on twice the frame,
// each bin's real part in both of its floats (its imaginary part is the
// transform's rounding of zero and never read; the Nyquist bin's real part
// stays in float 1): a product with a packed spectrum is then a row product
// and a sum of such responses a row sum. `row` holds N + 2 floats of
// scratch. Returns the share of the impulse response's energy at lags of
// N/16 and more.
float responseOnTwice(const float* weights, int32_t order, float* r2, float* row, float* work) {
  const int32_t N = int32_t{1} << order, H = N / 2, M = 2 * N;
  row[0] = weights[0];
  row[1] = weights[H];
  for (int32_t k = 1; k < H; ++k) {
    row[2 * k] = weights[k];
    row[2 * k + 1] = 0.0f;
  }
  realFftBackward(fftSetupTable[order], row, row, work);
  const float inv = 1.0f / static_cast<float>(N);
  std::fill_n(r2, M, 0.0f);
  r2[0] = row[0] * inv;
  for (int32_t l = 1; l < H; ++l) {
    r2[l] = row[l] * inv;
    r2[M - l] = row[N - l] * inv;
  }
  r2[H] = r2[M - H] = 0.5f * row[H] * inv;
  float total = 0.0f, far = 0.0f;
  for (int32_t l = 0; l < N; ++l) {
    const float e = row[l] * row[l];
    total += e;
    if (l >= N / 16 && l <= N - N / 16) far += e;
  }
  realFftForward(fftSetupTable[order + 1], r2, r2, work);
  for (int32_t j = 2; j < M; j += 2) r2[j + 1] = r2[j];
  return total > 0.0f ? far / total : 0.0f;
}

}  // namespace

bool MultibandCompressor::foldApplies() const {
  // The carried part lands in the next frame's second half: an advance of
  // half the frame. External bands have another stage's edges, a
  // whole-channel refilter corrects the sum after the bands, and matrix
  // bands mix the channels. The adaptive kinds take it too: the AGC's
  // bands sit 18 dB apart on a bass tone at its low edge, and their fold
  // put a pair at the frame rate 70 dB under the tone (its harmonics 61 dB
  // under) into every FM sound.
  const FrameGeometry* g = geometry_;
  return foldDesigned_ && foldSize_ == blockSize && g && g->windows && g->windows->Wo &&
         2 * g->overlap == blockSize && !external_ && !refilterWhole_ && !serialBands_ &&
         std::min(settings_.bandCount, kMaxBands) >= 2;
}

bool MultibandCompressor::foldRefiltered() const {
  return refilterAmount > 0.0f && !(refilterGainPathOnly_ && mode_ != 1);
}

void MultibandCompressor::designFoldResponses(int32_t count) {
  foldDesigned_ = 0;
  if (blockSize < 64 || blockSize > 4096 || sizeLog2 + 1 > kFftMaxOrder ||
      !fftSetupTable[sizeLog2] || !fftSetupTable[sizeLog2 + 1])
    return;
  if (foldSize_ != blockSize) {
    foldSize_ = blockSize;
    std::fill_n(foldCarried_, 2, uint8_t{0});
    std::fill_n(foldBeforeMended_, 2, uint8_t{0});
    std::fill_n(foldHistoryFrames_, 2, uint8_t{0});
  }
  float* row = foldTemp_[0];
  float* product = foldTemp_[1];
  // The applied weights' responses only where a refilter makes them other
  // than the split's (the rows of a stage without one stay untouched).
  const bool refilter = settings_.refilterAmount > 0.0f;
  for (int32_t j = 0; j < count; ++j) {
    const float split =
        responseOnTwice(stagedSplit_[j], sizeLog2, foldSplitResponse_[j], row, foldWork_[0]);
    foldLongSplit_[j] = foldLongApplied_[j] = split > kFoldLongShare ? 1 : 0;
    foldFactorsSplit_[j] = foldFactorsApplied_[j] =
        fold_rows::gainRowFactors(foldSplitResponse_[j], 2 * blockSize) ? 1 : 0;
    if (!refilter) continue;
    for (int32_t k = 0; k <= halfSize; ++k) product[k] = stagedSplit_[j][k] * stagedRefilter_[j][k];
    const float applied =
        responseOnTwice(product, sizeLog2, foldAppliedResponse_[j], row, foldWork_[0]);
    foldLongApplied_[j] = applied > kFoldLongShare ? 1 : 0;
    foldFactorsApplied_[j] =
        fold_rows::gainRowFactors(foldAppliedResponse_[j], 2 * blockSize) ? 1 : 0;
  }
  foldDesigned_ = 1;
}

void MultibandCompressor::keepFoldInput(const float* channels) {
  foldKept_ = foldApplies() ? 1 : 0;
  std::fill_n(foldPrepared_, 2, uint8_t{0});
  std::fill_n(foldSpanReady_, 2, uint8_t{0});
  std::fill_n(foldExactReady_, 2, uint8_t{0});
  if (!foldKept_) {
    std::fill_n(foldCarried_, 2, uint8_t{0});
    std::fill_n(foldBeforeMended_, 2, uint8_t{0});
    std::fill_n(foldHistoryFrames_, 2, uint8_t{0});
    return;
  }
  for (int32_t c = 0; c < channelCount_; ++c)
    std::copy_n(channels + c * kBandRow, blockSize, foldInput_[c]);
}

void MultibandCompressor::prepareFold(int32_t c) {
  // A mid/side block holds other signals than the frames kept.
  if (!foldKept_ || msEncoded_ || foldPrepared_[c]) return;
  const int32_t N = blockSize, a = N / 2;
  const float* u = foldInput_[c];
  foldPrepared_[c] = 1;
  // The frame's power per bin, from the channel's own spectrum.
  const float* spectrum = blockScratch_ + c * kBandRow;
  float* power = foldPower_[c];
  power[0] = spectrum[0] * spectrum[0];
  power[halfSize] = spectrum[N] * spectrum[N];
  for (int32_t k = 1; k < halfSize; ++k)
    power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
  // The windowed mend takes the bands' circular response to the frame from
  // its spectrum, packed for the inverse transform.
  if (windowedFold()) {
    float* packed = foldSpan_[c];
    std::copy_n(spectrum, N, packed);
    packed[1] = spectrum[N];
  }
  // The signal itself where the frames say it whole, kept from frame to
  // frame: the two frames over each sample added (the half before this
  // frame and its first half).
  float* tail = foldHistory_[c];
  float* head = foldHistory_[c] + a;
  float* exact = foldExact_[c];
  foldExactKnown_[c] = foldHistoryFrames_[c] >= 2 ? 1 : 0;
  if (foldExactKnown_[c]) {
    std::copy_n(head, a, exact);
    std::copy_n(u, a, exact + a);
    rowAdd(exact + a, tail, a);
    std::copy_n(exact + a, a, head);
  } else if (foldHistoryFrames_[c] >= 1) {
    std::copy_n(u, a, head);
    rowAdd(head, tail, a);
  }
  std::copy_n(u + a, a, tail);
  foldHistoryFrames_[c] = static_cast<uint8_t>(std::min(foldHistoryFrames_[c] + 1, 2));
}

bool MultibandCompressor::exactSpectrum(int32_t c) {
  if (foldExactReady_[c]) return true;
  if (!foldPrepared_[c] || !foldExactKnown_[c]) return false;
  // Past the frames' overlap, this frame over its window where that can
  // be divided by.
  const int32_t N = blockSize, a = N / 2;
  const float* u = foldInput_[c];
  const float* w = geometry_->windows->Wo;
  float* exact = foldExact_[c];
  for (int32_t i = a; i < N - kFoldUntrustedTail; ++i) exact[a + i] = u[i] / w[i];
  std::fill_n(exact + N + a - kFoldUntrustedTail, a + kFoldUntrustedTail, 0.0f);
  realFftForward(fftSetupTable[sizeLog2 + 1], exact, exact, foldWork_[c]);
  foldExactReady_[c] = 1;
  return true;
}

void MultibandCompressor::frameSpectra(int32_t c) {
  if (foldSpanReady_[c]) return;
  const int32_t N = blockSize, M = 2 * N, a = N / 2;
  const FftSetup* twice = fftSetupTable[sizeLog2 + 1];
  const float* u = foldInput_[c];
  const float* w = geometry_->windows->Wo;
  float* span = foldSpan_[c];
  std::copy_n(u, N, span);
  std::fill_n(span + N, N, 0.0f);
  realFftForward(twice, span, span, foldWork_[c]);
  // The next frame's first samples as this frame has them: the signal
  // over this frame's window, times the next frame's.
  float* ahead = foldAhead_[c];
  std::fill_n(ahead, M, 0.0f);
  for (int32_t s = 0; s < a - kFoldUntrustedTail; ++s) ahead[s] = u[a + s] * w[s] / w[a + s];
  realFftForward(twice, ahead, ahead, foldWork_[c]);
  foldSpanReady_[c] = 1;
}

bool MultibandCompressor::unfoldDetection(int32_t b, int32_t c) {
  // The adaptive kinds' gains, smoothed and held past the advance
  // (holdAdaptiveTails), follow the level their detector reads: from the
  // folded band frame it bent over the frame where a tone's phase against
  // the frame moves.
  if (matrixBand_[b] || b >= std::min(settings_.bandCount, kMaxBands) || !foldLongSplit_[b] ||
      !exactSpectrum(c))
    return false;
  // The band's linear response to the signal, over this frame's window:
  // the frame a detector reads of a band as steep as the split, the same
  // for a steady tone whatever its phase against the frame.
  responseOverWindow(c, foldSplitResponse_[b], true, foldTemp_[c], foldDetect_[c]);
  return true;
}

void MultibandCompressor::responseOverWindow(int32_t c, const float* response, bool clean,
                                             float* row, float* to) {
  const int32_t N = blockSize, M = 2 * N, a = N / 2;
  multiplyByResponse(foldExact_[c], response, row, M, clean);
  realFftBackward(fftSetupTable[sizeLog2 + 1], row, row, foldWork_[c]);
  fold_rows::windowedScale(to, row + a, 1.0f / static_cast<float>(M), geometry_->windows->Wo, N);
}

bool MultibandCompressor::foldMendRuns() {
  if (!foldKept_ || msEncoded_) {
    std::fill_n(foldCarried_, 2, uint8_t{0});
    std::fill_n(foldBeforeMended_, 2, uint8_t{0});
    std::fill_n(foldHistoryFrames_, 2, uint8_t{0});
    return false;
  }
  return true;
}

void MultibandCompressor::mendChannelFold(int32_t c) {
  prepareFold(c);
  foldChannel(c, channels_ + c * kBandRow);
}

void MultibandCompressor::foldChannel(int32_t c, float* out) {
  const int32_t N = blockSize, a = N / 2;
  float* carry = foldCarry_[c];
  const bool carried = foldCarried_[c] != 0;
  foldCarried_[c] = 0;
  // What the mend adds, gathered first: a stage that leaves its bands to
  // the next one adds it to the reference band's share too, so that its
  // bands still add up to its output.
  float* mend = foldDetect_[c];
  std::fill_n(mend, N, 0.0f);
  if (carried) std::copy_n(carry + a, N - a, mend + a);
  const int32_t reference = foldMend(c, mend);
  rowAdd(out, mend, N);
  if (bandsOut_ && reference < std::min(settings_.bandCount, kMaxBands))
    rowAdd(bandsOut_->signal[reference][c], mend, N);
}

int32_t MultibandCompressor::foldMend(int32_t c, float* mend) {
  const int32_t N = blockSize, H = halfSize, M = 2 * N, a = N / 2;
  const FftSetup* twice = fftSetupTable[sizeLog2 + 1];
  float* carry = foldCarry_[c];
  const bool windowed = windowedFold();
  if (windowed) mendFrameBefore(c, mend);

  // Each band's energy as split and refiltered, from the frame's own bins
  // (the even ones of the spectrum on twice the frame).
  const float* power = foldPower_[c];
  const bool refiltered = foldRefiltered();
  const int32_t n = std::min(settings_.bandCount, kMaxBands);
  float gain[kMaxBands] = {};
  float energy[kMaxBands] = {};
  int32_t reference = 0;
  // Each inner bin's term (w w) p as a row, w the split weight or its
  // product with the refilter's, then their sum in order.
  float* terms = foldLine_[c];
  for (int32_t b = 0; b < n; ++b) {
    const float* split = splitWeights[b] + 1;
    if (refiltered) {
      rowProduct(terms, split, refilterWeights[b] + 1, H - 1);
      rowProduct(terms, terms, terms, H - 1);
    } else {
      rowProduct(terms, split, split, H - 1);
    }
    rowProduct(terms, terms, power + 1, H - 1);
    const float w0 = refiltered ? splitWeights[b][0] * refilterWeights[b][0] : splitWeights[b][0];
    const float wH = refiltered ? splitWeights[b][H] * refilterWeights[b][H] : splitWeights[b][H];
    float e = w0 * w0 * power[0] + wH * wH * power[H];
    const float inner = sumInOrder(0.0f, terms, H - 1);
    e = (e + 2.0f * inner) / static_cast<float>(N);
    energy[b] = e;
    if (e > energy[reference]) reference = b;
  }
  // Under about -150 dB of full scale a band's gain is not read.
  constexpr float kSilent = 1.0e-6f;
  if (!(energy[reference] > kSilent)) return reference;
  for (int32_t b = 0; b < n; ++b)
    gain[b] = energy[b] > kSilent ? std::sqrt(bandOutEnergy_[b][c] / energy[b]) : -1.0f;
  const float g0 = gain[reference];
  bool apart = false;
  for (int32_t b = 0; b < n; ++b) {
    gain[b] = gain[b] < 0.0f ? 0.0f : gain[b] - g0;
    const bool folds = refiltered ? foldLongApplied_[b] : foldLongSplit_[b];
    if (folds && std::fabs(gain[b]) > 1.0e-5f * g0) apart = true;
  }
  if (!apart || (windowed && !exactSpectrum(c))) return reference;

  // The response the gains apply beyond the reference band's.
  float* r2 = foldTemp_[c];
  const bool clean = gainsResponse(gain, r2);
  if (windowed) {
    mendWindowed(c, r2, clean, gain, mend);
    return reference;
  }
  frameSpectra(c);
  const float* span = foldSpan_[c];
  const float inv = 1.0f / static_cast<float>(M);
  // The fold taken out (what lies past the ends came in at the other
  // end), the part past the end carried, the next frame's part before its
  // start put in.
  float* work = foldWork_[c];
  float* lin = foldLine_[c];
  // mend - l inv as mend + l (-inv): the same rounding, the same bits.
  multiplyByResponse(span, r2, lin, M, clean);
  realFftBackward(twice, lin, lin, work);
  rowScaleAdd(mend, lin + N, -inv, N);
  rowScale(carry + a, lin + N, inv, N - a);
  foldCarried_[c] = 1;
  multiplyByResponse(foldAhead_[c], r2, lin, M, clean);
  realFftBackward(twice, lin, lin, work);
  rowScaleAdd(mend, lin + M - a, inv, a);
  return reference;
}

bool MultibandCompressor::gainsResponse(const float* gain, float* r2) const {
  const bool refiltered = foldRefiltered();
  const int32_t n = std::min(settings_.bandCount, kMaxBands);
  const float* rows[kMaxBands];
  float g[kMaxBands];
  int32_t count = 0;
  bool factors = true;
  for (int32_t b = 0; b < n; ++b) {
    if (gain[b] == 0.0f) continue;
    rows[count] = refiltered ? foldAppliedResponse_[b] : foldSplitResponse_[b];
    g[count++] = gain[b];
    factors = factors && (refiltered ? foldFactorsApplied_[b] : foldFactorsSplit_[b]);
  }
  return fold_rows::gainSum(r2, rows, g, count, 2 * blockSize, factors);
}

void MultibandCompressor::mendWindowed(int32_t c, const float* r2, bool clean, const float* gain,
                                       float* mend) {
  const int32_t N = blockSize, a = N / 2;
  float* work = foldWork_[c];
  float* lin = foldLine_[c];
  // The response to the frame as the bands gave it, circular, taken out
  // whole: the frame's spectrum times the gains' sum of the weights.
  const int32_t H = halfSize;
  const bool refiltered = foldRefiltered();
  const int32_t n = std::min(settings_.bandCount, kMaxBands);
  float* weights = foldCarry_[c];
  float* product = foldAhead_[c];
  std::fill_n(weights, H + 1, 0.0f);
  for (int32_t b = 0; b < n; ++b) {
    if (gain[b] == 0.0f) continue;
    const float* w1 = splitWeights[b];
    if (refiltered) {
      rowProduct(product, w1, refilterWeights[b], H + 1);
      w1 = product;
    }
    rowScaleAdd(weights, w1, gain[b], H + 1);
  }
  lin[0] = weights[0];
  lin[1] = weights[H];
  for (int32_t k = 1; k < H; ++k) lin[2 * k] = lin[2 * k + 1] = weights[k];
  rowProduct(lin, lin, foldSpan_[c], N);
  realFftBackward(fftSetupTable[sizeLog2], lin, lin, work);
  rowScaleAdd(mend, lin, -1.0f / static_cast<float>(N), N);
  // The response to the signal over the frame, times its window.
  responseOverWindow(c, r2, clean, lin, lin + a);
  rowAdd(mend, lin + a, N);
  std::copy_n(gain, kMaxBands, foldBeforeGain_[c]);
  foldBeforeMended_[c] = 1;
}

void MultibandCompressor::mendFrameBefore(int32_t c, float* mend) {
  if (!foldBeforeMended_[c]) return;
  foldBeforeMended_[c] = 0;
  // The frame before read the signal up to its last samples alone
  // (kFoldUntrustedTail); the response its gains apply to what came after
  // them, over its window, falls into this frame's first half. Its
  // signal there is this frame's, up to the same tail of this one.
  const int32_t N = blockSize, M = 2 * N, a = N / 2;
  const FftSetup* twice = fftSetupTable[sizeLog2 + 1];
  const float* w = geometry_->windows->Wo;
  const float* u = foldInput_[c];
  const float* head = foldHistory_[c] + a;
  const float inv = 1.0f / static_cast<float>(M);
  float* work = foldWork_[c];
  float* lin = foldLine_[c];
  float* r2 = foldTemp_[c];
  float* later = foldAhead_[c];
  std::fill_n(later, M, 0.0f);
  for (int32_t p = a - kFoldUntrustedTail; p < a; ++p) later[a + p] = head[p];
  for (int32_t p = a; p < N - kFoldUntrustedTail; ++p) later[a + p] = u[p] / w[p];
  realFftForward(twice, later, later, work);
  const bool clean = gainsResponse(foldBeforeGain_[c], r2);
  multiplyByResponse(later, r2, lin, M, clean);
  realFftBackward(twice, lin, lin, work);
  fold_rows::windowedScale(lin + a, lin + a, inv, w + a, a);
  rowAdd(mend, lin + a, a);
}

}  // namespace quillon
