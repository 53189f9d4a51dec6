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

TesselHandle::~TesselHandle() { destroyTesselConfiguration(*this); }

void createTesselEncoder(TesselHandle& handle, const char* logFolder, LogCallback* callback, void*,
                         int32_t cpuMask) {
  handle.config = std::make_unique<TesselConfig>();
  TesselConfig& config = *handle.config;
  config.loggerCpuMask = cpuMask;
  config.codecCpuMask = static_cast<uint32_t>(cpuMask);
  for (StatusEvent& e : config.statusEvents) e.kind.store(StatusEvent::kFree);
  config.status = std::make_shared<TesselStatus>(&config);
  // The sinks: the host's callback alone; or standard output and the
  // tracer, with syslog when there is no folder and the tracer's file sink
  // when there is one.
  using namespace TesselLogger;
  TesselLogger::Logger& logger = config.logger;
  logger.enabled.store(false);
  if (callback) {
    logger.addSink(std::make_shared<CallbackLogSink>(
        [](void* c, int32_t level, const char* text) {
          reinterpret_cast<LogCallback*>(c)(level, text);
        },
        reinterpret_cast<void*>(callback)));
  } else {
    auto tracer = std::make_shared<LogTracer>();
    if (logFolder) {
      auto file = std::make_shared<FileLogSink>(
          logFolder, static_cast<int64_t>(config.logFolderLimitMiB) * 1048576);
      file->minLevel = kTrace;
      tracer->sinks.push_back(file);
    } else {
      auto sys = std::make_shared<SysLogSink>();
      sys->minLevel = kInfo;
      logger.addSink(sys);
    }
    auto out = std::make_shared<StdoutLogSink>();
    out->minLevel = kInfo;
    logger.addSink(out);
    logger.addSink(tracer);
  }
  logger.start();
  applyCodecThreadRule(logger.writerThread().native_handle(), cpuMask, config.loggerPriorityCode);
  logger.enabled.store(true);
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
  if (handle.config) handle.config->logger.stop();
  handle.config.reset();
}

}  // namespace quillon
