#include "processing/display/meter_tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/bass_clipper.h"
#include "blocks/bass_treble/bass_harmonics_block.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/singleband_stage.h"
#include "chain_path.h"
#include "clipper/final_clipper_stage.h"
#include "fm/bs412/bs412_controller.h"
#include "multiband/stage/multiband_compressor.h"
#include "multiband/stage/multiband_gain.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"
#include "processing/display/display_context.h"
#include "processing/display/meter_store.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

struct TickStore {
  MeterStore* s = MeterStore::create();
  ~TickStore() { MeterStore::destroy(s); }
};

}  // namespace

TEST(MeterTick, ReadingsEvery512FramesWithTheirDuration) {
  TickStore st;
  st.s->header.sampleRate = 48000.0f;
  MeterTickInputs in{1, 2, nullptr, nullptr, {}};
  in.loads.maxLoad = 0.3f;
  in.loads.guiLoad = 0.12f;
  meterTick(*st.s, in, 256);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].writePos.load(), 0);
  meterTick(*st.s, in, 256);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].writePos.load(), 1);
  EXPECT_FLOAT_EQ(st.s->traces[kTraceCpuActual].tickSeconds, 512.0f / 48000.0f);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].meter[0], 0.3f);
  // The GUI's own load has its meter too.
  EXPECT_EQ(st.s->traces[kTraceCpuGui].writePos.load(), 1);
  EXPECT_EQ(st.s->traces[kTraceCpuGui].meter[0], 0.12f);
}

// The tick makes no traces: it notes the block's channel count, writes the
// per-channel traces that exist and leaves the rest to the settings side,
// which follows the count the tick met (also down to mono, keeping the
// second trace).
TEST(MeterTick, WritesOnlyTheTracesThatArePrepared) {
  TickStore st;
  st.s->header.sampleRate = 48000.0f;
  auto fullTick = [&](int32_t channels) {
    MeterTickInputs in{1, channels, nullptr, nullptr, {}};
    meterTick(*st.s, in, 512);
  };
  MeterTraceSet& level = st.s->sets[kSetInputLevel];
  fullTick(2);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].writePos.load(), 1);
  for (const MeterTraceSet& set : st.s->sets) {
    EXPECT_EQ(set.channelCount.load(), 0);
    for (const auto& t : set.traces) ASSERT_EQ(t.load(), nullptr);
  }
  st.s->prepareChannels(1);
  MeterTrace* left = level.traces[0].load();
  ASSERT_NE(left, nullptr);
  fullTick(2);
  EXPECT_EQ(left->writePos.load(), 1);
  EXPECT_EQ(level.traces[0].load(), left);
  EXPECT_EQ(level.traces[1].load(), nullptr);
  EXPECT_EQ(level.channelCount.load(), 1);

  st.s->prepareForBlocks();  // the settings side catches up with stereo
  MeterTrace* right = level.traces[1].load();
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(level.channelCount.load(), 2);
  fullTick(2);
  EXPECT_EQ(left->writePos.load(), 2);
  EXPECT_EQ(right->writePos.load(), 1);

  fullTick(1);  // a mono block: channel 0 only, the count waits for the settings side
  EXPECT_EQ(left->writePos.load(), 3);
  EXPECT_EQ(right->writePos.load(), 1);
  EXPECT_EQ(level.channelCount.load(), 2);
  st.s->prepareForBlocks();
  EXPECT_EQ(level.channelCount.load(), 1);
  EXPECT_EQ(level.traces[1].load(), right);
}

// Every pass, even one that writes no reading, hands the header the
// display context's input and output taps.
TEST(MeterTick, HeaderCarriesTheDisplayTaps) {
  TickStore st;
  DisplayContext display(nullptr, nullptr);
  MeterTickInputs in{1, 2, nullptr, nullptr, {}};
  in.display = &display;
  meterTick(*st.s, in, 16);
  const int32_t taps[6] = {0, 1, 6, 7, 8, 9};
  for (int32_t k = 0; k < 6; ++k) {
    ASSERT_NE(display.taps[taps[k]], nullptr);
    EXPECT_EQ(st.s->header.taps[k], display.taps[taps[k]]) << k;
  }
}

// The level meters read the peaks the path merged since the previous
// reading, input and programme output alike: each reading asks the path to
// start its next merge afresh, and the meter's hold then falls at the peak
// decay from the louder reading towards the quieter peak.
TEST(MeterTick, LevelMetersFollowThePathsPeaks) {
  TickStore st;
  st.s->header.sampleRate = 48000.0f;
  st.s->prepareChannels(2);
  FrameWork fw(false, 1);
  MeterTickInputs in{1, 2, nullptr, &fw, {}};
  const struct {
    int32_t set;
    std::atomic<float>* peaks;
    std::atomic<uint8_t>* reset;
  } meters[] = {{kSetInputLevel, fw.inputPeaks[0], &fw.inputPeakReset},
                {kSetOutputLevel, fw.outputPeaks[0], &fw.outputPeakReset[0]}};
  for (const auto& m : meters) {
    m.peaks[0].store(16384.0f);  // half scale, left only
    m.peaks[1].store(0.0f);
    m.reset->store(0);
  }
  meterTick(*st.s, in, 512);
  const float d = std::pow(0.03125f, 512.0f / 48000.0f);
  for (const auto& m : meters) {
    SCOPED_TRACE(m.set);
    const MeterTrace& left = *st.s->sets[m.set].traces[0].load();
    const MeterTrace& right = *st.s->sets[m.set].traces[1].load();
    EXPECT_FLOAT_EQ(left.meter[0], 0.5f);
    EXPECT_LT(right.meter[0], 1e-4f);  // silent (the input holds start at one sample step)
    EXPECT_EQ(m.reset->load(), 1);     // the next merge replaces the peaks
    m.peaks[0].store(4096.0f);         // what that merge leaves
    m.reset->store(0);
  }
  meterTick(*st.s, in, 512);
  for (const auto& m : meters) {
    SCOPED_TRACE(m.set);
    const MeterTrace& left = *st.s->sets[m.set].traces[0].load();
    EXPECT_FLOAT_EQ(left.meter[1], 0.5f * d);  // the hold falls
    EXPECT_FLOAT_EQ(left.excess[1], 0.125f);   // the new peak
  }
}

TEST(MeterTick, UndatedBeforeTheRateIsKnown) {
  TickStore st;
  MeterTickInputs in{4, 1, nullptr, nullptr, {}};
  meterTick(*st.s, in, 4096);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].writePos.load(), 1);
  EXPECT_EQ(st.s->traces[kTraceCpuActual].tickSeconds, -1.0f);
  EXPECT_EQ(st.s->header.oversampling, 4);
}

TEST(MeterTick, ProcessorLoadWarning) {
  TickStore st;
  float loads[kMaxNormalThreads] = {0.95f};
  float t = 0.0f;
  while (!st.s->tick.processorLoad && t < 10.0f) {
    updateLoadWarning(*st.s, loads, 0.25f);
    loads[0] = 0.85f;  // kept loaded above 0.8
    t += 0.25f;
  }
  EXPECT_FLOAT_EQ(t, 5.0f);
  loads[0] = 0.5f;
  float clear = 0.0f;
  while (st.s->tick.processorLoad) {
    updateLoadWarning(*st.s, loads, 0.25f);
    clear += 0.25f;
  }
  EXPECT_FLOAT_EQ(clear, 1.25f);
}

// The no-input warning: silence (a summed level at or below 0, or under
// 0.01) counts on from the level's last state; audio above 0.1 puts the
// count 240 s back, a level in between (0.01 and 0.1 themselves included)
// clears any count. The seconds of silence after a run of levels until the
// warning shows (1 s a tick), or 0 when 400 s of a level never raise it.
TEST(MeterTick, NoInputWarning) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int32_t>> before;  // level, seconds
    float silence;                                  // the level then held
    int32_t raisedAfter;
  };
  const Case cases[] = {
      {"silence from the start", {}, 0.0f, 61},
      {"a level under 0.01 is silence", {}, 0.005f, 61},
      {"0.01 is not silence", {}, 0.01f, 0},
      {"just over 0.01 is not silence", {}, 0.011f, 0},
      {"a level in between never raises it", {}, 0.05f, 0},
      {"silence after audio over 0.1", {{0.11f, 1}}, 0.0f, 301},
      {"silence after a level of 0.1 (not over it)", {{0.1f, 1}}, 0.0f, 61},
      {"a level in between clears the count", {{0.0f, 30}, {0.05f, 1}}, 0.0f, 61},
      {"a level in between keeps the credit of audio", {{0.5f, 1}, {0.05f, 1}}, 0.0f, 301},
  };
  for (const Case& c : cases) {
    TickStore st;
    for (const auto& [level, seconds] : c.before)
      for (int32_t i = 0; i < seconds; ++i) updateNoInputWarning(*st.s, level, 1.0f);
    int32_t raised = 0;
    for (int32_t t = 1; t <= 400 && raised == 0; ++t) {
      updateNoInputWarning(*st.s, c.silence, 1.0f);
      if (st.s->tick.noInput) raised = t;
    }
    EXPECT_EQ(raised, c.raisedAfter) << c.name;
  }
  // A level in between or audio over 0.1 clears a raised warning at once.
  for (const float level : {0.05f, 0.5f}) {
    TickStore st;
    for (int32_t i = 0; i < 61; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f);
    ASSERT_EQ(st.s->tick.noInput, 1);
    updateNoInputWarning(*st.s, level, 1.0f);
    EXPECT_EQ(st.s->tick.noInput, 0) << level;
  }
  // Without a source that delivers (no address typed yet) silence does not
  // count: the warning drops and the minute starts once samples come.
  {
    TickStore st;
    for (int32_t i = 0; i < 61; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f);
    ASSERT_EQ(st.s->tick.noInput, 1);
    for (int32_t i = 0; i < 120; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f, false);
    EXPECT_EQ(st.s->tick.noInput, 0);
    int32_t raised = 0;
    for (int32_t t = 1; t <= 100 && raised == 0; ++t) {
      updateNoInputWarning(*st.s, 0.0f, 1.0f, true);
      if (st.s->tick.noInput) raised = t;
    }
    EXPECT_EQ(raised, 61);
  }
  // A source that stops delivering for a moment (a stream's buffer run dry
  // on a busy machine) in the middle of its silence: the count holds over
  // the moment and goes on after it; an absence longer than
  // kSourceAbsenceSeconds starts the minute again. 30 s of silence, the
  // absence, then silence until the warning shows.
  {
    struct Absence {
      int32_t seconds;
      int32_t raisedAfter;
    };
    const int32_t longest = static_cast<int32_t>(kSourceAbsenceSeconds);
    for (const Absence a : {Absence{1, 31}, Absence{5, 31}, Absence{longest, 31},
                            Absence{longest + 1, 61}, Absence{30, 61}}) {
      TickStore st;
      for (int32_t i = 0; i < 30; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f, true);
      for (int32_t i = 0; i < a.seconds; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f, false);
      EXPECT_EQ(st.s->tick.noInput, 0) << a.seconds;
      int32_t raised = 0;
      for (int32_t t = 1; t <= 100 && raised == 0; ++t) {
        updateNoInputWarning(*st.s, 0.0f, 1.0f, true);
        if (st.s->tick.noInput) raised = t;
      }
      EXPECT_EQ(raised, a.raisedAfter) << "an absence of " << a.seconds << " s";
    }
    // A raised warning stands over such a moment.
    TickStore st;
    for (int32_t i = 0; i < 61; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f, true);
    for (int32_t i = 0; i < longest; ++i) updateNoInputWarning(*st.s, 0.0f, 1.0f, false);
    EXPECT_EQ(st.s->tick.noInput, 1);
  }
  // The input buffer meter's codes: a running card or a live stream
  // delivers; no device, one stopped, a stream without samples does not.
  for (const auto& [code, delivers] :
       std::initializer_list<std::pair<int32_t, bool>>{{-1, true},
                                                       {-2, true},
                                                       {-4, true},
                                                       {-7, true},
                                                       {0, false},
                                                       {-3, false},
                                                       {-5, false},
                                                       {-8, false}}) {
    EXPECT_EQ(inputSourceDelivers(code), delivers) << code;
  }
}

}  // namespace quillon

namespace quillon {

namespace {

using namespace chain_test;

// A normal path and a dated store with two channels for its meters.
struct PathMeters {
  PathMeters() {
    st.s->header.sampleRate = 48000.0f;
    st.s->prepareChannels(2);
  }
  FftSetups ffts;
  FrameWork fw{false};
  TickStore st;
};

// The noise gates' and the classic multiband's band gains reach their bars
// once the block has run: the front-end gate's seven sets and the
// microphone gate's seven (the share of the band that passes: 1 - the
// limiter's gain where the band is soft-limited, the held share beyond the
// clip level where it is hard-clipped, whose hold then restarts), the
// multiband's ten (the gain itself).
TEST(MeterTick, BandGainsReachTheirBars) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  auto* front = dynamic_cast<NoiseGate*>(fw.chains->stages->slots[kSlotNoiseGate]);
  auto* mic = dynamic_cast<NoiseGate*>(fw.chains->stages->slots[kSlotMicGate]);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(mic, nullptr);
  auto* mb = dynamic_cast<Mb2Stage*>(fw.chains->stages->slots[kSlotOldMultiband]);
  ASSERT_NE(mb, nullptr);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(st.s->sets[kSetNoiseGateBand1].traces[0].load()->writePos.load(), 0);
  // The front-end gate soft-limits every band; the microphone gate keeps
  // its start values: band 1 soft-limited, bands 2 to 7 hard-clipped.
  front->working.hardClipping = 0;
  ASSERT_EQ(mic->working.hardClipping, 1);
  ASSERT_GE(mic->working.clipLimit[0], 20.0f);
  for (int32_t b = 0; b < NoiseGate::kBands; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      front->meters[b][c].gain.store(0.5f + 0.05f * float(b) + 0.01f * float(c));
      mic->meters[b][c].gain.store(0.25f + 0.05f * float(b));
      mic->meters[b][c].peak.store(0.125f + 0.0625f * float(b));
      mic->meters[b][c].resetPeak.store(0);
      front->meters[b][c].resetPeak.store(0);
    }
  }
  for (int32_t b = 0; b < Mb2Stage::kBands; ++b)
    for (int32_t c = 0; c < 2; ++c) {
      mb->shownGain[b][c].store(0.125f * float(c + 1) + 0.01f * float(b));
      mb->clipPeakShown[b][c].store(0.02f * float(b) + 0.001f * float(c));
      mb->clipPeakRestart[b][c].store(0);
    }
  front->hasRun.store(1);
  mic->hasRun.store(1);
  mb->hasRun.store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t b = 0; b < NoiseGate::kBands; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[kSetNoiseGateBand1 + b].traces[c].load();
      ASSERT_EQ(t->writePos.load(), 1) << b;
      EXPECT_FLOAT_EQ(t->meter[0], 0.5f - 0.05f * float(b) - 0.01f * float(c)) << b;
      EXPECT_EQ(front->meters[b][c].resetPeak.load(), 0) << b;
      const MeterTrace* m = st.s->sets[kSetMicNoiseGateBand1 + b].traces[c].load();
      ASSERT_EQ(m->writePos.load(), 1) << b;
      const bool hard = b > 0;
      EXPECT_FLOAT_EQ(m->meter[0], hard ? 0.125f + 0.0625f * float(b) : 0.75f) << b;
      EXPECT_EQ(mic->meters[b][c].resetPeak.load(), hard ? 1 : 0) << b;
    }
  }
  for (int32_t b = 0; b < Mb2Stage::kBands; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[kSetOldMultibandBand1 + b].traces[c].load();
      ASSERT_EQ(t->writePos.load(), 1) << b;
      EXPECT_FLOAT_EQ(t->meter[0], 0.125f * float(c + 1) + 0.01f * float(b)) << b;
      // The clip peak rides in the second lane and its hold restarts.
      EXPECT_FLOAT_EQ(t->excess[0], 0.02f * float(b) + 0.001f * float(c)) << b;
      EXPECT_EQ(mb->clipPeakRestart[b][c].load(), 1) << b;
    }
  }
}

// The AGC's separate bass and highs gain bars: the largest gain of each
// part in the last frame, per channel; a part that did not run (0) leaves
// its bar alone.
TEST(MeterTick, SeparateBassAndHighsGainsReachTheirBars) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  auto* agc = dynamic_cast<AgcStage*>(fw.chains->stages->slots[kSlotAgc]);
  ASSERT_NE(agc, nullptr);
  const float meters[8] = {1.5f, 1.25f, 1.5f, 1.25f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t k = 0; k < 8; ++k) agc->separateMeters[k].store(meters[k]);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t c = 0; c < 2; ++c) {
    const MeterTrace* bass = st.s->sets[kSetAgcBass].traces[c].load();
    ASSERT_EQ(bass->writePos.load(), 1);
    EXPECT_FLOAT_EQ(bass->meter[0], meters[c] - 1.0f);
    EXPECT_EQ(st.s->sets[kSetAgcHighs].traces[c].load()->writePos.load(), 0);
  }
  agc->separateMeters[4].store(2.0f);
  agc->separateMeters[5].store(1.75f);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  const MeterTrace* highs = st.s->sets[kSetAgcHighs].traces[1].load();
  ASSERT_EQ(highs->writePos.load(), 1);
  EXPECT_FLOAT_EQ(highs->meter[0], 0.75f);
}

// The AGC's band gain bars are drawn on a dB scale: each reading is the
// band's linear gain (a gain minus one would fall below the scale and show
// the bar full whatever the gain).
TEST(MeterTick, AgcBandGainsReachTheirBarsAsGains) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  auto* agc = dynamic_cast<AgcStage*>(fw.chains->stages->slots[kSlotAgc]);
  ASSERT_NE(agc, nullptr);
  const float gains[3][2] = {{0.5f, 0.25f}, {1.0f, 0.125f}, {0.75f, 0.0625f}};
  for (int32_t b = 0; b < 3; ++b)
    for (int32_t c = 0; c < 2; ++c) agc->bandGains[b][c].store(gains[b][c]);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[kSetAgcBand1 + b].traces[c].load();
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->writePos.load(), 1);
      EXPECT_EQ(t->meter[0], gains[b][c]) << b << " " << c;
    }
  }
}

// Every gain bar drawn on a dB scale reads the linear gain, so that on its
// scale (reduction -20 log10(g) over the scale's range) a gain inside the
// range lands inside the bar: a gain minus one would be below the scale and
// show the bar full whatever the gain. The AGC's wideband bar waits for the
// stage's first frame and reads only while the stage runs.
TEST(MeterTick, DbScaleGainBarsReadTheLinearGain) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  ChainStages& stages = *fw.chains->stages;
  auto* agc = dynamic_cast<AgcStage*>(stages.slots[kSlotAgc]);
  auto* sb = dynamic_cast<SinglebandStage*>(stages.slots[kSlotSingleband]);
  auto* clipper = dynamic_cast<BassClipper*>(stages.slots[kSlotBassClipper]);
  ASSERT_NE(agc, nullptr);
  ASSERT_NE(sb, nullptr);
  ASSERT_NE(clipper, nullptr);
  // Before the stage's first frame, and while it does not run, the
  // wideband bar has no reading.
  stages.enables[kEnAgc] = 1;
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(st.s->sets[kSetAgcWideband].traces[0].load()->writePos.load(), 0);
  stages.enables[kEnAgc] = 0;
  agc->widebandGains[0].store(0.5f);
  agc->widebandGains[1].store(0.5f);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(st.s->sets[kSetAgcWideband].traces[0].load()->writePos.load(), 0);
  stages.enables[kEnAgc] = 1;

  // Gains of a few dB, well inside the scales (-36, -12 and -12 dB).
  const double dbs[3][2] = {{-6.0, -9.0}, {-8.0, -8.0}, {-3.0, -4.5}};
  auto linear = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
  for (int32_t c = 0; c < 2; ++c) agc->widebandGains[c].store(linear(dbs[0][c]));
  sb->shownGain.store(linear(dbs[1][0]));
  for (int32_t c = 0; c < 2; ++c) clipper->gainRatio[c].store(linear(dbs[2][c]));
  stages.enables[kEnBassClipper] = 1;
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  const struct {
    int32_t set;
    const double* db;
    double range;
  } bars[] = {
      {kSetAgcWideband, dbs[0], 36.0},  // ID_Agc_OutBar_S
      {kSetSingleband, dbs[1], 12.0},   // ID_Singleband_OutBar2
      {kSetBassClipper, dbs[2], 12.0},  // OUTPUT_BASSCLIPPER
  };
  for (const auto& bar : bars) {
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[bar.set].traces[c].load();
      const int32_t last = t->writePos.load() - 1;  // SB1's bar reads on every pass
      ASSERT_GE(last, 0) << bar.set;
      const double reduction = -20.0 * std::log10(static_cast<double>(t->meter[last]));
      EXPECT_NEAR(reduction, -bar.db[c], 1e-4) << bar.set << " " << c;
      EXPECT_GT(reduction / bar.range, 0.0) << bar.set;
      EXPECT_LT(reduction / bar.range, 1.0) << bar.set;
    }
  }
}

// The single-gain stages' bars on dB scales (the post-AGC compressor's and
// the wideband compressor's -24 dB, the bass AGC's -36 dB, the final
// clipper's -12 dB) read the gain each stage published, once it has run
// since the last reading: a stage switched off adds no reading. The final
// clipper's bar takes per channel the smallest gain of the clippers that
// ran (each processing thread's chain has its own, and the shared clipper
// serves the streaming passes).
TEST(MeterTick, StageGainBarsReadTheGainOfAStageThatRan) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  ChainStages& stages = *fw.chains->stages;
  auto* post = dynamic_cast<MultibandGain*>(stages.slots[kSlotPostAgcGain]);
  auto* wide = dynamic_cast<MultibandGain*>(stages.slots[kSlotSecondSinglebandGain]);
  auto* bassAgc = dynamic_cast<Agc2*>(stages.slots[kSlotAgc2]);
  ProcessingChain* chain = fw.chains->normal[0];
  ASSERT_NE(chain, nullptr);
  auto* own = dynamic_cast<FinalClipperStage*>(chain->local[kLocalFinalClipper]);
  auto* shared = dynamic_cast<FinalClipperStage*>(stages.slots[kSlotSharedClipper]);
  ASSERT_NE(post, nullptr);
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(bassAgc, nullptr);
  ASSERT_TRUE(own && shared);
  // Clippers make their engines once something switches them on.
  own->prepare();
  shared->prepare();
  ASSERT_TRUE(own->clipper && shared->clipper);

  auto linear = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
  // Gains of a few dB per channel, well inside each scale.
  const double dbs[4][2] = {{-5.0, -7.5}, {-2.0, -3.0}, {-10.0, -14.0}, {-1.5, -0.75}};
  const double ranges[4] = {24.0, 24.0, 36.0, 12.0};
  const int32_t sets[4] = {kSetPostAgcCompressor, kSetWidebandCompressor, kSetBassAgc,
                           kSetFinalClipper};
  for (int32_t c = 0; c < 2; ++c) {
    post->shownGain[c].store(linear(dbs[0][c]));
    wide->shownGain[c].store(linear(dbs[1][c]));
    bassAgc->shownGains[c].store(linear(dbs[2][c]));
  }
  // The chain's clipper lower on channel 0, the shared one on channel 1.
  own->clipper->shownGain[0].store(linear(dbs[3][0]));
  own->clipper->shownGain[1].store(linear(dbs[3][1] + 2.0));
  shared->clipper->shownGain[0].store(linear(dbs[3][0] + 1.0));
  shared->clipper->shownGain[1].store(linear(dbs[3][1]));

  // No stage has run: no reading.
  for (auto* f : {&post->shownFresh, &wide->shownFresh, &bassAgc->shownFresh,
                  &own->clipper->shownFresh, &shared->clipper->shownFresh})
    f->store(0);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t set : sets) EXPECT_EQ(st.s->sets[set].traces[0].load()->writePos.load(), 0) << set;

  for (auto* f : {&post->shownFresh, &wide->shownFresh, &bassAgc->shownFresh,
                  &own->clipper->shownFresh, &shared->clipper->shownFresh})
    f->store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[sets[k]].traces[c].load();
      ASSERT_EQ(t->writePos.load(), 1) << sets[k];
      const double reduction = -20.0 * std::log10(static_cast<double>(t->meter[0]));
      EXPECT_NEAR(reduction, -dbs[k][c], 1e-4) << sets[k] << " " << c;
      EXPECT_GT(reduction / ranges[k], 0.0) << sets[k];
      EXPECT_LT(reduction / ranges[k], 1.0) << sets[k];
    }
  }
  // Each reading took the stage's new-reading mark: the next pass adds none.
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t set : sets) EXPECT_EQ(st.s->sets[set].traces[0].load()->writePos.load(), 1) << set;
  // Only the shared clipper ran: its own gains.
  shared->clipper->shownFresh.store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  const MeterTrace* clip = st.s->sets[kSetFinalClipper].traces[0].load();
  ASSERT_EQ(clip->writePos.load(), 2);
  EXPECT_NEAR(-20.0 * std::log10(static_cast<double>(clip->meter[1])), -(dbs[3][0] + 1.0), 1e-4);
}

// The legacy bass boost's input and output levels reach OUTPUT_BB's set
// once the block has left fresh values, and its first bank restarts.
TEST(MeterTick, BassBoostLevelsReachTheirBarWhenFresh) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  auto* boost = dynamic_cast<BassBoostBlock*>(fw.chains->stages->slots[kSlotLegacyBassBoost]);
  ASSERT_NE(boost, nullptr);
  const float levels[4] = {0.25f, 0.5f, 0.75f, 1.25f};  // in L, in R, out L, out R
  for (int32_t k = 0; k < 4; ++k) boost->meters[0][k].store(levels[k]);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(st.s->sets[kSetBassBoost].traces[0].load()->writePos.load(), 0);  // not fresh
  boost->freshMeters[0].store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t c = 0; c < 2; ++c) {
    const MeterTrace* t = st.s->sets[kSetBassBoost].traces[c].load();
    ASSERT_EQ(t->writePos.load(), 1);
    EXPECT_FLOAT_EQ(t->meter[0], levels[c]);
    EXPECT_FLOAT_EQ(t->excess[0], levels[2 + c]);
    EXPECT_EQ(boost->meters[0][c].load(), 0.0f);
    EXPECT_EQ(boost->meters[0][2 + c].load(), 0.0f);
  }
  EXPECT_EQ(boost->freshMeters[0].load(), 0);
}

// The bass clipper's gain ratio (as a gain bar on its dB scale) and Tarvine Bass's two
// meters reach their displays while their stages are on, and each block is
// told to restart its peak holds.
TEST(MeterTick, BassClipperAndTarvineMetersRestartOnceRead) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  ChainStages& stages = *fw.chains->stages;
  auto* clipper = dynamic_cast<BassClipper*>(stages.slots[kSlotBassClipper]);
  auto* tarvine = dynamic_cast<BassHarmonicsBlock*>(stages.slots[kSlotBassHarmonics]);
  ASSERT_NE(clipper, nullptr);
  ASSERT_NE(tarvine, nullptr);
  for (int32_t c = 0; c < 2; ++c) {
    clipper->gainRatio[c].store(0.5f + 0.25f * float(c));
    clipper->restart[c].store(0);
    tarvine->meterA[c].store(0.3f + 0.1f * float(c));
    tarvine->meterB[c].store(-1.0f);
    tarvine->firstFrame[c].store(0);
  }
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);  // both stages off
  EXPECT_EQ(st.s->sets[kSetBassClipper].traces[0].load()->writePos.load(), 0);
  EXPECT_EQ(st.s->sets[kSetTarvineBass].traces[0].load()->writePos.load(), 0);
  stages.enables[kEnBassClipper] = 1;
  stages.enables[kEnBassHarmonics] = 1;
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t c = 0; c < 2; ++c) {
    const MeterTrace* bar = st.s->sets[kSetBassClipper].traces[c].load();
    ASSERT_EQ(bar->writePos.load(), 1);
    EXPECT_FLOAT_EQ(bar->meter[0], 0.5f + 0.25f * float(c));
    EXPECT_EQ(clipper->restart[c].load(), 1);
    const MeterTrace* t = st.s->sets[kSetTarvineBass].traces[c].load();
    ASSERT_EQ(t->writePos.load(), 1);
    EXPECT_FLOAT_EQ(t->meter[0], 0.3f + 0.1f * float(c));
    EXPECT_FLOAT_EQ(t->excess[0], -1.0f);
    EXPECT_EQ(tarvine->firstFrame[c].load(), 1);
  }
}

}  // namespace

// While the AGC multiband runs, the AGC's band bars show its four bands
// (the bass band on ID_Agc_OutBarX_1, the main band on _2, the upper bands
// on _3 and _4), each band's hold restarted once read, and the idle legacy
// AGC's gains reach none of them; with the legacy AGC the first three
// bars show its bands again and the AGC multiband's bars get nothing.
TEST(MeterTick, AgcBarsShowTheAgcMultibandsBandsWhileItRuns) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  ChainStages& stages = *fw.chains->stages;
  auto* mb = dynamic_cast<MultibandCompressor*>(stages.slots[kSlotMultibandAgc]);
  auto* agc = dynamic_cast<AgcStage*>(stages.slots[kSlotAgc]);
  ASSERT_TRUE(mb && agc);
  const int32_t bars[5] = {kSetAgcBand1, kSetAgcBand2, kSetAgcBand3, kSetAgcBand4, kSetAgcBand5};
  auto written = [&](int32_t set) { return st.s->sets[set].traces[0].load()->writePos.load(); };
  for (int32_t b = 0; b < 4; ++b)
    for (int32_t c = 0; c < 2; ++c) {
      mb->bandGainMeter[b][c].store(0.5f - 0.1f * float(b) - 0.05f * float(c));
      mb->bandGainRestart[b][c].store(0);
    }
  for (int32_t b = 0; b < 3; ++b)
    for (int32_t c = 0; c < 2; ++c) agc->bandGains[b][c].store(0.9f);
  stages.enables[kEnAgcMultiband] = 1;
  mb->bandGainFresh.store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(written(kSetAgcBand1), 0) << "the legacy AGC's first band: no reading";
  for (int32_t b = 0; b < 4; ++b)
    for (int32_t c = 0; c < 2; ++c) {
      const MeterTrace* t = st.s->sets[bars[b + 1]].traces[c].load();
      ASSERT_EQ(t->writePos.load(), 1) << b;
      EXPECT_FLOAT_EQ(t->meter[0], 0.5f - 0.1f * float(b) - 0.05f * float(c)) << b << " " << c;
      EXPECT_EQ(mb->bandGainRestart[b][c].load(), 1) << "the hold starts over once read";
    }
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(written(kSetAgcBand5), 1) << "no block since: no new reading";
  stages.enables[kEnAgcMultiband] = 0;
  mb->bandGainFresh.store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t b = 0; b < 3; ++b) {
    const MeterTrace* t = st.s->sets[bars[b]].traces[0].load();
    ASSERT_GE(t->writePos.load(), 1) << b;
    EXPECT_FLOAT_EQ(t->meter[t->writePos.load() - 1], 0.9f) << "legacy band " << b;
  }
  EXPECT_EQ(written(kSetAgcBand4), 1);
  EXPECT_EQ(written(kSetAgcBand5), 1);
}

// The AGC warning averages the running AGC's first band: the AGC
// multiband's while it runs (the idle legacy AGC's last gains left aside),
// the legacy AGC's while it runs. A warning the running AGC earns is raised
// whatever the idle one last held, and one it does not earn stays down.
TEST(MeterTick, AgcWarningFollowsTheRunningAgc) {
  const struct Case {
    const char* what;
    bool multiband;
    float multibandGain;
    float legacyGain;
    uint8_t warned;
  } cases[] = {
      {"AGC multiband holding 6 dB down, the legacy AGC idle at 1", true, 0.5f, 1.0f, 1},
      {"AGC multiband at rest, the legacy AGC idle at 0.5", true, 1.0f, 0.5f, 0},
      {"legacy AGC holding 6 dB down", false, 1.0f, 0.5f, 1},
  };
  for (const Case& k : cases) {
    PathMeters m;
    FrameWork& fw = m.fw;
    TickStore& st = m.st;
    ChainStages& stages = *fw.chains->stages;
    auto* mb = dynamic_cast<MultibandCompressor*>(stages.slots[kSlotMultibandAgc]);
    auto* agc = dynamic_cast<AgcStage*>(stages.slots[kSlotAgc]);
    ASSERT_TRUE(mb && agc);
    stages.enables[kEnAgcMultiband] = k.multiband ? 1 : 0;
    stages.enables[kEnAgc] = k.multiband ? 0 : 1;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t b = 0; b < 3; ++b) agc->bandGains[b][c].store(k.legacyGain);
    // v = 1 - g per channel; 40 ticks at weight 0.1 bring the average within
    // 2 % of it, past the thresholds 0.7 and 0.65 either way.
    for (int32_t tick = 0; tick < 40; ++tick) {
      for (int32_t c = 0; c < 2; ++c) mb->bandGainMeter[0][c].store(k.multibandGain);
      mb->bandGainFresh.store(1);
      writeDynamicsMeters(*st.s, &fw, 2, 0.5f, 0.1, 0.02f);
    }
    const float v = 2.0f * (1.0f - (k.multiband ? k.multibandGain : k.legacyGain));
    EXPECT_NEAR(st.s->tick.agcAverage, v, 0.02f * v + 1e-6f) << k.what;
    EXPECT_EQ(st.s->tick.agc, k.warned) << k.what;
  }
}

// The bass clip bar (ID_Loudness_BassClip): per channel the lowest bass
// clip threshold (lane 0) and kick-raised threshold (lane 1) of the
// clippers that ran since the last reading, each of them asked to restart
// its minima once read; a pass with no clipper run adds no reading.
TEST(MeterTick, BassClipBarTakesTheLowestThresholdsOfTheClippersThatRan) {
  PathMeters m;
  FrameWork& fw = m.fw;
  TickStore& st = m.st;
  ChainStages& stages = *fw.chains->stages;
  ProcessingChain* chain = fw.chains->normal[0];
  ASSERT_NE(chain, nullptr);
  auto* own = dynamic_cast<FinalClipperStage*>(chain->local[kLocalFinalClipper]);
  auto* shared = dynamic_cast<FinalClipperStage*>(stages.slots[kSlotSharedClipper]);
  ASSERT_TRUE(own && shared);
  own->prepare();
  shared->prepare();
  ASSERT_TRUE(own->clipper && shared->clipper);
  const MeterTrace* t[2] = {st.s->sets[kSetFinalClipperBass].traces[0].load(),
                            st.s->sets[kSetFinalClipperBass].traces[1].load()};
  own->clipper->shownBassFresh.store(0);
  shared->clipper->shownBassFresh.store(0);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  EXPECT_EQ(t[0]->writePos.load(), 0) << "no clipper ran";
  const float thresholds[2][2] = {{0.8f, 0.9f}, {0.85f, 0.75f}};  // own, shared; per channel
  const float raised[2][2] = {{0.95f, 0.92f}, {0.9f, 0.97f}};
  for (int32_t c = 0; c < 2; ++c) {
    own->clipper->shownBassThreshold[c].store(thresholds[0][c]);
    shared->clipper->shownBassThreshold[c].store(thresholds[1][c]);
    own->clipper->shownRaisedThreshold[c].store(raised[0][c]);
    shared->clipper->shownRaisedThreshold[c].store(raised[1][c]);
  }
  own->clipper->shownBassFresh.store(1);
  shared->clipper->shownBassFresh.store(1);
  own->clipper->bassMeterRestart.store(0);
  shared->clipper->bassMeterRestart.store(0);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  for (int32_t c = 0; c < 2; ++c) {
    ASSERT_EQ(t[c]->writePos.load(), 1);
    EXPECT_FLOAT_EQ(t[c]->meter[0], std::min(thresholds[0][c], thresholds[1][c])) << c;
    EXPECT_FLOAT_EQ(t[c]->excess[0], std::min(raised[0][c], raised[1][c])) << c;
  }
  EXPECT_EQ(own->clipper->bassMeterRestart.load(), 1);
  EXPECT_EQ(shared->clipper->bassMeterRestart.load(), 1);
  EXPECT_EQ(own->clipper->shownBassFresh.load(), 0);
  // Only the chain's clipper ran: its own thresholds.
  own->clipper->shownBassFresh.store(1);
  writeDynamicsMeters(*st.s, &fw, 2, 0.0f, 0.1, 1.0f);
  ASSERT_EQ(t[1]->writePos.load(), 2);
  EXPECT_FLOAT_EQ(t[1]->meter[1], thresholds[0][1]);
}

}  // namespace quillon

namespace quillon {

// The model's update reads the flags from the word each dated tick
// publishes: a flag the tick state raises reaches its bit, with the timing
// of its rule, and leaves it when the rule clears it.
TEST(MeterTick, WarningFlagsReachThePublishedWord) {
  struct Case {
    const char* name;
    float load;  // every thread's load
    float seconds;
    uint32_t expected;
  };
  // No path: the input reads silent from the first tick.
  const Case cases[] = {
      {"silence under a minute raises nothing", 0.2f, 59.9f, 0},
      {"silence over a minute: no input", 0.2f, 60.5f, kWarningFlagNoInput},
      {"loaded under 5 s: not yet", 0.95f, 4.8f, 0},
      {"loaded 5 s: CPU load", 0.95f, 5.1f, kWarningFlagProcessorLoad},
      {"both", 0.95f, 61.0f, kWarningFlagNoInput | kWarningFlagProcessorLoad},
  };
  for (const Case& c : cases) {
    TickStore st;
    st.s->header.sampleRate = 48000.0f;
    MeterTickInputs in{1, 2, nullptr, nullptr, {}};
    for (float& l : in.loads.threadLoad) l = c.load;
    // 0.1 s a tick.
    for (float t = 0.0f; t + 0.05f < c.seconds; t += 0.1f) meterTick(*st.s, in, 4800);
    EXPECT_EQ(st.s->warningFlags.load(), c.expected) << c.name;
    EXPECT_EQ(st.s->warningFlags.load(), packWarningFlags(st.s->tick)) << c.name;
  }
  // The load gone, the CPU bit clears a quarter of its loaded time later.
  TickStore st;
  st.s->header.sampleRate = 48000.0f;
  MeterTickInputs in{1, 2, nullptr, nullptr, {}};
  in.loads.threadLoad[3] = 0.95f;
  for (int i = 0; i < 60; ++i) meterTick(*st.s, in, 4800);
  EXPECT_EQ(st.s->warningFlags.load(), kWarningFlagProcessorLoad);
  in.loads.threadLoad[3] = 0.3f;
  int ticks = 0;
  while ((st.s->warningFlags.load() & kWarningFlagProcessorLoad) != 0 && ticks < 100) {
    meterTick(*st.s, in, 4800);
    ++ticks;
  }
  EXPECT_EQ(ticks, 13);  // 5 s / 4 = 1.25 s, the tick that reaches 0
  // Each tick-state flag has its own bit.
  MeterTickState t;
  t.lowInput = t.agc = t.noiseGate = t.bs412 = 1;
  EXPECT_EQ(packWarningFlags(t),
            kWarningFlagLowInput | kWarningFlagAgc | kWarningFlagNoiseGate | kWarningFlagBs412);
  t = MeterTickState{};
  t.outputBuffer[1] = 1;
  EXPECT_EQ(packWarningFlags(t), kWarningFlagOutputBuffer1);
}

}  // namespace quillon

namespace quillon {

namespace {

// Ticks of whole seconds (48,000 frames at 48 kHz) until the published BS.412
// bit reads `set`; the number of ticks, or -1 after `limit`.
int32_t secondsUntilBs412Bit(MeterStore& store, const MeterTickInputs& in, bool set,
                             int32_t limit) {
  for (int32_t n = 1; n <= limit; ++n) {
    meterTick(store, in, 48000);
    if (((store.warningFlags.load() & kWarningFlagBs412) != 0) == set) return n;
  }
  return -1;
}

}  // namespace

// The MPX power control warning averages the controller's gain over the
// tick's slow weight (w = 1 - 0.9995^s) while it is switched on and holds
// the programme down: the crossings of 0.85 (set) and 0.9 (cleared) come at
// the tick counts the average's closed form gives. Switched off, or at rest,
// the average restarts from 1 and the bit clears at the next tick.
TEST(MeterTick, Bs412WarningFollowsTheControllersGainAndSwitch) {
  PathMeters m;
  ChainStages& stages = *m.fw.chains->stages;
  auto* c = dynamic_cast<Bs412Controller*>(stages.slots[kSlotBs412]);
  ASSERT_NE(c, nullptr);
  MeterTickInputs in{1, 2, nullptr, &m.fw, {}};
  MeterStore& store = *m.st.s;
  // One second a tick: ln(1 - w) = ln(0.9995) per tick.
  const double perTick = std::log(0.9994999766349792);
  // From a (at rest: 1) towards g: a_n = g + (a - g)(1 - w)^n; the first n
  // that passes the bound.
  auto crossing = [&](double a, double g, double bound) {
    return static_cast<int32_t>(std::floor(std::log((bound - g) / (a - g)) / perTick)) + 1;
  };

  // 6 dB down from the first tick: raised after about 12 minutes, not at
  // once (the average starts where a controller at rest holds it).
  stages.publishedBs412On.store(1);
  c->publishGain(0.5f);
  const int32_t raised = crossing(1.0, 0.5, 0.85);
  ASSERT_GT(raised, 700);
  EXPECT_NEAR(secondsUntilBs412Bit(store, in, true, 3000), raised, 1);
  // Back to 0.5 dB down: cleared once the average passes 0.9.
  const double a = store.tick.bs412Average;
  c->publishGain(0.945f);
  EXPECT_NEAR(secondsUntilBs412Bit(store, in, false, 9000), crossing(a, 0.945, 0.9), 1);

  // Raised again, then switched off: cleared at the next tick; off, the
  // gain it last held counts for nothing.
  c->publishGain(0.5f);
  ASSERT_GT(secondsUntilBs412Bit(store, in, true, 3000), 0);
  stages.publishedBs412On.store(0);
  EXPECT_EQ(secondsUntilBs412Bit(store, in, false, 1), 1);
  EXPECT_FLOAT_EQ(store.tick.bs412Average, 1.0f);
  EXPECT_EQ(secondsUntilBs412Bit(store, in, true, 3000), -1);

  // Raised again, then at rest (a quiet passage): cleared at the next tick,
  // and never raised while it rests.
  stages.publishedBs412On.store(1);
  ASSERT_GT(secondsUntilBs412Bit(store, in, true, 3000), 0);
  c->publishGain(1.0f);
  EXPECT_EQ(secondsUntilBs412Bit(store, in, false, 1), 1);
  EXPECT_EQ(secondsUntilBs412Bit(store, in, true, 3000), -1);
  EXPECT_FLOAT_EQ(store.tick.bs412Average, 1.0f);

  // Without a path (no controller) the bit stands as it is.
  store.tick.bs412 = 1;
  MeterTickInputs none{1, 2, nullptr, nullptr, {}};
  meterTick(store, none, 48000);
  EXPECT_NE(store.warningFlags.load() & kWarningFlagBs412, 0u);
}

}  // namespace quillon

namespace quillon {

namespace {

// The buffer query the program sets, answered from a table: per trace the
// fill and code it reports, or no answer (the device layer busy).
struct BufferAnswers {
  static inline float fill[kTraceStreamOutput0 + 8];
  static inline int32_t code[kTraceStreamOutput0 + 8];
  static inline bool answers = true;
  BufferAnswers() : saved(soundCardBufferQuery) {
    for (int32_t t = 0; t < kTraceStreamOutput0 + 8; ++t) {
      fill[t] = -1.0f;
      code[t] = -3;
    }
    answers = true;
    soundCardBufferQuery = [](const CommonBase&, int32_t trace, float* f, int32_t* c) {
      if (!answers) return false;
      *f = fill[trace];
      *c = code[trace];
      return true;
    };
  }
  ~BufferAnswers() { soundCardBufferQuery = saved; }
  SoundCardBufferQuery saved;
};

}  // namespace

// The two output buffer warnings: the HD output's first target on bit 6, the
// FM output's on bit 7, each from its buffer meter's reading. A running sound
// card (code -1, or -2) whose fill stays outside 0.125..0.875 for more than
// 10 s while the output level meter reads above 0.25 raises its bit; a fill
// inside, a quiet programme, an absent target or a device that is no sound
// card (an FFmpeg or streaming output reports 1.0) restarts the count.
TEST(MeterTick, OutputBufferWarningsFollowTheSoundCardsFill) {
  struct Case {
    const char* name;
    int32_t code;      // of the HD output's target
    float fill;        // its fill
    float peak;        // the output's peaks, full scale 1.0
    int32_t raisedAt;  // the second its bit is first set; 0: never (20 s)
  };
  const Case cases[] = {
      {"too full", -1, 0.95f, 0.5f, 11},
      {"too empty", -1, 0.05f, 0.5f, 11},
      {"just outside", -2, 0.876f, 0.9f, 11},
      {"at the upper bound", -1, 0.875f, 0.9f, 0},
      {"at the lower bound", -1, 0.125f, 0.9f, 0},
      {"at its target", -1, 0.5f, 0.9f, 0},
      {"too full with the programme at 0.25", -1, 0.95f, 0.25f, 0},
      {"too full with the programme just above 0.25", -1, 0.95f, 0.26f, 11},
      {"a stream's buffer (always 1.0)", -4, 1.0f, 0.9f, 0},
      {"an FFmpeg output", -5, 0.95f, 0.9f, 0},
      {"absent", -3, -1.0f, 0.9f, 0},
      {"not running", 0, -1.0f, 0.9f, 0},
  };
  CommonBase owner;
  for (const Case& k : cases) {
    PathMeters m;
    BufferAnswers answers;
    BufferAnswers::code[kTraceScNormal] = k.code;
    BufferAnswers::fill[kTraceScNormal] = k.fill;
    BufferAnswers::code[kTraceScFm] = -1;  // the FM output's card on its target
    BufferAnswers::fill[kTraceScFm] = 0.5f;
    MeterTickInputs in{1, 2, nullptr, &m.fw, {}};
    in.owner = &owner;
    int32_t raisedAt = 0;
    for (int32_t second = 1; second <= 20 && raisedAt == 0; ++second) {
      for (auto& peak : m.fw.outputPeaks[0]) peak.store(k.peak * 32768.0f);
      meterTick(*m.st.s, in, 48000);
      const uint32_t word = m.st.s->warningFlags.load();
      EXPECT_EQ(word & kWarningFlagOutputBuffer1, 0u) << k.name;
      if (word & kWarningFlagOutputBuffer0) raisedAt = second;
    }
    EXPECT_EQ(raisedAt, k.raisedAt) << k.name;
  }

  // The FM output's card on its own bit; one reading inside the limits
  // starts its count again; while the device layer cannot answer the count
  // stands; a quiet programme clears a raised bit.
  PathMeters m;
  BufferAnswers answers;
  BufferAnswers::code[kTraceScFm] = -1;
  BufferAnswers::fill[kTraceScFm] = 0.9f;
  MeterTickInputs in{1, 2, nullptr, &m.fw, {}};
  in.owner = &owner;
  auto second = [&](float peak) {
    for (auto& p : m.fw.outputPeaks[0]) p.store(peak * 32768.0f);
    meterTick(*m.st.s, in, 48000);
    return m.st.s->warningFlags.load() & (kWarningFlagOutputBuffer0 | kWarningFlagOutputBuffer1);
  };
  for (int32_t t = 0; t < 9; ++t) ASSERT_EQ(second(0.8f), 0u) << t;
  BufferAnswers::fill[kTraceScFm] = 0.5f;
  EXPECT_EQ(second(0.8f), 0u);
  BufferAnswers::fill[kTraceScFm] = 0.9f;
  for (int32_t t = 0; t < 8; ++t) ASSERT_EQ(second(0.8f), 0u) << t;
  BufferAnswers::answers = false;
  for (int32_t t = 0; t < 5; ++t) ASSERT_EQ(second(0.8f), 0u) << t;
  BufferAnswers::answers = true;
  EXPECT_EQ(second(0.8f), 0u);  // 9 s outside
  EXPECT_EQ(second(0.8f), 0u);  // 10 s: not yet
  EXPECT_EQ(second(0.8f), kWarningFlagOutputBuffer1);
  EXPECT_EQ(second(0.8f), kWarningFlagOutputBuffer1);
  // The output level's hold falls about 30 dB in the first silent second.
  EXPECT_EQ(second(0.0f), 0u);
  EXPECT_EQ(m.st.s->tick.bufferTimer[1], 0.0f);
}

}  // namespace quillon
