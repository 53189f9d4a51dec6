// The steps of the phase and stereo sections and the microphone chain: the denormal guard, the
// early low-pass, the side-chain frequencies and the microphones.

#include "processing/chain/chain_run.h"

#include "dsp/vfp_rows.h"

namespace quillon {

namespace chain_run {

// Denormal guard: one small random value per frame, the same for every
// channel. The generator is the path's, stepped inside the ordered section
// that the front end's last mark opens, so the noise depends only on the
// block sequence, never on which thread runs the block.
void addDenormalNoise(ChainRun& r) {
  const int32_t c = std::min(r.channels, 2);
  float* x = r.b->main;
  // A stretch of the noise first, then each channel's row gets it added
  // (rowAdd: eight VFP adds a block on ARM); the same adds as sample by
  // sample.
  constexpr int32_t kStretch = 256;
  float noise[kStretch];
  for (int32_t i = 0; i < r.n; i += kStretch) {
    const int32_t m = std::min(kStretch, r.n - i);
    for (int32_t j = 0; j < m; ++j) noise[j] = nextDenormalNoise(&r.st->noiseState);
    for (int32_t ch = 0; ch < c; ++ch) rowAdd(x + ch * kRow + i, noise, m);
  }
  r.toggle = 0;
}

// The FFT low-pass before the processing: never below 16 kHz, 250 Hz above
// the block's cut-off; not while the low-pass difference is listened to.
void runEarlyLowpass(ChainRun& r, ChainStage* object, FramedFilterStage* filter) {
  if (r.set->lowpassDiff) return;
  const float cutoff = std::max(16000.0f, r.lowpassCutoff + 250.0f);
  runFramedFilter(r, object, filter, r.b->main, cutoff, 0, &r.toggle);
}

// The side-chain high-pass frequencies of the block, below the input
// high-pass by the two offsets, weighted by w = min(1, 2 N' / N) (N' the
// samples the block advances by): the lower by w squared, the upper by w.
void planSideChain(ChainRun& r) {
  const ChainSettings& k = *r.set;
  r.sideChainLow = r.sideChainHigh = 0.0f;
  if (!k.sideChainHighPass || r.g->size <= 0) return;
  const float share = 2.0f * static_cast<float>(r.g->advance) / static_cast<float>(r.g->size);
  const float w = std::min(1.0f, share);
  r.sideChainLow = std::max(0.0f, k.highPassHz - w * w * k.sideChainOffset);
  r.sideChainHigh = std::max(0.0f, k.highPassHz - w * k.sideChainOffsetBig);
}

// A stage of the microphone chain on the microphone rows. The gate works
// on exactly two microphone channels; other counts get a note, once per
// change of the condition rather than at every block. Without a second
// input there are no rows to work on.
void runMicStage(ChainRun& r, const ChainStep& step, ChainStage* object, const StageKinds& kinds) {
  if (!r.b->mic) return;
  ChainStages& s = *r.st;
  const int32_t channels = r.chain->micChannels;
  if (step.slot == kSlotMicGate) {
    const bool odd = channels != 2;
    if (odd && !s.micGateNoteShown) {
      std::fprintf(stderr, "Noisegate for VOXIL is only supported for exactly 2 channels\n");
    }
    s.micGateNoteShown = odd;
  }
  if (channels < 1) return;
  StageCall call = callFor(r, r.b->mic, r.b->mic, 0);
  call.channels = channels;
  runCompressor(object, kinds.compressor, call, compressorInputs(r));
}

namespace {

// One microphone into the first `programme` channels at its two gains,
// answering its largest magnitude in the block. With `other` it is the
// stereo input taken down to one: (left + right) / 2.
float mixMicrophone(float* main, int32_t programme, const float gains[2], const float* mic,
                    const float* other, int32_t n) {
  float p = 0.0f;
  for (int32_t ch = 0; ch < programme; ++ch) {
    float* x = main + ch * kRow;
    const float g = gains[ch];
    if (other) {
      for (int32_t i = 0; i < n; ++i) {
        const float v = 0.5f * (mic[i] + other[i]);
        x[i] = std::fma(g, v, x[i]);
        p = std::max(p, std::fabs(v));
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        x[i] = std::fma(g, mic[i], x[i]);
        p = std::max(p, std::fabs(mic[i]));
      }
    }
  }
  return p;
}

}  // namespace

// Adds every active microphone to the programme at its fader position,
// level and balance, and updates its meters.
void mixMicrophones(ChainRun& r) {
  if (!r.b->mic) return;
  MicrophoneMix& m = r.st->microphones;
  const int32_t rows = r.chain->micChannels;
  // A stereo input taken down to mono is the first microphone alone.
  const bool downmix = rows == 2 && stageField(m.downmix) != 0;
  const int32_t mics = downmix ? 1 : rows;
  const int32_t programme = std::min(r.channels, 2);
  for (int32_t k = 0; k < mics; ++k) {
    const int32_t c = r.toggle ? mics - 1 - k : k;
    // The settings side rewrites these between (and during) blocks.
    const float position = stageField(m.position);
    const float balance = stageField(m.balance[c]);
    const float t = stageField(m.active[c]) ? position * stageField(m.level[c]) : 0.0f;
    float gains[2] = {t, t};
    if (programme >= 2) {
      gains[0] = t * std::min(1.0f, 1.0f - balance);
      gains[1] = t * std::min(1.0f, 1.0f + balance);
    }
    const float* mic = r.b->mic + c * kRow;
    const float p =
        mixMicrophone(r.b->main, programme, gains, mic, downmix ? mic + kRow : nullptr, r.n);
    // The meter tick reads the holds and asks for a restart at any time.
    const float u = t / 32768.0f;
    const bool reset = stageField(m.reset[c]) != 0;
    const float hold = reset ? 0.0f : stageField(m.positionPeak[c]);
    setStageField(m.peak[c],
                  reset ? std::max(p * u, 0.0f) : std::max(p * u, stageField(m.peak[c])));
    setStageField(m.positionPeak[c], std::max(hold, p * position / 32768.0f));
    setStageField(m.reset[c], uint8_t{0});
  }
  r.toggle ^= 1;
}

}  // namespace chain_run

}  // namespace quillon
