#pragma once

#include <cstdint>

struct FrameWork;
class ProcessingThread;

// Which further output paths the chain produced for a block.
struct ChainOutputs {
  bool pathA;  // second output path in prepared buffer 2
  bool pathB;  // third output path in prepared buffer 3
};

// Renders the block's output paths into the thread's output channel
// buffers, the FM path first (its encoder feed keeps block order): the FM
// path when the routing asks for ring 0, then the programme output and the
// third path, each from its own chain output or else the main block.
void renderBlockOutputs(FrameWork* fw, ProcessingThread* t, ChainOutputs produced);
