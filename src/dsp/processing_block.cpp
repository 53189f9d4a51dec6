/*
 * Delays a stream by one block, sample by sample: pushSample gathers interleaved stereo values in
 * input, has storeHistory copy each full block into outputRing, and returns the value at the read
 * position. The buffers start out null and must be attached before the first push.
 */
#include "dsp/processing_block.h"

#include <algorithm>

#include "dsp/aligned.h"

namespace quillon {

// The ring is two slots longer than a block, because a block is stored before the last value of
// the previous one is read. Reading starts in the last slot and wraps to 0 once the first block is
// stored.
ProcessingBlock::ProcessingBlock()
    : workLength(14272),
      sampleRate(0.0f),
      hopShift(0),
      overlapLength(12288),
      blockLength(14336),
      fillPosition(0),
      lastOutput{0.0f, 0.0f},
      primed(false),
      stateFlag(false),
      pendingCount(0),
      pendingAux(0),
      sizeLog2(13),
      useWorkers(false),
      fftWork(nullptr),
      channelWork{nullptr, nullptr},
      spectrumA(nullptr),
      spectrumB(nullptr),
      workspaceBlock(nullptr),
      blockSize(8192),
      hop(1024),
      blockMask(8191),
      halfSize(4096),
      halfMask(4095),
      ringLength(14338),
      outputValid(false),
      framePairs(0),
      framePosition(0),
      input(nullptr),
      outputRing(nullptr),
      buffers{nullptr, nullptr, nullptr, nullptr},
      ringWrite(0),
      ringRead(14337),
      readStep(0),
      stateWords{0, 0} {
  ProcessingBlock::reset();
}

// Ring, fill position and primed are left alone, so the delay runs on across a reset.
void ProcessingBlock::reset() {
  outputValid = false;
  pendingCount = 0;
  pendingAux = 0;
  framePosition = 0;
}

void ProcessingBlock::storeHistory() {
  const int32_t n = blockLength;
  if (n < 1) return;
  // An odd length is rounded up to whole stereo frames: 5 copies 6 values, which input must hold.
  const int32_t count = n + (n & 1);
  int32_t index = ringWrite;
  for (int32_t i = 0; i < count; i += 2) {
    outputRing[index] = input[i];
    if (++index == ringLength) index = 0;
    outputRing[index] = input[i + 1];
    if (++index == ringLength) index = 0;
  }
  ringWrite = index;
}

void ProcessingBlock::setSizeLog2(int32_t n) {
  sizeLog2 = n;
  // 2^n and 2^(n - 1) in 32 bits: a shift of 32 or more (undefined on an
  // int) gives 0, as the wrapped value does; the masks are one less.
  auto power = [](int32_t e) -> uint32_t { return e >= 0 && e < 32 ? uint32_t{1} << e : 0u; };
  // n = 13 gives 8,192 and 4,096; n = 0 gives size 1, half 0 and a halfMask of -1.
  const uint32_t size = power(n), half = power(n - 1);
  blockSize = static_cast<int32_t>(size);
  blockMask = static_cast<int32_t>(size - 1u);
  halfSize = static_cast<int32_t>(half);
  halfMask = static_cast<int32_t>(half - 1u);
}

void ProcessingBlock::pushSample(float* sample) {
  input[fillPosition++] = *sample;
  if (fillPosition >= blockLength) {
    if (!primed) {
      // The first block becomes silence. Only the lengths the block declares
      // are cleared, so a buffer sized to them is never overrun.
      std::fill(input, input + blockLength + (blockLength & 1), 0.0f);
      std::fill(outputRing, outputRing + ringLength, 0.0f);
      if (buffers[0]) std::fill(buffers[0], buffers[0] + 4 * blockSize, 0.0f);
      primed = true;
    }
    storeHistory();
    readStep = 1;
    fillPosition = 0;
  }
  *sample = outputRing[ringRead];
  // The step is 0 until the first block is stored, which holds the read position still.
  ringRead += readStep;
  if (ringRead >= ringLength) ringRead = 0;
}

void* ProcessingBlock::operator new(size_t size) { return alignedAllocOrDie(size); }

// Only for objects from the allocating new; those built in an owner's storage need an explicit
// destructor call.
void ProcessingBlock::operator delete(void* block) { alignedFree(block); }

}  // namespace quillon
