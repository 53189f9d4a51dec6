/*
 * Passes a block through the base stage, then waits on lane 0, copies its mark to lane 1 and waits
 * there; processMpx skips the ordering.
 */
#include "clipper/clipper_stage.h"

#include "runtime/block_order.h"

namespace quillon {

void ClipperStage::process(StageCall& call) {
  ChainStage::process(call);
  const StageBinding& b = call.binding;
  if (!b.order || b.waitMark < 0) return;
  b.order->waitStage(b.thread, b.waitMark, b.setMark, 0);
  b.order->copyStage(b.thread, 0, 1);
  b.order->waitStage(b.thread, b.waitMark, b.setMark, 1);
}

void ClipperStage::processMpx(StageCall& call) { ChainStage::process(call); }

}  // namespace quillon
