#include "processing/chain/stage_preparation.h"

#include "processing/chain/chain_host.h"
#include "processing/chain/chain_steps.h"
#include "processing/chain/processing_chain.h"

namespace quillon {

namespace {

// The stage a step runs, null for taps, chain-local objects and empty slots.
const ChainStage* stageOf(const ChainStages& stages, const ChainStep& step) {
  if (step.work == kWorkTap || step.work == kWorkTapPair) return nullptr;
  if (step.slot < 0 || step.slot >= kSlotCount) return nullptr;
  return stages.slots[step.slot];
}

// Multiband 1 and 2 run under steps that are always on: their switches are
// block controls.
uint8_t* multibandSwitch(BlockControls& controls, int32_t slot) {
  if (slot == kSlotMultiband1) return &controls.multiband1On;
  if (slot == kSlotMultiband2) return &controls.multiband2On;
  return nullptr;
}

// Whether the settings switch on a stage run under always-on steps: the
// multibands by their block controls; the MPX power controller by its final
// pass, the one user of its display history, and a KORB place by its bands,
// the users of its display (both run without them until prepared); any other
// whenever its step is reached.
bool alwaysOnStageWanted(const ChainSettings& wanted, int32_t slot) {
  const BlockControls& c = wanted.controls;
  switch (slot) {
    case kSlotMultiband1:
      return c.multiband1On != 0;
    case kSlotMultiband2:
      return c.multiband2On != 0;
    case kSlotBs412:
      return c.bs412Final != 0;
    case kSlotKorb0:
    case kSlotKorb1:
    case kSlotKorb2:
      return wanted.enables[kEnKorb] != 0 || wanted.enables[kEnKorb2] != 0;
    default:
      return true;
  }
}

template <typename Visit>
void forEachStep(Visit visit) {
  for (int32_t k = 0; k < kFrontEndStepCount; ++k) visit(kFrontEndSteps[k]);
  for (int32_t k = 0; k < kMainStepCount; ++k) visit(kMainSteps[k]);
}

}  // namespace

void prepareWantedStages(ChainStages& stages, const ChainSettings& wanted) {
  forEachStep([&](const ChainStep& step) {
    const ChainStage* stage = stageOf(stages, step);
    if (!stage || stage->ready()) return;
    bool on = false;
    if (step.enable == kEnableOwn) {
      on = stageField(stage->enable) != 0;
    } else if (step.enable == kEnAlways) {
      on = alwaysOnStageWanted(wanted, step.slot);
    } else {
      on = wanted.enables[step.enable] != 0;
    }
    if (on) stages.slots[step.slot]->prepare();
  });
  // The KORB equaliser's compressor at the place that runs, once the
  // equaliser is on: the chain reaches it from the KORB step, not a step of
  // its own.
  const int32_t place = wanted.controls.korbPlace;
  if (wanted.enables[kEnKorbEq] && place >= 0 && place < 3)
    if (ChainStage* engine = stages.slots[kSlotKorbEngine0 + 3 * place]) engine->prepare();
  // Stages the chain runs outside the steps, on their own byte.
  for (ChainStage* stage : stages.slots)
    if (stage && !stage->ready() && stageField(stage->enable)) stage->prepare();
  // The output passes' shared clipper, when the engine's settings ask for it.
  ChainStage* shared = stages.slots[kSlotSharedClipper];
  if (shared && stages.useSharedClipper) shared->prepare();
}

void holdUnpreparedStages(ChainSettings& settings, const ChainStages& stages) {
  BlockControls& c = settings.controls;
  forEachStep([&](const ChainStep& step) {
    const ChainStage* stage = stageOf(stages, step);
    if (!stage || stage->ready()) return;
    if (uint8_t* sw = multibandSwitch(c, step.slot)) {
      // Parallel and combined work need both multibands.
      *sw = 0;
      c.parallelOn = c.combineOn = 0;
    } else if (step.enable != kEnableOwn && step.enable != kEnAlways) {
      settings.enables[step.enable] = 0;
    }
    // A step on the stage's own byte checks readiness as it runs.
  });
  // The KORB equaliser waits for its place's compressor.
  const int32_t place = c.korbPlace;
  const ChainStage* engine =
      place >= 0 && place < 3 ? stages.slots[kSlotKorbEngine0 + 3 * place] : nullptr;
  if (engine && !engine->ready()) settings.enables[kEnKorbEq] = 0;
}

bool twoOutputPasses(const BlockControls& k) {
  const bool fa = k.fmOn || k.amOn;
  const int32_t m = k.processingMode;
  return fa && (m == 6 || ((m == 4 || m == 5) && k.secondPass));
}

namespace {

template <typename Visit>
void forEachSecondPassClipper(const ChainHost& host, Visit visit) {
  const int32_t built = host.chainCount.load(std::memory_order_acquire);
  for (int32_t t = 0; t < built && t < kNormalSlots; ++t) {
    ProcessingChain* chain = host.normal[t];
    if (chain && chain->local[kLocalSecondPassClipper])
      visit(*chain->local[kLocalSecondPassClipper]);
  }
}

}  // namespace

void prepareSecondPassClippers(ChainHost& host) {
  forEachSecondPassClipper(host, [](ChainStage& clipper) { clipper.prepare(); });
}

void holdUnpreparedPasses(BlockControls& controls, int32_t previousMode, const ChainHost& host) {
  if (!twoOutputPasses(controls)) return;
  bool ready = true;
  forEachSecondPassClipper(host, [&](ChainStage& clipper) { ready = ready && clipper.ready(); });
  if (ready) return;
  controls.processingMode = previousMode;
  controls.secondPass = 0;
  // The previous block ran one pass; a first block has no previous mode and
  // runs the one-pass form of FM or AM.
  if (twoOutputPasses(controls)) controls.processingMode = 5;
  controls.endDerivesOutputs = controls.bs412B && controls.processingMode != 6;
}

}  // namespace quillon
