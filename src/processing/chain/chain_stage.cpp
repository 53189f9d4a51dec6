/*
 * Supplies the pass-through behaviour a chain slot has by default and builds the stage objects and
 * emphasis filters of one path. buildChainStages walks the slot numbers, asks buildOf how each is
 * made, and fills it with a plain copying stage or with one that also takes part in the block
 * order. The ChainStages object owns what it holds and deletes it at the end. The noise generator
 * keeps no state of its own; its caller passes that in.
 */
#include "processing/chain/chain_stage.h"

#include <cstring>

#include "dsp/fft_block.h"
#include "dsp/highs_rc.h"
#include "processing/frame_work.h"

// A generate call has no input to copy, so its rows become silence. Otherwise a missing buffer, or
// output equal to input, leaves nothing to do. Pairs are one run of 2 n floats; rows are n floats
// per channel, kChannelRowStride apart, and the rest of each row stays untouched.
void ChainStage::process(StageCall& call) {
  if (call.operation == kOpGenerate && call.out) {
    for (int32_t c = 0; c < call.channels; ++c) {
      std::memset(call.out + c * kChannelRowStride, 0, sizeof(float) * static_cast<size_t>(call.n));
    }
    return;
  }
  if (!call.in || !call.out || call.in == call.out) return;
  if (call.pairs) {
    std::memmove(call.out, call.in, sizeof(float) * 2 * static_cast<size_t>(call.n));
    return;
  }
  for (int32_t c = 0; c < call.channels; ++c) {
    std::memmove(call.out + c * kChannelRowStride, call.in + c * kChannelRowStride,
                 sizeof(float) * static_cast<size_t>(call.n));
  }
}

// The copy comes first, so the output is written before the block order moves on. The same two
// marks then go through stage 0 and stage 1, with copyStage between them. A binding without a
// framework or with a negative wait mark skips the ordering.
void PassThroughClipper::process(StageCall& call) {
  ChainStage::process(call);
  const StageBinding& b = call.binding;
  if (!b.framework || b.waitMark < 0) return;
  BlockOrder& order = b.framework->blockOrder;
  order.waitStage(b.thread, b.waitMark, b.setMark, 0);
  order.copyStage(b.thread, 0, 1);
  order.waitStage(b.thread, b.waitMark, b.setMark, 1);
}

ChainStages::ChainStages(bool lowLatencyPath) : lowLatency(lowLatencyPath) {
  for (int32_t k = 0; k < kOverlapCount; ++k) {
    // The filters get the address of a choice inside this object, so it must stay where it was
    // built.
    const bool pre = k <= kO4;
    const bool emphasis = k == kO1 || k == kO4 || k == kO5 || k == kO6;
    overlaps[k] = new HighsRcFilter(emphasis ? HighsRcFilter::kEmphasis : HighsRcFilter::kDeemphasis,
                                    pre ? &preEmphasis.choice : &endEmphasis.choice);
  }
  for (int32_t k = 0; k < 4; ++k) {
    HighsRcFilter* f = new HighsRcFilter(k % 2 ? HighsRcFilter::kDeemphasis : HighsRcFilter::kEmphasis, nullptr);
    f->rcMode = 1;
    multibandEmphasis[k] = f;
  }
}

ChainStages::~ChainStages() {
  deleteEach(overlaps);
  deleteEach(multibandEmphasis);
  deleteEach(slots);
}

void ChainStages::install(StageSlot slot, ChainStage* object) {
  delete slots[slot];
  slots[slot] = object;
}

namespace {

enum SlotKind : uint8_t { kPlain, kClipper };

struct SlotBuild {
  StageSlot slot;
  uint8_t normalOnly;
  SlotKind kind;
};

// Slots whose objects differ from the plain pass-through or exist only on
// the normal path; every other slot gets a plain object.
constexpr SlotBuild kSpecialSlots[] = {
    {kSlotDelossifier, 1, kPlain},      {kSlotPhaseImpulse, 1, kPlain},
    {kSlotFrontClipper, 1, kClipper},   {kSlotPhaseRotator, 1, kPlain},
    {kSlotBandBlock, 1, kPlain},        {kSlotBassHarmonics, 1, kPlain},
    {kSlotBassHarmonicsTwin, 1, kPlain}, {kSlotBassBoost, 1, kPlain},
    {kSlotBassBoostTwin, 1, kPlain},
    {kSlotLateClipper, 1, kClipper},    {kSlotLegacyBassBoost, 1, kPlain},
    {kSlotBassClipper, 1, kPlain},      {kSlotFftLp2, 1, kPlain},
    {kSlotFftLp3, 1, kPlain},           {kSlotBs412, 1, kPlain},
    {kSlotIldp, 1, kPlain},             {kSlotFcPre, 1, kPlain},
    {kSlotSharedClipper, 0, kClipper},  {kSlotIcn3, 1, kClipper},
    {kSlotMpxClipper, 1, kPlain},
    {kSlotMicClipper, 1, kClipper},
};

SlotBuild buildOf(int32_t slot) {
  for (const SlotBuild& b : kSpecialSlots) {
    if (b.slot == slot) return b;
  }
  return {static_cast<StageSlot>(slot), 0, kPlain};
}

}  // namespace

ChainStages* buildChainStages(FrameWork& framework) {
  auto* stages = new ChainStages(framework.lowLatency);
  for (int32_t s = 0; s < kSlotCount; ++s) {
    const SlotBuild b = buildOf(s);
    // On the low-latency path such a slot stays empty.
    if (b.normalOnly && framework.lowLatency) continue;
    stages->slots[s] = b.kind == kClipper ? new PassThroughClipper() : new ChainStage();
  }
  return stages;
}

// The state wraps modulo 2^32, and bits 8 to 23 give 0 to 65535, so the result lies between 0 and
// about 1e-9 and is never negative. From state 0 the next state is 12345, u is 48 and the noise
// about 7.3e-13.
float nextDenormalNoise(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  const uint32_t u = (*state >> 8) & 0xFFFFu;
  return static_cast<float>(u) * 1.5258789e-14f;
}
