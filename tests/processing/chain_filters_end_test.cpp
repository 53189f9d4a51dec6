/*
 * Runs blocks through the processing chain and compares what comes out with results computed
 * independently, from the chain host's thread set-up to the emphasis filters, END's derived
 * outputs, the clipper, the pre-filters and the multiband mix. Most tests build a path, set
 * switches on its stages, install probe or gain stages in chosen slots, and only then run one
 * block in place. The probes are read after the run to see which stages were called and with what.
 * Expected rows are worked out from the input before the run, because the block overwrites it, and
 * where noise matters they start from the same noise state the chain will use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_path.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/emphasis_filter.h"
#include "processing/chain/main_chain.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

using namespace chain_test;

}  // namespace

namespace {

// A path built for fewer threads has only their chains; more are built off
// the audio threads when asked, never fewer, and never beyond the path's
// maximum.
TEST(ChainHostTest, ChainsFollowTheThreadCountTheyAreBuiltFor) {
  for (bool lqll : {false, true}) {
    FrameWork fw(lqll, 0);
    ChainHost& host = *fw.chains;
    const int32_t most = lqll ? kLowLatencySlots : kNormalSlots;
    // Each pair is the count asked for and the count expected afterwards, and the steps build on
    // one another. Asking for 0 still leaves 1 chain, asking for 1 after 2 keeps 2, and 99 stops
    // at the path's maximum.
    const int32_t steps[][2] = {{0, 1}, {2, 2}, {1, 2}, {99, most}};
    for (const auto& step : steps) {
      host.growTo(step[0]);
      SCOPED_TRACE(testing::Message() << lqll << " grow to " << step[0]);
      EXPECT_EQ(host.chainCount.load(), step[1]);
      // Chains fill the threads from 0 without gaps: with a count of 2, threads 0 and 1 have one
      // and every later thread gets null.
      for (int32_t t = 0; t < most; ++t) EXPECT_EQ(host.chainOf(t) != nullptr, t < step[1]) << t;
    }
    fw.stopChains();
  }
}

TEST(ChainHostTest, EveryThreadsChainExistsBeforeTheFirstBlock) {
  for (bool lqll : {false, true}) {
    FrameWork fw(lqll);
    // This host is separate from the one inside fw, so the test drives each block step itself and
    // has to stop it at the end.
    ChainHost host(fw);
    const int32_t threads = lqll ? kLowLatencySlots : kNormalSlots;
    // Sized for the normal path but used for both, so kLowLatencySlots must not exceed
    // kNormalSlots.
    ProcessingChain* built[kNormalSlots] = {};
    for (int32_t t = 0; t < threads; ++t) {
      built[t] = lqll ? host.lowLatency[t] : host.normal[t];
      ASSERT_NE(built[t], nullptr) << lqll << " " << t;
      EXPECT_EQ(host.chainOf(t), built[t]);
      EXPECT_EQ(built[t]->index, t);
    }
    // A host fills only the array of its own path kind; the other one stays null.
    EXPECT_EQ(lqll ? host.normal[0] : host.lowLatency[0], nullptr);
    EXPECT_EQ(host.chainOf(threads), nullptr);
    EXPECT_EQ(host.chainOf(-1), nullptr);
    FrameGeometry g{};
    g.update(256, 128, 8, 48000.0f);
    auto pool = std::make_unique<ScratchPool>();
    const int32_t counts[4] = {2, 2, 2, 2};
    // Thread 2 is placed on order slot 0 by hand, which is why the marks checked after the run are
    // those of slot 0 and not of slot 2.
    fw.blockOrder.threadSlot[2] = 0;
    fw.blockOrder.signalStage(2, 1, 0);
    host.prepareBlock(2, g, pool.get(), 2, counts);
    // The block runs on the chain built with the host.
    EXPECT_EQ(host.chainOf(2), built[2]);
    std::vector<float> x = testBlock(256, 0);
    const std::vector<float> before = x;
    ChainBlock block;
    // The chain works in place on x, so the copy taken just before is the only record of the
    // input.
    block.main = x.data();
    host.frontEnd(2, g, 2, block);
    host.mainChain(2, g, 2, block);
    // The last mark differs by path kind: the low-latency chain finishes at 44, the normal one at
    // 45.
    EXPECT_EQ(fw.blockOrder.marks[0][0].load(), lqll ? 44 : 45);
    EXPECT_NEAR(x[5], before[5], 4e-9);  // the denormal guard only
    fw.blockOrder.releaseAll();
    fw.stopWorkers.store(1);
    host.stop();
    // After stop() even thread 0 has no chain, so anything needed from a chain has to be read
    // before it.
    EXPECT_EQ(host.chainOf(0), nullptr);
  }
}

}  // namespace

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A sine on bin k of an n-point frame, both channels (the second at half
// amplitude).
std::vector<float> binSine(int32_t n, int32_t k) {
  // Both channels share one buffer, the second starting kRow samples in. Samples from n up to the
  // row's end stay zero.
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    // The sine makes exactly k cycles in n samples, so the frame joins its own repetition without
    // a step. A filter working on the spectrum then changes one bin, and its gain can be read off
    // the peak.
    const float v = static_cast<float>(std::sin(kTwoPi * k * i / n));
    x[i] = 0.5f * v;
    x[kRow + i] = 0.25f * v;
  }
  return x;
}

// Gives the largest absolute value, or 0 for an empty row. A NaN sample is passed over, because
// std::max keeps p when the comparison with NaN is false.
float rowPeak(const float* x, int32_t n) {
  float p = 0.0f;
  for (int32_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(ChainEmphasis, FilterScalesABinSineByTheRcResponse) {
  FftSetups setups;
  const int32_t n = 1024, k = 64;
  const float rate = 48000.0f;
  // Bin 64 of 1024 at 48 kHz is 64 x 48000 / 1024 = 3000 Hz.
  const double f = k * rate / n;
  struct Case {
    int32_t choice;
    int32_t kind;
    double tau;
  };
  const Case cases[] = {
      {2, HighsRcFilter::kEmphasis, 0.0},      // none: flat
      {0, HighsRcFilter::kEmphasis, 50e-6},    // 50 us boost
      {1, HighsRcFilter::kEmphasis, 75e-6},    // 75 us boost
      {0, HighsRcFilter::kDeemphasis, 50e-6},  // 50 us cut
  };
  FrameGeometry g{};
  g.update(n, n / 2, 10, rate);
  FftWorkspace ws{nullptr, allocWorkBuffer()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice * 10 + c.kind);
    EmphasisSettings settings;
    settings.choice = c.choice;
    HighsRcFilter filter(c.kind, nullptr);
    applyEmphasisSettings(filter, settings);
    const std::vector<float> in = binSine(n, k);
    std::vector<float> out(2 * kRow, 0.0f);
    // The filter run flips this flag, so one call must turn 0 into 1.
    uint8_t toggle = 0;
    runEmphasisFilter(filter, &ws, g, in.data(), out.data(), 2, &toggle, kEmphasisEnd);
    EXPECT_EQ(toggle, 1);
    EXPECT_EQ(in, binSine(n, k));  // the source is left as it was
    // This is the magnitude of a first-order RC boost, sqrt(1 + (2 pi f tau)^2). At 3000 Hz, 50 us
    // gives 2 pi f tau = 0.942 and a boost of about 1.37, and 75 us gives about 1.73. The cut is
    // the reciprocal, and tau = 0 gives exactly 1.
    const double boost = std::sqrt(1.0 + std::pow(kTwoPi * f * c.tau, 2.0));
    const double want = c.kind == HighsRcFilter::kEmphasis ? boost : 1.0 / boost;
    // Dividing by the input amplitudes of binSine, 0.5 and 0.25, leaves the bare gain, which must
    // be the same in both channels.
    EXPECT_NEAR(rowPeak(out.data(), n) / 0.5, want, 2e-3);
    EXPECT_NEAR(rowPeak(out.data() + kRow, n) / 0.25, want, 2e-3);
    if (c.tau == 0.0) {
      // Equal peaks would not reveal a delay or a phase shift, so the flat case is also compared
      // sample by sample.
      for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], in[i], 1e-5f);
    }
  }
  alignedFree(ws.work);
}

// The derived outputs of END: which buffers it writes and filters.
TEST(ChainEnd, DerivedOutputsFollowTheEndControls) {
  FftSetups setups;
  const int32_t n = 1024;
  // The state expected of each buffer: still holding its fill value, equal to the block with its
  // noise, or equal to that block after de-emphasis.
  enum Want : uint8_t { kUntouched, kPlain, kFiltered };
  struct Case {
    uint8_t derive, dryToD, preEmphasis;
    int32_t mode;
    Want main, c, d;
    uint8_t flagC, flagD;
  };
  const Case cases[] = {
      // Nothing derived, and mode 0 does not ask END to fill output C.
      {0, 0, 0, 0, kPlain, kUntouched, kUntouched, 0, 0},
      // Mode 5 without FM and AM: END fills C with a copy, filtered under a
      // pre-emphasis.
      {0, 0, 0, 5, kPlain, kPlain, kUntouched, 1, 0},
      {0, 0, 1, 5, kPlain, kFiltered, kUntouched, 1, 0},
      // Derived with the dry copy to D, one pass, mode 0: main filtered, D
      // the plain copy.
      {1, 1, 0, 0, kFiltered, kUntouched, kPlain, 0, 1},
      // Derived without it: main filtered into C.
      {1, 0, 0, 0, kPlain, kFiltered, kUntouched, 1, 0},
      // Derived, mode 4: C and D plain copies, main filtered.
      {1, 0, 0, 4, kFiltered, kPlain, kPlain, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.derive) << int(c.dryToD) << int(c.preEmphasis) << " mode " << c.mode);
    Path<false> p(n, 1);
    BlockControls& k = p.stages->controls;
    k.endDerivesOutputs = c.derive;
    k.endDryCopyToD = c.dryToD;
    k.fmPreEmphasis = c.preEmphasis;
    k.processingMode = c.mode;
    // Both choices are set to 0 (50 us) because END may take either one, depending on the
    // switches. The reference filter below reads only endEmphasis, so different values here would
    // break the case with a pre-emphasis.
    p.stages->endEmphasis.choice = 0;
    p.stages->preEmphasisChoice = 0;  // taken by the END filters with a pre-emphasis switch on
    // A fill value of 7 makes an output that END never wrote distinguishable from one it filled.
    std::fill(p.outputs[0].outC.begin(), p.outputs[0].outC.end(), 7.0f);
    std::fill(p.outputs[0].outD.begin(), p.outputs[0].outD.end(), 7.0f);
    // A copy of the state is advanced here, so the chain later draws the same noise from its own
    // unchanged state. Taking it after runBlock would give a different sequence.
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(n, 1);
    const std::vector<float> plain = withNoise(x, n, &state);
    std::vector<float> filtered(2 * kRow, 0.0f);
    {
      // END's filter takes the block's pre-emphasis off what it derives.
      HighsRcFilter f(HighsRcFilter::kDeemphasis, nullptr);
      applyEmphasisSettings(f, p.stages->endEmphasis);
      uint8_t toggle = 0;
      // Borrows the chain's workspace while no block is running. The filter object is a separate
      // one, so the path's own END filters start the block without any history from this call.
      runEmphasisFilter(f, &p.chains[0]->workspace[0], p.geometry, plain.data(), filtered.data(), 2,
                        &toggle, kEmphasisEnd);
    }
    p.runBlock(0, 0, x.data());
    // An ASSERT inside the lambda leaves only the lambda, so a mismatch in main does not keep C
    // and D from being checked.
    auto check = [&](const std::vector<float>& got, Want w, const char* what) {
      SCOPED_TRACE(what);
      for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < n; ++i) {
          const float v = got[ch * kRow + i];
          const float want =
              w == kUntouched ? 7.0f : (w == kPlain ? plain : filtered)[ch * kRow + i];
          ASSERT_NEAR(v, want, 1e-6f) << "channel " << ch << " sample " << i;
        }
      }
    };
    check(x, c.main, "main");
    check(p.outputs[0].outC, c.c, "C");
    check(p.outputs[0].outD, c.d, "D");
    EXPECT_EQ(p.outputs[0].flagC, c.flagC);
    EXPECT_EQ(p.outputs[0].flagD, c.flagD);
    EXPECT_STREQ(p.outputs[0].label, "Chain_HQ PC END");
  }
}

// Records what a stage was given and optionally writes fixed values; as
// the BS.412 controller it notes which of its passes ran last.
class ProbeStage : public LoudnessController {
 public:
  ProbeStage() { enable = 1; }
  void process(StageCall& call) override { record("process", call); }
  void limitPower(StageCall& call, uint8_t) override { record("limitPower", call); }
  void measureFinal(StageCall& call, uint8_t) override { record("measureFinal", call); }
  // Shared by all the passes, so calls counts them together while method and channels keep only
  // the latest one. References are kept as addresses, for comparing where they point and not what
  // they held.
  void record(const char* name, StageCall& call) {
    ++calls;
    method = name;
    channels = call.channels;
    references.push_back(call.reference);
    // Overwrites just the first values of the buffer it was given; with one call per channel, each
    // channel gets the same ones.
    for (size_t i = 0; i < writes.size(); ++i) call.out[i] = writes[i];
    // In pairs the samples are interleaved, left at 2i and right at 2i + 1. A mono sample m taken
    // as (m, m) becomes (2m, m), whose mean is 1.5m, and this shows that the block really went
    // through as pairs.
    if (call.pairs) {
      for (int32_t i = 0; i < call.n; ++i) call.out[2 * i] *= 2.0f;  // left doubled
    }
  }
  int32_t calls = 0;
  std::string method;
  int32_t channels = 0;
  std::vector<const float*> references;
  std::vector<float> writes;
};

TEST(ChainReferenceClipper, RunsPerChannelAgainstTheReferenceAndZeroesDivergingValues) {
  Path<false> p(1024, 1);
  p.stages->enables[kEnOldMultiband] = 1;  // a stage that needs the reference copy
  auto* icn3 = new ProbeStage();
  const float nan = std::nanf("");
  // These values surround the limit of 4e8: NaN and any magnitude of 4e8 or more must come back as
  // 0, while 3.9e8 and -3.99e8 pass unchanged.
  icn3->writes = {nan, 5e8f, -4e8f, 4e8f, 3.9e8f, -3.99e8f, 0.5f};
  p.stages->install(kSlotReferenceClipper, icn3);
  std::vector<float> x = testBlock(1024, 2);
  p.runBlock(0, 0, x.data());
  // Two calls with one channel each, the second with a reference one row further on, show that
  // each channel is clipped against its own row of the copy.
  ASSERT_EQ(icn3->calls, 2);
  EXPECT_EQ(icn3->channels, 1);
  ASSERT_NE(icn3->references[0], nullptr);
  EXPECT_EQ(icn3->references[1], icn3->references[0] + kRow);
  const float want[] = {0.0f, 0.0f, 0.0f, 0.0f, 3.9e8f, -3.99e8f, 0.5f};
  for (int32_t ch = 0; ch < 2; ++ch) {
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(x[ch * kRow + i], want[i]) << ch << " " << i;
  }
  // A small transform (order 9) makes no ICN3 run but still returns the copy.
  Path<false> small(512, 1);
  small.geometry.update(512, 256, 9, 48000.0f);
  small.stages->enables[kEnOldMultiband] = 1;
  auto* unused = new ProbeStage();
  small.stages->install(kSlotReferenceClipper, unused);
  std::vector<float> y = testBlock(512, 2);
  small.runBlock(0, 0, y.data());
  EXPECT_EQ(unused->calls, 0);
  // An index of 0 or more shows that a scratch buffer was taken and given back, so the loop below
  // does not pass merely because nothing was ever borrowed.
  EXPECT_EQ(small.pools[0]->ss_last_freed_index >= 0, true);
  for (int32_t i = 0; i < 94; ++i) EXPECT_EQ(small.pools[0]->ss_inuse[i], 0) << i;
}

TEST(ChainMpxPower, FinalMeasurementTakesAMonoBlockAsPairsAndTheHearGateSkipsTheRest) {
  struct Case {
    int32_t hearPoint;
    int32_t delayCalls;
  };
  // The two hear points lie on either side of the gate: at 65 the output delay is skipped, at 66
  // it runs. The controller must make both its passes in either case.
  for (const Case c : {Case{65, 0}, Case{66, 1}}) {
    SCOPED_TRACE(c.hearPoint);
    Path<false> p(1024, 1);
    p.channels = 1;
    p.stages->controls.bs412Final = 1;
    p.stages->controls.bs412Location = 1;
    p.stages->controls.fmOn = 1;
    p.stages->hearPoint = c.hearPoint;
    auto* controller = new ProbeStage();
    auto* delay = new ProbeStage();
    p.stages->install(kSlotBs412, controller);
    p.stages->install(kSlotOutputDelay, delay);
    uint32_t state = p.stages->noiseState;
    std::vector<float> x = testBlock(1024, 4);
    // Only the first row is compared, since the block has one channel. The noise is added before
    // the gains, so it is scaled by 1.5 x 1.5 = 2.25 as well.
    std::vector<float> want = x;
    // The late BS.412 pass (412-1B) and the final measurement each double
    // the left of the pairs: a mono block comes back as 1.5 x, twice.
    for (int32_t i = 0; i < 1024; ++i) want[i] = (x[i] + nextDenormalNoise(&state)) * 1.5f * 1.5f;
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(controller->calls, 2);
    EXPECT_EQ(controller->method, "measureFinal");
    EXPECT_EQ(delay->calls, c.delayCalls);
    // The published pointers must be the local blocks of the chain that ran this block.
    EXPECT_EQ(p.stages->publishedPeakRemover.load(), p.chains[0]->local[kLocalPeakRemover]);
    EXPECT_EQ(p.stages->publishedClipper.load(), p.chains[0]->local[kLocalFinalClipper]);
    for (int32_t i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(x[i], want[i]) << i;
  }
}

}  // namespace

namespace {

// Records the cut-off, high-pass switch and buffer of each call.
class FilterProbe : public FramedFilterStage {
 public:
  struct Call {
    float cutoff;
    uint8_t highPass;
    const float* rows;
  };
  // Only takes notes and leaves the rows alone, so each filter's calls can be judged without the
  // effect of the ones before it.
  void filter(StageCall& call, const FilterRequest& request) override {
    calls.push_back({request.lowpassHz, request.highPass, call.in});
  }
  std::vector<Call> calls;
};

TEST(ChainPrefilters, CutOffsAndPlacesFollowTheSwitches) {
  struct Case {
    const char* what;
    uint8_t sb1, ildp, lowpassDiff, highpassDiff;
    size_t early, pre, second, late;  // calls of each filter
    float preCutoff;
    uint8_t preHighPass;
  };
  // A pre count of 2 means the main buffer and then the reference copy, which gets the low-pass
  // only. Once either difference switch is on, the copy's call falls away and the count is 1. A
  // cut-off of 100000 Hz is what the filter receives when the low-pass is dropped but the
  // high-pass still has to run.
  const Case cases[] = {
      {"second pre-filter at LP ETC", 1, 0, 0, 0, 1, 2, 2, 0, 15000.0f, 1},
      {"deferred without SB1", 0, 0, 0, 0, 1, 2, 0, 1, 15000.0f, 1},
      {"deferred with ILDP", 1, 1, 0, 0, 1, 2, 0, 1, 15000.0f, 1},
      {"high-pass difference drops the low-pass", 1, 0, 0, 1, 1, 1, 2, 0, 100000.0f, 1},
      {"low-pass difference drops the high-pass", 0, 0, 1, 0, 0, 1, 0, 0, 15000.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    for (StageEnable e :
         {kEnFftLowpass, kEnPrefilter, kEnHighPass, kEnLateHighPass, kEnOldMultiband})
      s.enables[e] = 1;
    // These two decide where the second pre-filter runs: with SB1 on and ILDP off it is the second
    // slot, otherwise the deferred one. With the low-pass difference on, neither runs.
    s.enables[kEnSingleband] = c.sb1;
    s.enables[kEnIldp] = c.ildp;
    s.lowpassDiff = c.lowpassDiff;
    s.highpassDiff = c.highpassDiff;
    s.earlyLowpass = 1;
    // Deliberately below the 16 kHz floor, so the 16000 expected later can only come from the
    // limit.
    s.earlyLowpassHz = 15000.0f;
    FilterProbe* probes[4];
    const StageSlot slots[4] = {kSlotEarlyLowpass, kSlotPrefilter, kSlotSecondPrefilter,
                                kSlotDeferredPrefilter};
    for (int32_t k = 0; k < 4; ++k) {
      probes[k] = new FilterProbe();
      s.install(slots[k], probes[k]);
    }
    std::vector<float> x = testBlock(1024, 0);
    p.runBlock(0, 0, x.data());
    ASSERT_EQ(probes[0]->calls.size(), c.early);
    if (c.early) {
      EXPECT_EQ(probes[0]->calls[0].cutoff, 16000.0f);  // never below 16 kHz
    }
    // The size check must stop the test before calls[0] is read. Every case expects at least one
    // call here, so the reads below need no condition.
    ASSERT_EQ(probes[1]->calls.size(), c.pre);
    EXPECT_EQ(probes[1]->calls[0].cutoff, c.preCutoff);
    EXPECT_EQ(probes[1]->calls[0].highPass, c.preHighPass);
    EXPECT_EQ(probes[1]->calls[0].rows, x.data());
    if (c.pre == 2) {
      EXPECT_NE(probes[1]->calls[1].rows, x.data());  // the reference copy, low-pass only
      EXPECT_EQ(probes[1]->calls[1].highPass, 0);
    }
    ASSERT_EQ(probes[2]->calls.size(), c.second);
    ASSERT_EQ(probes[3]->calls.size(), c.late);
    // Whichever place the second pre-filter takes, it must get the same request, so both probes
    // are checked alike; an empty list simply passes.
    for (const FilterProbe* probe : {probes[2], probes[3]}) {
      for (const FilterProbe::Call& call : probe->calls) {
        EXPECT_EQ(call.cutoff, 15500.0f);
        EXPECT_EQ(call.highPass, 1);
      }
    }
    if (c.late) {
      EXPECT_EQ(probes[3]->calls[0].rows, x.data());
    }
  }
}

}  // namespace

namespace {

TEST(ChainMultiband, EmphasisAndParallelMixFollowTheSwitches) {
  FftSetups setups;
  struct Case {
    const char* what;
    uint8_t parallel, combine;
    float tau1, tau2, mix;
    float gain;         // expected overall gain for a low tone (emphasis ~ 1 there)
    bool boostedHighs;  // a pre-emphasis stays on the block
  };
  const Case cases[] = {
      {"series, no emphasis", 0, 0, 0.0f, 0.0f, 0.5f, 6.0f, false},
      {"parallel mix", 1, 0, 0.0f, 0.0f, 0.25f, 0.25f * 3.0f + 0.75f * 2.0f, false},
      {"emphasis pairs cancel", 0, 0, 75.0f, 50.0f, 0.5f, 6.0f, false},
      {"combined: Multiband 1 keeps its pre-emphasis", 0, 1, 75.0f, 0.0f, 0.5f, 6.0f, true},
  };
  // At 9375 Hz a 75 us emphasis is a gain of about 4.53, so one that is left on or taken off by
  // mistake stands far outside the tolerance.
  const int32_t n = 1024, bin = 200;  // 9.4 kHz at 48 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path<false> p(n, 1);
    ChainStages& s = *p.stages;
    BlockControls& k = s.controls;
    k.multiband1On = k.multiband2On = 1;
    k.parallelOn = c.parallel;
    k.combineOn = c.combine;
    // Time constants in microseconds, 0 meaning no emphasis around that stage.
    s.mb1Preemphasis = c.tau1;
    s.mb2Preemphasis = c.tau2;
    s.parallelMix = c.mix;
    // The two gains differ so that each route has its own result: 6 in series, and a mix that
    // would change if the two weights were swapped.
    s.install(kSlotMultiband1, new GainStage(2.0f));
    s.install(kSlotMultiband2, new GainStage(3.0f));
    // ICN3 would limit the gained block to its reference copy.
    s.install(kSlotReferenceClipper, new ChainStage());
    std::vector<float> x = binSine(n, bin);
    const float in = rowPeak(x.data(), n);
    p.runBlock(0, 0, x.data());
    // The 75 us is fixed here because the one case that keeps its boost uses that value for
    // Multiband 1. There the expected gain is 6 x 4.53, about 27.2.
    const double boost = std::sqrt(1.0 + std::pow(kTwoPi * bin * 48000.0 / n * 75e-6, 2.0));
    const double want = c.gain * (c.boostedHighs ? boost : 1.0);
    // The tolerance is relative to the expected gain, so that 2.25 and 27.2 are held to the same
    // 0.2 percent.
    EXPECT_NEAR(rowPeak(x.data(), n) / in, want, 2e-3 * want);
  }
}

}  // namespace

}  // namespace quillon
