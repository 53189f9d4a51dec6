#include "processing/display/sources.h"

#include "blocks/phase/phase_rotator.h"
#include "blocks/restoration/spectrum_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "dsp/fft.h"
#include "dsp/tilt.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/signal_tap_feed.h"
#include "processing/display/display_context.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/display/old_samples.h"
#include "processing/display/spectrum_analyzer.h"

namespace quillon {

namespace {

struct SourcesStore {
  SourcesStore() : store(MeterStore::create()) {}
  ~SourcesStore() { MeterStore::destroy(store); }
  MeterStore* store;
};

TEST(DisplaySources, MetersFindTheirTracesAndSetsById) {
  SourcesStore s;
  ProcessingDisplaySources sources(s.store, nullptr);
  const struct {
    int32_t id;
    int32_t trace;
  } traces[] = {
      {20665, kTraceCpuActual},  // ID_CPU_ACTUAL
      {20282, kTraceScInput2},   // ID_Sc_Input2
      // Each microphone strip's meter and its top-bar twin show that microphone.
      {21755, kTraceMicVirtual0},  // PARAM_MIC_Virtual_0_OUTPUT
      {24176, kTraceMicVirtual0},  // PARAM_MIC_Virtual_0_OUTPUT_TOP
      {21756, kTraceMicVirtual1},  // PARAM_MIC_Virtual_1_OUTPUT
      {24177, kTraceMicVirtual1},  // PARAM_MIC_Virtual_1_OUTPUT_TOP
      {9999999, -1},               // no meter
      {-4, -1},
  };
  for (const auto& c : traces) {
    MeterTrace* t = sources.meter(c.id);
    if (c.trace < 0) {
      EXPECT_EQ(t, nullptr) << c.id;
    } else {
      EXPECT_EQ(t, &s.store->traces[c.trace]) << c.id;
    }
  }
  EXPECT_EQ(sources.meterSet(20301), &s.store->sets[kSetInputLevel]);   // OUTPUT_LEVEL_INPUT2
  EXPECT_EQ(sources.meterSet(20319), &s.store->sets[kSetOutputLevel]);  // OUTPUT_LEVEL_HARDLIMIT
  EXPECT_EQ(sources.meterSet(20665), nullptr);
  // The gain bars on dB scales: the legacy AGC's always-shown one carries
  // its first band, the ones shown with a second and a third band those
  // bands, the wideband one the stage's own gain; the single-band
  // compressor's, the noise gates' first and last bands', the classic
  // multiband's first and last, the bass clipper's; the post-AGC and
  // wideband compressors' (their digital style), the bass AGC's and the
  // final clipper's.
  const struct {
    int32_t id, set;
  } agcBars[] = {
      {20035, kSetAgcBand1},               // ID_Agc_OutBarX_Pre
      {20036, kSetAgcBand2},               // ID_Agc_OutBarX_1
      {20037, kSetAgcBand3},               // ID_Agc_OutBarX_2
      {21754, kSetAgcWideband},            // ID_Agc_OutBar_S
      {20279, kSetSingleband},             // ID_Singleband_OutBar2
      {20333, kSetNoiseGateBand1},         // PARAM_NoiseGate_OutBar_Band1
      {20339, kSetNoiseGateBand1 + 6},     // PARAM_NoiseGate_OutBar_Band7
      {21305, kSetMicNoiseGateBand1},      // PARAM_NoiseGate_OutBar_Band1_MIC
      {20024, kSetOldMultibandBand1},      // ID_Multiband_OutBar_Band1
      {20033, kSetOldMultibandBand1 + 9},  // ID_Multiband_OutBar_Band10
      {21258, kSetBassClipper},            // OUTPUT_BASSCLIPPER
      {20456, kSetPostAgcCompressor},      // ID_Singleband1_OutBar
      {20446, kSetWidebandCompressor},     // ID_Singleband2_OutBar
      {20278, kSetBassAgc},                // ID_Agc_OutBass
      {20034, kSetFinalClipper},           // ID_Loudness_OutBar
      {22353, kSetAgcBand4},               // ID_Agc_OutBarX_3
      {22354, kSetAgcBand5},               // ID_Agc_OutBarX_4
      {20276, kSetFinalClipperBass},       // ID_Loudness_BassClip
      {23322, kSetMultiband1Drop1},        // ID_Multiband4_OUT_SDP_band0
      {23330, kSetMultiband1Drop1 + 8},    // ID_Multiband4_OUT_SDP_band8
      {24786, kSetMultiband2Drop1},        // ID_Multiband5_OUT_SDP_band0
      {24794, kSetMultiband2Drop1 + 8},    // ID_Multiband5_OUT_SDP_band8
      {20890, kSetKorbBassBand1},          // OUTPUT_WB1
      {23445, kSetKorbBassBand1},          // OUTPUT_WB1_AA
      {20891, kSetKorbBassBand2},          // OUTPUT_WB2
      {23446, kSetKorbBassBand2},          // OUTPUT_WB2_AA
  };
  for (const auto& c : agcBars) EXPECT_EQ(sources.meterSet(c.id), &s.store->sets[c.set]) << c.id;
  // Without a store every meter is unbound.
  ProcessingDisplaySources none(nullptr, nullptr);
  EXPECT_EQ(none.meter(20665), nullptr);
  EXPECT_EQ(none.scopeTap(2612, 0), nullptr);
}

// Every single trace of the catalogue has a meter, except the eighth of the
// stream-output row, which no meter shows.
TEST(DisplaySources, EveryTraceButTheSpareStreamRowHasAMeter) {
  SourcesStore s;
  ProcessingDisplaySources sources(s.store, nullptr);
  std::set<int32_t> bound;
  for (int32_t id = 0; id < 100715; ++id) {
    if (MeterTrace* t = sources.meter(id)) bound.insert(static_cast<int32_t>(t - s.store->traces));
  }
  EXPECT_EQ(bound.size(), static_cast<size_t>(kTraceCount - 1));
  EXPECT_EQ(bound.count(kTraceStreamOutput0 + 7), 0u);
}

TEST(DisplaySources, ScopesGetTheirNamedTaps) {
  DisplayContext context(nullptr, nullptr);
  ProcessingDisplaySources sources(nullptr, &context);
  auto tapOf = [&](int32_t id, int32_t which) {
    auto* t = dynamic_cast<OldSamplesTap*>(sources.scopeTap(id, which));
    return t != nullptr ? t->tap : nullptr;
  };
  EXPECT_EQ(tapOf(2612, 0), context.taps[6]);  // main waveform
  EXPECT_EQ(tapOf(2612, 1), context.taps[7]);
  EXPECT_EQ(tapOf(20390, 0), context.taps[2]);  // input tilt, corrected
  EXPECT_EQ(tapOf(20390, 1), nullptr);
  EXPECT_EQ(tapOf(20173, 0), context.taps[10]);  // output tilt, corrected
  EXPECT_EQ(tapOf(20665, 0), nullptr);
  // The input tilt settings show the input's tilt filter.
  Tilt filter{};
  ProcessingDisplaySources withTilt(nullptr, nullptr, &filter);
  EXPECT_EQ(withTilt.tilt(458), &filter);
  EXPECT_EQ(withTilt.tilt(459), &filter);
  EXPECT_EQ(withTilt.tilt(462), nullptr);  // the FM output's filter is not here
}

// Each goniometer plots the two channels of one stereo tap pair the chain
// feeds: after the phase section, after the stereo repair, after the
// channel delay. The AM output's goniometer has no taps.
TEST(DisplaySources, GoniometersShowTheChainsStereoTapPairs) {
  DisplayContext context(nullptr, nullptr);
  ChainStages stages(false);
  attachDisplayTaps(stages, context);
  ProcessingDisplaySources sources(nullptr, &context);
  auto tapOf = [&](int32_t id, int32_t which) {
    auto* t = dynamic_cast<OldSamplesTap*>(sources.scopeTap(id, which));
    return t != nullptr ? t->tap : nullptr;
  };
  const struct {
    int32_t id;
    int32_t channel0;
    int32_t channel1;
  } cases[] = {{21186, kTapAfterPhase0, kTapAfterPhase1},
               {21187, kTapAfterStereo0, kTapAfterStereo1},
               {23567, kTapAfterDelay0, kTapAfterDelay1}};
  for (const auto& c : cases) {
    ASSERT_NE(stages.taps[c.channel0], nullptr) << c.id;
    EXPECT_EQ(tapOf(c.id, 0), stages.taps[c.channel0]) << c.id;
    EXPECT_EQ(tapOf(c.id, 1), stages.taps[c.channel1]) << c.id;
  }
  EXPECT_EQ(tapOf(25096, 0), nullptr);
  EXPECT_EQ(tapOf(25096, 1), nullptr);
}

// The band displays of Multiband 1 and 2 read their stage's input as the
// level tap and its output as the gain tap; the other five band displays
// have no taps (no analyser columns, even where the chain taps the stage,
// as after natural dynamics), and a band display never reads a scope's
// named tap.
TEST(DisplaySources, BandDisplaysReadTheirStagesInputAndOutput) {
  DisplayContext context(nullptr, nullptr);
  ASSERT_NE(context.bank, nullptr);
  ProcessingDisplaySources sources(nullptr, &context);
  auto tapOf = [&](int32_t id, int32_t which) {
    auto* t = dynamic_cast<OldSamplesTap*>(sources.scopeTap(id, which));
    return t != nullptr ? t->tap : nullptr;
  };
  const struct {
    int32_t id;
    OldSamples* level;
    OldSamples* gain;
  } rows[] = {
      {20477, context.bank->taps[kTapMb1In], context.bank->taps[kTapMb1Out]},  // Multiband 1
      {20800, context.bank->taps[kTapMb2In], context.bank->taps[kTapMb2Out]},  // Multiband 2
      {20566, nullptr, nullptr},                                               // natural dynamics
      {21109, nullptr, nullptr},                                               // Auto EQ
      {21218, nullptr, nullptr},                                               // bass EQ
      {21374, nullptr, nullptr},  // microphone multiband
      {21491, nullptr, nullptr},  // AGC multiband
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(tapOf(row.id, 0), row.level);
    EXPECT_EQ(tapOf(row.id, 1), row.gain);
    EXPECT_EQ(tapOf(row.id, 2), nullptr);
  }
  EXPECT_NE(context.bank->taps[kTapMb1In], nullptr);
  EXPECT_NE(context.bank->taps[kTapMb1In], context.bank->taps[kTapMb1Out]);
}

class TapAdapter : public testing::Test {
 protected:
  TapAdapter() : adapter(&tap) {
    tap.initRate(nullptr, 48000, false);
    tap.effectiveRate = 48000.0f;
  }
  // Writes n samples continuing the ramp, publishes them and lets view 2
  // read up to them.
  void deliver(int32_t n) {
    std::vector<float> samples(static_cast<size_t>(n));
    for (float& x : samples) x = static_cast<float>(next++);
    tap.write(samples.data(), n, 0);
    tap.publishPosition(0);
    tap.refreshView(2, 0.0f);
  }
  OldSamples tap;
  OldSamplesTap adapter;
  int32_t next = 1;
};

TEST_F(TapAdapter, CopiesTheWindowEndingDelaySamplesBeforeTheView) {
  deliver(1000);
  float out[4] = {};
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 0));
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{997, 998, 999, 1000}));
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 10));
  EXPECT_EQ(out[3], 990.0f);
  EXPECT_EQ(adapter.writeCount(2, 0), 1000);
  // While a growth completes nothing is copied.
  tap.growing.store(1);
  EXPECT_FALSE(adapter.copy(2, 0, out, 4, 0));
  tap.growing.store(0);
  // Out-of-range views read nothing.
  EXPECT_FALSE(adapter.copy(12, 0, out, 4, 0));
  EXPECT_EQ(adapter.writeCount(-1, 0), 0);
}

TEST_F(TapAdapter, CopyWrapsAroundTheRingEnd) {
  tap.writeIndex = tap.length - 2;
  deliver(4);
  float out[4] = {};
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 0));
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(TapAdapter, PendingCountsNewSamplesAndStartsOverAfterARestart) {
  deliver(100);
  EXPECT_EQ(adapter.takePending(2, 0), -1);  // a new reader starts over
  deliver(250);
  EXPECT_EQ(adapter.takePending(2, 0), 250);
  EXPECT_EQ(adapter.takePending(2, 0), 0);
  adapter.restart(2, 0);
  deliver(10);
  EXPECT_EQ(adapter.takePending(2, 0), -1);
  // Requests only raise the length asked for.
  adapter.request(70000);
  adapter.request(100);
  EXPECT_EQ(tap.requestedLength, 70000);
}

// A tap of another kind than this processing side's taps.
class ForeignTap : public ScopeTap {
 public:
  float rate() const override { return 48000.0f; }
  int32_t step() const override { return 1; }
  int32_t length() const override { return 1; }
  int32_t writeCount(int32_t, int32_t) const override { return 0; }
  int32_t available() const override { return 0; }
  void request(int32_t) override {}
  int32_t takePending(int32_t, int32_t) override { return 0; }
  void restart(int32_t, int32_t) override {}
  bool copy(int32_t, int32_t, float*, int32_t, int32_t) override { return false; }
  float ringSample(int32_t) const override { return 0.0f; }
  int32_t writePosition() const override { return 0; }
  int32_t secondPosition() const override { return 0; }
  int32_t clampLimit() const override { return 0; }
};

// The display hosts' analyser reads the bands of a live-display tap: a
// 1 kHz tone lands in its band; a tap it does not know reads as silence.
TEST(DisplayAnalyser, BandsOfALiveDisplayTap) {
  createFftSetups();
  {
    std::unique_ptr<DisplayAnalyser> analyser(makeProcessingDisplayAnalyser());
    ASSERT_NE(analyser, nullptr);
    OldSamples tap;
    tap.initRate(nullptr, 48000, false);
    tap.effectiveRate = 48000.0f;
    std::vector<float> tone(20000);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 10000.0f * static_cast<float>(
                               std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
    }
    tap.write(tone.data(), 20000, 0);
    tap.publishPosition(0);
    tap.refreshView(3, 0.0f);
    OldSamplesTap adapter(&tap);
    float bands[kSpectrumBands] = {};
    analyser->readBands(3, adapter, 0.01f, 0.0f, bands);
    int loudest = 0;
    for (int k = 1; k < kSpectrumBands; ++k) {
      if (bands[k] > bands[loudest]) loudest = k;
    }
    EXPECT_TRUE(loudest == 19 || loudest == 20) << loudest;

    ForeignTap foreign;
    analyser->readBands(3, foreign, 0.0f, 0.0f, bands);
    for (float b : bands) EXPECT_EQ(b, 0.0f);
    analyser->readBands(12, adapter, 0.0f, 0.0f, bands);  // no such view
    for (float b : bands) EXPECT_EQ(b, 0.0f);
  }
  releaseFftSetups();
}

}  // namespace

}  // namespace quillon

namespace quillon {
namespace {

TEST(DisplaySources, PhaseRotatorCurveRedesignsWhenTheRateChanges) {
  DisplayContext context(nullptr, nullptr);
  ProcessingDisplaySources without(nullptr, &context);
  EXPECT_EQ(without.curve(20253), nullptr);  // no display rotator
  PhaseRotator rotator;
  rotator.settings.rotations = 2.0f;
  rotator.settings.startHz = 200.0f;
  rotator.settings.startSpeed = 400.0f;
  rotator.settings.smoothness = 0.99f;
  context.phaseRotator = &rotator;
  ProcessingDisplaySources sources(nullptr, &context);
  CurveSource* curve = sources.curve(20253);  // OUTPUT_PHASEROTATOR
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(sources.curve(20254), nullptr);
  // The pre-limiter display's source exists without an instance and stays
  // unchanged then.
  CurveSource* preclip = sources.curve(20696);  // OUTPUT_PRECLIP
  ASSERT_NE(preclip, nullptr);
  preclip->recompute();
  EXPECT_EQ(preclip->changed.load(), 0);
  rotator.sampleRate = 44100.0f;
  curve->recompute();
  EXPECT_EQ(curve->changed.exchange(0), 1);
  curve->recompute();
  EXPECT_EQ(curve->changed.load(), 0);  // nothing changed since
  // The curve turns: far above the start frequency the phase is not 0.
  EXPECT_LT(rotator.cosine[1000], 0.999f);
  context.phaseRotator = nullptr;
}

// Two processing threads each take a row of the history: the later one may
// finish first. A view reads a row only once its writer has marked it
// whole, not merely because a later row was begun.
TEST(SpectrumSources, ARowStartedButNotFinishedIsNotRead) {
  auto history = std::make_unique<SpectrumHistory>();
  SpectrumSource source;
  source.producerCount = &history->updateCount;
  source.rowsFinished = history->rowsFinished;
  source.marksRows = &history->marksRows;
  int32_t first = 0, second = 0;
  history->advance(&first);
  history->advance(&second);
  const int32_t now = source.count();
  ASSERT_EQ(now, second);
  ASSERT_TRUE(SpectrumSource::rowReadable(first, now));  // by the count alone
  EXPECT_FALSE(source.rowFinished(first, now)) << "nothing finished yet";
  history->finishRow(second);
  EXPECT_FALSE(source.rowFinished(first, now)) << "the first thread is still writing it";
  history->finishRow(first);
  EXPECT_TRUE(source.rowFinished(first, now));
  EXPECT_FALSE(source.rowFinished(second, now)) << "not begun by the count yet";
  // A writer that marks no rows is read by the count.
  auto plain = std::make_unique<SpectrumHistory>();
  SpectrumSource unmarked;
  unmarked.producerCount = &plain->updateCount;
  unmarked.rowsFinished = plain->rowsFinished;
  unmarked.marksRows = &plain->marksRows;
  plain->advance();
  plain->advance();
  EXPECT_TRUE(unmarked.rowFinished(1, unmarked.count()));
  // A lap later the same position holds another row: the old mark is not it.
  EXPECT_FALSE(source.rowFinished(first + SpectrumSource::kRing, now + SpectrumSource::kRing));
}

}  // namespace
}  // namespace quillon
