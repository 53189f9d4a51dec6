/*
 * Works out which web and RDS servers an instance should have and lets the hooks bring them up.
 * wantedServices gathers the wish, startServices stores it in appliedServices and calls the hooks,
 * and superviseServices does so again only when a fresh wish differs. Both of the latter do
 * nothing once instanceStopping is set.
 */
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
  // A chosen port of 0 means no server, so two zeros must not count as a match. A counter of 600
  // still passes, 601 does not.
  return chosenPort != 0 && runningPort == chosenPort && starvation < 601;
}

namespace {

// The web server's port and the whitelist's source text.
int32_t wantedWebServer(InstanceRuntime& runtime, const char** whitelist) {
  bool servicesEnabled = true, webEnabled = false;
  int32_t portSetting = 0;
  const char* whitelistSetting = "";
  if (serviceHooks.webSettings)
    serviceHooks.webSettings(runtime, &servicesEnabled, &webEnabled, &portSetting,
                             &whitelistSetting);
  *whitelist =
      programOptions.webWhitelist.empty() ? whitelistSetting : programOptions.webWhitelist.c_str();
  // A null from the hook is replaced here, because wantedServices builds a std::string from this
  // pointer.
  if (*whitelist == nullptr) *whitelist = "";
  return chooseWebPort(programOptions.webPort, servicesEnabled, webEnabled, portSetting);
}

}  // namespace

void startServices(InstanceRuntime& runtime) {
  if (runtime.instanceStopping.load(std::memory_order_acquire)) return;
  // Stored before the hooks run, so a setting changed meanwhile shows as a difference in the next
  // round.
  runtime.appliedServices = wantedServices(runtime);
  if (serviceHooks.ensureWebServer) {
    const char* whitelist = "";
    const int32_t port = wantedWebServer(runtime, &whitelist);
    serviceHooks.ensureWebServer(runtime, port, whitelist);
  }
  if (serviceHooks.ensureRdsServers) serviceHooks.ensureRdsServers(runtime);
}

ServiceWish wantedServices(InstanceRuntime& runtime) {
  ServiceWish w;
  const char* whitelist = "";
  w.webPort = wantedWebServer(runtime, &whitelist);
  w.whitelist = whitelist;
  w.webStarved = serviceHooks.webServerStarved && serviceHooks.webServerStarved();
  if (serviceHooks.rdsServersWish) serviceHooks.rdsServersWish(runtime, w.rdsInputs);
  return w;
}

bool superviseServices(InstanceRuntime& runtime) {
  if (runtime.instanceStopping.load(std::memory_order_acquire)) return false;
  // webStarved is part of the comparison, so its change back to false also runs startServices once
  // more.
  if (wantedServices(runtime) == runtime.appliedServices) return false;
  startServices(runtime);
  return true;
}

void stopInstanceServices(InstanceRuntime& runtime) {
  if (serviceHooks.stopServices) serviceHooks.stopServices(runtime);
  if (serviceHooks.closeWindow) serviceHooks.closeWindow(runtime);
}

}  // namespace quillon
