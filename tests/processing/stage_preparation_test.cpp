// Stages whose large buffers wait until they are switched on: built in a
// deferring scope they hold nothing, the blocks run them as switched off
// until the settings side has prepared them, and from the hand-over on they
// give the bits of a stage that had its buffers all along.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "chain_path.h"
#include "clipper/final_clipper_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/scratch.h"
#include "multiband/stage/korb_compressor.h"
#include "multiband/stage/multiband_compressor.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/processing_chain.h"
#include "processing/chain/stage_preparation.h"
#include "processing/chain_controls.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

using chain_test::kRow;
using chain_test::Path;
using chain_test::testBlock;

// Doubles the signal through a gain row it keeps in a deferred buffer, and
// remembers which thread allocated it.
class DeferredDoubler : public ChainStage {
 public:
  DeferredDoubler() {
    if (!deferBuffers()) allocateBuffers();
  }
  ~DeferredDoubler() override { delete[] gains_; }
  void process(StageCall& call) override {
    if (!ready()) return ChainStage::process(call);
    for (int32_t c = 0; c < call.channels; ++c)
      for (int32_t i = 0; i < call.n; ++i)
        call.out[c * kRow + i] = gains_[i] * call.in[c * kRow + i];
  }
  std::atomic<int32_t> allocations{0};
  std::thread::id allocatedOn;

 protected:
  void allocateBuffers() override {
    gains_ = new float[kRow];
    for (int32_t i = 0; i < kRow; ++i) gains_[i] = 2.0f;
    allocatedOn = std::this_thread::get_id();
    allocations.fetch_add(1);
  }

 private:
  float* gains_ = nullptr;
};

TEST(DeferredBuffers, AStageBuiltInTheScopeAllocatesOnlyWhenPrepared) {
  DeferredDoubler eager;
  EXPECT_TRUE(eager.ready());
  EXPECT_EQ(eager.allocations.load(), 1);
  std::unique_ptr<DeferredDoubler> deferred;
  {
    DeferredBuffers outer;
    { DeferredBuffers inner; }
    deferred = std::make_unique<DeferredDoubler>();  // the outer scope still holds
  }
  EXPECT_FALSE(deferred->ready());
  EXPECT_EQ(deferred->allocations.load(), 0);
  // A stage that defers nothing is ready whatever the scope.
  ChainStage plain;
  EXPECT_TRUE(plain.ready());
  // Two settings threads asking at once allocate once.
  std::thread other([&] { deferred->prepare(); });
  deferred->prepare();
  other.join();
  EXPECT_TRUE(deferred->ready());
  EXPECT_EQ(deferred->allocations.load(), 1);
  DeferredDoubler after;
  EXPECT_TRUE(after.ready()) << "the scope ended";
}

// How a row's stage is switched on: a chain enable, a block control or the
// stage's own byte.
enum class Switch { kEnable, kMultiband1, kOwnByte };

struct SwitchRow {
  const char* name;
  StageSlot slot;
  Switch how;
  StageEnable enable;
};

void switchOn(ChainStages& s, const SwitchRow& row, bool on) {
  switch (row.how) {
    case Switch::kEnable:
      s.enables[row.enable] = on ? 1 : 0;
      break;
    case Switch::kMultiband1:
      s.controls.multiband1On = on ? 1 : 0;
      break;
    case Switch::kOwnByte:
      s.slots[row.slot]->enable = on ? 1 : 0;
      break;
  }
}

// Runs one block on a thread of its own, as a processing thread would.
std::vector<float> blockOnAudioThread(Path<false>& p, int32_t seed, int32_t slot,
                                      std::thread::id* ranOn) {
  std::vector<float> x = testBlock(256, seed);
  std::thread audio([&] {
    *ranOn = std::this_thread::get_id();
    p.runBlock(0, slot, x.data());
  });
  audio.join();
  return x;
}

TEST(StagePreparation, AStageSwitchedOnWhileRunningStartsAtTheHandOver) {
  const SwitchRow rows[] = {
      {"reverb (chain enable)", kSlotReverb, Switch::kEnable, kEnReverb},
      {"Multiband 1 (block control)", kSlotMultiband1, Switch::kMultiband1, kEnAlways},
      {"de-reverb (own byte)", kSlotDeReverb, Switch::kOwnByte, kEnAlways},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Path `late` gets a deferred stage switched on from its first block;
    // path `all` an eager one, switched off for the first block and on from
    // the second: the hand-over must give exactly its output.
    Path<false> late(256, 1), all(256, 1);
    auto* deferred = [] {
      DeferredBuffers scope;
      return new DeferredDoubler();
    }();
    auto* eager = new DeferredDoubler();
    late.stages->install(row.slot, deferred);
    all.stages->install(row.slot, eager);
    switchOn(*late.stages, row, true);
    switchOn(*all.stages, row, false);

    std::thread::id audioThread;
    // The block's settings: the unprepared stage is held off.
    holdUnpreparedStages(*late.stages, *late.stages);
    const std::vector<float> firstLate = blockOnAudioThread(late, 0, 0, &audioThread);
    const std::vector<float> firstAll = blockOnAudioThread(all, 0, 0, &audioThread);
    EXPECT_EQ(deferred->allocations.load(), 0) << "a block allocated the stage's buffer";
    EXPECT_EQ(firstLate, firstAll) << "the held stage did not run as switched off";

    // The settings side prepares what the settings switch on; a stage left
    // off stays unprepared.
    switchOn(*late.stages, row, true);
    const ChainSettings wanted = *late.stages;
    prepareWantedStages(*late.stages, wanted);
    ASSERT_TRUE(deferred->ready());
    EXPECT_EQ(deferred->allocations.load(), 1);
    EXPECT_NE(deferred->allocatedOn, audioThread);
    EXPECT_EQ(deferred->allocatedOn, std::this_thread::get_id());

    holdUnpreparedStages(*late.stages, *late.stages);
    switchOn(*all.stages, row, true);
    for (int32_t b = 1; b < 4; ++b) {
      const std::vector<float> l = blockOnAudioThread(late, b, b, &audioThread);
      const std::vector<float> a = blockOnAudioThread(all, b, b, &audioThread);
      EXPECT_EQ(l, a) << "block " << b;
      // The doubling shows: the stage really runs after the hand-over.
      EXPECT_NEAR(l[10], 2.0f * testBlock(256, b)[10], 1e-5f) << "block " << b;
    }
  }
}

TEST(StagePreparation, AStageLeftOffIsNotPrepared) {
  Path<false> p(256, 1);
  auto* deferred = [] {
    DeferredBuffers scope;
    return new DeferredDoubler();
  }();
  p.stages->install(kSlotReverb, deferred);
  ChainSettings wanted = *p.stages;
  wanted.enables[kEnReverb] = 0;
  prepareWantedStages(*p.stages, wanted);
  EXPECT_FALSE(deferred->ready());
  EXPECT_EQ(deferred->allocations.load(), 0);
}

// The real multiband compressor: built deferred it holds no band engines;
// prepared, it gives the bits of one built with them.
TEST(StagePreparation, PreparedMultibandGivesTheBitsOfAnEagerOne) {
  std::unique_ptr<MultibandCompressor> late;
  {
    DeferredBuffers scope;
    late = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0);
  }
  auto all = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0);
  EXPECT_FALSE(late->ready());
  EXPECT_EQ(late->bandEngine(0), nullptr);
  EXPECT_EQ(late->bandGain(0), nullptr);
  late->prepare();
  ASSERT_TRUE(late->ready());
  ASSERT_NE(late->bandEngine(0), nullptr);
  ASSERT_NE(late->bandGain(0), nullptr);

  createFftSetups();
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  auto pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  g.windows = &windows;
  g.pool = pool.get();
  g.update(4096, 2048, 12, 48000.0f);
  for (MultibandCompressor* m : {late.get(), all.get()}) {
    m->settings().bandCount = 4;
    m->settings().scale = 2.0f;
  }
  bool changed = false;
  for (int32_t b = 0; b < 6; ++b) {
    // A loud 100 Hz tone and a quiet 3 kHz one, continuing from block to block.
    std::vector<float> x(2 * kRow, 0.0f);
    for (int32_t i = 0; i < 4096; ++i) {
      const double t = (b * 2048 + i) / 48000.0;
      x[i] = x[kRow + i] = static_cast<float>(20000.0 * std::sin(2 * M_PI * 100 * t) +
                                              300.0 * std::sin(2 * M_PI * 3000 * t));
    }
    std::vector<float> l = x, a = x;
    late->run(g, nullptr, 2, false, l.data(), 2);
    all->run(g, nullptr, 2, false, a.data(), 2);
    ASSERT_EQ(l, a) << "block " << b;
    changed |= l != x;
  }
  EXPECT_TRUE(changed) << "the engines never touched the signal";
  freeWindowSet(&windows);
  releaseFftSetups();
}

// The KORB equaliser's compressors built deferred hold no engine; the
// settings side makes the one of the place that runs once the equaliser is
// on, and until then the block's settings hold the equaliser off.
TEST(StagePreparation, KorbCompressorIsMadeAtItsPlaceOnceTheEqualiserIsOn) {
  Path<false> p(256, 1);
  KorbCompressor* engines[3];
  {
    DeferredBuffers scope;
    for (int32_t place = 0; place < 3; ++place) {
      engines[place] = new KorbCompressor(0);
      p.stages->install(static_cast<StageSlot>(kSlotKorbEngine0 + 3 * place), engines[place]);
    }
  }
  for (KorbCompressor* e : engines) EXPECT_EQ(e->engine(), nullptr);
  ChainSettings wanted = *p.stages;
  wanted.controls.korbPlace = 1;
  wanted.enables[kEnKorbEq] = 0;
  prepareWantedStages(*p.stages, wanted);
  for (KorbCompressor* e : engines) EXPECT_FALSE(e->ready()) << "equaliser off: nothing made";

  p.stages->controls.korbPlace = 1;
  p.stages->enables[kEnKorbEq] = 1;
  holdUnpreparedStages(*p.stages, *p.stages);
  EXPECT_EQ(p.stages->enables[kEnKorbEq], 0) << "the equaliser waits for its compressor";

  wanted.enables[kEnKorbEq] = 1;
  prepareWantedStages(*p.stages, wanted);
  EXPECT_FALSE(engines[0]->ready());
  ASSERT_TRUE(engines[1]->ready());
  EXPECT_NE(engines[1]->engine(), nullptr);
  EXPECT_FALSE(engines[2]->ready());
  p.stages->enables[kEnKorbEq] = 1;
  holdUnpreparedStages(*p.stages, *p.stages);
  EXPECT_EQ(p.stages->enables[kEnKorbEq], 1);
}

// The clippers of a chain's slots built at start-up: those no step runs
// make no clipper, nor does the shared one until the engine's settings ask
// for it; ICN3's, which always runs, is made when the settings side
// prepares the chain and then limits as one built with it. The chain's own
// clipper of the first output pass is built at once; the second pass's
// waits for two passes (OutputPassHoldsTwoPassesUntilTheClipperIsMade).
TEST(StagePreparation, StandaloneClippersWaitForTheirStep) {
  createFftSetups();
  std::unique_ptr<FrameWork> fw;
  {
    DeferredBuffers scope;
    fw = std::make_unique<FrameWork>(false);
  }
  ChainStages& s = *fw->chains->stages;
  auto clipperAt = [&](StageSlot slot) { return dynamic_cast<FinalClipperStage*>(s.slots[slot]); };
  for (StageSlot slot : {kSlotFrontClipper, kSlotLateClipper, kSlotMicClipper,
                         kSlotReferenceClipper, kSlotSharedClipper}) {
    ASSERT_NE(clipperAt(slot), nullptr) << slot;
    EXPECT_FALSE(clipperAt(slot)->ready()) << slot;
    EXPECT_EQ(clipperAt(slot)->clipper, nullptr) << slot;
  }
  ProcessingChain* chain = fw->chains->normal[0];
  ASSERT_NE(chain, nullptr);
  auto* first = dynamic_cast<FinalClipperStage*>(chain->local[kLocalFinalClipper]);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->clipper, nullptr);
  auto* second = dynamic_cast<FinalClipperStage*>(chain->local[kLocalSecondPassClipper]);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->ready());
  EXPECT_EQ(second->clipper, nullptr);

  // An unprepared clipper passes the block through.
  FinalClipperStage* reference = clipperAt(kSlotReferenceClipper);
  std::vector<float> signal(kRow), refRow(kRow);
  for (int32_t i = 0; i < 4096; ++i) {
    const double t = i / 48000.0;
    signal[i] = static_cast<float>(30000.0 * std::sin(2 * M_PI * 440 * t));
    refRow[i] = static_cast<float>(8000.0 * std::sin(2 * M_PI * 440 * t));
  }
  FrameGeometry g{};
  g.update(4096, 2048, 12, 48000.0f);
  auto limit = [&](FinalClipperStage& stage) {
    std::vector<float> x = signal, r = refRow;
    StageCall call{};
    call.geometry = &g;
    call.in = call.out = x.data();
    call.reference = r.data();
    call.n = 4096;
    call.channels = 1;
    stage.process(call);
    return x;
  };
  EXPECT_EQ(limit(*reference), signal);

  const ChainSettings wanted = s;
  prepareWantedStages(s, wanted);
  ASSERT_TRUE(reference->ready());
  ASSERT_NE(reference->clipper, nullptr);
  for (StageSlot slot : {kSlotFrontClipper, kSlotLateClipper, kSlotMicClipper, kSlotSharedClipper})
    EXPECT_FALSE(clipperAt(slot)->ready()) << slot;
  s.useSharedClipper = 1;
  prepareWantedStages(s, wanted);
  ASSERT_TRUE(clipperAt(kSlotSharedClipper)->ready());
  EXPECT_EQ(clipperAt(kSlotSharedClipper)->clipper->jobCode, kJobSharedClipper);

  FinalClipperStage eager(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1);
  eager.referenceLimiter = true;
  const std::vector<float> prepared = limit(*reference), built = limit(eager);
  EXPECT_EQ(prepared, built);
  EXPECT_NE(prepared, signal) << "the reference limit never touched the signal";
  fw->stopWorkers.store(1);
  fw.reset();
  releaseFftSetups();
}

// A live switch to separate paths (two output passes) on an instance
// whose second-pass clippers were left unmade: the blocks keep the previous
// mode, one pass, until the settings side has made every chain's clipper
// off the audio threads; never a block whose second pass meets a
// pass-through clipper. From then on the mode is the one asked for.
TEST(StagePreparation, OutputPassHoldsTwoPassesUntilTheClipperIsMade) {
  chain_test::FftSetups ffts;
  ProcessingSettings record{};
  CommonBase base;
  base.settings = &record;
  FrameGeometry g0{};
  g0.update(4096, 2048, 12, 48000.0f);
  std::unique_ptr<FrameWork> fw;
  {
    DeferredBuffers scope;
    fw = std::make_unique<FrameWork>(false, 2);
  }
  ChainHost& host = *fw->chains;
  ASSERT_EQ(host.chainCount.load(), 2);
  auto secondPass = [&](int32_t t) {
    return dynamic_cast<FinalClipperStage*>(host.normal[t]->local[kLocalSecondPassClipper]);
  };
  const BlockControls& k = host.stages->controls;
  record.PARAM_FM_Enabled = 1;
  record.PARAM_FM_PreemphasisEnabled = 1;
  record.PARAM_DSO_WinampOutput = 5;
  // One pass: nothing asks for the second clipper.
  prepareSwitchedOnStages(base, *fw);
  fillChainControls(base, *fw, g0, false);
  EXPECT_EQ(k.processingMode, 5);
  EXPECT_FALSE(secondPass(0)->ready());

  record.PARAM_DSO_WinampOutput = 6;
  for (int32_t block = 0; block < 3; ++block) {  // blocks before the supervisor's round
    fillChainControls(base, *fw, g0, false);
    EXPECT_EQ(k.processingMode, 5) << block;
    EXPECT_FALSE(twoOutputPasses(k)) << block;
    EXPECT_EQ(k.endDerivesOutputs, 1) << "the held mode's outputs, " << block;
  }
  EXPECT_EQ(secondPass(0)->clipper, nullptr) << "a block made the clipper";

  // The round makes them on its own thread (not an audio thread).
  std::thread supervisor([&] { prepareSwitchedOnStages(base, *fw); });
  supervisor.join();
  for (int32_t t = 0; t < 2; ++t) {
    ASSERT_TRUE(secondPass(t)->ready()) << t;
    EXPECT_NE(secondPass(t)->clipper, nullptr) << t;
    EXPECT_EQ(secondPass(t)->clipper->jobCode, kJobSecondPassClipper) << t;
  }
  fillChainControls(base, *fw, g0, false);
  EXPECT_EQ(k.processingMode, 6);
  EXPECT_TRUE(twoOutputPasses(k));
  EXPECT_EQ(k.endDerivesOutputs, 0);

  // AM alone asks for the two passes too; mode 6 without FM or AM does not.
  for (const bool am : {true, false}) {
    BlockControls c{};
    c.processingMode = 6;
    c.amOn = am ? 1 : 0;
    EXPECT_EQ(twoOutputPasses(c), am);
  }
  fw->stopWorkers.store(1);
  fw.reset();
  base.settings = nullptr;
}

// The same switch through the chain: an instance whose second-pass
// clippers wait for the switch gives, block by block, the bits of one built
// with them, which runs one pass until the preparation and two after it.
// Run without the hold, the block would take two passes, the second
// through the unprepared clipper.
TEST(StagePreparation, ALiveSwitchToTwoPassesGivesTheBitsOfAnEagerChain) {
  chain_test::FftSetups ffts;
  WindowSet windows{};
  allocThreadBuffers(&windows, false);
  struct Instance {
    explicit Instance(bool deferred) {
      base.settings = &record;
      if (deferred) {
        DeferredBuffers scope;
        fw = std::make_unique<FrameWork>(false, 1);
      } else {
        fw = std::make_unique<FrameWork>(false, 1);
      }
      record.PARAM_FM_Enabled = 1;
      record.PARAM_DSO_WinampOutput = 5;
      prepareSwitchedOnStages(base, *fw);
    }
    ~Instance() {
      fw->stopChains();
      base.settings = nullptr;
    }
    // One block on thread 0 (`forceMode`: that processing mode whatever
    // the controls say); returns the main buffer, output C and its flag.
    std::vector<float> run(const FrameGeometry& g0, int32_t b, int32_t forceMode = -1) {
      fillChainControls(base, *fw, g0, false);
      ChainHost& host = *fw->chains;
      if (forceMode >= 0) {
        host.stages->controls.processingMode = forceMode;
        host.stages->controls.endDerivesOutputs = 0;
      }
      std::vector<float> x(2 * kRow, 0.0f);
      for (int32_t i = 0; i < 4096; ++i) {
        x[i] = 90000.0f * std::sin(0.02f * float(i + 2048 * b));
        x[kRow + i] = 70000.0f * std::sin(0.031f * float(i + 2048 * b));
      }
      chain_test::BlockOutputs o;
      std::fill(o.outC.begin(), o.outC.end(), 0.0f);
      ChainBlock block = o.blockFor(x.data());
      const int32_t slot = b % 8;
      host.dispatchSettings(slot);
      BlockOrder& order = fw->blockOrder;
      order.threadSlot[0] = slot;
      const int32_t counts[4] = {2, 2, 2, 2};
      order.signalStage(0, 1, 0);
      order.waitStage(0, 2, 2, 0);
      order.signalStage(0, 3, 0);
      host.prepareBlock(0, g0, &pool, 2, counts);
      host.frontEnd(0, g0, 2, block);
      host.mainChain(0, g0, 2, block);
      order.signalStage(0, kMarkFinished, 1);
      order.signalStage(0, kMarkFinished, 0);
      x.insert(x.end(), o.outC.begin(), o.outC.end());
      x.push_back(o.flagC);
      return x;
    }
    ProcessingSettings record{};
    CommonBase base;
    std::unique_ptr<FrameWork> fw;
    ScratchPool pool;
  };
  FrameGeometry g0{};
  g0.windows = &windows;
  g0.update(4096, 2048, 12, 48000.0f);
  {
    // On the heap: each holds a whole settings record.
    auto lateOne = std::make_unique<Instance>(true), eagerOne = std::make_unique<Instance>(false);
    auto unheldOne = std::make_unique<Instance>(true);
    Instance &late = *lateOne, &eager = *eagerOne, &unheld = *unheldOne;
    // Block 0: one pass everywhere. Then the live switch; block 1 comes
    // before the supervisor's round: the eager instance still runs one pass
    // (the switch, as the late one sees it, is not yet in force).
    EXPECT_EQ(late.run(g0, 0), eager.run(g0, 0));
    unheld.run(g0, 0);
    late.record.PARAM_DSO_WinampOutput = unheld.record.PARAM_DSO_WinampOutput = 6;
    const std::vector<float> held = late.run(g0, 1);
    EXPECT_EQ(held, eager.run(g0, 1));
    // The control: the same block run with two passes (through the
    // unprepared clipper) is another output, which the comparison would see.
    EXPECT_NE(unheld.run(g0, 1, 6), held);
    // The round, then two passes on both.
    prepareSwitchedOnStages(late.base, *late.fw);
    eager.record.PARAM_DSO_WinampOutput = 6;
    for (int32_t b = 2; b < 4; ++b) {
      EXPECT_EQ(late.run(g0, b), eager.run(g0, b)) << "block " << b;
    }
  }
  freeWindowSet(&windows);
}

}  // namespace

}  // namespace quillon
