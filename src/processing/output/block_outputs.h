#pragma once

#include <cstdint>

namespace quillon {

struct FrameWork;
class ProcessingThread;
struct CollectThread;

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

// The FM output filters follow the instance's high-tilt correction: its
// switch turns them on and its RC is the first filter's, which the second
// FM output then carries as well (no setting gives the second filter a
// value of its own). Read from the settings record once per block; without
// a record the path keeps the values it holds.
void takeOutputFilterSettings(CollectThread& owner);

}  // namespace quillon
