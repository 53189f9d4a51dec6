#pragma once

// The contract between the chain and its stage objects: what one call of a
// stage gets and the base every stage derives from. It sits below the stage
// libraries (blocks, multiband, clipper, fm) so that each of them can build
// its stages without depending on the processing library that runs them.
// What only one kind of stage needs is not here: it is an argument of that
// kind's own methods (see the kind's interface class in its library).

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "dsp/block_controls.h"

namespace quillon {

struct BlockOrder;
struct ChannelRecord;
struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;

// Block order kept from inside an object (final clipper halves, the front
// end's hole filler): wait for `waitMark`, set `setMark`; lane 1 ordering
// starts with a copy of the lane-0 mark. A null order orders nothing.
struct StageBinding {
  BlockOrder* order = nullptr;
  int32_t thread = -1;
  int32_t waitMark = -1;
  int32_t setMark = -1;
  int32_t lane = 0;
};

// Everything one call of a stage object gets, whatever its kind. Rows are
// planar (kChannelRowStride floats apart), pairs interleaved (left, right).
struct StageCall {
  const FrameGeometry* geometry;
  // The workspace with the large spectrum block (AGC, de-essers, noise gate,
  // phase stages, ILDP ...), and one with a work buffer only (equalisers,
  // the highs and band helpers, spectral blocks).
  FftWorkspace* workspace;
  FftWorkspace* plainWorkspace;
  float* commonComp;
  float* staticBuffer;
  ChannelRecord* records;  // the chain's worker channels, for jobs split by channel
  int32_t workerChannels;
  ScratchPool* pool;
  float* in;         // the stage input (rows or pairs)
  float* out;        // the output; equal to `in` for work in place
  float* reference;  // the chain's reference copy, for a stage that works against it
  uint8_t pairs;     // 1: in and out hold n interleaved pairs
  int32_t n;
  int32_t channels;
  uint8_t* toggle;
  const BlockControls* controls;
  StageBinding binding;
  uint8_t difference;  // the stage listens to its own difference
};

// A stage object of the chain. Until the stage library that owns an object
// builds it, its slot holds this base (or the pass-through base of its kind),
// which passes the signal through unchanged, copying when input and output
// differ.
class ChainStage {
 public:
  ChainStage() = default;
  virtual ~ChainStage() = default;
  ChainStage(const ChainStage&) = delete;
  ChainStage& operator=(const ChainStage&) = delete;
  virtual void process(StageCall& call);

  // Large buffers a stage needs only while it runs. A stage built while a
  // `DeferredBuffers` scope is open on the thread may leave them to
  // prepare(): the settings side calls it, off the audio threads, once the
  // stage's switch is on, and until it has returned the chain treats the
  // stage as switched off. Elsewhere a stage has them from its constructor.
  // Safe from several settings threads; never call it on an audio thread.
  void prepare();
  bool ready() const { return ready_.load(std::memory_order_acquire) != 0; }

  uint8_t enable = 0;       // the first byte of its settings block
  uint8_t difference = 0;   // the second: difference listening
  float makeupGain = 1.0f;  // gain of scaled difference listening
  // The static gain the stage applied in its last run, published for the
  // AGC's gain prediction, which other blocks read while this one runs.
  std::atomic<float> staticGain{1.0f};
  int32_t placement = 0;     // place setting of movable blocks
  int32_t delaySamples = 0;  // delay the object adds to the signal
  std::atomic<uint8_t> blockFlag{
      0};  // the block's hear-buttons switch (multibands, legacy bass boost)
  // Per-sample gains an engine applied in its last call, one row per
  // channel kChannelRowStride floats apart; null when it keeps none.
  const float* gainRows = nullptr;
  // Per-sample detection bytes of its last block (1: the sample was found
  // clipped); null when it keeps none.
  const uint8_t* detection = nullptr;

 protected:
  // In a deferring stage's constructor: true when its buffers are left to
  // prepare() (a `DeferredBuffers` scope is open), false when the
  // constructor must allocate them itself.
  bool deferBuffers();
  // The deferred allocation, run once by prepare(); the state it leaves is
  // the one the constructor would have left.
  virtual void allocateBuffers() {}

 private:
  std::atomic<uint8_t> ready_{1};
};

// While one is alive on a thread, the stages built there that can defer
// their large buffers do (see ChainStage::prepare). Scopes nest.
class DeferredBuffers {
 public:
  DeferredBuffers();
  ~DeferredBuffers();
  DeferredBuffers(const DeferredBuffers&) = delete;
  DeferredBuffers& operator=(const DeferredBuffers&) = delete;
};

// The settings binding rewrites a stage's enable, difference and placement
// while the chain's workers read them: both sides go through these relaxed
// atomic accesses (a plain move on both machines).
template <typename T>
T stageField(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void setStageField(T& field, std::type_identity_t<T> value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Zeros the n samples of every channel row of `rows`.
void clearRows(float* rows, int32_t channels, int32_t n);

}  // namespace quillon
