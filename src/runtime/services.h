#pragma once

#include <cstdint>
#include <string>

#include "runtime/command_line.h"

namespace quillon {

struct InstanceRuntime;
class QL_Thread;

// The services of later layers, started and stopped by the supervisor in the
// system's start-up order. Each layer fills its entries when it is linked in;
// an empty entry is skipped and nothing is reported for it.
struct ServiceHooks {
  // Process start, in order.
  bool (*initXThreads)() = nullptr;  // false: "Starting X threads failed!\n"
  void (*initStatics)() = nullptr;   // discovery receiver, scheduler, help texts, lists
  void (*createFftSetups)() = nullptr;
  void (*releaseFftSetups)() = nullptr;
  void (*startDeviceManager)() = nullptr;  // "OverseerThread", "SCProcessingThread"
  void (*shutdownDeviceManager)() = nullptr;

  // Instance start-up, in order. The device side's record first: it passes
  // through Disabled to Idle and gets its seven I/O groups.
  void (*beginInstanceIo)(InstanceRuntime&) = nullptr;
  // (after the block workers)
  void (*createWindow)(InstanceRuntime&) = nullptr;
  void (*startSession)(InstanceRuntime&) = nullptr;  // processing object, Model, registration
  // Loads the instance's settings file; false when it could not be loaded.
  bool (*loadSettings)(InstanceRuntime&) = nullptr;
  // Tells the device side that the settings file failed to load: the
  // outputs then fade in over ten seconds instead of one.
  void (*settingsLoadFailed)(InstanceRuntime&) = nullptr;
  void (*buildPages)(InstanceRuntime&) = nullptr;
  void (*startFrameTicker)(InstanceRuntime&) = nullptr;
  void (*deriveSettings)(InstanceRuntime&) = nullptr;  // settings derivation at the instance's rate
  void (*primeLowLatency)(InstanceRuntime&) = nullptr;
  // Hands the primed instance to the sound-card loop (its record Starting).
  void (*instanceIoReady)(InstanceRuntime&) = nullptr;
  // Every supervisor round (a quarter second) while the instance runs: the
  // processing side's upkeep off the audio threads.
  void (*superviseInstance)(InstanceRuntime&) = nullptr;

  // What startServices keeps running: the web server on `port` (0: none,
  // a running one is destroyed) with `whitelist`, and the RDS servers.
  void (*ensureWebServer)(InstanceRuntime&, int32_t port, const char* whitelist) = nullptr;
  void (*ensureRdsServers)(InstanceRuntime&) = nullptr;
  // What the RDS servers are to be: per input its wish (0 off, 1 on),
  // port, mode and transport, four values an input.
  void (*rdsServersWish)(InstanceRuntime&, int32_t inputs[16]) = nullptr;
  // Whether the running web server has starved (it is then made again).
  bool (*webServerStarved)() = nullptr;
  // Once per processed block, inside its crash guard: paces the web
  // server's views.
  void (*postWebViews)() = nullptr;
  // Reads the instance's web settings: services enabled, "WebEnab",
  // "WebPort", "WebWhite".
  void (*webSettings)(InstanceRuntime&, bool* servicesEnabled, bool* webEnabled, int32_t* port,
                      const char** whitelist) = nullptr;

  // Instance end, in order. First the settings changes still pending are
  // written while every thread that holds the settings' locks still runs:
  // a later step that hangs, is cut short or crashes (a display that no
  // longer answers, a thread cancelled on its join time-out) then costs no
  // change. The session's end writes what changed after this.
  void (*saveSettings)(InstanceRuntime&) = nullptr;
  void (*stopInstanceIo)(InstanceRuntime&) = nullptr;  // device side of the instance
  void (*stopServices)(InstanceRuntime&) = nullptr;    // web and RDS servers
  void (*closeWindow)(InstanceRuntime&) = nullptr;
  // Frees the session after its last save; a change that save could not
  // write sets the runtime's `settingsUnsaved`.
  void (*endSession)(InstanceRuntime&) = nullptr;

  // The "WebThread" body (message feed); the thread runs only with a window.
  void (*webThreadBody)(QL_Thread&) = nullptr;
};
extern ServiceHooks serviceHooks;

// The command line the program was started with.
extern CommandLine programOptions;

// The web port rule: the command-line port when given (and the services are
// enabled), else the "WebPort" setting when "WebEnab" is on and the services
// are enabled, else 0 (no server).
int32_t chooseWebPort(int32_t commandLinePort, bool servicesEnabled, bool webEnabled,
                      int32_t portSetting);
// A running server is kept while its port is the chosen one and its
// starvation counter is below 601.
bool keepWebServer(int32_t runningPort, int32_t starvation, int32_t chosenPort);

// Makes sure the instance's web server and RDS servers run as the settings
// ask. Runs at the instance's start and then once per change of what the
// services are to be (`superviseServices`), never on an audio thread: it
// reads the settings model and makes and joins server threads.
void startServices(InstanceRuntime& runtime);

// What the services are to be, as startServices would make them.
struct ServiceWish {
  int32_t webPort = 0;
  std::string whitelist;
  bool webStarved = false;
  int32_t rdsInputs[16] = {};
  bool operator==(const ServiceWish&) const = default;
};
ServiceWish wantedServices(InstanceRuntime& runtime);
// The supervisor's round: runs startServices when what the services are to
// be has changed since it last ran; true when it ran.
bool superviseServices(InstanceRuntime& runtime);
// Stops the web and RDS servers and the window of the instance.
void stopInstanceServices(InstanceRuntime& runtime);

}  // namespace quillon
