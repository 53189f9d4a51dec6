/*
 * Runs a compressor of its own over the bass of an interleaved frame: the split filter extracts
 * the bass into a scratch buffer, the frame keeps the remainder, and the compressed bass is added
 * back. At a bass gain of 1 the sum is the input again, apart from rounding. Filter and controls
 * are refreshed before each run, and the resulting gains are published through atomics afterwards.
 */
#include "blocks/dynamics/agc2.h"

#include <algorithm>
#include <cstring>

#include "blocks/compressor/history_block.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

Agc2::Agc2() : split_(new FftBlock()), state_(new HistoryBlock()) {
  split_->setSize(11, 0, 8);
  split_->band.lowerEdge = 150.0f;
  split_->band.upperEdge = 250.0f;
}

Agc2::~Agc2() {
  delete split_;
  delete state_;
}

void Agc2::process(StageCall& call) {
  const ProcessingSettings* r = settings();
  const FrameGeometry* g = call.geometry;
  if (!r || !g || !call.pairs || !call.workspace || call.n != g->size ||
      call.n > HistoryBlock::kMaxPairs)
    return ChainStage::process(call);
  if (call.out != call.in) std::memcpy(call.out, call.in, sizeof(float) * 2 * size_t(call.n));
  ScratchClaim bass(call.pool);
  // The input is already in call.out, so a missing scratch buffer passes the frame through
  // unchanged.
  if (!bass) return;
  const int32_t n = call.n;
  split_->sampleRate = g->sampleRate;
  if (g->order != split_->sizeLog2) split_->setSize(g->order, 0, 8);
  FftBlock::bindWorkspace(split_, call.workspace);
  float* frame = call.out;
  float* b = bass.get();
  analyzeBlock(split_, frame, b);
  rowSubtract(frame, b, 2 * n);
  HistoryBlock& s = *state_;
  const float volume = loadSetting(r->PARAM_DualbandVol1);
  s.targetLevel[0] = s.targetLevel[1] = volume * loadSetting(r->PARAM_PreCompBass_MaxRelVolume);
  s.riseSpeed = loadSetting(r->PARAM_PreCompBass_UpSpeed);
  s.fallSpeed = loadSetting(r->PARAM_PreCompBass_DownSpeed);
  s.peakFactor[0] = s.peakFactor[1] = loadSetting(r->PARAM_PreCompBass_RemoveRemainingPeaksAbove);
  s.stereoIndependence = loadSetting(r->PARAM_Dualband_ChannelSeparation);
  // A ratio of 4 gives a mix of 0.25; ratios below 1 count as 1, which keeps the mix at most 1.
  const float scale = 1.0f / std::max(1.0f, loadSetting(r->PARAM_Dualband_Ratio));
  runCompressorStage(&s, call.workspace, g, scale, b, b, b, n,
                     loadSetting(r->PARAM_Dualband_RatioType));
  rowAdd(frame, b, 2 * n);
  staticGain.store(std::max(s.outputPair[0], s.outputPair[1]), std::memory_order_release);
  for (int32_t c = 0; c < 2; ++c) shownGains[c].store(s.outputPair[c], std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires the flag also sees the gains written
  // above.
  shownFresh.store(1, std::memory_order_release);
}

}  // namespace quillon
