#include "runtime/services.h"

#include "runtime/instance.h"

namespace quillon {

ServiceHooks serviceHooks;
CommandLine programOptions;

int32_t chooseWebPort(int32_t commandLinePort, bool servicesEnabled, bool webEnabled,
                      int32_t portSetting) {
  if (!servicesEnabled) return 0;
  if (commandLinePort > 0) return commandLinePort;
  if (webEnabled && portSetting > 0 && portSetting <= 65535) return portSetting;
  return 0;
}

bool keepWebServer(int32_t runningPort, int32_t starvation, int32_t chosenPort) {
  return chosenPort != 0 && runningPort == chosenPort && starvation < 601;
}

void startServices(InstanceRuntime& runtime) {
  if (runtime.instanceStopping.load(std::memory_order_acquire)) return;
  if (serviceHooks.ensureWebServer) {
    bool servicesEnabled = true, webEnabled = false;
    int32_t portSetting = 0;
    const char* whitelistSetting = "";
    if (serviceHooks.webSettings)
      serviceHooks.webSettings(runtime, &servicesEnabled, &webEnabled, &portSetting,
                               &whitelistSetting);
    int32_t port = chooseWebPort(programOptions.webPort, servicesEnabled, webEnabled, portSetting);
    const char* whitelist = programOptions.webWhitelist.empty()
                                ? whitelistSetting
                                : programOptions.webWhitelist.c_str();
    serviceHooks.ensureWebServer(runtime, port, whitelist);
  }
  if (serviceHooks.ensureRdsServers) serviceHooks.ensureRdsServers(runtime);
}

void stopInstanceServices(InstanceRuntime& runtime) {
  if (serviceHooks.stopServices) serviceHooks.stopServices(runtime);
  if (serviceHooks.closeWindow) serviceHooks.closeWindow(runtime);
}

}  // namespace quillon
