#include "processing/output/self_test_hooks.h"

#include <algorithm>

#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"
#include "processing/self_test.h"

namespace quillon {

namespace {

// Block-order marks of the self-test, after the block's start (see BlockMark):
constexpr int32_t kMarkSelfTest = 4;      // the running analysis of the input blocks
constexpr int32_t kMarkSelfTestDone = 5;  // set when the block has left the analysis

// The path's object, made once whichever thread gets there first.
SelfTest* selfTestFor(CollectThread& owner) {
  SelfTest* test = owner.selfTest.load(std::memory_order_acquire);
  if (test) return test;
  SelfTest* made = new SelfTest(owner.selfTestControl, owner.instanceFolder);
  if (owner.selfTest.compare_exchange_strong(test, made, std::memory_order_acq_rel)) return made;
  delete made;
  return test;
}

// The analysis window: that of the geometry whose FFT order is the raw
// block's (G3, else G0), if any.
const float* analysisWindow(const ProcessingThread* t) {
  const FrameGeometry* g = t->geometry;
  for (int32_t k : {kG3, kG0}) {
    const bool fits = g[k].order == g[kG2].order && g[k].size == (1 << g[k].order);
    if (fits && g[k].windows) return g[k].windows->first;
  }
  return nullptr;
}

}  // namespace

void selfTestBlock(FrameWork* fw, ProcessingThread* t) {
  CollectThread& owner = *t->owner;
  SelfTestControl* control = owner.selfTestControl;
  if (!control) return;
  const bool check = control->check.load(std::memory_order_relaxed) != 0;
  if (!check) {
    if (control->send.load(std::memory_order_relaxed)) selfTestFor(owner);
    if (SelfTest* test = owner.selfTest.load(std::memory_order_acquire)) test->paused.store(true);
    return;
  }
  fw->blockOrder.waitStage(t->slot, kMarkSelfTest, kMarkSelfTest, 0);
  SelfTest* test = selfTestFor(owner);
  test->analyseBlock(t->geometry[kG2], analysisWindow(t), std::min(t->geometryCopy.channels[0], 2),
                     t->channelBuffers[kInputA]);
  fw->blockOrder.signalStage(t->slot, kMarkSelfTestDone, 0);
}

}  // namespace quillon
