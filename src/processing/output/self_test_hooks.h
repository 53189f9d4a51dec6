#pragma once

namespace quillon {

struct FrameWork;
class ProcessingThread;

// The block's part of the automatic self-test, before its input is
// prepared: makes the path's self-test object when sending or checking
// starts, and, while checking, analyses the block's raw input in block
// order.
void selfTestBlock(FrameWork* fw, ProcessingThread* t);

}  // namespace quillon
