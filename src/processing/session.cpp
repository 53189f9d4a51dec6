#include "processing/session.h"

#include <cstdio>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_remote_server.h"
#include "fm/rds/uecp_settings.h"
#include "processing/block_entry.h"
#include "processing/processing_instance.h"
#include "runtime/instance.h"
#include "runtime/process_flags.h"
#include "runtime/services.h"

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
  if (auto* instance = static_cast<ProcessingInstance*>(runtime.common)) {
    instance->prepareChains();
    instance->updateSettings(kStartRate);
  }
}

void superviseProcessing(InstanceRuntime& runtime) {
  auto* instance = static_cast<ProcessingInstance*>(runtime.common);
  if (!instance) return;
  instance->superviseChains();
  // The RDS servers are made and removed on this thread too.
  for (RdsRemoteServer* server : runtime.rdsServers)
    if (server) server->applyAffinity(instance->serverAffinity);
}

void rdsServersWish(InstanceRuntime& runtime, int32_t inputs[16]) {
  CommonBase* common = runtime.common;
  if (!common || !common->rds || !common->uecp) return;
  for (int32_t k = 0; k < UecpSettings::kInputs; ++k) {
    const UecpSettings::Input& in = common->uecp->inputs[k];
    const int32_t port = in.port.load();
    inputs[4 * k] = in.enable.load() && port > 0 && port < 65536 ? 1 : 0;
    inputs[4 * k + 1] = port;
    inputs[4 * k + 2] = in.mode.load();
    inputs[4 * k + 3] = in.transport.load();
  }
}

void ensureRdsServers(InstanceRuntime& runtime) {
  CommonBase* common = runtime.common;
  if (!common || !common->rds || !common->uecp) return;
  // Peers come from the instance's whitelist, that of the web server: the
  // command line's when given, else the setting's.
  const char* whitelist = nullptr;
  if (!programOptions.webWhitelist.empty()) {
    whitelist = programOptions.webWhitelist.c_str();
  } else if (serviceHooks.webSettings) {
    bool services = false, web = false;
    int32_t port = 0;
    serviceHooks.webSettings(runtime, &services, &web, &port, &whitelist);
  }
  common->uecp->whitelist.store(whitelist, std::memory_order_release);
  ensureRdsRemoteServers(runtime.rdsServers, *common->rds, *common->uecp);
}

void stopRdsServers(InstanceRuntime& runtime) { stopRdsRemoteServers(runtime.rdsServers); }

void stopProcessingPaths(InstanceRuntime& runtime) {
  if (auto* p = static_cast<ProcessingInstance*>(runtime.common)) p->stopPaths();
}

void endProcessingSession(InstanceRuntime& runtime) {
  if (runtime.workersLeftRunning()) {
    // A block worker may still be inside the instance: it is kept.
    std::fprintf(stderr, "A block worker is still running: the processing instance is kept.\n");
    runtime.common = nullptr;
    return;
  }
  // The remote inputs write into the RDS objects the instance owns.
  stopRdsRemoteServers(runtime.rdsServers);
  delete static_cast<ProcessingInstance*>(runtime.common);
  runtime.common = nullptr;
}

}  // namespace quillon
