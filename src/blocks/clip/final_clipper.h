#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"
#include "dsp/filter_design.h"
#include "dsp/processing_block.h"

namespace quillon {

class HighsRcFilter;
class CompositeFilter;
struct BlockOrder;
struct ChainJobTarget;
struct ChannelRecord;
struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;

// One call of the final clipper's process step (its arguments in their
// order): workspace records, worker records (record 1 serves channel 1),
// block geometry, block buffer, the two inputs (frames, channel c at
// kChannelRowStride c floats), the output, the flag handed to the engines,
// the channel count, the composite pass, the composite filter handed to the
// clip stages, simple mode, design slot 42 (with "Limit instead of clip"
// the limiter switch), the design/overlap pair, the lossy-compression
// enable, the block order with the thread index and the two marks, the
// history buffer and the intermodulation switch.
struct FinalClipperCall {
  const FftWorkspace* workspace = nullptr;  // a1
  ChannelRecord* records = nullptr;         // a2
  const FrameGeometry* geometry = nullptr;  // a3
  float* blockBuffer = nullptr;             // a4
  const float* inA = nullptr;               // a5
  const float* inB = nullptr;               // a6
  float* out = nullptr;                     // a7
  uint8_t peakSafe = 0;                     // a8
  int32_t channelCount = 1;                 // a9
  uint8_t compositePass = 0;                // a10
  CompositeFilter* composite = nullptr;     // a11
  uint8_t simpleMode = 0;                   // a12
  uint8_t limitSlot42 = 0;                  // a13
  int32_t designPair = 0;                   // a14
  uint8_t lossyEnable = 0;                  // a15
  BlockOrder* order = nullptr;              // a16: the FrameWork's block order
  int32_t threadIndex = -1;                 // a17
  int32_t waitMark = -1;                    // a18
  int32_t signalMark = -1;                  // a19
  int32_t historySelect = 0;                // a20
  uint8_t noImdProtection = 0;              // a21
  // The chain's worker switch for this block (channel 1 may be posted).
  uint8_t useWorkers = 1;
  // Scratch pool of the processing thread (the geometry's when null).
  ScratchPool* pool = nullptr;
  // "Oversample limiters": the output's inter-sample peaks held under the
  // ceiling as well (four times the rate).
  uint8_t truePeakHold = 0;
};

// A filter-design record with the word and flag the chain writes per call,
// on which an overlap block is built.
struct alignas(64) FilterDesignBlock {
  int32_t leading;
  uint8_t flag;
  int32_t slotIndex;
  alignas(64) FilterDesign design;

  // Builds one in `block` (storage of sizeof(FilterDesignBlock), 64-byte
  // aligned): toolkit defaults, then the word and flag 0, design order 12,
  // slot -1, changed, the 256 curve points cleared. Returns the block.
  static FilterDesignBlock* init(void* block);
  static FilterDesignBlock* create();
  static void destroy(FilterDesignBlock* block);
};

// Options the chain writes before every call of the clipper's process step,
// and the running values the step carries (values after reset).
struct FinalClipperOptions {
  uint8_t optionByte = 0;     // bit 0: DC limiting of the engines
  float carrierShare = 0.0f;  // pilot and RDS share of the composite
  int32_t meterCount = 0;
  float meterMinFirst[2] = {1.0f, 1.0f};
  float meterMinSecond[2] = {0.0f, 0.0f};
  int32_t meterCountSecond = 0;
  float meterMinThird[2] = {2.0f, 2.0f};
  float carriedGain[2] = {1.0f, 1.0f};
  uint8_t metering = 1;
  uint8_t refinement = 0;
  float refinementLevel = 1.0f;
  uint8_t preEmphasised = 0;
  uint8_t fullQuality = 0;
  uint8_t channel0OnlyCeiling = 0;
  float ceiling[2] = {1.0f, 1.0f};  // positive, negative
  uint8_t limitActive = 0;
  float limitFrequency = 0.0f;
  uint8_t processed = 0;
  uint8_t overlapFilterFlag = 0;
  int32_t designWord = 0;
  int32_t cpuLimitLevel = 0;
};

// The whole state of one final-clipper instance: its settings (live and
// built-in), two per-channel engines or one standalone engine, the optional
// worker part, the design and overlap blocks of its input filter and the
// per-bin spectral limit curve. Built once with its owner:
//  - each chain: job 40 with a worker part (variant 0) and job 45 (variant
//    1), both on the FrameWork's shared engine buffers;
//  - each FrameWork: job 42 with its own buffers (variant -1), and the
//    standalone clippers (job -1) of its stage blocks;
//  - the highs stage: one standalone clipper per band block.
// Makers of the per-channel engine drivers that a layer above provides
// (opaque here): a clipper with channel engines gets one driver per engine
// at construction and frees them with it. Unset: no drivers.
struct EngineDriverHooks {
  void* (*make)() = nullptr;
  void (*destroy)(void*) = nullptr;
};
extern EngineDriverHooks engineDriverHooks;

class FinalClipper : public ProcessingBlock {
 public:
  enum : int32_t {
    kNoJob = -1,
    kCopyAreaFloats = 16896,
    kMaxSpectralLimit = 8192 / 2 + 1,
  };

  // live: the chain's clipper settings (null: the built-in copy only);
  // workerPart: non-zero builds the worker part (job code + 1);
  // sharedBuffers: two {first, second} buffer pairs of the FrameWork, or
  // null for own buffers (one per engine, one for a standalone clipper).
  FinalClipper(const ClipperSettings* live, int32_t jobCode, int32_t workerPart, uint8_t standalone,
               float* const* sharedBuffers, int32_t variant, const FftWorkspace* first = nullptr,
               const FftWorkspace* second = nullptr);
  ~FinalClipper() override;
  // Zeroed storage: copyAreas and spectralLimit start at zero without being
  // written, so their pages stay unfaulted until used.
  static void* operator new(size_t size);
  static void operator delete(void* block);
  static void* operator new(size_t, void*) = delete;
  FinalClipper(const FinalClipper&) = delete;
  FinalClipper& operator=(const FinalClipper&) = delete;

  // Base reset, the per-call options and running values to their reset
  // values, the meter-restart flags set, the base worker flag set.
  void reset() override;

  // The settings this call reads (live unless it asks for the built-in
  // copy).
  const ClipperSettings* settingsForCall() const {
    return selectClipperSettings(liveSettings, &defaultSettings);
  }

  // Order of both channel engines (else of the standalone engine), then of
  // the clipper.
  void setOrder(int32_t order);

  // The per-block step (defined with the engine, src/clipper/engine): every
  // channel of the block brought under the ceiling by its engine (channel 1
  // as the worker job of jobCode when the chain allows it), the clip stages
  // of a composite pass, the output refinement, the sanitised output and
  // the meters. Returns false when the block passed through unclipped (a
  // scratch claim failed or the frame size is unusable).
  bool process(const FinalClipperCall& call);
  // The worker's half: channel c's engine on the recorded block (with
  // `tailPhase` set, only the tail its drive part left).
  void runWorkerJob(int32_t c);
  // Channel c's engine in two parts, for the clip stages that run their own
  // steps in between: the drive part (true: the tail is still to run) and
  // the tail, which writes the channel's output. Both parts in turn give
  // the bits of one runWorkerJob. The drive part reads `frame` and `peak`
  // (null: the call's work areas A and B) and gives the energy its level
  // ratio is taken against. With `side` (the block's side spectrum, 2^order
  // + 2 floats) the drive section limits it as it limits the channel's own
  // spectrum and raises the channel's limit floor from it; it is left
  // holding the side's limit spectrum.
  bool runDrivePart(int32_t c, const float* frame = nullptr, const float* peak = nullptr,
                    float* energy = nullptr, float* side = nullptr);
  void runTailPart(int32_t c);

  // One 256-point frame pass per channel limiting `signal` to `reference`
  // (channel c at kChannelRowStride c floats), then every sample outside
  // (-4e8, 4e8) or NaN set to 0. Nothing but the binding below order 10.
  void limitFramesToReference(const FftWorkspace* ws, ChannelRecord* records, int32_t order,
                              float* work, float* signal, float* reference, int32_t channels,
                              bool altLimit);
  // The cascade filters other blocks run on their own buffers with this
  // clipper (built on a fixed settings copy): limitFramesToReference with the
  // caller's channel count and limit switch. The brilliance block passes one
  // channel, the three-bin limit on its first pass and the per-bin limit on
  // its filter-strength pass.
  void runCascadeFilters(const FftWorkspace* ws, ChannelRecord* channelRecords, int32_t order,
                         float* work, float* signal, float* reference, int32_t channels,
                         uint8_t altLimit) {
    limitFramesToReference(ws, channelRecords, order, work, signal, reference, channels,
                           altLimit != 0);
  }

  FinalClipperOptions options;
  ClipEngine* channelEngine[2] = {};
  void* engineDrivers[2] = {};
  float* engineBuffer[2][2] = {};
  ClipWorkerPart* workerPart = nullptr;
  ClipEngineBase* standaloneEngine = nullptr;
  float* workArea[3] = {};
  float* refinementBuffer = nullptr;
  float copyAreas[2][kCopyAreaFloats];
  float lastOutputGain[2] = {1.0f, 1.0f};
  // The output gains for the clipper's gain bar (relaxed), channel 0 for
  // both on one channel; every metered call sets `shownFresh` and the
  // reader clears it.
  std::atomic<float> shownGain[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> shownFresh{0};
  // The bass clip meter (relaxed): per channel the lowest bass clip
  // threshold T' of the engines and the lowest kick-raised threshold since
  // the meters were restarted; `shownBassFresh` is set by every metered
  // call whose engines ran, and the reader clears it and asks for the
  // restart through `bassMeterRestart`, which the next call serves.
  std::atomic<float> shownBassThreshold[2] = {1.0f, 1.0f};
  std::atomic<float> shownRaisedThreshold[2] = {0.0f, 0.0f};
  std::atomic<uint8_t> shownBassFresh{0};
  std::atomic<uint8_t> bassMeterRestart{0};
  int32_t windowDesign[2] = {-1, -1};  // frame size and half of the last window design
  float* blockBuffer = nullptr;
  uint8_t driverFlag = 0;
  uint8_t meterRestart[2] = {1, 1};
  ChannelRecord* chainSlot = nullptr;
  int32_t jobCode;
  // Key of the last spectral-limit rebuild.
  uint8_t rebuildZarDefaults = 0;
  float rebuildRate = -1.0f;
  int32_t rebuildCounters[2] = {-1, -1};
  int32_t rebuildFrameSize = -1;
  uint8_t curveRebuilt[2] = {1, 1};  // per channel driver: the limit changed since its last call
  float spectralLimit[kMaxSpectralLimit];
  FilterDesignBlock* designBlocks[2] = {};
  HighsRcFilter* overlapBlocks[2] = {};
  int32_t variant;
  const ClipperSettings* liveSettings;
  ClipperSettings defaultSettings;
  ChannelRecord* records = nullptr;  // kept by limitFramesToReference
  // The worker's entry (set by the stage that owns the clipper); null runs
  // every channel on the calling thread.
  ChainJobTarget* jobTarget = nullptr;
  // Recorded by process for the worker: the frame geometry's window, size
  // and rate of the current call and the vector-form switch.
  const float* callEnvelope = nullptr;
  int32_t callSize = 0;
  int32_t callHop = 0;
  float callRate = 48000.0f;
  uint8_t callFast = 1;
  int32_t callThread = -1;  // the block order's thread index (-1: no order)
  // The pre-limiter values the engines took in the last call, for the
  // pre-limiter display: `changed` is set whenever they change (the display
  // takes it back).
  struct PreLimiterRecord {
    std::atomic<uint8_t> changed{1};
    uint8_t on = 0;
    int32_t bands = 0;
    float levels[2] = {};
    float smoothing = 0.0f;
    uint8_t flags[4] = {};
    float tones[2] = {};
  } preLimiter;
  // Passes each channel's engine ran in the last call (0: copied unchanged).
  int32_t lastPasses[2] = {};
  // Per channel: its drive part ran and its tail is still to run.
  uint8_t tailPending[2] = {};
  uint8_t tailPhase = 0;
  // The call may hand channel 1 to the chain's worker.
  uint8_t callWorkers = 0;
  ChannelRecord* callRecords = nullptr;
};

// Binds a block to a shared FFT workspace.
void bindBlockWorkspace(ProcessingBlock* block, const FftWorkspace* ws);

// Raises bins 1 .. n-1 of a (v, v) pair spectrum where the third or fifth
// harmonic of a lower bin would mask them (the lower bins read first).
void applyHarmonicFloor(float* spectrum, int32_t n);

}  // namespace quillon
