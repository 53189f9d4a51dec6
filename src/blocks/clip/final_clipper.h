#pragma once

#include <cstdint>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"
#include "dsp/filter_design.h"
#include "dsp/processing_block.h"

namespace quillon {

class HighsRcFilter;
struct ChannelRecord;
struct FftWorkspace;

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

  // One 256-point frame pass per channel limiting `signal` to `reference`
  // (channel c at kChannelRowStride c floats), then every sample outside
  // (-4e8, 4e8) or NaN set to 0. Nothing but the binding below order 10.
  void limitFramesToReference(const FftWorkspace* ws, ChannelRecord* records, int32_t order,
                              float* work, float* signal, float* reference, int32_t channels,
                              bool altLimit);

  FinalClipperOptions options;
  ClipEngine* channelEngine[2] = {};
  float* engineBuffer[2][2] = {};
  ClipWorkerPart* workerPart = nullptr;
  ClipEngineBase* standaloneEngine = nullptr;
  float* workArea[3] = {};
  float* refinementBuffer = nullptr;
  float copyAreas[2][kCopyAreaFloats];
  float lastOutputGain[2] = {1.0f, 1.0f};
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
  float spectralLimit[kMaxSpectralLimit];
  FilterDesignBlock* designBlocks[2] = {};
  HighsRcFilter* overlapBlocks[2] = {};
  int32_t variant;
  const ClipperSettings* liveSettings;
  ClipperSettings defaultSettings;
  ChannelRecord* records = nullptr;  // kept by limitFramesToReference
};

// Binds a block to a shared FFT workspace.
void bindBlockWorkspace(ProcessingBlock* block, const FftWorkspace* ws);

// Raises bins 1 .. n-1 of a (v, v) pair spectrum where the third or fifth
// harmonic of a lower bin would mask them (the lower bins read first).
void applyHarmonicFloor(float* spectrum, int32_t n);

}  // namespace quillon
