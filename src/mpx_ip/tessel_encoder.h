#pragma once

#include <cstdint>
#include <memory>

#include "mpx_ip/transport/trp_sender.h"

namespace quillon {

struct TesselConfig;
class ExternalDemodulatedAudioSource;
class EncoderCycle;

// The encoder controller: carries the transport.
class TesselEncoderController {
 public:
  explicit TesselEncoderController(TesselConfig& config);
  ~TesselEncoderController();
  TRPSender sender;
  TesselConfig& config;
};

// What the host keeps of one encoder: the configuration record, the
// controller with the transport and the audio source with its encoder
// thread. Torn down in the reverse order: source (the encoder thread
// first), controller, record.
struct TesselHandle {
  std::unique_ptr<TesselConfig> config;
  std::unique_ptr<TesselEncoderController> controller;
  std::unique_ptr<ExternalDemodulatedAudioSource> source;
  std::unique_ptr<EncoderCycle> cycle;

  TesselHandle();
  ~TesselHandle();
  TesselHandle(const TesselHandle&) = delete;
  TesselHandle& operator=(const TesselHandle&) = delete;
};

// Builds the configuration record with its defaults and logger; the CPU
// mask (low 32 bits) pins the codec's threads. The log folder and callback
// are not used yet (the codec log goes to standard error when flushed).
using LogCallback = void(int32_t level, const char* text);
void createTesselEncoder(TesselHandle& handle, const char* logFolder, LogCallback* callback,
                         void* unused, int32_t cpuMask);
// The controller, the audio source and its encoder thread, in that order.
void startTesselEncoder(TesselHandle& handle, int32_t hostSampleRate);
void destroyTesselConfiguration(TesselHandle& handle);

}  // namespace quillon
