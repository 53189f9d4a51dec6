#include "mpx_ip/tessel_encoder.h"

#include <cstdlib>
#include <ctime>

#include "mpx_ip/audio_source.h"
#include "mpx_ip/encoder_cycle.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

TesselEncoderController::TesselEncoderController(TesselConfig& config)
    : sender(config), config(config) {}

TesselEncoderController::~TesselEncoderController() = default;

TesselHandle::TesselHandle() = default;

TesselHandle::~TesselHandle() {
  destroyTesselConfiguration(*this);
}

void createTesselEncoder(TesselHandle& handle, const char*, LogCallback*, void*, int32_t cpuMask) {
  handle.config = std::make_unique<TesselConfig>();
  handle.config->loggerCpuMask = cpuMask;
  handle.config->codecCpuMask = static_cast<uint32_t>(cpuMask);
  for (StatusEvent& e : handle.config->statusEvents) e.kind.store(StatusEvent::kFree);
}

void startTesselEncoder(TesselHandle& handle, int32_t hostSampleRate) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  TesselConfig& config = *handle.config;
  config.hostSampleRate = hostSampleRate;
  handle.controller = std::make_unique<TesselEncoderController>(config);
  handle.source = std::make_unique<ExternalDemodulatedAudioSource>(&config.logger, hostSampleRate,
                                                                   config.codecSampleRate);
  handle.cycle = std::make_unique<EncoderCycle>(*handle.source, config, handle.controller->sender);
}

void destroyTesselConfiguration(TesselHandle& handle) {
  handle.cycle.reset();
  handle.source.reset();
  handle.controller.reset();
  handle.config.reset();
}

}  // namespace quillon
