#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Base of every stateful processing object of the chain: a frame geometry
// (power-of-two size with its masks, hop, block length), pointers into the
// processing thread's shared FFT workspace (bound before each run, never
// owned), the per-run worker flag, and a one-block-latency output ring for
// blocks run sample by sample. Objects are 64-byte aligned: `new` takes the
// memory from alignedAllocOrDie and `delete` frees it through the word before
// the object.
class ProcessingBlock {
 public:
  ProcessingBlock();
  virtual ~ProcessingBlock() = default;
  // Clears outputValid, pendingCount, pendingAux and framePosition.
  virtual void reset();
  // Stores the finished input block into outputRing (whole stereo frames).
  virtual void storeHistory();

  // A reset override that only forwards to the base.
  void resetForward() { ProcessingBlock::reset(); }
  // sizeLog2, blockSize and its masks; nothing else.
  void setSizeLog2(int32_t n);
  // Sample-by-sample run: appends *sample to `input`; a full block is stored
  // through storeHistory (the first one is replaced by silence); *sample is
  // replaced by the ring value one block later.
  void pushSample(float* sample);

  static void* operator new(size_t size);
  static void operator delete(void* block);
  // Construction in storage the owner allocated (and frees).
  static void* operator new(size_t, void* storage) { return storage; }
  static void operator delete(void*, void*) {}

  int32_t workLength;
  float sampleRate;
  int32_t hopShift;
  int32_t overlapLength;
  int32_t blockLength;
  int32_t fillPosition;
  float lastOutput[2];
  bool primed;
  bool stateFlag;
  int32_t pendingCount;
  int32_t pendingAux;
  int32_t sizeLog2;
  bool useWorkers;
  float* fftWork;
  float* channelWork[2];
  float* spectrumA;
  float* spectrumB;
  float* workspaceBlock;
  int32_t blockSize;
  int32_t hop;
  int32_t blockMask;
  int32_t halfSize;
  int32_t halfMask;
  int32_t ringLength;
  bool outputValid;
  int32_t framePairs;
  int32_t framePosition;
  float* input;
  float* outputRing;
  float* buffers[4];
  int32_t ringWrite;
  int32_t ringRead;
  int32_t readStep;
  int32_t stateWords[2];
};

inline void runBlockPerSample(ProcessingBlock* block, float* sample) { block->pushSample(sample); }

}  // namespace quillon
