#include "processing/session.h"

#include "processing/block_entry.h"
#include "processing/processing_instance.h"
#include "runtime/instance.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// Until a sound card reports its clock the instance runs at the common
// studio rate.
constexpr float kStartRate = 48000.0f;

}  // namespace

void startProcessingSession(InstanceRuntime& runtime) {
  auto* instance = new ProcessingInstance();
  instance->startProcessing(lowLatencyEnabled != 0);
  runtime.common = instance;
  installProcessingEntries();
}

void deriveProcessingSettings(InstanceRuntime& runtime) {
  if (auto* instance = static_cast<ProcessingInstance*>(runtime.common))
    instance->updateSettings(kStartRate);
}

void endProcessingSession(InstanceRuntime& runtime) {
  delete static_cast<ProcessingInstance*>(runtime.common);
  runtime.common = nullptr;
}

}  // namespace quillon
