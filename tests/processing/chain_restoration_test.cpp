/*
 * Checks the restoration blocks of the processing chain at three depths: as stages sitting in
 * their slots, as part of whole blocks run through a chain, and inside a started processing
 * instance. Settings travel from a zeroed record through fillChainControls into enable flags and
 * blocks, where the tests read them back. The signal test runs one input through two fresh paths
 * and compares the samples, while the display and thread-count tests start a whole instance. FFT
 * setups and window sets are shared by the objects under test, so they are created before them and
 * released after them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "allocation_count.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/spectral_worker.h"
#include "chain_path.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_worker.h"
#include "processing/chain/processing_chain.h"
#include "processing/chain_controls.h"
#include "processing/collect_thread.h"
#include "processing/display/sources.h"
#include "processing/path_layout.h"
#include "processing/processing_instance.h"
#include "runtime/block_order.h"
#include "runtime/common_base.h"
#include "runtime/threads.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

using namespace chain_test;

// An instance with its own settings record (all fields zero) and a path.
struct ChainRestorationFixture {
  // The geometry is a 4096-sample frame (2 to the 12th) with a 2048-sample overlap at 48 kHz.
  // Nothing is passed to the stages yet: a test first changes record and then calls fill().
  explicit ChainRestorationFixture(bool lowLatency) : fw(lowLatency), low(lowLatency) {
    base.settings = &record;
    g0.update(4096, 2048, 12, 48000.0f);
  }
  // Members are destroyed in reverse order, so record goes before base. The pointer is cleared
  // here so that base never holds the address of a dead record.
  ~ChainRestorationFixture() { base.settings = nullptr; }
  ChainStages& stages() { return *fw.chains->stages; }
  // Carries the current record into the stages of fw. The flags and placements the tests look at
  // are results of this call, so a field written to record afterwards would not show in them
  // without another call.
  void fill() { fillChainControls(base, fw, g0, low); }

  // Declared first, so the FFT setups exist before the framework is built and outlive it on the
  // way down.
  FftSetups ffts;
  CommonBase base;
  ProcessingSettings record{};
  FrameWork fw;
  // Keeps the constructor's choice, because fill() has to name the same path that fw was built
  // for.
  bool low;
  FrameGeometry g0{};
};

TEST(ChainRestoration, SlotsHoldTheirBlocksOnBothPaths) {
  for (bool lowLatency : {false, true}) {
    ChainRestorationFixture f(lowLatency);
    ChainStages& s = f.stages();
    EXPECT_NE(dynamic_cast<Dehummer*>(s.slots[kSlotDehummer]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<Dehummer*>(s.slots[kSlotMicDehummer]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<DeReverb*>(s.slots[kSlotDeReverb]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<DeReverb*>(s.slots[kSlotMicDeReverb]), nullptr) << lowLatency;
    // Only the normal path's de-reverbs limit against their whole-frame copy,
    // and only its dehummers against the frame as it came.
    for (StageSlot slot : {kSlotDeReverb, kSlotMicDeReverb}) {
      auto* d = dynamic_cast<DeReverb*>(s.slots[slot]);
      // The EXPECT_NE above records a wrong type but lets the test go on, so the pointer is
      // checked again before it is used.
      if (d) {
        EXPECT_EQ(d->hasClipper(), !lowLatency) << lowLatency;
      }
    }
    for (StageSlot slot : {kSlotDehummer, kSlotMicDehummer}) {
      auto* d = dynamic_cast<Dehummer*>(s.slots[slot]);
      if (d) {
        EXPECT_EQ(d->hasCascade(), !lowLatency) << lowLatency;
      }
    }
    for (StageSlot slot : {kSlotKorb0, kSlotKorb1, kSlotKorb2}) {
      EXPECT_NE(dynamic_cast<BassStage*>(s.slots[slot]), nullptr) << lowLatency;
      // The slot's entry in kinds must carry the bass pointer as well; a stage in slots alone is
      // not enough.
      EXPECT_NE(s.kinds[slot].generatedBass, nullptr) << lowLatency;
    }
  }
}

// Each case sets a few fields of a zeroed record, fills the controls and tests one outcome. The
// off cases leave the record untouched, which pins down that zero means disabled.
TEST(ChainRestoration, ControlsFollowTheirSettings) {
  struct Case {
    const char* name;
    std::function<void(ProcessingSettings&)> setup;
    // Takes the whole fixture rather than the stages, so a case can look at enable flags, controls
    // or the stage objects as it needs.
    std::function<bool(ChainRestorationFixture&)> holds;
  };
  const Case cases[] = {
      {"dehummer on", [](ProcessingSettings& r) { r.PARAM_pnr_on = 1; },
       [](ChainRestorationFixture& f) { return f.stages().enables[kEnDehummer] != 0; }},
      {"dehummer off", [](ProcessingSettings&) {},
       [](ChainRestorationFixture& f) { return f.stages().enables[kEnDehummer] == 0; }},
      {"dehummer after the declipper",
       [](ProcessingSettings& r) { r.PARAM_pnr_after_declipper = 1; },
       [](ChainRestorationFixture& f) { return f.stages().controls.dehummerPlacement == 1; }},
      {"bass exciter on", [](ProcessingSettings& r) { r.PARAM_BE_on = 1; },
       [](ChainRestorationFixture& f) { return f.stages().enables[kEnBassExciter] != 0; }},
      {"second microphone on", [](ProcessingSettings& r) { r.PARAM_MIC_Virtual_1_on = 1; },
       [](ChainRestorationFixture& f) { return f.stages().enables[kEnMicChain] != 0; }},
      {"no microphone", [](ProcessingSettings&) {},
       [](ChainRestorationFixture& f) { return f.stages().enables[kEnMicChain] == 0; }},
      {"de-reverb with difference",
       [](ProcessingSettings& r) {
         r.PARAM_DeReverb_Enabled = 1;
         r.PARAM_DeReverb_Diff = 1;
       },
       [](ChainRestorationFixture& f) {
         const ChainStage* d = f.stages().slots[kSlotDeReverb];
         const ChainStage* m = f.stages().slots[kSlotMicDeReverb];
         // The microphone's de-reverb must stay off: the two slots hold blocks of the same type,
         // so a mix-up of their settings would show here.
         return d->enable == 1 && d->difference == 1 && m->enable == 0;
       }},
      {"microphone de-reverb and dehummer",
       [](ProcessingSettings& r) {
         r.PARAM_DeReverb_Enabled_MIC = 1;
         r.PARAM_pnr_on_MIC = 1;
       },
       [](ChainRestorationFixture& f) {
         return f.stages().slots[kSlotMicDeReverb]->enable == 1 &&
                f.stages().slots[kSlotMicDehummer]->enable == 1 &&
                f.stages().slots[kSlotDeReverb]->enable == 0;
       }},
      {"continuous learning prepares the frame store off the audio thread",
       [](ProcessingSettings& r) { r.PARAM_pnr_continuous_learning = 1; },
       [](ChainRestorationFixture& f) {
         // Only the main dehummer's field is set, so its store must be ready right after fill(),
         // before any block has run, while the microphone's dehummer has none prepared.
         return dynamic_cast<Dehummer*>(f.stages().slots[kSlotDehummer])->storeReady() &&
                !dynamic_cast<Dehummer*>(f.stages().slots[kSlotMicDehummer])->storeReady();
       }},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that no setting or prepared store carries over from the case
    // before.
    ChainRestorationFixture f(false);
    c.setup(f.record);
    f.fill();
    EXPECT_TRUE(c.holds(f)) << c.name;
  }
}

// Reads settings back through the blocks themselves instead of through the enable flags. The
// values differ from one another, so a block bound to the wrong field gives a wrong number.
TEST(ChainRestoration, BoundBlocksReadTheLiveRecord) {
  ChainRestorationFixture f(false);
  f.record.PARAM_DeReverb_reverb_level_MIC = 0.25f;
  f.record.PARAM_DeReverb_reverb_6dBfade_ms_MIC = 120.0f;
  f.record.PARAM_korb2_volume = 0.0f;
  f.record.PARAM_korb1_volume = 1.5f;
  f.record.PARAM_QUICK_KORB = 2.0f;
  f.fill();
  const DeReverbSettings d =
      dynamic_cast<DeReverb*>(f.stages().slots[kSlotMicDeReverb])->readSettings();
  // Exact comparison is right here, since the value is handed on without arithmetic.
  EXPECT_EQ(d.level, 0.25f);
  EXPECT_EQ(d.fadeMs, 120.0f);
  auto* korb = dynamic_cast<BassStage*>(f.stages().slots[kSlotKorb1]);
  // The quick factor is kept apart from the volume: with 1.5 and 2.0 in the record, band 1 reads
  // back 1.5 and 2.0, not a product of 3.0.
  EXPECT_EQ(korb->readBandSettings(1).volume, 1.5f);
  EXPECT_EQ(korb->readBandSettings(1).outputFactor, 2.0f);
  // The same stage also answers for band 2, whose volume comes from the korb2 field and not from
  // the slot's own number.
  EXPECT_EQ(korb->readBandSettings(2).volume, 0.0f);
}

// Each block changes the programme once its stage is on, and leaves it as
// it is while the stage is off.
TEST(ChainRestoration, EachBlockChangesTheProgrammeWhenOn) {
  struct Case {
    const char* name;
    // Works on the path directly, with no settings record between, so a case must set both the
    // block's own settings and the switch that lets its stage run.
    std::function<void(Path<false>&)> turnOn;
  };
  const Case cases[] = {
      {"de-reverb",
       [](Path<false>& p) {
         auto* d = dynamic_cast<DeReverb*>(p.stages->slots[kSlotDeReverb]);
         d->setSettings({1, 0, 0.5f, 200.0f});
         // This stage is switched by its own enable field, whereas the two cases below use an
         // entry of the path's enables table.
         d->enable = 1;
       }},
      {"deep bass, band 1",
       [](Path<false>& p) {
         BassBandSettings b;
         b.volume = 1.0f;
         b.lookAt = 3.0f;
         dynamic_cast<BassStage*>(p.stages->slots[kSlotKorb0])->setBandSettings(1, b);
         p.stages->enables[kEnKorb] = 1;
       }},
      {"highs generator",
       [](Path<false>& p) {
         SpectralWorkerSettings w = spectralWorkerDefaults(SpectralRole::kHighs);
         w.on = 1;
         w.collectImmediately = 1;
         dynamic_cast<SpectralWorker*>(p.stages->slots[kSlotWena0])->setSettings(w);
         p.stages->enables[kEnWena] = 1;
       }},
  };
  // Builds two channel rows, kRow floats apart, with zeros after the first n samples of each.
  // Every channel mixes a low and a high tone, so bass and highs blocks both find something to
  // work on: at 48 kHz, 0.01 radians a sample is about 76 Hz and 0.7 about 5.3 kHz.
  auto block = [](int32_t n) {
    std::vector<float> x(2 * kRow, 0.0f);
    for (int32_t i = 0; i < n; ++i) {
      x[i] = 8000.0f * std::sin(0.01f * float(i)) + 3000.0f * std::sin(0.7f * float(i));
      x[kRow + i] = 6000.0f * std::cos(0.013f * float(i)) + 2000.0f * std::sin(0.9f * float(i));
    }
    return x;
  };
  FftSetups ffts;
  // The blocks read the frame's window set, as the framework's frames carry.
  WindowSet windows{};
  // One window set serves all the paths below. They only point to it, so it is freed after the
  // last of them is gone.
  allocThreadBuffers(&windows, false);
  auto withWindows = [&](Path<false>& p) {
    // The pointer goes in before update() runs, so the geometry is recomputed with the windows
    // already in place.
    p.geometry.windows = &windows;
    p.geometry.update(4096, 2048, 12, 48000.0f);
  };
  for (const Case& c : cases) {
    std::vector<float> off = block(4096), on = block(4096);
    {
      // The reference run has its own path, as the second run does, so filter memories and
      // histories start equal and the block that was turned on is the only difference.
      Path<false> p(4096, 1, 12);
      withWindows(p);
      p.runBlock(0, 0, off.data());
    }
    {
      Path<false> p(4096, 1, 12);
      withWindows(p);
      c.turnOn(p);
      p.runBlock(0, 0, on.data());
    }
    double change = 0.0;
    // Takes the largest difference over channel 0. The input peaks near 11000, so the limit of 1.0
    // asks for a small but real change, far above the chain's noise of less than 1e-9.
    for (int32_t i = 0; i < 4096; ++i) change = std::max(change, double(std::fabs(on[i] - off[i])));
    EXPECT_GT(change, 1.0) << c.name;
  }
  freeWindowSet(&windows);
}

// Each spectrum display of these blocks reads the history of its block on
// the normal path: "before" rows for an input display, "after" rows for an
// output display, with the block's row count.
TEST(ChainRestoration, SpectrumDisplaysReadTheirBlocksHistories) {
  // The setups are made outside the inner scope and released after it, so the instance and its
  // threads are gone before the setups are.
  createFftSetups();
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 0;
    p.order = 12;
    p.startProcessing(false);
    // An assertion, not an expectation, because the next line dereferences the path.
    ASSERT_NE(p.normalPath, nullptr);
    ChainStages& s = *p.normalPath->chains->stages;
    ProcessingDisplaySources sources(p);
    auto* highs = dynamic_cast<SpectralWorker*>(s.slots[kSlotWena0]);
    ASSERT_NE(highs, nullptr);
    // The dehummers' and KORB places' histories exist once their stages are
    // switched on (prepared); before that their displays show an empty
    // history that never moves, so their pages still draw the analyser.
    const StageSlot deferred[] = {kSlotDehummer, kSlotMicDehummer, kSlotKorb0, kSlotKorb1,
                                  kSlotKorb2};
    // One id from each kind of deferred display: a dehummer input, a microphone dehummer output,
    // the first KORB input and the last KORB output.
    for (int32_t id : {23410, 24097, 24712, 24717}) {
      SCOPED_TRACE(id);
      SpectrumSource* idle = sources.spectrum(id);
      ASSERT_NE(idle, nullptr);
      EXPECT_EQ(idle->producerCount->load(), 0);
      EXPECT_EQ(idle->spectra[0][0], 0.0f);
      // Reads well into the second channel's row, so an idle source must have full rows behind
      // both pointers and not just a first value.
      EXPECT_EQ(idle->spectra[1][527], 0.0f);
    }
    // Must come before the table below, which stores the history pointers when it is built.
    for (StageSlot slot : deferred) s.slots[slot]->prepare();
    auto dehummer = [&](StageSlot slot) {
      return dynamic_cast<Dehummer*>(s.slots[slot])->display();
    };
    auto korb = [&](StageSlot slot) { return dynamic_cast<BassStage*>(s.slots[slot])->display(); };
    struct Case {
      int32_t id;
      SpectrumHistory* history;
      // Chooses the "after" rows when true and the "before" rows when false.
      bool output;
    };
    // Several ids may share one history: 20909 and 20983 both show the hole filler's input. The
    // KORB ids are grouped by direction, three inputs and then three outputs, unlike the
    // alternating pairs above them.
    const Case cases[] = {
        {23410, dehummer(kSlotDehummer), false},
        {23411, dehummer(kSlotDehummer), true},
        {24096, dehummer(kSlotMicDehummer), false},
        {24097, dehummer(kSlotMicDehummer), true},
        {20909, highs->groupDisplay(SpectralRole::kHoleFiller), false},
        {20910, highs->groupDisplay(SpectralRole::kHoleFiller), true},
        {20983, highs->groupDisplay(SpectralRole::kHoleFiller), false},
        {20984, highs->groupDisplay(SpectralRole::kHoleFiller), true},
        {20900, highs->groupDisplay(SpectralRole::kHighs), false},
        {20901, highs->groupDisplay(SpectralRole::kHighs), true},
        {24710, highs->groupDisplay(SpectralRole::kExciter), false},
        {24711, highs->groupDisplay(SpectralRole::kExciter), true},
        {24712, korb(kSlotKorb0), false},
        {24713, korb(kSlotKorb1), false},
        {24714, korb(kSlotKorb2), false},
        {24715, korb(kSlotKorb0), true},
        {24716, korb(kSlotKorb1), true},
        {24717, korb(kSlotKorb2), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      ASSERT_NE(c.history, nullptr);
      // Looked up again after prepare(), because a source taken earlier would be the idle one.
      SpectrumSource* source = sources.spectrum(c.id);
      ASSERT_NE(source, nullptr);
      for (int32_t ch = 0; ch < 2; ++ch) {
        // Compares addresses, not samples: the display must look at the block's own row and not at
        // a copy.
        EXPECT_EQ(source->spectra[ch],
                  c.output ? c.history->afterRow(ch, 0) : c.history->beforeRow(ch, 0));
        EXPECT_EQ(source->levels[ch], c.history->rowMax[ch]);
      }
      // Compared with its earlier value and not with a fixed number, since shared histories have
      // already moved in earlier cases. The hole filler's history, for example, advances four
      // times in this loop.
      const int32_t before = source->count();
      c.history->advance();
      EXPECT_EQ(source->count(), before + 1);
    }
    EXPECT_EQ(sources.spectrum(20911), nullptr);  // a heading, not a display
  }
  releaseFftSetups();
}

// The instance builds the chains of the thread counts it starts with; a
// count raised later gets its chains off the audio threads, and only then
// may the driver run that many threads.
TEST(ChainRestoration, InstanceBuildsTheChainsOfItsThreadCounts) {
  createFftSetups();
  {
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    // A count of zero still gets one chain, as the first two expectations below show; two
    // low-latency threads get two.
    p.processingThreads = 0;
    p.lowLatencyThreads = 2;
    p.order = 12;
    p.startProcessing(true);
    ASSERT_NE(p.lowLatencyPath, nullptr);
    EXPECT_EQ(p.normalPath->chains->chainCount.load(), 1);
    EXPECT_EQ(p.normalCollect->threadLimit.load(), 1);
    EXPECT_EQ(p.lowLatencyPath->chains->chainCount.load(), 2);
    EXPECT_EQ(p.lowLatencyCollect->threadLimit.load(), 2);
    p.processingThreads = 4;
    // Builds the chains for the raised count and then lifts the collector's limit from 1 to 4.
    p.prepareChains();
    EXPECT_EQ(p.normalCollect->threadLimit.load(), 4);
    // Walks all the slots, so it also proves that nothing was built beyond the count: thread 3 has
    // a chain and thread 4 has none.
    for (int32_t t = 0; t < kNormalSlots; ++t)
      EXPECT_EQ(p.normalPath->chains->chainOf(t) != nullptr, t < 4) << t;
  }
  releaseFftSetups();
}

// Blocks on every thread of either path run on chains built with the path:
// with the restoration blocks on, no block (its first included) allocates,
// on the processing thread or on the chain's channel worker.
TEST(ChainRestoration, BlocksAllocateNothingOnAnyThread) {
  if (!allocationHooksInstalled())
    GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
  // The hooks see an allocation of this thread.
  AllocationCount probe(true);
  // Makes two allocations, the vector object and its buffer of 16 floats. If the hooks missed
  // them, the zero counts expected below would prove nothing.
  std::make_unique<std::vector<float> >(16).reset();
  ASSERT_GE(probe.stop(), 2);
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  for (bool lowLatency : {false, true}) {
    ChainRestorationFixture f(lowLatency);
    ProcessingSettings& r = f.record;
    r.PARAM_pnr_on = 1;
    r.PARAM_declipper_on = 1;
    r.PARAM_dequantizer_on = 1;
    r.PARAM_DelossifierEnabled = 1;
    r.PARAM_BE_on = 1;
    r.PARAM_DeReverb_Enabled = 1;
    r.PARAM_equalizer_on = 1;
    r.PARAM_korb1_on = 1;
    r.PARAM_wena_on = 1;
    // The fixture computed its geometry without windows, so it is updated again with them, and
    // before fill(), which reads it.
    f.g0.windows = &windows;
    f.g0.update(4096, 2048, 12, 48000.0f);
    f.fill();
    ChainHost& host = *f.fw.chains;
    // Each chain's worker thread starts with its chain and, once it runs,
    // enters itself in the thread registry (a map entry): on a loaded
    // machine that can come as late as the first counted block. It is the
    // thread's start, not the block's work.
    for (ProcessingChain* const* chains : {host.normal, host.lowLatency}) {
      // The two arrays differ in length, so the bound is chosen by comparing the array pointer.
      for (int32_t k = 0; k < (chains == host.normal ? kNormalSlots : kLowLatencySlots); ++k) {
        // Slots for threads beyond the configured count may be empty.
        if (chains[k] == nullptr) continue;
        for (ChainWorker* w : chains[k]->workers) {
          if (w != nullptr && w->handle != 0) {
            ASSERT_TRUE(waitForThreadRegistration(w->handle));
          }
        }
      }
    }
    // Allocated ahead of the loop so that it stays out of every count.
    auto pool = std::make_unique<ScratchPool>();
    const int32_t counts[4] = {2, 2, 2, 2};
    const int32_t last = (lowLatency ? kLowLatencySlots : kNormalSlots) - 1;
    BlockOrder& order = f.fw.blockOrder;
    for (int32_t b = 0; b < 3; ++b) {
      // Block 0 runs on the highest thread, block 1 on thread 0 and block 2 on thread 1, so each
      // block is the first one its thread's chain sees.
      const int32_t thread = b == 0 ? last : b - 1, slot = b;
      std::vector<float> x(2 * kRow, 0.0f);
      for (int32_t i = 0; i < 4096; ++i) {
        // Moves the phase on by one hop of 2048 samples, so successive blocks are overlapping
        // frames of one continuous tone.
        x[i] = 9000.0f * std::sin(0.02f * float(i + 2048 * b));
        x[kRow + i] = 7000.0f * std::sin(0.031f * float(i + 2048 * b));
      }
      BlockOutputs o;
      ChainBlock block = o.blockFor(x.data());
      // Settings are handed out before the counter starts; the count covers only the work on the
      // block.
      host.dispatchSettings(slot);
      // Tells the block order which slot this thread works on, and so has to precede the signals
      // and waits made under the thread's number.
      order.threadSlot[thread] = slot;
      AllocationCount count(true);
      order.signalStage(thread, 1, 0);
      order.waitStage(thread, 2, 2, 0);
      order.signalStage(thread, 3, 0);
      host.prepareBlock(thread, f.g0, pool.get(), 2, counts);
      host.frontEnd(thread, f.g0, 2, block);
      host.mainChain(thread, f.g0, 2, block);
      // Both lanes are marked finished inside the count, so the signalling is held to zero
      // allocations as well.
      order.signalStage(thread, kMarkFinished, 1);
      order.signalStage(thread, kMarkFinished, 0);
      EXPECT_EQ(count.stop(), 0) << lowLatency << " block " << b << " thread " << thread;
    }
    // Stops the chains while the geometry and the windows they use still exist.
    f.fw.stopChains();
  }
  freeWindowSet(&windows);
}

}  // namespace
}  // namespace quillon
